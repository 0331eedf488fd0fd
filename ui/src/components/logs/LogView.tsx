import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ArrowDown, Download, Filter, Layers, Pause, Play, Search, TextWrap } from 'lucide-react';
import { api } from '../../lib/api';
import { errorText } from '../../lib/format';
import { ExportNotice, useExport } from '../ExportNotice';
import { mergeClasses } from '../../lib/mergeClasses';
import { usePoll, useResetOnServerChange, useSerialRequest } from '../../lib/serialRequest';
import type { LogItem, ServerConfig } from '../../lib/types';
import { Button } from '../Button';
import { compilePattern, PATTERN_STOPPED, shownEntries, type Piece } from './highlight';
import { exportName, exportText, LEVELS, levelCounts, timeOfDay } from './logText';
import { markText } from '../../lib/visibleText';

export const DEFAULT_SOURCES = ['journald', 'auth.log', 'syslog', 'nginx_access', 'nginx_error', 'dmesg'];
export const LOG_LIMIT = 200;
export const POLL_MS = 2500;

export interface LogViewProps {
  server: Pick<ServerConfig, 'id' | 'name'>;
}

function badgeClass(level: string): string {
  switch (level.toUpperCase()) {
    // The pane's own dark on the solid badge: white on it reads at about 3.4:1.
    case 'CRIT': return 'bg-status-crit text-[#121417] border-status-crit';
    case 'ERROR': return 'text-status-crit bg-status-crit/15 border-status-crit';
    case 'WARN': return 'text-status-warn bg-status-warn/15 border-status-warn';
    case 'INFO': return 'text-accent bg-accent/10 border-accent';
    // Secondary rather than muted text: muted on this grey reads at about 3.5:1.
    default: return 'text-secondary bg-border-subtle border-border-subtle';
  }
}

// Rows off screen are skipped by layout until they scroll into view.
const Row = memo(function Row({ entry, pieces }: { entry: LogItem; pieces: Piece[] }) {
  return (
    <div className="flex items-start gap-2 px-3 py-0.5 hover:bg-[#1a1d23] [content-visibility:auto] [contain-intrinsic-size:auto_20px]" data-log-row="">
      <span className="shrink-0 select-none text-[#6e7681]">{markText(timeOfDay(entry.timestamp))}</span>
      <span className={mergeClasses('w-[52px] shrink-0 select-none rounded-[3px] border text-center text-[10px] font-bold leading-[18px]', badgeClass(entry.level))}>
        {markText(entry.level.toUpperCase())}
      </span>
      <span className="max-w-[130px] shrink-0 select-none truncate text-[#58a6ff]">[{markText(entry.unit)}]</span>
      <span className="allow-select min-w-0 text-[#c9d1d9]" data-message="">
        {/* A message's tabs and line feeds are its layout, as the journal wrote it; other controls are marked. */}
        {pieces.map((p, k) => (p.mark
          ? <mark key={k} className="bg-transparent font-semibold text-accent">{markText(p.text, { multiline: true })}</mark>
          : markText(p.text, { multiline: true })))}
      </span>
    </div>
  );
}, (a, b) => a.pieces === b.pieces && a.entry.timestamp === b.entry.timestamp && a.entry.level === b.entry.level &&
  a.entry.unit === b.entry.unit && a.entry.message === b.entry.message);

// What the footer says of the stream: running, paused, or stopped by a failed request.
export function footerText(streaming: boolean, failed: boolean, count: number, source: string): string {
  if (streaming) return `Streaming ${count} events from ${source}`;
  if (failed) return count > 0 ? `Streaming stopped: the last ${count} events read from ${source}` : `Streaming stopped: no events read from ${source}`;
  return `Paused: ${count} events from ${source}`;
}

export function LogView({ server }: LogViewProps) {
  const [sources, setSources] = useState<string[]>(DEFAULT_SOURCES);
  const [source, setSource] = useState('journald');
  // Lines and failures are kept with the server and source they came from, and shown only while those are.
  const [held, setEntries] = useState<{ from: string; items: LogItem[] }>({ from: '', items: [] });
  const [level, setLevel] = useState('ALL');
  const [search, setSearch] = useState('');
  const [patternMode, setPatternMode] = useState(false);
  const [live, setLive] = useState(true);
  const [autoScroll, setAutoScroll] = useState(true);
  const [wrap, setWrap] = useState(true);
  const [failed, setLoadError] = useState<{ from: string; text: string } | null>(null);
  const pane = useRef<HTMLDivElement>(null);

  const params = useRef({ id: server.id, source, level, search, patternMode });
  params.current = { id: server.id, source, level, search, patternMode };
  // What an answer was asked for: one asked with another server, source, level or search text is not shown.
  const askedFor = () => {
    const p = params.current;
    // With the pattern switch on the view filters by itself; the command gets no search text.
    const sent = p.patternMode || p.search === '' ? undefined : p.search;
    const filterLevel = p.level === 'ALL' ? undefined : p.level;
    return { p, sent, filterLevel, key: JSON.stringify([p.id, p.source, filterLevel ?? null, sent ?? null]) };
  };

  const request = useSerialRequest(
    () => {
      const { p, sent, filterLevel, key } = askedFor();
      const from = JSON.stringify([p.id, p.source]);
      return api.getLogs(p.id, p.source, LOG_LIMIT, filterLevel, sent).then(
        (items) => ({ key, from, items }),
        (error: unknown) => Promise.reject({ from, error }),
      );
    },
    ({ key, from, items }) => {
      if (key !== askedFor().key) return;
      setEntries({ from, items });
      setLoadError(null);
    },
    (rejected) => {
      const { from, error } = rejected as { from: string; error: unknown };
      console.error('Failed to fetch logs:', error);
      setLoadError({ from, text: errorText(error, 'Failed to fetch logs') });
    },
  );

  useEffect(() => {
    let alive = true;
    api.getLogSources().then(
      (list) => {
        if (alive && Array.isArray(list) && list.length > 0) setSources(list);
      },
      (error) => console.error('Failed to load log sources:', error),
    );
    return () => {
      alive = false;
    };
  }, []);

  // Another server or source: its lines go at once, and an answer still due for the old one is dropped.
  const from = JSON.stringify([server.id, source]);
  useResetOnServerChange(from, request, () => {
    setEntries({ from, items: [] });
    setLoadError(null);
  });
  const entries = useMemo(() => (held.from === from ? held.items : []), [held, from]);
  const loadError = failed !== null && failed.from === from ? failed.text : null;

  // A changed filter asks at once.
  usePoll(request, POLL_MS, live, [level, search, patternMode]);

  const pattern = useMemo(() => (patternMode && search.trim() !== '' ? compilePattern(search) : null), [patternMode, search]);

  // Highlighted pieces per message text, kept while the search stays the same.
  const piecesCache = useMemo(() => new Map<string, Piece[]>(), [search, pattern]);
  const { rows: shown, stopped } = useMemo(() => {
    if (piecesCache.size > 4 * LOG_LIMIT) piecesCache.clear();
    return shownEntries(entries, search, pattern, piecesCache);
  }, [entries, search, pattern, piecesCache]);

  const heldEntries = useMemo(() => shown.map((r) => r.entry), [shown]);
  const counts = useMemo(() => levelCounts(heldEntries), [heldEntries]);

  useLayoutEffect(() => {
    if (autoScroll && pane.current) pane.current.scrollTop = pane.current.scrollHeight;
  }, [shown, autoScroll]);

  const streaming = live && loadError === null;
  const exported = useExport();
  const exportLogs = () => exported.run(exportText(heldEntries), exportName(server.name, source, Date.now()), 'text/plain');

  return (
    <div className="flex min-h-[580px] flex-col gap-3" data-view="logs">
      <div className="flex flex-wrap items-center gap-2">
        <Layers size={14} className="text-muted" />
        <span className="text-caption text-secondary">Source:</span>
        {sources.map((s) => (
          <button
            key={s} type="button" onClick={() => setSource(s)} aria-pressed={s === source}
            className={mergeClasses('rounded-[4px] border border-border-subtle px-2 py-0.5 font-mono text-caption text-secondary',
              s === source && 'border-accent bg-accent text-white')}
          >
            {markText(s)}
          </button>
        ))}
        <div className="ml-auto flex min-w-0 items-center gap-1.5">
          <ExportNotice state={exported.state} />
          {/* Says what the footer says: a failed request stops the stream while the view goes on asking. */}
          <Button size="sm" variant={streaming ? 'primary' : 'secondary'} title={live ? 'Pause Live Tail' : 'Resume Live Tail'} onClick={() => setLive((l) => !l)} data-log-toggle="">
            {live ? <Pause size={13} /> : <Play size={13} />}
            {streaming ? 'Streaming' : live ? 'Stopped' : 'Paused'}
          </Button>
          <button type="button" title="Auto-scroll to bottom" aria-pressed={autoScroll} onClick={() => setAutoScroll((v) => !v)}
            className={mergeClasses('flex h-[28px] w-[28px] items-center justify-center rounded-[4px] border border-border-subtle text-secondary', autoScroll && 'border-accent text-accent')}>
            <ArrowDown size={14} />
          </button>
          <button type="button" title="Toggle Line Wrap" aria-pressed={wrap} onClick={() => setWrap((v) => !v)}
            className={mergeClasses('flex h-[28px] w-[28px] items-center justify-center rounded-[4px] border border-border-subtle text-secondary', wrap && 'border-accent text-accent')}>
            <TextWrap size={14} />
          </button>
          <button type="button" title="Export to .txt" onClick={exportLogs}
            className="flex h-[28px] w-[28px] items-center justify-center rounded-[4px] border border-border-subtle text-secondary hover:text-primary">
            <Download size={14} />
          </button>
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        {['ALL', ...LEVELS].map((l) => (
          <button
            key={l} type="button" onClick={() => setLevel(l)} aria-pressed={l === level} data-level={l}
            className={mergeClasses('rounded-[4px] border border-border-subtle px-2 py-0.5 text-caption text-secondary',
              l === level && 'border-primary bg-primary text-app')}
          >
            {`${l} (${counts[l]})`}
          </button>
        ))}
        <label className="relative ml-auto flex h-[30px] min-w-[260px] items-center gap-2 rounded-[4px] border border-border-subtle bg-surface pl-2 pr-10">
          <Search size={14} className="text-muted" />
          <input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Filter logs or regex..."
            className="w-full bg-transparent font-mono text-metadata text-primary outline-none placeholder:text-muted"
          />
          <button
            type="button" title="Toggle Regex Search" aria-pressed={patternMode} onClick={() => setPatternMode((v) => !v)}
            className={mergeClasses('absolute right-1 rounded-[3px] px-1.5 font-mono text-caption text-secondary', patternMode && 'bg-accent text-white')}
          >
            .*
          </button>
        </label>
      </div>
      {pattern && (!pattern.ok || stopped) && (
        <div className="-mt-1 text-right text-caption text-status-warn" data-pattern-hint="">{pattern.ok ? PATTERN_STOPPED : pattern.hint}</div>
      )}
      {loadError !== null && (
        <div className="rounded-[4px] border border-status-crit/40 bg-status-crit/10 px-3 py-2 font-mono text-metadata text-status-crit" role="alert" data-load-error="">
          {markText(loadError, { multiline: true })}
        </div>
      )}

      <div
        ref={pane}
        className={mergeClasses('palette-dark min-h-[400px] max-h-[600px] flex-1 overflow-y-auto rounded-[6px] border border-[#23272e] bg-[#121417] py-2 font-mono text-[12px] leading-relaxed',
          wrap ? 'break-all whitespace-pre-wrap' : 'overflow-x-auto whitespace-pre')}
        data-log-pane=""
      >
        {shown.length === 0 ? (
          loadError === null && (
            <div className="flex h-full min-h-[380px] flex-col items-center justify-center gap-2 whitespace-normal text-center text-[#6e7681]">
              <Filter size={22} />
              <div className="text-body font-semibold text-[#c9d1d9]">No log events recorded</div>
              <div className="text-metadata">{`No entries matched your current filter criteria or source selection (${markText(source)}).`}</div>
              <Button size="sm" variant="secondary" onClick={() => { setLevel('ALL'); setSearch(''); }}>Reset Filters</Button>
            </div>
          )
        ) : (
          // Keyed by position: a plain log's ids change with every answer, and rows updated in place cost less.
          shown.map((r, k) => <Row key={k} entry={r.entry} pieces={r.pieces} />)
        )}
      </div>

      <div className="flex items-center justify-between text-caption text-muted" data-log-footer="">
        <span className="inline-flex items-center gap-1.5">
          <span className={mergeClasses('h-1.5 w-1.5 rounded-full', streaming ? 'bg-status-ok' : loadError !== null ? 'bg-status-crit' : 'bg-muted')} />
          {footerText(streaming, loadError !== null, shown.length, markText(source))}
        </span>
        <span>{live ? 'Auto-refresh every 2.5s' : 'Auto-refresh paused'}</span>
      </div>
    </div>
  );
}
