import { useEffect, useRef, useState } from 'react';
import { CircleCheck, CircleX, FileText, Play, RefreshCw, RotateCw, Search, Server, Square, TriangleAlert, X } from 'lucide-react';
import { api } from '../../lib/api';
import { errorText } from '../../lib/format';
import { mergeClasses } from '../../lib/mergeClasses';
import type { LogItem, ServerConfig, ServiceUnitItem } from '../../lib/types';
import { Button } from '../Button';
import { useLoad } from '../useLoad';
import { actionFailureText, serviceCounts, STATE_FILTERS, visibleUnits, type StateFilter } from './serviceRows';
import { markText } from '../../lib/visibleText';

export interface ServicesViewProps {
  server: Pick<ServerConfig, 'id'>;
}

export const MESSAGE_MS = 3000;
export const UNIT_LOG_LIMIT = 100;

type Action = 'start' | 'stop' | 'restart';

function StatusPill({ active }: { active: string }) {
  const tone = active === 'active' ? 'bg-green-500/15 text-green-500' : active === 'failed' ? 'bg-red-500/15 text-red-500' : 'bg-gray-500/15 text-gray-400';
  return (
    <span className={mergeClasses('inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-caption font-semibold', tone)} data-status={active}>
      {active === 'active' && <CircleCheck size={12} />}
      {active === 'failed' && <CircleX size={12} />}
      {active.toUpperCase()}
    </span>
  );
}

function levelColor(level: string): string {
  return level === 'ERROR' || level === 'CRIT' ? 'text-red-400' : level === 'WARN' ? 'text-amber-400' : 'text-green-400';
}

interface UnitLog {
  unit: string;
  lines: LogItem[];
  error: string | null;
}

export function ServicesView({ server }: ServicesViewProps) {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StateFilter>('all');
  const [busy, setBusy] = useState<{ unit: string; action: Action } | null>(null);
  // The action message and the journal panel belong to the server they were for, and show only under it.
  const [messageFor, setMessageFor] = useState<{ id: string; text: string } | null>(null);
  const [logUnitFor, setLogUnitFor] = useState<{ id: string; unit: string } | null>(null);
  // The lines shown belong to the unit they were asked for; another unit's lines are never shown under a title.
  const [unitLog, setUnitLog] = useState<UnitLog | null>(null);
  const [logLoading, setLogLoading] = useState(false);
  const logRequest = useRef(0);
  const alive = useRef(true);
  const serverId = useRef(server.id);
  serverId.current = server.id;
  const message = messageFor !== null && messageFor.id === server.id ? messageFor.text : null;
  const setMessage = (text: string | null) => setMessageFor(text === null ? null : { id: serverId.current, text });
  const logUnit = logUnitFor !== null && logUnitFor.id === server.id ? logUnitFor.unit : null;
  const setLogUnit = (unit: string | null) => setLogUnitFor(unit === null ? null : { id: serverId.current, unit });

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Another server's answer, message and journal are never shown under this one.
  const { value, loading, error: loadError, load } = useLoad<ServiceUnitItem[]>(
    server.id,
    (id) => api.getServices(id),
    (error) => errorText(error, 'Failed to load services'),
    () => {
      setMessage(null);
      logRequest.current++;
      setLogUnit(null);
      setUnitLog(null);
      setLogLoading(false);
    },
  );
  const units = value ?? [];

  const act = async (unit: string, action: Action) => {
    setBusy({ unit, action });
    setMessage(null);
    const id = serverId.current;
    try {
      const text = await api.manageService(id, unit, action);
      if (!alive.current || id !== serverId.current) return;
      setMessage(text);
      setTimeout(() => {
        if (alive.current) setMessage(null);
      }, MESSAGE_MS);
      await load();
    } catch (error) {
      if (alive.current) window.alert(actionFailureText(errorText(error)));
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const openLogs = async (unit: string) => {
    const ticket = ++logRequest.current;
    setLogUnit(unit);
    setLogLoading(true);
    try {
      const lines = await api.getLogs(serverId.current, unit, UNIT_LOG_LIMIT);
      if (alive.current && ticket === logRequest.current) setUnitLog({ unit, lines, error: null });
    } catch (error) {
      console.error('Failed to load service logs:', error);
      if (alive.current && ticket === logRequest.current) setUnitLog({ unit, lines: [], error: errorText(error, 'Failed to load service logs') });
    } finally {
      if (alive.current && ticket === logRequest.current) setLogLoading(false);
    }
  };

  const counts = serviceCounts(units);
  const rows = visibleUnits(units, search, filter);
  const shownLog = unitLog && unitLog.unit === logUnit ? unitLog : null;

  return (
    <div className="flex h-full min-h-0 select-none flex-col" data-view="services">
      <div className="flex flex-wrap items-center gap-3 border-b border-border-subtle bg-surface px-4 py-3">
        <Server size={16} className="text-sky-500" />
        <h2 className="text-section-title text-primary">Systemd Service Manager</h2>
        <span className="text-caption text-muted" data-counts="">{`(${counts.running} running, ${counts.failed} failed)`}</span>
        {message !== null && <span className="text-caption text-green-500" data-action-message="">{markText(message)}</span>}
        <div className="ml-auto flex items-center gap-2">
          <div className="inline-flex overflow-hidden rounded-[4px] border border-border-subtle" role="group">
            {STATE_FILTERS.map((f) => (
              <button
                key={f} type="button" onClick={() => setFilter(f)} aria-pressed={f === filter}
                className={mergeClasses('relative inline-flex items-center gap-1 px-2.5 py-1 text-caption text-secondary', f === filter && 'bg-accent text-white')}
              >
                {f[0].toUpperCase() + f.slice(1)}
                {f === 'failed' && counts.failed > 0 && (
                  <span className="inline-flex h-4 min-w-4 items-center justify-center rounded-full bg-red-500 px-1 text-[10px] text-white" data-failed-badge="">
                    {counts.failed}
                  </span>
                )}
              </button>
            ))}
          </div>
          <label className="flex h-[28px] w-[200px] items-center gap-2 rounded-[4px] border border-border-subtle bg-surface px-2">
            <Search size={13} className="text-muted" />
            <input
              value={search} onChange={(e) => setSearch(e.target.value)} placeholder="Search services..."
              className="w-full select-text bg-transparent text-metadata text-primary outline-none placeholder:text-muted"
            />
          </label>
          <Button size="sm" variant="secondary" onClick={() => void load()}>
            <RefreshCw size={13} className={loading ? 'animate-spin' : undefined} />
            Refresh
          </Button>
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-auto">
        {loadError !== null ? (
          <div className="m-8 flex flex-col items-center gap-2 rounded-[6px] border border-red-500/40 bg-red-500/10 p-6 text-center text-red-500" role="alert" data-load-error="">
            <TriangleAlert size={22} />
            <div className="text-section-title">Failed to retrieve system services</div>
            <div className="font-mono text-metadata">{markText(loadError, { multiline: true })}</div>
          </div>
        ) : (
          <table className="w-full border-collapse text-left">
            <thead className="sticky top-0 bg-elevated text-caption font-semibold uppercase tracking-wider text-muted">
              <tr className="border-b border-border-subtle">
                <th className="px-4 py-2">Service Unit</th>
                <th className="px-4 py-2">Status</th>
                <th className="px-4 py-2">Substate</th>
                <th className="px-4 py-2">Description</th>
                <th className="px-4 py-2 text-right">Actions</th>
              </tr>
            </thead>
            <tbody>
              {rows.length === 0 ? (
                <tr>
                  <td colSpan={5} className="px-4 py-8 text-center text-body text-muted">
                    {loading ? 'Inspecting systemd service units...' : 'No matching services found'}
                  </td>
                </tr>
              ) : (
                rows.map((u, k) => (
                  <tr key={`${u.name}-${k}`} className="border-b border-border-subtle hover:bg-elevated" data-unit={u.name}>
                    <td className="whitespace-nowrap px-4 py-2 font-mono text-metadata text-primary">{markText(u.name)}</td>
                    <td className="px-4 py-2"><StatusPill active={u.active} /></td>
                    <td className="px-4 py-2 font-mono text-metadata text-muted">{markText(u.sub)}</td>
                    <td className="w-full max-w-0 px-4 py-2 text-metadata text-secondary">
                      <div className="truncate" title={markText(u.description)}>{markText(u.description)}</div>
                    </td>
                    <td className="whitespace-nowrap px-4 py-2 text-right">
                      <span className="inline-flex gap-1">
                        {u.active === 'active' ? (
                          <IconButton title="Restart Service" disabled={busy !== null} onClick={() => void act(u.name, 'restart')}><RotateCw size={14} /></IconButton>
                        ) : (
                          <IconButton title="Start Service" disabled={busy !== null} onClick={() => void act(u.name, 'start')}><Play size={14} /></IconButton>
                        )}
                        {u.active === 'active' && (
                          <IconButton title="Stop Service" disabled={busy !== null} onClick={() => void act(u.name, 'stop')}><Square size={14} /></IconButton>
                        )}
                        <IconButton title="View Journalctl Logs" onClick={() => void openLogs(u.name)}><FileText size={14} /></IconButton>
                      </span>
                    </td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        )}
      </div>

      {logUnit !== null && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm">
          <div role="dialog" aria-modal="true" aria-label={`Logs for ${markText(logUnit)}`}
            className="flex max-h-[80vh] w-full max-w-[56rem] flex-col overflow-hidden rounded-[8px] border border-border-subtle bg-surface shadow-xl">
            <div className="flex items-center gap-2 border-b border-border-subtle px-4 py-3">
              <FileText size={16} className="text-sky-500" />
              <span className="text-section-title text-primary">{`Logs for ${markText(logUnit)}`}</span>
              <span className="font-mono text-caption text-muted">(journalctl -u)</span>
              <button type="button" aria-label="Close" onClick={() => setLogUnit(null)} className="ml-auto text-muted hover:text-primary">
                <X size={16} />
              </button>
            </div>
            <div className="min-h-[200px] flex-1 overflow-auto bg-[#0a0f1d] p-4 font-mono text-metadata text-[#c9d1d9]" data-unit-log="">
              {logLoading ? (
                <div className="text-[#6e7681]">Fetching journalctl logs...</div>
              ) : shownLog?.error ? (
                <div className="text-red-400" data-log-error="">{shownLog.error}</div>
              ) : !shownLog || shownLog.lines.length === 0 ? (
                <div className="text-[#6e7681]">No log entries found for this unit.</div>
              ) : (
                shownLog.lines.map((line) => (
                  <div key={line.id} className="break-all" data-unit-log-line="">
                    <span className="text-[#6e7681]">{new Date(line.timestamp).toLocaleTimeString()}</span>{' '}
                    <span className={levelColor(line.level)}>{`[${line.level}]`}</span> {markText(line.message)}
                  </div>
                ))
              )}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}

function IconButton({ title, disabled, onClick, children }: { title: string; disabled?: boolean; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button" title={title} aria-label={title} disabled={disabled} onClick={onClick}
      className="flex h-[26px] w-[26px] items-center justify-center rounded-[4px] border border-border-subtle text-secondary hover:bg-surface hover:text-primary disabled:opacity-40"
    >
      {children}
    </button>
  );
}
