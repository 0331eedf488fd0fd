import { mergeClasses } from '../../lib/mergeClasses';
import { visibleTabs } from './serverTabs';

export interface ServerTabBarProps {
  activeTab: string;
  onSelectTab: (key: string) => void;
  isWindows?: boolean;
}

export function ServerTabBar({ activeTab, onSelectTab, isWindows = false }: ServerTabBarProps) {
  return (
    <nav aria-label="Server Tabs" className="shrink-0 overflow-x-auto border-b border-border-subtle bg-app">
      <div className="flex min-w-max items-stretch gap-1 px-3">
        {visibleTabs(isWindows).map(({ key, label, icon: Icon }) => {
          const active = key === activeTab;
          return (
            <button
              key={key}
              type="button"
              data-tab={key}
              aria-current={active ? 'page' : undefined}
              onClick={() => onSelectTab(key)}
              className={mergeClasses(
                'relative flex h-9 items-center gap-1.5 whitespace-nowrap rounded-t-[4px] px-2.5 text-body text-secondary transition-colors',
                'hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent',
                active && 'font-semibold text-primary',
              )}
            >
              <Icon className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
              {label}
              {active && <span className="absolute inset-x-1 bottom-0 h-0.5 rounded-full bg-accent" aria-hidden="true" />}
            </button>
          );
        })}
      </div>
    </nav>
  );
}
