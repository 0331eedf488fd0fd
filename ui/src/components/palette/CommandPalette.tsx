import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { LayoutDashboard, Monitor, Moon, Search, Server, Settings, SquareTerminal, Sun, X } from 'lucide-react';
import type { ServerConfig } from '../../lib/types';
import { useThemeStore, type Theme } from '../../app/themeStore';
import { serverMatches } from './shortcuts';
import { opensPalette } from '../../lib/terminalKeys';
import { showBidiControls } from '../../lib/visibleText';

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  servers: ServerConfig[];
  onSelectServer: (server: ServerConfig) => void;
  onOpenTerminal: () => void;
  onOpenDashboard: () => void;
  onOpenSettings: () => void;
}

// Entrance animations through the Web Animations API: the page policy admits no injected keyframes.
function animateIn(element: HTMLElement | null, keyframes: Keyframe[]) {
  if (element && typeof element.animate === 'function') element.animate(keyframes, { duration: 150, easing: 'ease-out' });
}

// Stable identities, so a redraw (each keystroke in the query) does not replay the entrance.
const overlayIn = (element: HTMLDivElement | null) => animateIn(element, [{ opacity: 0 }, { opacity: 1 }]);
const panelIn = (element: HTMLDivElement | null) =>
  animateIn(element, [
    { opacity: 0, transform: 'translateX(-50%) scale(0.96)' },
    { opacity: 1, transform: 'translateX(-50%) scale(1)' },
  ]);

function SectionHeading({ children }: { children: string }) {
  return <div className="px-2 pb-1 pt-2 text-[10px] font-semibold uppercase tracking-wider text-muted">{children}</div>;
}

function Entry({ icon, children, trailing, onSelect }: { icon: ReactNode; children: ReactNode; trailing?: ReactNode; onSelect: () => void }) {
  return (
    <button
      type="button"
      onClick={onSelect}
      className="flex h-9 w-full items-center gap-2.5 rounded-[4px] px-2 text-left text-body text-primary transition-colors hover:bg-elevated focus-visible:bg-elevated focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent"
    >
      {icon}
      <span className="flex min-w-0 flex-1 items-center gap-2">{children}</span>
      {trailing}
    </button>
  );
}

export function CommandPalette({
  open, onOpenChange, servers, onSelectServer, onOpenTerminal, onOpenDashboard, onOpenSettings,
}: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const setTheme = useThemeStore((s) => s.setTheme);

  const current = useRef({ open, onOpenChange });
  useLayoutEffect(() => {
    current.current = { open, onOpenChange };
  });

  // Bound for the life of the page, whether the palette is open or not.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (opensPalette(event)) {
        event.preventDefault();
        current.current.onOpenChange(!current.current.open);
      } else if (event.key === 'Escape' && current.current.open) {
        current.current.onOpenChange(false);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  const run = useCallback(
    (action: () => void) => {
      action();
      onOpenChange(false);
    },
    [onOpenChange],
  );

  const matching = servers.filter((server) => serverMatches(server, query));
  const icon = 'h-4 w-4 shrink-0 text-muted';
  const themes: Array<{ theme: Theme; label: string; Icon: typeof Sun }> = [
    { theme: 'dark', label: 'Switch to Dark Theme', Icon: Moon },
    { theme: 'light', label: 'Switch to Light Theme', Icon: Sun },
    { theme: 'system', label: 'Switch to System Theme', Icon: Monitor },
  ];

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay
          ref={overlayIn}
          className="fixed inset-0 z-[80] bg-black/50 backdrop-blur-[2px]"
        />
        <Dialog.Content
          ref={panelIn}
          aria-describedby={undefined}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            field.current?.focus();
          }}
          className="fixed left-1/2 top-[20%] z-[80] flex w-[calc(100%-2rem)] max-w-[512px] -translate-x-1/2 flex-col overflow-hidden rounded-[8px] border border-border-subtle bg-surface shadow-2xl"
        >
          <Dialog.Title className="sr-only">Command Palette</Dialog.Title>
          <div className="flex items-center gap-2 border-b border-border-subtle px-3">
            <Search className="h-4 w-4 shrink-0 text-muted" aria-hidden="true" />
            <input
              ref={field}
              type="text"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              placeholder="Type a command or search servers..."
              spellCheck={false}
              className="h-11 min-w-0 flex-1 bg-transparent text-body text-primary outline-none placeholder:text-muted"
            />
            <Dialog.Close
              title="Close (Esc)"
              aria-label="Close (Esc)"
              className="flex h-6 w-6 items-center justify-center rounded-[3px] text-muted transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
            >
              <X className="h-3.5 w-3.5" aria-hidden="true" />
            </Dialog.Close>
          </div>

          <div className="max-h-[288px] overflow-y-auto p-1.5">
            {matching.length > 0 && (
              <section data-section="Servers">
                <SectionHeading>Servers</SectionHeading>
                {matching.map((server) => (
                  <Entry
                    key={server.id}
                    icon={<Server className={icon} aria-hidden="true" />}
                    onSelect={() => run(() => onSelectServer(server))}
                    trailing={<span className="shrink-0 text-caption text-muted">Jump to</span>}
                  >
                    <span className="truncate">{showBidiControls(server.name)}</span>
                    <span className="truncate font-mono text-caption text-muted">{showBidiControls(server.host)}</span>
                  </Entry>
                ))}
              </section>
            )}
            <section data-section="Navigation">
              <SectionHeading>Navigation</SectionHeading>
              <Entry icon={<LayoutDashboard className={icon} aria-hidden="true" />} onSelect={() => run(onOpenDashboard)}>
                Go to Dashboard
              </Entry>
              <Entry icon={<SquareTerminal className={icon} aria-hidden="true" />} onSelect={() => run(onOpenTerminal)}>
                Open Terminal
              </Entry>
              <Entry icon={<Settings className={icon} aria-hidden="true" />} onSelect={() => run(onOpenSettings)}>
                Open Settings
              </Entry>
            </section>
            <section data-section="Theme">
              <SectionHeading>Theme</SectionHeading>
              {themes.map(({ theme, label, Icon }) => (
                <Entry key={theme} icon={<Icon className={icon} aria-hidden="true" />} onSelect={() => run(() => setTheme(theme))}>
                  {label}
                </Entry>
              ))}
            </section>
          </div>

          <div className="flex items-center justify-between border-t border-border-subtle px-3 py-2 text-caption text-muted">
            <span>Navigation: ↑ ↓ · Select: ↵</span>
            <span>Velmora v0.1.0</span>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
