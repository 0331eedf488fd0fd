import { useEffect, useState } from 'react';
import { Check, Copy, RefreshCw, TriangleAlert } from 'lucide-react';
import { Button } from '../Button';
import { markText } from '../../lib/visibleText';

export interface ConnectionErrorPanelProps {
  title?: string;
  message: string;
  checklist?: string[];
  onRetry?: () => void;
  diagnostics?: string;
}

const DEFAULT_CHECKLIST = ['Server IP / hostname', 'SSH port', 'Firewall rules', 'Server availability'];

export function ConnectionErrorPanel({
  title = 'Unable to connect to the server',
  message,
  checklist = DEFAULT_CHECKLIST,
  onRetry,
  diagnostics,
}: ConnectionErrorPanelProps) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <div role="alert" className="rounded-[6px] border border-status-crit/60 bg-status-crit/5 p-3">
      <div className="flex items-start gap-2">
        <TriangleAlert size={16} className="mt-[1px] shrink-0 text-status-crit" />
        <div className="min-w-0">
          <div className="text-card-title text-status-crit">{markText(title)}</div>
          <div className="mt-[2px] break-words text-body text-secondary">{markText(message, { multiline: true })}</div>
        </div>
      </div>
      {checklist.length > 0 && (
        <div className="mt-2 pl-6 text-metadata text-secondary">
          <div className="font-medium text-primary">Check:</div>
          <ul className="list-disc pl-4">
            {checklist.map((item) => (
              <li key={item}>{markText(item)}</li>
            ))}
          </ul>
        </div>
      )}
      {(onRetry || diagnostics !== undefined) && (
        <div className="mt-3 flex items-center gap-2 pl-6">
          {onRetry && (
            <Button variant="primary" size="sm" onClick={onRetry}>
              <RefreshCw size={12} /> Retry
            </Button>
          )}
          {diagnostics !== undefined && (
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                void navigator.clipboard?.writeText(diagnostics).catch(() => undefined);
                setCopied(true);
              }}
            >
              {copied ? <Check size={12} /> : <Copy size={12} />} {copied ? 'Copied' : 'Copy Diagnostics'}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
