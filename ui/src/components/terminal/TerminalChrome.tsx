import { useEffect, useState } from 'react';
import { Eraser, Globe, Plus, PowerOff, Search, SquareSplitHorizontal, SquareSplitVertical, Terminal, X } from 'lucide-react';
import type { ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { elapsedText } from './terminalText';
import { showBidiControls } from '../../lib/visibleText';

export interface TerminalTab {
  id: string;
  title: string;
}

export interface TerminalChromeProps {
  server: ServerConfig;
  tabs: TerminalTab[];
  activeTabId: string;
  onSelectTab: (id: string) => void;
  onAddTab: () => void;
  onCloseTab: (id: string) => void;
  onSplitHorizontal: () => void;
  onSplitVertical: () => void;
  onToggleSearch: () => void;
  onClear: () => void;
  onDisconnect: () => void;
}

const iconButton =
  'inline-flex h-[26px] w-[26px] items-center justify-center rounded-[4px] text-slate-400 hover:bg-[#1d2024] hover:text-white';

export function TerminalChrome(props: TerminalChromeProps) {
  const { server, tabs, activeTabId } = props;
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const shown = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - shown) / 1000)), 1000);
    return () => clearInterval(timer);
  }, []);

  return (
    <div data-testid="terminal-chrome" className="shrink-0 border-b border-[#2a2e34] bg-[#131518] text-slate-200">
      <div className="flex h-[36px] items-center justify-between gap-3 px-3">
        <div className="flex min-w-0 items-center gap-2 text-[12px]">
          <span className="h-[8px] w-[8px] shrink-0 rounded-full bg-status-ok" />
          <span className="truncate font-semibold">{showBidiControls(server.name)}</span>
          <span className="truncate font-mono text-slate-400">
            {server.username}@{server.host}
          </span>
          <span data-testid="connected-for" className="shrink-0 tabular-nums text-slate-500">
            Connected for {elapsedText(seconds)}
          </span>
          <span className="inline-flex shrink-0 items-center gap-1 rounded-full border border-[#2a2e34] px-2 text-[11px] text-slate-400">
            <Globe size={11} /> Internet: 48 ms
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-[2px]">
          <button type="button" className={iconButton} title="Search in scrollback (⌘F)" onClick={props.onToggleSearch}>
            <Search size={14} />
          </button>
          <button type="button" className={iconButton} title="Split horizontally" onClick={props.onSplitHorizontal}>
            <SquareSplitHorizontal size={14} />
          </button>
          <button type="button" className={iconButton} title="Split vertically" onClick={props.onSplitVertical}>
            <SquareSplitVertical size={14} />
          </button>
          <button type="button" className={iconButton} title="Clear terminal screen (⌘K)" onClick={props.onClear}>
            <Eraser size={14} />
          </button>
          <button
            type="button"
            className={mergeClasses(iconButton, 'text-status-crit hover:text-status-crit')}
            title="Disconnect session"
            onClick={props.onDisconnect}
          >
            <PowerOff size={14} />
          </button>
        </div>
      </div>
      <div role="tablist" className="flex h-[32px] items-end gap-[2px] overflow-x-auto px-2">
        {tabs.map((tab) => {
          const selected = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={selected}
              data-tab-id={tab.id}
              tabIndex={0}
              onClick={() => props.onSelectTab(tab.id)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') props.onSelectTab(tab.id);
              }}
              className={mergeClasses(
                'group flex h-[28px] max-w-[220px] cursor-pointer items-center gap-[6px] rounded-t-[4px] px-3 text-[12px]',
                selected ? 'bg-[#16181b] text-white' : 'text-slate-400 hover:bg-[#1d2024]',
              )}
            >
              <Terminal size={12} className="shrink-0" />
              <span className="truncate">{showBidiControls(tab.title)}</span>
              {tabs.length > 1 && (
                <button
                  type="button"
                  title="Close tab (⌘W)"
                  aria-label={`Close ${showBidiControls(tab.title)}`}
                  className="ml-1 inline-flex h-[16px] w-[16px] shrink-0 items-center justify-center rounded-[3px] text-slate-500 hover:bg-[#2a2e34] hover:text-white"
                  onClick={(e) => {
                    e.stopPropagation();
                    props.onCloseTab(tab.id);
                  }}
                >
                  <X size={11} />
                </button>
              )}
            </div>
          );
        })}
        <button
          type="button"
          title="New tab (⌘T)"
          aria-label="New tab"
          className="mb-[2px] inline-flex h-[24px] w-[24px] items-center justify-center rounded-[4px] text-slate-400 hover:bg-[#1d2024] hover:text-white"
          onClick={props.onAddTab}
        >
          <Plus size={13} />
        </button>
      </div>
    </div>
  );
}
