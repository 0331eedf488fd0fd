// The workspace's "Access History" tab. Nothing records access events, so what it lists is the built-in sample.
import { useMemo, useState, type ReactNode } from 'react';
import { CircleCheck, CircleX, Clock, Globe, RefreshCw, RotateCcwClock, Shield } from 'lucide-react';
import { api } from '../../lib/api';
import { mergeClasses } from '../../lib/mergeClasses';
import type { AccessRecord, ServerConfig } from '../../lib/types';
import { Button } from '../Button';
import { PressedButton } from '../PressedButton';
import { SampleBadge } from '../SampleBadge';
import { SearchField } from '../SearchField';
import { useLoad } from '../useLoad';
import { markText } from '../../lib/visibleText';
import { formatDuration, visibleEvents, type KindFilter } from './history';

export interface AccessHistoryViewProps {
  server: ServerConfig;
}

type Mode = 'vps_auth' | 'app_sessions';

const KINDS: Array<[KindFilter, string]> = [
  ['all', 'All Events'],
  ['login_success', 'Successful Logins'],
  ['login_failed', 'Failed Attempts'],
  ['sudo', 'Sudo Commands'],
];

const BADGES: Record<string, { colour: string; Icon: typeof Clock; label: string }> = {
  login_success: { colour: 'bg-status-success/10 text-status-success', Icon: CircleCheck, label: 'Logged In' },
  login_failed: { colour: 'bg-status-error/10 text-status-error', Icon: CircleX, label: 'Failed Auth' },
  sudo: { colour: 'bg-accent/10 text-accent', Icon: Shield, label: 'Sudo Exec' },
  logout: { colour: 'bg-border-subtle text-secondary', Icon: Clock, label: 'Logged Out' },
};

function KindBadge({ kind }: { kind: string }) {
  const badge = Object.hasOwn(BADGES, kind) ? BADGES[kind] : null;
  if (!badge) return null;
  const { colour, Icon, label } = badge;
  return (
    <span
      className={mergeClasses(
        'inline-flex items-center gap-[4px] whitespace-nowrap rounded-[3px] px-[6px] py-[1px] text-caption font-medium',
        colour,
      )}
    >
      <Icon className="h-[12px] w-[12px]" aria-hidden />
      {label}
    </span>
  );
}

export function AccessHistoryView({ server }: AccessHistoryViewProps) {
  const [mode, setMode] = useState<Mode>('vps_auth');
  const { value, loading, load } = useLoad<AccessRecord[]>(
    server.id,
    (id) => api.getAccessHistory(id, 100),
    (e) => console.error('Failed to fetch access history:', e),
  );
  const events = useMemo(() => value ?? [], [value]);
  const [search, setSearch] = useState('');
  const [kind, setKind] = useState<KindFilter>('all');
  const rows = useMemo(() => visibleEvents(events, kind, search), [events, kind, search]);

  const modeButton = (choice: Mode, label: string, icon: ReactNode) => (
    <PressedButton
      pressed={mode === choice}
      onClick={() => setMode(choice)}
      className="inline-flex items-center gap-[6px] rounded-[4px] px-[10px] py-[5px] text-metadata"
      on="bg-accent text-white"
      off="text-secondary hover:text-primary"
    >
      {icon}
      {label}
    </PressedButton>
  );

  return (
    <div className="flex flex-col gap-[12px]" data-view="access-history">
      <section className="flex flex-col gap-[10px] rounded-[6px] border border-border-subtle bg-surface p-[12px]">
        <div className="flex flex-wrap items-center gap-[8px]">
          <div className="inline-flex gap-[2px] rounded-[6px] border border-border-subtle bg-app p-[2px]">
            {modeButton('vps_auth', 'VPS Auth & Sudo Audit', <Globe className="h-[14px] w-[14px]" aria-hidden />)}
            {modeButton('app_sessions', 'Local App Sessions', <Clock className="h-[14px] w-[14px]" aria-hidden />)}
          </div>
          <SampleBadge />
          <Button variant="secondary" size="sm" className="ml-auto" disabled={loading} onClick={() => void load()}>
            <RefreshCw className={mergeClasses('h-[14px] w-[14px]', loading && 'animate-spin')} aria-hidden />
            Refresh
          </Button>
        </div>
        {mode === 'vps_auth' && (
          <div className="flex flex-wrap items-center gap-[6px]">
            {KINDS.map(([value, label]) => (
              <PressedButton
                key={value}
                pressed={kind === value}
                onClick={() => setKind(value)}
                className="rounded-[4px] px-[10px] py-[4px] text-metadata"
                on="bg-primary text-app"
                off="bg-elevated text-secondary hover:text-primary"
              >
                {label}
              </PressedButton>
            ))}
            <SearchField
              className="ml-auto"
              width="w-[240px]"
              label="Filter access events"
              placeholder="Filter user, IP, or command..."
              value={search}
              onChange={setSearch}
            />
          </div>
        )}
      </section>

      {mode === 'vps_auth' ? (
        <section className="overflow-x-auto rounded-[6px] border border-border-subtle bg-surface">
          <table className="w-full text-left font-mono text-metadata">
            <thead>
              <tr className="border-b border-border-subtle text-caption uppercase text-muted">
                <th className="px-[10px] py-[8px] font-medium">Status</th>
                <th className="px-[10px] py-[8px] font-medium">Timestamp</th>
                <th className="px-[10px] py-[8px] font-medium">User</th>
                <th className="whitespace-nowrap px-[10px] py-[8px] font-medium">Source IP</th>
                <th className="px-[10px] py-[8px] font-medium">Method / Command Detail</th>
                <th className="whitespace-nowrap px-[10px] py-[8px] text-right font-medium">Duration</th>
              </tr>
            </thead>
            <tbody>
              {rows.length === 0 ? (
                <tr>
                  <td colSpan={6} className="px-[10px] py-[24px] text-center font-sans text-muted">
                    No access events found matching current criteria.
                  </td>
                </tr>
              ) : (
                rows.map((e) => (
                  <tr key={e.id} data-event={e.id} className="border-b border-border-subtle/50 text-secondary">
                    <td className="px-[10px] py-[6px]">
                      <KindBadge kind={e.kind} />
                    </td>
                    <td className="whitespace-nowrap px-[10px] py-[6px]">{new Date(e.timestamp).toLocaleString()}</td>
                    <td className="px-[10px] py-[6px] font-bold text-primary">{markText(e.user)}</td>
                    <td className="whitespace-nowrap px-[10px] py-[6px]">{markText(e.ip)}</td>
                    {/* This column takes the width the others leave, and its text is cut there, so Duration stays in view. */}
                    <td className="w-full max-w-0 px-[10px] py-[6px]">
                      <div className="max-w-[320px] truncate" title={markText(e.method)}>
                        {markText(e.method)}
                      </div>
                    </td>
                    <td className="whitespace-nowrap px-[10px] py-[6px] text-right tabular-nums">{formatDuration(e.duration_seconds)}</td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
          <div className="flex items-center justify-between border-t border-border-subtle px-[10px] py-[8px] text-caption text-muted">
            <span data-testid="access-count">
              Showing <span className="font-mono font-bold text-primary">{rows.length}</span> access records
            </span>
            <span>Source: built-in sample records (this application records no access events)</span>
          </div>
        </section>
      ) : (
        <section className="flex flex-col gap-[12px] rounded-[6px] border border-border-subtle bg-surface p-[16px]">
          <div className="flex items-center gap-[12px]">
            <div className="flex h-[40px] w-[40px] items-center justify-center rounded-full bg-accent/15">
              <RotateCcwClock className="h-[20px] w-[20px] text-accent" aria-hidden />
            </div>
            <div>
              <h3 className="text-section-title text-primary">Local Desktop Application Audit Log</h3>
              <p className="text-metadata text-secondary">
                An example of how this application's own terminal sessions and checks would be listed; nothing here is
                recorded or measured.
              </p>
            </div>
          </div>
          <div className="divide-y divide-border-subtle rounded-[6px] border border-border-subtle font-mono text-metadata">
            <div className="flex items-center justify-between gap-[12px] p-[10px]">
              <div>
                <div className="text-primary">Interactive SSH PTY Console</div>
                <div className="text-muted">
                  User: {markText(server.username)} · Host: {markText(server.host)}:{server.port}
                </div>
              </div>
              <div className="text-right">
                <div className="uppercase text-status-success">Active Session</div>
                <div className="text-muted">Started 14 mins ago</div>
              </div>
            </div>
            <div className="flex items-center justify-between gap-[12px] p-[10px]">
              <div>
                <div className="text-primary">Metrics Polling Daemon</div>
                <div className="text-muted">Resolution: 1s · SSH Exec subsystem</div>
              </div>
              <div className="text-right">
                <div className="text-secondary">Connected</div>
                <div className="text-muted">Started 45 mins ago</div>
              </div>
            </div>
          </div>
        </section>
      )}
    </div>
  );
}
