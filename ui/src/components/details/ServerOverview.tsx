import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Check, Clock, Copy, Cpu, Key, KeyRound, Layers, Pencil, RefreshCw, Server, ShieldCheck, SquareTerminal, Tag,
} from 'lucide-react';
import type { LiveMetrics, ServerConfig, ServerStatus, SystemInfo } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { fixed, isMissing } from '../workspace/format';
import { formatStorageSize, formatUptimeCompact, sshCommand } from './format';
import { markText } from '../../lib/visibleText';
import { LastKnownNote } from '../workspace/OverviewTab';

export interface ServerOverviewProps {
  server: ServerConfig;
  status: ServerStatus;
  sysInfo: SystemInfo | null;
  metrics: LiveMetrics | null;
  onRefresh?: () => void;
  onEditServer?: () => void;
  onEditCredentials?: () => void;
  onChangePassword?: () => void;
  isRefreshing?: boolean;
  // Set while the figures shown are kept from before a failure: the time of the last sample, or null.
  lastKnown?: { at: string | null } | null;
}

type CopyKey = 'ssh_cmd' | 'host_ip';

const COPY_FEEDBACK_MS = 2000;

function copyText(text: string) {
  try {
    void navigator.clipboard?.writeText(text)?.catch(() => undefined);
  } catch {
    // not reported
  }
}

function pillColour(status: ServerStatus): string {
  if (status === 'connected') return 'text-status-ok bg-status-ok/15';
  if (status === 'warning') return 'text-status-warn bg-status-warn/15';
  // Not yet checked is neither up nor down.
  if (status === 'checking') return 'text-secondary bg-elevated';
  return 'text-status-crit bg-status-crit/15';
}

function dotColour(status: ServerStatus): string {
  if (status === 'connected') return 'bg-status-ok';
  if (status === 'warning') return 'bg-status-warn';
  if (status === 'checking') return 'bg-muted';
  return 'bg-status-crit';
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 border-b border-border-subtle py-2 last:border-b-0" data-row={label}>
      <span className="shrink-0 text-metadata text-secondary">{label}</span>
      <span className="flex min-w-0 items-center justify-end gap-1.5 text-right text-body text-primary [overflow-wrap:anywhere]">{children}</span>
    </div>
  );
}

function Card({ title, icon, actions, children, stale }: { title: string; icon: ReactNode; actions?: ReactNode; children: ReactNode; stale?: boolean }) {
  return (
    <section
      className={mergeClasses('flex min-w-0 flex-col rounded-[6px] border border-border-subtle bg-surface p-4', stale && 'opacity-50')}
      data-card={title}
      data-stale={stale || undefined}
    >
      <div className="mb-2 flex items-center justify-between gap-2">
        <h3 className="flex items-center gap-2 text-card-title text-primary">
          {icon}
          {title}
        </h3>
        {actions && <div className="flex items-center gap-1.5">{actions}</div>}
      </div>
      {children}
    </section>
  );
}

function addedOn(createdAt: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return createdAt;
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

export function ServerOverview({
  server, status, sysInfo, metrics, onRefresh, onEditServer, onEditCredentials, onChangePassword, isRefreshing = false,
  lastKnown = null,
}: ServerOverviewProps) {
  const [copied, setCopied] = useState<CopyKey | null>(null);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const copy = (key: CopyKey, text: string) => {
    copyText(text);
    setCopied(key);
    timers.current.push(setTimeout(() => setCopied(null), COPY_FEEDBACK_MS));
  };

  const command = sshCommand(server);
  const icon = 'h-4 w-4 text-accent';
  // What was never read reads "—".
  const cpuModel = sysInfo ? (isMissing(sysInfo.cpu_model) ? 'Generic Processor' : markText(sysInfo.cpu_model)) : '—';
  const platform = sysInfo ? `${markText(sysInfo.os_name)} ${markText(sysInfo.os_version)}`.trim() || '—' : '—';
  const kernel = sysInfo && !isMissing(sysInfo.kernel) ? markText(sysInfo.kernel) : '—';
  const keyPath = markText(server.key_path || '~/.ssh/id_rsa');
  const cores = sysInfo && !isMissing(sysInfo.cpu_cores) ? `${sysInfo.cpu_cores} Cores` : '—';
  const stale = lastKnown !== null && (sysInfo !== null || metrics !== null);
  const isPassword = server.auth_type === 'password';

  return (
    <div className="flex flex-col gap-4" data-testid="server-details">
      <section className="flex flex-wrap items-center justify-between gap-3 rounded-[6px] border border-border-subtle bg-surface p-4">
        <div className="flex min-w-0 items-center gap-3">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-[6px] bg-accent/15">
            <Server className="h-5 w-5 text-accent" aria-hidden="true" />
          </div>
          <div className="min-w-0">
            <div className="flex min-w-0 items-center gap-2">
              <h2 className="truncate text-section-title text-primary" title={markText(server.name)}>
                {markText(server.name)}
              </h2>
              <span
                data-testid="status-pill"
                className={mergeClasses(
                  'inline-flex shrink-0 items-center gap-1.5 rounded-full px-2 py-0.5 text-[10px] font-semibold uppercase tracking-wider',
                  pillColour(status),
                )}
              >
                <span className={mergeClasses('h-1.5 w-1.5 rounded-full', dotColour(status))} aria-hidden="true" />
                {String(status).toUpperCase()}
              </span>
            </div>
            <p className="truncate font-mono text-caption text-muted">
              {markText(server.username)}@{markText(server.host)}:{server.port}
            </p>
          </div>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          {onRefresh && (
            <Button size="sm" variant="secondary" onClick={onRefresh} disabled={isRefreshing}>
              <RefreshCw className={mergeClasses('h-3.5 w-3.5', isRefreshing && 'animate-spin')} aria-hidden="true" />
              {isRefreshing ? 'Probing...' : 'Refresh Specs'}
            </Button>
          )}
          {onEditServer && (
            <Button size="sm" variant="secondary" onClick={onEditServer}>
              <Pencil className="h-3.5 w-3.5" aria-hidden="true" />
              Edit Server
            </Button>
          )}
          {onEditCredentials && (
            <Button size="sm" variant="secondary" onClick={onEditCredentials}>
              <Key className="h-3.5 w-3.5" aria-hidden="true" />
              Credentials
            </Button>
          )}
        </div>
      </section>

      <section className="rounded-[6px] border border-[#1e293b] bg-[#0f172a] p-4 text-[#e2e8f0]">
        <div className="flex items-center justify-between gap-3">
          <span className="flex items-center gap-2 text-caption font-medium text-[#94a3b8]">
            <SquareTerminal className="h-4 w-4" aria-hidden="true" />
            OpenSSH Direct Connection Command
          </span>
          <button
            type="button"
            onClick={() => copy('ssh_cmd', command)}
            className="flex items-center gap-1.5 rounded-[4px] border border-[#334155] px-2 py-1 text-caption text-[#e2e8f0] hover:bg-[#1e293b] focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-[#38bdf8]"
          >
            {copied === 'ssh_cmd' ? (
              <>
                <Check className="h-3.5 w-3.5 text-status-ok" aria-hidden="true" />
                Copied!
              </>
            ) : (
              <>
                <Copy className="h-3.5 w-3.5" aria-hidden="true" />
                Copy SSH Command
              </>
            )}
          </button>
        </div>
        <pre
          data-testid="ssh-command"
          className="mt-3 overflow-x-auto whitespace-pre font-mono text-body text-[#4ade80] [-webkit-user-select:all] [user-select:all]"
        >
          {markText(command)}
        </pre>
      </section>

      {stale && <LastKnownNote at={lastKnown.at} />}

      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Card title="Operating System & Platform" icon={<Layers className={icon} aria-hidden="true" />} stale={stale}>
          <Row label="Distribution & OS">
            <span className="truncate" title={platform}>{platform}</span>
          </Row>
          <Row label="Kernel Version">
            <span className="truncate font-mono" title={kernel}>{kernel}</span>
          </Row>
          <Row label="Architecture">
            <span className="truncate font-mono">{sysInfo && !isMissing(sysInfo.arch) ? markText(sysInfo.arch) : '—'}</span>
          </Row>
          <Row label="Hostname">
            <span className="truncate font-mono" data-testid="details-hostname">
              {sysInfo && !isMissing(sysInfo.hostname) ? markText(sysInfo.hostname) : '—'}
            </span>
          </Row>
          <Row label="System Uptime">
            <Clock className="h-3.5 w-3.5 text-muted" aria-hidden="true" />
            <span className="tabular-nums">{formatUptimeCompact(sysInfo?.uptime_seconds)}</span>
          </Row>
        </Card>

        <Card title="Hardware & Compute Specs" icon={<Cpu className={icon} aria-hidden="true" />} stale={stale}>
          <Row label="CPU Model">
            <span className="max-w-[240px] truncate font-mono" title={cpuModel}>
              {cpuModel}
            </span>
          </Row>
          <Row label="CPU Cores / Threads">{cores}</Row>
          <Row label="Installed RAM">
            {sysInfo && !isMissing(sysInfo.ram_total_bytes) ? formatStorageSize(sysInfo.ram_total_bytes) : '—'}
          </Row>
          <Row label="Primary Storage">
            {sysInfo && !isMissing(sysInfo.disk_total_bytes) ? formatStorageSize(sysInfo.disk_total_bytes) : '—'}
          </Row>
          <Row label="Load Average (1m, 5m, 15m)">
            <span className="tabular-nums">
              {metrics
                ? [metrics.load_avg_1m, metrics.load_avg_5m, metrics.load_avg_15m].map((v) => fixed(v, 2)).join(', ')
                : '—'}
            </span>
          </Row>
        </Card>

        <Card
          title="SSH Access & Security"
          icon={<Key className={icon} aria-hidden="true" />}
          actions={
            <>
              {onEditCredentials && (
                <Button size="sm" variant="ghost" onClick={onEditCredentials} className="h-6 px-2">
                  <Key className="h-3 w-3" aria-hidden="true" />
                  Credentials
                </Button>
              )}
              {onChangePassword && (
                <Button size="sm" variant="ghost" onClick={onChangePassword} className="h-6 px-2">
                  <KeyRound className="h-3 w-3" aria-hidden="true" />
                  Change Password
                </Button>
              )}
            </>
          }
        >
          <Row label="SSH Host / IP">
            <span className="truncate font-mono">{markText(server.host)}</span>
            <button
              type="button"
              title="Copy IP"
              aria-label="Copy IP"
              onClick={() => copy('host_ip', server.host)}
              className="flex h-6 w-6 shrink-0 items-center justify-center rounded-[3px] text-muted hover:bg-elevated hover:text-primary focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent"
            >
              {copied === 'host_ip' ? (
                <Check className="h-3.5 w-3.5 text-status-ok" aria-hidden="true" />
              ) : (
                <Copy className="h-3.5 w-3.5" aria-hidden="true" />
              )}
            </button>
          </Row>
          <Row label="SSH Port">
            <span className="tabular-nums">{server.port}</span>
          </Row>
          <Row label="SSH Username">
            <span className="truncate">{markText(server.username)}</span>
          </Row>
          <Row label="Authentication Mode">
            <ShieldCheck className="h-3.5 w-3.5 text-status-ok" aria-hidden="true" />
            {isPassword ? 'Saved Password' : 'SSH Private Key'}
          </Row>
          <Row label="Key / Vault Location">
            <span className="max-w-[200px] truncate font-mono" title={isPassword ? undefined : keyPath}>
              {isPassword ? 'Local Vault File (~/.velmora)' : keyPath}
            </span>
          </Row>
        </Card>

        <Card title="Metadata & Settings" icon={<Tag className={icon} aria-hidden="true" />}>
          <Row label="Server Identifier">
            <span className="truncate font-mono text-muted">{markText(server.id)}</span>
          </Row>
          <Row label="Server Group">
            <span className="truncate">{server.group_name ? markText(server.group_name) : 'Default Group'}</span>
          </Row>
          <Row label="Color Tag">
            {server.color_tag ? (
              <>
                <span className="h-3 w-3 shrink-0 rounded-full" style={{ backgroundColor: server.color_tag }} aria-hidden="true" />
                <span className="truncate font-mono">{markText(server.color_tag)}</span>
              </>
            ) : (
              <span className="text-muted">None</span>
            )}
          </Row>
          <Row label="Favorite / Pinned">{server.pinned ? '★ Pinned to Top' : 'No'}</Row>
          <Row label="Added To Console">{addedOn(server.created_at)}</Row>
        </Card>
      </div>
    </div>
  );
}
