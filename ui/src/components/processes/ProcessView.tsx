import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type UIEvent } from 'react';
import { ChevronDown, Layers, List, Pause, Play, RefreshCw, Search, ShieldAlert, TriangleAlert, X } from 'lucide-react';
import { api } from '../../lib/api';
import { errorText } from '../../lib/format';
import { mergeClasses } from '../../lib/mergeClasses';
import { usePoll, useResetOnServerChange, useSerialRequest } from '../../lib/serialRequest';
import type { ProcessItem, ServerConfig } from '../../lib/types';
import { Button } from '../Button';
import {
  cpuBarColor, isCritical, memBarColor, memoryText, shareText, shownRows, type Category, type SortDirection, type SortKey,
} from './processRows';
import { markText } from '../../lib/visibleText';

export interface ProcessViewProps {
  server: Pick<ServerConfig, 'id'>;
}

export const INTERVALS = [1000, 2000, 5000] as const;
const CATEGORIES: Array<[Category, string]> = [
  ['all', 'All'], ['user', 'User'], ['system', 'System'], ['high_cpu', '>5% CPU'], ['high_mem', '>5% RAM'],
];
// Narrow enough that the whole table, Stop and Kill included, fits the smallest window beside the sidebar; the
// command takes what is left.
const COLUMNS: Array<{ label: string; key?: SortKey; width: string }> = [
  { label: 'PID', key: 'pid', width: '76px' },
  { label: 'User', key: 'user', width: '100px' },
  { label: 'CPU %', key: 'cpu_percent', width: '72px' },
  { label: 'RAM %', key: 'mem_percent', width: '72px' },
  { label: 'RSS', key: 'mem_rss_bytes', width: '76px' },
  { label: 'State', width: '52px' },
  { label: 'Started', width: '76px' },
  { label: 'Command', key: 'command', width: 'auto' },
  { label: 'Actions', width: '104px' },
];

// Rows are drawn only where the table is scrolled to, so thousands of processes cost one screenful.
const ROW_HEIGHT = 40;
const OVERSCAN = 8;

interface DialogState {
  target: ProcessItem;
  signal: 9 | 15;
  typed: string;
  result: { text: string; error: boolean } | null;
}

function Bar({ value, color }: { value: number; color: string }) {
  return (
    <div className="mt-1 h-[3px] w-full overflow-hidden rounded-full bg-border-subtle">
      <div className="h-full rounded-full" style={{ width: `${Math.min(Math.max(value, 0), 100)}%`, background: color }} />
    </div>
  );
}

const Row = memo(function Row({ p, onSignal }: { p: ProcessItem; onSignal: (p: ProcessItem, s: 9 | 15) => void }) {
  const critical = isCritical(p);
  return (
    <tr className="border-b border-border-subtle font-mono text-metadata hover:bg-elevated" style={{ height: ROW_HEIGHT }} data-pid={p.pid}>
      <td className="px-2">
        <span className="inline-flex items-center gap-1">
          {critical && (
            <span title="Protected critical process" className="inline-flex">
              <ShieldAlert size={12} className="text-status-warn" aria-label="Protected critical process" />
            </span>
          )}
          {p.pid}
        </span>
      </td>
      <td className="max-w-[110px] truncate px-2 text-secondary" title={markText(p.user)}>{markText(p.user)}</td>
      <td className="px-2" data-share="cpu">
        {shareText(p.cpu_percent)}
        <Bar value={p.cpu_percent ?? 0} color={cpuBarColor(p.cpu_percent ?? 0)} />
      </td>
      <td className="px-2" data-share="mem">
        {shareText(p.mem_percent)}
        <Bar value={p.mem_percent ?? 0} color={memBarColor(p.mem_percent ?? 0)} />
      </td>
      <td className="px-2">{memoryText(p.mem_rss_bytes)}</td>
      <td className="px-2">
        <span className="rounded-[3px] border border-border-subtle px-1.5 text-caption">{markText(p.state)}</span>
      </td>
      <td className="max-w-[80px] truncate px-2 text-muted" title={markText(p.started)}>{markText(p.started)}</td>
      <td className="truncate px-2" title={markText(p.command)}>
        <span className="block max-w-[320px] truncate">{markText(p.command)}</span>
      </td>
      <td className="px-2 text-right">
        <span className="inline-flex gap-1">
          <button
            type="button" title="Graceful Stop (SIGTERM 15)" onClick={() => onSignal(p, 15)}
            className="rounded-[3px] border border-border-subtle px-2 py-0.5 text-caption text-secondary hover:bg-surface hover:text-primary"
          >
            Stop
          </button>
          <button
            type="button" title="Force Kill (SIGKILL 9)" onClick={() => onSignal(p, 9)}
            className="rounded-[3px] border border-status-crit/40 px-2 py-0.5 text-caption text-status-crit hover:bg-status-crit/10"
          >
            Kill
          </button>
        </span>
      </td>
    </tr>
  );
}, (a, b) => a.onSignal === b.onSignal && sameProcess(a.p, b.p));

function sameProcess(a: ProcessItem, b: ProcessItem): boolean {
  return a === b || (a.pid === b.pid && a.user === b.user && a.cpu_percent === b.cpu_percent &&
    a.mem_percent === b.mem_percent && a.mem_rss_bytes === b.mem_rss_bytes && a.state === b.state &&
    a.started === b.started && a.command === b.command && a.ppid === b.ppid);
}

// A poll's answer keeps the objects of processes that did not change, and the whole held list when nothing did:
// unchanged rows then skip rendering at once, and a quiet poll renders nothing.
function reuseUnchanged(
  old: { id: string; items: ProcessItem[] }, got: { id: string; items: ProcessItem[] },
): { id: string; items: ProcessItem[] } {
  if (old.id !== got.id) return got;
  const before = new Map<number, ProcessItem>();
  for (const p of old.items) before.set(p.pid, p);
  let same = old.items.length === got.items.length;
  const items = got.items.map((p, k) => {
    const q = before.get(p.pid);
    const kept = q !== undefined && sameProcess(q, p) ? q : p;
    if (kept !== old.items[k]) same = false;
    return kept;
  });
  return same ? old : { id: got.id, items };
}

export function ProcessView({ server }: ProcessViewProps) {
  // The list, its failure and the signal dialog are kept with the server they belong to and shown only under it:
  // after a switch no row, and no dialog that would signal a pid of the old server on the new one.
  const [held, setList] = useState<{ id: string; items: ProcessItem[] }>({ id: server.id, items: [] });
  const [firstPending, setFirstPending] = useState(true);
  const [failed, setLoadError] = useState<{ id: string; text: string } | null>(null);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<Category>('all');
  const [sortKey, setSortKey] = useState<SortKey>('cpu_percent');
  const [direction, setDirection] = useState<SortDirection>('desc');
  const [tree, setTree] = useState(false);
  const [live, setLive] = useState(true);
  const [interval, setIntervalMs] = useState<number>(2000);
  const [dialogFor, setDialogFor] = useState<{ id: string; state: DialogState } | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(800);
  const scroller = useRef<HTMLDivElement>(null);
  const serverId = useRef(server.id);
  serverId.current = server.id;

  const list = useMemo(() => (held.id === server.id ? held.items : []), [held, server.id]);
  const loadError = failed !== null && failed.id === server.id ? failed.text : null;
  const dialog = dialogFor !== null && dialogFor.id === server.id ? dialogFor.state : null;
  const setDialog = useCallback(
    (state: DialogState | null) => setDialogFor(state === null ? null : { id: serverId.current, state }),
    [],
  );

  const request = useSerialRequest(
    () => {
      const id = serverId.current;
      return api.getProcesses(id).then((items) => ({ id, items }));
    },
    (got) => {
      setList((old) => reuseUnchanged(old, got));
      setLoadError(null);
      setFirstPending(false);
    },
    (error) => {
      console.error('Failed to fetch processes:', error);
      setLoadError({ id: serverId.current, text: errorText(error, 'Failed to fetch processes') });
      setFirstPending(false);
    },
  );

  useResetOnServerChange(server.id, request, () => {
    setFirstPending(true);
    setDialogFor(null);
  });

  usePoll(request, interval, live, []);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return undefined;
    const measure = () => setViewport(el.clientHeight || 800);
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  const rows = useMemo(() => shownRows(list, category, search, sortKey, direction), [list, category, search, sortKey, direction]);

  const openDialog = useMemo(
    () => (p: ProcessItem, signal: 9 | 15) => setDialog({ target: { ...p }, signal, typed: '', result: null }),
    [],
  );

  const sortBy = useCallback((key: SortKey) => {
    if (key === sortKey) setDirection((d) => (d === 'asc' ? 'desc' : 'asc'));
    else {
      setSortKey(key);
      setDirection('desc');
    }
  }, [sortKey]);

  // A poll changes neither the tools nor the header: they are built only when what they show changes.
  const toolbar = useMemo(() => (
    <div className="flex flex-wrap items-center gap-2">
      <label className="flex h-[30px] min-w-[220px] flex-1 items-center gap-2 rounded-[4px] border border-border-subtle bg-surface px-2">
        <Search size={14} className="text-muted" />
        <input
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search PID, command, or user..."
          className="w-full bg-transparent text-body text-primary outline-none placeholder:text-muted"
        />
      </label>
      <div className="inline-flex overflow-hidden rounded-[4px] border border-border-subtle" role="group">
        {CATEGORIES.map(([value, label]) => (
          <button
            key={value} type="button" onClick={() => setCategory(value)} aria-pressed={category === value}
            className={mergeClasses('px-2.5 py-1 text-caption text-secondary', category === value && 'bg-accent text-white')}
          >
            {label}
          </button>
        ))}
      </div>
      <button
        type="button" onClick={() => setTree((t) => !t)} title={tree ? 'Switch to Flat List' : 'Switch to Process Tree'}
        className={mergeClasses('flex h-[28px] w-[28px] items-center justify-center rounded-[4px] border border-border-subtle text-secondary', tree && 'border-accent text-accent')}
      >
        {tree ? <Layers size={14} /> : <List size={14} />}
      </button>
      <div className="inline-flex">
        <button
          type="button" onClick={() => setLive((l) => !l)} title={live ? 'Pause Live Polling' : 'Resume Live Polling'}
          className="flex h-[28px] w-[28px] items-center justify-center rounded-l-[4px] border border-border-subtle text-secondary"
        >
          {live ? <Pause size={14} /> : <Play size={14} />}
        </button>
        <button
          type="button" onClick={() => request.now()}
          className="flex h-[28px] items-center gap-1.5 rounded-r-[4px] border border-l-0 border-border-subtle px-2 text-caption text-secondary"
        >
          <RefreshCw size={13} className={firstPending ? 'animate-spin' : undefined} />
          Manual Refresh
        </button>
      </div>
      <label className="relative inline-flex items-center">
        <select
          value={interval} onChange={(e) => setIntervalMs(Number(e.target.value))} aria-label="Refresh interval"
          className="h-[28px] appearance-none rounded-[4px] border border-border-subtle bg-surface pl-2 pr-6 text-caption text-primary outline-none"
        >
          {INTERVALS.map((ms) => (
            <option key={ms} value={ms}>{`${ms / 1000}s`}</option>
          ))}
        </select>
        <ChevronDown size={12} className="pointer-events-none absolute right-1.5 text-muted" />
      </label>
    </div>
  ), [search, category, tree, live, firstPending, interval, request]);

  const header = useMemo(() => (
    <thead className="sticky top-0 z-10 bg-elevated">
      <tr className="border-b border-border-subtle text-caption font-semibold uppercase tracking-wider text-muted">
        {COLUMNS.map((c) => (
          <th key={c.label} className={mergeClasses('px-2 py-2', c.label === 'Actions' && 'text-right')}>
            {c.key ? (
              <button type="button" onClick={() => sortBy(c.key!)} className="uppercase hover:text-primary">
                {c.label}
                {sortKey === c.key ? (direction === 'asc' ? ' ↑' : ' ↓') : ''}
              </button>
            ) : (
              c.label
            )}
          </th>
        ))}
      </tr>
    </thead>
  ), [sortKey, direction, sortBy]);

  // A new filter starts at the top of its matches.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setScrollTop(0);
  }, [search, category]);

  // Where the rows are drawn from never lies past the end of the list: after the list got shorter (a filter, a
  // poll) the last rows are drawn at once, before the browser reports the clamped scroll position.
  const top = Math.min(scrollTop, Math.max(0, rows.length * ROW_HEIGHT - viewport));
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((top + viewport) / ROW_HEIGHT) + OVERSCAN);

  return (
    <div className="flex h-full min-h-[480px] flex-col gap-3" data-view="processes">
      {toolbar}

      {loadError !== null && (
        <div className="rounded-[4px] border border-status-crit/40 bg-status-crit/10 px-3 py-2 font-mono text-metadata text-status-crit" role="alert" data-load-error="">
          {loadError}
        </div>
      )}

      <div
        ref={scroller}
        onScroll={(e: UIEvent<HTMLDivElement>) => setScrollTop(e.currentTarget.scrollTop)}
        className="max-h-[80vh] min-h-[240px] flex-1 overflow-auto rounded-[6px] border border-border-subtle bg-surface"
      >
        <table className="w-full min-w-[720px] table-fixed border-collapse text-left">
          <colgroup>
            {COLUMNS.map((c) => (
              <col key={c.label} style={{ width: c.width === 'auto' ? undefined : c.width }} />
            ))}
          </colgroup>
          {header}
          <tbody>
            {rows.length === 0 ? (
              loadError === null && <tr>
                <td colSpan={9} className="px-2 py-8 text-center text-body text-muted">
                  No matching processes found.
                </td>
              </tr>
            ) : (
              <>
                {first > 0 && <tr style={{ height: first * ROW_HEIGHT }} aria-hidden="true" />}
                {/* Keyed by position on screen: a re-sorted list then updates rows in place instead of rebuilding them. */}
                {rows.slice(first, last).map((p, k) => (
                  <Row key={first + k} p={p} onSignal={openDialog} />
                ))}
                {last < rows.length && <tr style={{ height: (rows.length - last) * ROW_HEIGHT }} aria-hidden="true" />}
              </>
            )}
          </tbody>
        </table>
      </div>

      <div className="flex items-center justify-between text-caption text-muted">
        <span data-footer-count="">{`Showing ${rows.length} of ${list.length} processes`}</span>
        <span>{`Auto-refresh every ${interval / 1000}s`}</span>
      </div>

      {dialog && (
        <SignalDialog
          state={dialog}
          onChange={setDialog}
          onClose={() => setDialog(null)}
          onSent={() => {
            setDialog(null);
            request.now();
          }}
          serverId={server.id}
        />
      )}
    </div>
  );
}

function SignalDialog({
  state, onChange, onClose, onSent, serverId,
}: {
  state: DialogState;
  onChange: (s: DialogState) => void;
  onClose: () => void;
  onSent: () => void;
  serverId: string;
}) {
  const { target, signal, typed, result } = state;
  const critical = isCritical(target);
  const pidText = String(target.pid);
  const confirmed = !critical || typed === pidText;
  const latest = useRef(state);
  latest.current = state;
  const alive = useRef(true);
  useEffect(() => () => {
    alive.current = false;
  }, []);

  const confirm = async () => {
    const force = critical && typed === pidText;
    try {
      const text = await api.killProcess(serverId, target.pid, signal, force);
      if (!alive.current) return;
      onChange({ ...latest.current, result: { text, error: false } });
      setTimeout(() => {
        if (alive.current) onSent();
      }, 1000);
    } catch (error) {
      if (!alive.current) return;
      onChange({ ...latest.current, result: { text: errorText(error), error: true } });
    }
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm">
      <div role="dialog" aria-modal="true" aria-label={signal === 9 ? 'Force Kill Process' : 'Terminate Process'}
        className="w-full max-w-[480px] rounded-[8px] border border-border-subtle bg-surface p-5 shadow-xl">
        <div className="flex items-start gap-3">
          <TriangleAlert size={20} className={critical ? 'text-status-crit' : 'text-status-warn'} />
          <div className="flex-1">
            <h2 className="text-section-title text-primary">{signal === 9 ? 'Force Kill Process' : 'Terminate Process'}</h2>
            <p className="text-caption text-muted">{`Signal ${signal === 9 ? 'SIGKILL (9)' : 'SIGTERM (15)'}`}</p>
          </div>
          <button type="button" aria-label="Close" onClick={onClose} className="text-muted hover:text-primary">
            <X size={16} />
          </button>
        </div>
        <div className="mt-4 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 rounded-[4px] bg-elevated p-3 font-mono text-metadata">
          <span className="text-muted">PID:</span>
          <span>{target.pid}</span>
          <span className="text-muted">User:</span>
          <span>{markText(target.user)}</span>
          <span className="text-muted">Command:</span>
          <span className="truncate" title={markText(target.command)}>{markText(target.command)}</span>
        </div>
        {critical && (
          <div className="mt-3 rounded-[4px] border border-status-crit/40 bg-status-crit/10 p-3 text-metadata text-status-crit">
            <div className="flex items-center gap-1.5 font-semibold">
              <ShieldAlert size={14} />
              Warning: Critical System Process
            </div>
            <p className="mt-1">
              Terminating this process may cause system instability, disconnect your SSH session, or crash the server.
            </p>
            <label className="mt-2 block">
              To proceed, type the PID (<b>{pidText}</b>) below:
              <input
                value={typed}
                onChange={(e) => onChange({ ...state, typed: e.target.value })}
                placeholder={`Type ${pidText}`}
                className="mt-1 block w-full rounded-[4px] border border-status-crit/40 bg-surface px-2 py-1 font-mono text-primary outline-none"
              />
            </label>
          </div>
        )}
        {result && (
          <div
            className={mergeClasses('mt-3 rounded-[4px] border px-3 py-2 text-metadata',
              result.error ? 'border-status-crit/40 text-status-crit' : 'border-status-ok/40 text-status-ok')}
            data-result={result.error ? 'error' : 'ok'}
          >
            {result.text}
          </div>
        )}
        <div className="mt-4 flex justify-end gap-2">
          <Button size="sm" variant="secondary" onClick={onClose}>Cancel</Button>
          <Button size="sm" variant={signal === 9 || critical ? 'danger' : 'primary'} disabled={!confirmed} onClick={() => void confirm()}>
            {signal === 9 ? 'Force Kill (SIGKILL)' : 'Send SIGTERM'}
          </Button>
        </div>
      </div>
    </div>
  );
}
