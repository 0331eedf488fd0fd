import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Keyboard, X } from 'lucide-react';
import { shortcutGroups, shortcutList, shortcutMatches } from './shortcuts';
import { useFocusReturn } from '../../lib/dialogFocus';

export interface ShortcutSheetProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

function KeyCap({ children }: { children: string }) {
  return (
    <kbd className="inline-flex min-w-[20px] items-center justify-center rounded-[3px] border border-border-strong bg-elevated px-1.5 py-0.5 font-mono text-[11px] text-secondary">
      {children}
    </kbd>
  );
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab go round the sheet's own controls, never behind it.
export function keepTabInside(event: KeyboardEvent<HTMLElement>) {
  if (event.key !== 'Tab') return;
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const at = document.activeElement;
  const inside = at instanceof HTMLElement && event.currentTarget.contains(at);
  if (event.shiftKey && (at === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (at === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

// A plain modal layer: the root's Escape and "?" close it, the dimmed backdrop does not.
export function ShortcutSheet({ open, onOpenChange }: ShortcutSheetProps) {
  const [search, setSearch] = useState('');
  const field = useRef<HTMLInputElement>(null);

  const focus = useFocusReturn(open);
  const wasOpen = useRef(false);
  useEffect(() => {
    if (open) {
      wasOpen.current = true;
      field.current?.focus();
    } else if (wasOpen.current) {
      wasOpen.current = false;
      focus.restoreFocus();
    }
  }, [open, focus]);

  if (!open) return null;

  const groups = shortcutGroups
    .map((group) => ({
      ...group,
      entries: shortcutList.filter((entry) => entry.category === group.category && shortcutMatches(entry, search)),
    }))
    .filter((group) => group.entries.length > 0);

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label="Keyboard Shortcuts Cheat Sheet"
      onKeyDown={keepTabInside}
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
    >
      <div className="flex max-h-[85vh] w-full max-w-[672px] flex-col overflow-hidden rounded-[8px] border border-border-subtle bg-surface shadow-xl">
        <div className="flex items-start gap-3 border-b border-border-subtle px-5 py-4">
          <Keyboard className="mt-0.5 h-5 w-5 shrink-0 text-accent" aria-hidden="true" />
          <div className="flex-1">
            <h2 className="text-section-title text-primary">Keyboard Shortcuts</h2>
            <p className="text-caption text-muted">Quick navigation and control shortcuts</p>
          </div>
          <button
            type="button"
            aria-label="Close dialog"
            title="Close dialog"
            onClick={() => onOpenChange(false)}
            className="flex h-7 w-7 items-center justify-center rounded-[4px] text-muted transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
          >
            <X className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
        <div className="border-b border-border-subtle px-5 py-3">
          <input
            ref={field}
            type="text"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Search shortcuts..."
            spellCheck={false}
            className="h-8 w-full rounded-[4px] border border-border-subtle bg-app px-2.5 text-body text-primary outline-none placeholder:text-muted focus:border-accent"
          />
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-3">
          {groups.length === 0 ? (
            <p className="py-6 text-center text-body text-muted">{`No shortcuts matching "${search}"`}</p>
          ) : (
            groups.map((group) => (
              <section key={group.category} data-group={group.category} className="mb-4 last:mb-0">
                <h3 className="mb-1.5 text-[10px] font-semibold uppercase tracking-wider text-muted">{group.label}</h3>
                <ul className="flex flex-col">
                  {group.entries.map((entry) => (
                    <li
                      key={`${entry.category}-${entry.description}`}
                      className="flex items-center justify-between gap-3 rounded-[4px] px-2 py-1.5 hover:bg-elevated"
                    >
                      <span className="text-body text-primary">{entry.description}</span>
                      <span className="flex shrink-0 items-center gap-1">
                        {entry.keys.map((key) => (
                          <KeyCap key={key}>{key}</KeyCap>
                        ))}
                      </span>
                    </li>
                  ))}
                </ul>
              </section>
            ))
          )}
        </div>
        <div className="flex items-center justify-between border-t border-border-subtle px-5 py-2.5 text-caption text-muted">
          <span className="flex items-center gap-1">
            Tip: Press <KeyCap>?</KeyCap> outside a text field to open this dialog
          </span>
          <span className="flex items-center gap-1">
            Press <KeyCap>Esc</KeyCap> to close
          </span>
        </div>
      </div>
    </div>
  );
}
