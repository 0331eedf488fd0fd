import { useEffect, useState } from 'react';
import { Plus, PowerOff, Search, SquareSplitHorizontal, SquareSplitVertical, Terminal, X } from 'lucide-react';
import type { ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { elapsedText } from './terminalText';
import { markText } from '../../lib/visibleText';

export interface TerminalTab {
  id: string;
  title: string;
}

// What is known of the shown tab's session: its pane's state, when it connected and when it ended (ms).
export interface StripSession {
  status: 'connecting' | 'connected' | 'error' | 'ended';
  since: number | null;
  until: number | null;
}

export interface TerminalChromeProps {
  server: ServerConfig;
  tabs: TerminalTab[];
  activeTabId: string;
  session: StripSession;
  onSelectTab: (id: string) => void;
  onAddTab: () => void;
  onCloseTab: (id: string) => void;
  onSplitHorizontal: () => void;
  onSplitVertical: () => void;
  onToggleSearch: () => void;
  onDisconnect: () => void;
}

const iconButton =
  'inline-flex h-[26px] w-[26px] items-center justify-center rounded-[4px] text-slate-400 hover:bg-[#1d2024] hover:text-white';

const DOTS: Record<StripSession['status'], string> = {
  connecting: 'bg-status-warn animate-pulse',
  connected: 'bg-status-ok',
  error: 'bg-status-crit',
  ended: 'bg-status-idle',
};

export function stripText(session: StripSession, now: number): string {
  const seconds = (from: number, to: number) => Math.max(0, Math.floor((to - from) / 1000));
  switch (session.status) {
    case 'connecting':
      return 'Connecting...';
    case 'connected':
      return session.since === null ? 'Connected' : `Connected for ${elapsedText(seconds(session.since, now))}`;
    case 'ended':
      return session.since === null || session.until === null
        ? 'Session ended'
        : `Session ended after ${elapsedText(seconds(session.since, session.until))}`;
    default:
      return 'Connection failed';
  }
}

// A numbered tab title ("user@name (3)") apart from its number, so the number can stay in sight when the rest is cut.
export function splitTabTitle(title: string): [string, string | null] {
  const m = /^(.*) (\(\d+\))$/.exec(title);
  return m ? [m[1], m[2]] : [title, null];
}

export function TerminalChrome(props: TerminalChromeProps) {
  const { server, tabs, activeTabId, session } = props;
  const [now, setNow] = useState(() => Date.now());
  // The time is redrawn only while a session runs; an ended one keeps the length it had.
  const running = session.status === 'connected';
  useEffect(() => {
    setNow(Date.now());
    if (!running) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [running, session.since]);

  return (
    <div data-testid="terminal-chrome" className="shrink-0 border-b border-[#2a2e34] bg-[#131518] text-slate-200">
      <div className="flex h-[36px] items-center justify-between gap-3 px-3">
        <div className="flex min-w-0 items-center gap-2 text-[12px]">
          <span className={mergeClasses('h-[8px] w-[8px] shrink-0 rounded-full', DOTS[session.status])} aria-hidden="true" />
          <span className="truncate font-semibold">{markText(server.name)}</span>
          <span className="truncate font-mono text-slate-400">
            {markText(server.username)}@{markText(server.host)}
          </span>
          <span data-testid="connected-for" data-state={session.status} className="shrink-0 tabular-nums text-slate-400">
            {stripText(session, now)}
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-[2px]">
          <button type="button" className={iconButton} title="Search in scrollback" onClick={props.onToggleSearch}>
            <Search size={14} />
          </button>
          <button type="button" className={iconButton} title="Split horizontally" onClick={props.onSplitHorizontal}>
            <SquareSplitHorizontal size={14} />
          </button>
          <button type="button" className={iconButton} title="Split vertically" onClick={props.onSplitVertical}>
            <SquareSplitVertical size={14} />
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
          const [base, number] = splitTabTitle(tab.title);
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={selected}
              data-tab-id={tab.id}
              title={markText(tab.title)}
              tabIndex={0}
              onClick={() => props.onSelectTab(tab.id)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') props.onSelectTab(tab.id);
              }}
              className={mergeClasses(
                // Many tabs shrink down to room for the icon, a few letters, the number and the close button.
                'group flex h-[28px] max-w-[220px] cursor-pointer items-center gap-[6px] rounded-t-[4px] px-3 text-[12px]',
                tabs.length > 1 && 'min-w-[128px]',
                selected ? 'bg-[#16181b] text-white' : 'text-slate-400 hover:bg-[#1d2024]',
              )}
            >
              <Terminal size={12} className="shrink-0" />
              <span className="min-w-[24px] truncate">{markText(base)}</span>
              {number && (
                <span data-tab-number="" className="shrink-0 tabular-nums">
                  {number}
                </span>
              )}
              {tabs.length > 1 && (
                <button
                  type="button"
                  title="Close tab"
                  aria-label={`Close ${markText(tab.title)}`}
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
          title="New tab"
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
