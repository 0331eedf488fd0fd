import { useEffect, useRef } from 'react';
import { mergeClasses } from '../../lib/mergeClasses';
import { visibleTabs } from './serverTabs';

export interface ServerTabBarProps {
  activeTab: string;
  onSelectTab: (key: string) => void;
  isWindows?: boolean;
}

export function ServerTabBar({ activeTab, onSelectTab, isWindows = false }: ServerTabBarProps) {
  // The chosen tab is scrolled into sight when the strip is narrower than its tabs.
  const active = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    active.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeTab]);
  return (
    <nav aria-label="Server Tabs" className="shrink-0 overflow-x-auto border-b border-border-subtle bg-app">
      <div className="flex min-w-max items-stretch px-2">
        {visibleTabs(isWindows).map(({ key, label, icon: Icon }) => {
          const selected = key === activeTab;
          return (
            <button
              key={key}
              ref={selected ? active : undefined}
              type="button"
              data-tab={key}
              aria-current={selected ? 'page' : undefined}
              onClick={() => onSelectTab(key)}
              className={mergeClasses(
                'relative flex h-9 items-center gap-1.5 whitespace-nowrap rounded-t-[4px] px-2 text-body text-secondary transition-colors',
                'hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent',
                selected && 'font-semibold text-primary',
              )}
            >
              <Icon className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
              {label}
              {selected && <span className="absolute inset-x-1 bottom-0 h-0.5 rounded-full bg-accent" aria-hidden="true" />}
            </button>
          );
        })}
      </div>
    </nav>
  );
}
