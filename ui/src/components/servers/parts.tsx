// Pieces the add-server wizard and the edit dialog share: the dialog frame, labelled fields and the choices.
import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import type { InputHTMLAttributes, ReactNode } from 'react';
import { mergeClasses } from '../../lib/mergeClasses';
import { markText } from '../../lib/visibleText';
import { focusFirstField, useFocusReturn } from '../../lib/dialogFocus';

export function FormDialog({
  open,
  onOpenChange,
  icon,
  title,
  description,
  children,
  testId,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  icon?: ReactNode;
  title: string;
  description: string;
  children: ReactNode;
  testId?: string;
}) {
  const focus = useFocusReturn(open);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60" />
        <Dialog.Content
          data-testid={testId}
          onOpenAutoFocus={focusFirstField}
          onCloseAutoFocus={focus.onCloseAutoFocus}
          className="fixed left-1/2 top-[6vh] z-50 max-h-[85vh] w-[calc(100%-2rem)] max-w-[620px] -translate-x-1/2 overflow-y-auto rounded-[8px] border border-border-subtle bg-surface p-5 text-primary shadow-2xl focus:outline-none"
        >
          <div className="flex items-start gap-3">
            {icon && (
              <div className="flex h-[36px] w-[36px] shrink-0 items-center justify-center rounded-[6px] bg-accent/15 text-accent">
                {icon}
              </div>
            )}
            <div className="min-w-0 flex-1">
              <Dialog.Title className="text-section-title">{title}</Dialog.Title>
              <Dialog.Description className="text-metadata text-secondary">{description}</Dialog.Description>
            </div>
            <Dialog.Close
              aria-label="Close"
              className="inline-flex h-[28px] w-[28px] items-center justify-center rounded-[4px] text-secondary hover:bg-elevated hover:text-primary"
            >
              <X size={15} />
            </Dialog.Close>
          </div>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export const inputClass =
  'h-[32px] w-full rounded-[4px] border border-border-strong bg-app px-[10px] text-body text-primary outline-none placeholder:text-muted focus:border-accent focus:ring-1 focus:ring-accent allow-select';

export function Field({
  label,
  id,
  hint,
  className,
  mono,
  ...input
}: { label: ReactNode; id: string; hint?: ReactNode; mono?: boolean } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <div className={mergeClasses('min-w-0', className)}>
      <label htmlFor={id} className="mb-[4px] block text-metadata font-medium text-secondary">
        {label}
      </label>
      <input id={id} className={mergeClasses(inputClass, mono && 'font-mono')} {...input} />
      {hint && <div className="mt-[4px] text-caption text-muted">{hint}</div>}
    </div>
  );
}

export function OsChoice({ value, onChange }: { value: string; onChange: (os: 'linux' | 'windows') => void }) {
  const choices = [
    { os: 'linux' as const, emoji: '🐧', label: 'Linux Server', sub: 'Ubuntu, Debian, RHEL' },
    { os: 'windows' as const, emoji: '🪟', label: 'Windows Server', sub: '2019/2022/2025 (RDP GUI)' },
  ];
  return (
    <div>
      <div className="mb-[4px] text-metadata font-medium text-secondary">Server Operating System *</div>
      <div className="grid grid-cols-2 gap-2">
        {choices.map((c) => (
          <button
            key={c.os}
            type="button"
            aria-pressed={value === c.os}
            onClick={() => onChange(c.os)}
            className={mergeClasses(
              'flex items-center gap-2 rounded-[6px] border p-2 text-left',
              value === c.os ? 'border-accent ring-1 ring-accent' : 'border-border-strong hover:bg-elevated',
            )}
          >
            <span className="text-[20px]">{c.emoji}</span>
            <span>
              <span className="block text-card-title">{c.label}</span>
              <span className="block text-caption text-muted">{c.sub}</span>
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

export function MethodCard({
  selected,
  icon,
  title,
  subtitle,
  onClick,
}: {
  selected: boolean;
  icon: ReactNode;
  title: string;
  subtitle: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      className={mergeClasses(
        'flex items-start gap-2 rounded-[6px] border p-3 text-left',
        selected ? 'border-accent bg-accent/5' : 'border-border-strong hover:bg-elevated',
      )}
    >
      <span className="mt-[1px] text-accent">{icon}</span>
      <span>
        <span className="block text-card-title">{title}</span>
        <span className="block text-caption text-muted">{subtitle}</span>
      </span>
    </button>
  );
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return markText(error, { multiline: true });
  if (error && typeof error === 'object' && 'message' in error) return markText(String((error as Error).message), { multiline: true });
  return markText(String(error), { multiline: true });
}
