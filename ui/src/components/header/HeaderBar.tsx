import { memo } from 'react';
import { Activity, Monitor, Moon, Search, Settings, Sun } from 'lucide-react';
import type { ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { useThemeStore, type Theme } from '../../app/themeStore';
import { markText } from '../../lib/visibleText';

export interface HeaderBarProps {
  onOpenCommandPalette: () => void;
  onOpenSettings: () => void;
  activeServer?: ServerConfig | null;
  onlineCount: number;
  totalCount: number;
  // Servers whose first check has not answered: counted neither online nor offline.
  checkingCount?: number;
}

const themeButtons: Array<{ theme: Theme; title: string; Icon: typeof Sun }> = [
  { theme: 'light', title: 'Light theme', Icon: Sun },
  { theme: 'dark', title: 'Dark theme', Icon: Moon },
  { theme: 'system', title: 'System theme', Icon: Monitor },
];

export const HeaderBar = memo(function HeaderBar({
  onOpenCommandPalette, onOpenSettings, activeServer, onlineCount, totalCount, checkingCount = 0,
}: HeaderBarProps) {
  const theme = useThemeStore((s) => s.theme);
  const setTheme = useThemeStore((s) => s.setTheme);
  return (
    <header className="flex h-10 shrink-0 items-center gap-3 border-b border-border-subtle bg-sidebar px-3">
      <div className="flex min-w-0 flex-1 items-center gap-2">
        <Activity className="h-4 w-4 shrink-0 text-accent" aria-hidden="true" />
        <span className="whitespace-nowrap text-app-title text-primary">
          KESTRUNE <span className="font-normal text-secondary">/</span> CONSOLE
        </span>
        {activeServer && (
          <div className="hidden min-w-0 items-center gap-2 sm:flex" data-testid="header-active-server">
            <span className="h-4 w-px shrink-0 bg-border-strong" aria-hidden="true" />
            <span className="min-w-0 truncate whitespace-nowrap text-body text-primary" title={markText(activeServer.name)}>
              {markText(activeServer.name)}
            </span>
            <span className="min-w-0 shrink-[2] truncate whitespace-nowrap font-mono text-[11px] text-muted" title={markText(activeServer.host)}>
              ({markText(activeServer.host)})
            </span>
          </div>
        )}
      </div>

      <div className="flex shrink-0 justify-center">
        <button
          type="button"
          title="Search or Jump (Ctrl+K; Ctrl+Shift+K in a terminal)"
          onClick={onOpenCommandPalette}
          className="flex h-7 shrink-0 items-center gap-2 whitespace-nowrap rounded-[4px] border border-border-subtle bg-surface px-2 text-caption text-muted transition-colors hover:border-border-strong hover:text-secondary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
        >
          <Search className="h-3.5 w-3.5" aria-hidden="true" />
          <span className="hidden md:inline">Search servers, commands...</span>
          <kbd className="rounded-[3px] border border-border-subtle bg-elevated px-1 font-mono text-[10px] text-muted">Ctrl+K</kbd>
        </button>
      </div>

      <div className="flex flex-1 shrink-0 items-center justify-end gap-3">
        <div className="flex shrink-0 items-center gap-1.5 whitespace-nowrap text-caption text-secondary">
          <span className="h-2 w-2 rounded-full bg-status-ok" aria-hidden="true" />
          <span className="tabular-nums" data-testid="online-count">
            {onlineCount}/{totalCount} online
          </span>
          {checkingCount > 0 && (
            <span className="tabular-nums text-muted" data-testid="checking-count">
              · {checkingCount} checking
            </span>
          )}
        </div>
        <div className="hidden items-center rounded-[4px] border border-border-subtle bg-surface p-0.5 sm:flex">
          {themeButtons.map(({ theme: value, title, Icon }) => (
            <button
              key={value}
              type="button"
              title={title}
              aria-label={title}
              aria-pressed={theme === value}
              onClick={() => setTheme(value)}
              className={mergeClasses(
                'flex h-6 w-6 items-center justify-center rounded-[3px] text-muted transition-colors hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent',
                theme === value && 'bg-elevated text-primary shadow-sm',
              )}
            >
              <Icon className="h-3.5 w-3.5" aria-hidden="true" />
            </button>
          ))}
        </div>
        <button
          type="button"
          title="Settings"
          aria-label="Settings"
          onClick={onOpenSettings}
          className="flex h-7 w-7 shrink-0 items-center justify-center rounded-[4px] text-secondary transition-colors hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
        >
          <Settings className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
    </header>
  );
});
