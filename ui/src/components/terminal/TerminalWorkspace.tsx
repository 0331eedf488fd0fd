import { useEffect, useRef, useState } from 'react';
import { Search, X } from 'lucide-react';
import type { AppSettings, ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { TerminalChrome, type StripSession, type TerminalTab } from './TerminalChrome';
import { TerminalPane } from './TerminalPane';
import { newWorkspacePrefix } from './terminalText';

export interface TerminalWorkspaceProps {
  server: ServerConfig;
  settings: AppSettings;
  // False while the workspace is kept out of sight: the panes keep their sessions and leave the keyboard alone.
  shown?: boolean;
  onDisconnect: () => void;
}

type SplitMode = 'none' | 'horizontal' | 'vertical';

const STATES: ReadonlyArray<StripSession['status']> = ['connecting', 'connected', 'error', 'ended'];
const UNKNOWN: StripSession = { status: 'connecting', since: null, until: null };

// The sessions as their panes show them (each pane keeps its state in its data-status attribute), with the
// moment each one connected and ended. A state seen again keeps its record, so the times are the real ones.
function nextSessions(previous: Record<string, StripSession>, seen: Array<[string, string]>, now: number) {
  let changed = seen.length !== Object.keys(previous).length;
  const next: Record<string, StripSession> = {};
  for (const [id, raw] of seen) {
    const status = STATES.find((s) => s === raw) ?? 'connecting';
    const old = previous[id];
    if (old && old.status === status) {
      next[id] = old;
      continue;
    }
    changed = true;
    next[id] =
      status === 'connected'
        ? { status, since: now, until: null }
        : status === 'ended'
          ? { status, since: old?.status === 'connected' ? old.since : null, until: now }
          : { status, since: null, until: null };
  }
  return changed ? next : previous;
}

// Every tab keeps its pane, and so its session, while the tab is open; only the shown one is visible.
export function TerminalWorkspace({ server, settings, shown = true, onDisconnect }: TerminalWorkspaceProps) {
  const [prefix] = useState(newWorkspacePrefix);
  const firstTab = (s: ServerConfig): TerminalTab => ({ id: `${prefix}tab-1`, title: `${s.username}@${s.name}` });
  const [tabs, setTabs] = useState<TerminalTab[]>(() => [firstTab(server)]);
  const [activeId, setActiveId] = useState(`${prefix}tab-1`);
  const [split, setSplit] = useState<SplitMode>('none');
  const [splitId, setSplitId] = useState<string | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState('');
  const searchInput = useRef<HTMLInputElement>(null);
  const paneArea = useRef<HTMLDivElement>(null);
  const [sessions, setSessions] = useState<Record<string, StripSession>>({});

  // Only the panes' state attributes are watched, never their output, so a busy terminal costs nothing here.
  useEffect(() => {
    const area = paneArea.current;
    if (!area) return undefined;
    const read = () => {
      const seen = [...area.querySelectorAll<HTMLElement>('[data-testid="terminal-pane"][data-tab-id]')].map(
        (pane): [string, string] => [pane.dataset.tabId!, pane.dataset.status ?? 'connecting'],
      );
      setSessions((previous) => nextSessions(previous, seen, Date.now()));
    };
    read();
    const observer = new MutationObserver(read);
    observer.observe(area, { subtree: true, attributes: true, attributeFilter: ['data-status'] });
    return () => observer.disconnect();
  }, [tabs, split, splitId]);

  const serverId = useRef(server.id);
  useEffect(() => {
    if (serverId.current === server.id) return;
    serverId.current = server.id;
    setTabs([firstTab(server)]);
    setActiveId(`${prefix}tab-1`);
    setSplit('none');
    setSplitId(null);
    setSearchOpen(false);
    setSearchText('');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [server.id]);

  useEffect(() => {
    if (searchOpen) searchInput.current?.focus();
  }, [searchOpen]);

  const addTab = () => {
    const id = `${prefix}tab-${Date.now()}`;
    setTabs((list) => [...list, { id, title: `${server.username}@${server.name} (${list.length + 1})` }]);
    setActiveId(id);
  };
  const closeTab = (id: string) => {
    if (tabs.length <= 1) return;
    const rest = tabs.filter((t) => t.id !== id);
    setTabs(rest);
    if (id === activeId) setActiveId(rest[rest.length - 1].id);
  };
  const toggleSplit = (mode: Exclude<SplitMode, 'none'>) => {
    if (split === mode) {
      setSplit('none');
      setSplitId(null);
    } else {
      setSplit(mode);
      setSplitId(`${prefix}tab-split-${Date.now()}`);
    }
  };

  return (
    <div data-testid="terminal-workspace" className="flex h-full min-h-0 w-full flex-col bg-[#16181b]">
      <TerminalChrome
        server={server}
        tabs={tabs}
        activeTabId={activeId}
        session={sessions[activeId] ?? UNKNOWN}
        onSelectTab={setActiveId}
        onAddTab={addTab}
        onCloseTab={closeTab}
        onSplitHorizontal={() => toggleSplit('horizontal')}
        onSplitVertical={() => toggleSplit('vertical')}
        onToggleSearch={() => setSearchOpen((v) => !v)}
        onDisconnect={onDisconnect}
      />
      {searchOpen && (
        <div className="flex h-[34px] shrink-0 items-center gap-2 border-b border-[#2a2e34] bg-[#131518] px-3">
          <Search size={13} className="text-slate-400" />
          <input
            ref={searchInput}
            value={searchText}
            onChange={(e) => setSearchText(e.target.value)}
            placeholder="Find in scrollback..."
            className="h-[24px] min-w-0 flex-1 bg-transparent font-mono text-[12px] text-slate-200 outline-none placeholder:text-slate-500"
          />
          <button
            type="button"
            aria-label="Close search"
            className="inline-flex h-[22px] w-[22px] items-center justify-center rounded-[4px] text-slate-400 hover:bg-[#1d2024] hover:text-white"
            onClick={() => {
              setSearchOpen(false);
              setSearchText('');
            }}
          >
            <X size={13} />
          </button>
        </div>
      )}
      <div
        ref={paneArea}
        data-split={split}
        className={mergeClasses('flex min-h-0 flex-1', split === 'horizontal' ? 'flex-col' : 'flex-row')}
      >
        <div className="flex min-h-0 min-w-0 flex-1">
          {tabs.map((tab) => (
            <TerminalPane
              key={tab.id}
              tabId={tab.id}
              server={server}
              settings={settings}
              searchQuery={searchText}
              active={shown && tab.id === activeId}
            />
          ))}
        </div>
        {split !== 'none' && splitId && (
          <div
            className={mergeClasses(
              'flex min-h-0 min-w-0 flex-1 border-[#2a2e34]',
              split === 'horizontal' ? 'border-t' : 'border-l',
            )}
          >
            <TerminalPane key={splitId} tabId={splitId} server={server} settings={settings} searchQuery={searchText} active={shown} />
          </div>
        )}
      </div>
    </div>
  );
}
