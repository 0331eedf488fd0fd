import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { LayoutDashboard, Monitor, Moon, Search, Server, Settings, SquareTerminal, Sun, X } from 'lucide-react';
import type { ServerConfig } from '../../lib/types';
import { useThemeStore, type Theme } from '../../app/themeStore';
import { serverMatches } from './shortcuts';
import { opensPalette } from '../../lib/terminalKeys';
import { markText } from '../../lib/visibleText';
import { mergeClasses } from '../../lib/mergeClasses';
import { useFocusReturn } from '../../lib/dialogFocus';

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

function SectionHeading({ id, children }: { id: string; children: string }) {
  return <div id={id} role="presentation" className="px-2 pb-1 pt-2 text-[10px] font-semibold uppercase tracking-wider text-muted">{children}</div>;
}

interface Item {
  key: string;
  section: 'Servers' | 'Navigation' | 'Theme';
  icon: ReactNode;
  content: ReactNode;
  trailing?: ReactNode;
  staysHere?: boolean;
  action: () => void;
}

const optionId = (key: string) => `palette-option-${key}`;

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

  const focus = useFocusReturn(open);
  // A theme entry keeps the user where they were; the others open another view, which takes the focus.
  const run = useCallback(
    (action: () => void, staysHere = false) => {
      if (!staysHere) focus.skipRestore();
      action();
      onOpenChange(false);
    },
    [onOpenChange, focus],
  );

  const matching = servers.filter((server) => serverMatches(server, query));
  const icon = 'h-4 w-4 shrink-0 text-muted';
  const themes: Array<{ theme: Theme; label: string; Icon: typeof Sun }> = [
    { theme: 'dark', label: 'Switch to Dark Theme', Icon: Moon },
    { theme: 'light', label: 'Switch to Light Theme', Icon: Sun },
    { theme: 'system', label: 'Switch to System Theme', Icon: Monitor },
  ];
  // Every entry in the order the list shows them; the arrow keys walk this order.
  const items: Item[] = [
    ...matching.map((server): Item => ({
      key: `server-${server.id}`,
      section: 'Servers',
      icon: <Server className={icon} aria-hidden="true" />,
      content: (
        <>
          <span className="truncate">{markText(server.name)}</span>
          <span className="truncate font-mono text-caption text-muted">{markText(server.host)}</span>
        </>
      ),
      trailing: <span className="shrink-0 text-caption text-muted">Jump to</span>,
      action: () => onSelectServer(server),
    })),
    { key: 'dashboard', section: 'Navigation', icon: <LayoutDashboard className={icon} aria-hidden="true" />, content: 'Go to Dashboard', action: onOpenDashboard },
    { key: 'terminal', section: 'Navigation', icon: <SquareTerminal className={icon} aria-hidden="true" />, content: 'Open Terminal', action: onOpenTerminal },
    { key: 'settings', section: 'Navigation', icon: <Settings className={icon} aria-hidden="true" />, content: 'Open Settings', action: onOpenSettings },
    ...themes.map(({ theme, label, Icon }): Item => ({
      key: `theme-${theme}`,
      section: 'Theme',
      icon: <Icon className={icon} aria-hidden="true" />,
      content: label,
      staysHere: true,
      action: () => setTheme(theme),
    })),
  ];

  // The highlighted entry, by key, so that it stays on the same entry while the list above it changes; a query
  // change puts it back on the first entry.
  const [activeKey, setActiveKey] = useState<string | null>(null);
  useEffect(() => setActiveKey(null), [query, open]);
  const activeIndex = Math.max(0, items.findIndex((item) => item.key === activeKey));
  const active = items[activeIndex];

  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open || !active) return;
    list.current?.querySelector(`#${CSS.escape(optionId(active.key))}`)?.scrollIntoView({ block: 'nearest' });
  }, [open, active]);

  const onListKey = (event: React.KeyboardEvent) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setActiveKey(items[(activeIndex + step + items.length) % items.length].key);
    } else if (event.key === 'Enter' && active) {
      event.preventDefault();
      run(active.action, active.staysHere);
    }
  };

  const sections = (['Servers', 'Navigation', 'Theme'] as const)
    .map((name) => ({ name, entries: items.filter((item) => item.section === name) }))
    .filter((section) => section.entries.length > 0);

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
          onCloseAutoFocus={focus.onCloseAutoFocus}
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
              onKeyDown={onListKey}
              role="combobox"
              aria-expanded="true"
              aria-controls="palette-list"
              aria-activedescendant={active ? optionId(active.key) : undefined}
              aria-label="Search servers and commands"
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

          <div
            ref={list}
            id="palette-list"
            role="listbox"
            aria-label="Results"
            className="max-h-[288px] overflow-y-auto p-1.5"
          >
            {sections.map(({ name, entries }) => (
              <section key={name} data-section={name} role="group" aria-labelledby={`palette-heading-${name}`}>
                <SectionHeading id={`palette-heading-${name}`}>{name}</SectionHeading>
                {entries.map((item) => {
                  const selected = item === active;
                  return (
                    <div
                      key={item.key}
                      id={optionId(item.key)}
                      role="option"
                      aria-selected={selected}
                      onClick={() => run(item.action, item.staysHere)}
                      onMouseMove={() => {
                        if (!selected) setActiveKey(item.key);
                      }}
                      className={mergeClasses(
                        'flex h-9 w-full cursor-pointer items-center gap-2.5 rounded-[4px] px-2 text-left text-body text-primary',
                        selected && 'bg-elevated ring-1 ring-inset ring-accent/60',
                      )}
                    >
                      {item.icon}
                      <span className="flex min-w-0 flex-1 items-center gap-2">{item.content}</span>
                      {item.trailing}
                    </div>
                  );
                })}
              </section>
            ))}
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
