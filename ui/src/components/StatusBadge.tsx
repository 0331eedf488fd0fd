import { mergeClasses } from '../lib/mergeClasses';
import type { ServerStatus } from '../lib/types';

interface BadgeLook {
  glyph: string;
  label: string;
  classes: string;
}

const looks: Record<string, BadgeLook> = {
  // Not checked yet: says nothing about the server either way.
  checking: { glyph: '◌', label: 'Checking…', classes: 'text-secondary border-border-subtle' },
  connected: { glyph: '●', label: 'Connected', classes: 'text-status-ok border-status-ok/30' },
  connecting: { glyph: '◌', label: 'Connecting', classes: 'text-secondary border-border-strong' },
  reconnecting: { glyph: '◌', label: 'Reconnecting', classes: 'text-status-warn border-status-warn/30' },
  warning: { glyph: '▲', label: 'Warning', classes: 'text-status-warn border-status-warn/30' },
  error: { glyph: '✕', label: 'Error', classes: 'text-status-crit border-status-crit/30' },
};
const offline: BadgeLook = { glyph: '○', label: 'Offline', classes: 'text-muted border-border-subtle' };

export function statusLook(status: ServerStatus | null | undefined): BadgeLook {
  return (typeof status === 'string' && Object.prototype.hasOwnProperty.call(looks, status) && looks[status]) || offline;
}

export interface StatusBadgeProps {
  status?: ServerStatus | null;
  className?: string;
  showLabel?: boolean;
}

export function StatusBadge({ status, className, showLabel = true }: StatusBadgeProps) {
  const look = statusLook(status);
  return (
    <span
      role="status"
      aria-label={`Server status: ${look.label}`}
      className={mergeClasses(
        'inline-flex items-center gap-1.5 rounded-full border bg-surface/80 px-2 py-0.5 text-caption font-medium',
        look.classes,
        className,
      )}
    >
      <span aria-hidden="true" className="text-[10px] leading-none">
        {look.glyph}
      </span>
      {showLabel && <span className="tabular-nums">{look.label}</span>}
    </span>
  );
}
