import { Cpu, HardDrive, MemoryStick, Server, TriangleAlert } from 'lucide-react';
import { memo, type ReactNode } from 'react';
import type { LiveMetrics, SystemInfo } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { failureKind, fixed, formatBytes, formatUptime, isMissing, type FailureKind } from './format';
import { liveFigure } from './liveFigure';
import { markText } from '../../lib/visibleText';

export interface OverviewTabProps {
  metrics: LiveMetrics | null;
  sysInfo: SystemInfo | null;
  busy: boolean;
  connected: boolean;
  errorText: string | null;
  onUpdateCredentials: () => void;
}

const clampBar = (percent: number) => Math.min(100, Math.max(1, Number.isFinite(percent) ? percent : 0));

const bytesOrDash = (value: number | null | undefined) => (isMissing(value) ? '—' : formatBytes(value));

export interface OverviewFigures {
  cpu: { cores: string; used: string; bar: number; model: string; modelTitle: string };
  ram: { total: string; used: string; available: string; usage: string; bar: number };
  disk: { total: string; used: string; available: string; usage: string; bar: number };
  system: { os: string; kernel: string; arch: string; uptime: string };
}

// df's own share: used over what users can have (used + available), rounded up.
function dfPercent(used: number, available: number): number {
  return used + available > 0 ? Math.ceil((used * 100) / (used + available)) : 0;
}

// Every text and bar width of the Overview from the last sample and system description. What was never read
// reads "—"; disk space available and its share are those `df` reports, when the server gave them.
export function overviewFigures(metrics: LiveMetrics | null, sysInfo: SystemInfo | null): OverviewFigures {
  const model = markText(sysInfo?.cpu_model ?? '');

  const ramTotal = metrics && !isMissing(metrics.ram_total_bytes) ? metrics.ram_total_bytes : sysInfo?.ram_total_bytes;
  const ramAvailable =
    metrics && !isMissing(metrics.ram_total_bytes) && !isMissing(metrics.ram_used_bytes)
      ? formatBytes(metrics.ram_total_bytes - metrics.ram_used_bytes)
      : '—';

  const diskFrom = metrics && !isMissing(metrics.disk_total_bytes) ? metrics : sysInfo;
  const diskUsed = diskFrom?.disk_used_bytes;
  const diskTotal = diskFrom?.disk_total_bytes;
  const dfAvailable = typeof diskFrom?.disk_available_bytes === 'number' && Number.isFinite(diskFrom.disk_available_bytes)
    ? diskFrom.disk_available_bytes
    : null;
  const diskKnown = !isMissing(diskUsed) && !isMissing(diskTotal);
  let available = '—';
  if (dfAvailable !== null) available = formatBytes(dfAvailable);
  else if (diskKnown && (diskTotal as number) >= (diskUsed as number)) available = formatBytes((diskTotal as number) - (diskUsed as number));
  let diskShare: number | null = null;
  if (metrics && diskFrom === metrics && !isMissing(metrics.disk_percent)) diskShare = metrics.disk_percent;
  else if (dfAvailable !== null && typeof diskUsed === 'number') diskShare = dfPercent(diskUsed, dfAvailable);
  else if (diskKnown) diskShare = ((diskUsed as number) / (diskTotal as number)) * 100;

  return {
    cpu: {
      cores: sysInfo && !isMissing(sysInfo.cpu_cores) ? `${sysInfo.cpu_cores} Cores` : '—',
      used: metrics ? `${fixed(metrics.cpu_percent, 1)}%` : '—',
      bar: metrics ? clampBar(metrics.cpu_percent) : 0,
      model: sysInfo ? model || 'CPU' : '—',
      modelTitle: sysInfo ? model || 'Generic CPU' : 'Not read yet',
    },
    ram: {
      total: bytesOrDash(ramTotal),
      used: metrics ? bytesOrDash(metrics.ram_used_bytes) : '—',
      available: ramAvailable,
      usage: metrics ? `${fixed(metrics.ram_percent, 0)}%` : '—',
      bar: metrics ? clampBar(metrics.ram_percent) : 0,
    },
    disk: {
      total: bytesOrDash(diskTotal),
      used: bytesOrDash(diskUsed),
      available,
      usage: diskShare === null ? '—' : `${fixed(diskShare, 0)}%`,
      bar: diskShare === null ? 0 : metrics ? clampBar(diskShare) : Math.min(100, diskShare),
    },
    system: {
      os: sysInfo ? `${markText(sysInfo.os_name)} ${markText(sysInfo.os_version)}`.trim() || '—' : '—',
      kernel: sysInfo && !isMissing(sysInfo.kernel) ? markText(sysInfo.kernel) : '—',
      arch: sysInfo && !isMissing(sysInfo.arch) ? markText(sysInfo.arch) : '—',
      uptime: formatUptime(sysInfo?.uptime_seconds),
    },
  };
}

function Row({ label, value, title }: { label: string; value: string; title?: string }) {
  return (
    <div className="flex items-center justify-between gap-3 py-1 text-body" data-row={label}>
      <span className="shrink-0 text-secondary">{label}</span>
      <span className={mergeClasses('flex-1 text-right font-medium tabular-nums text-primary', liveFigure)} title={title}>
        {value}
      </span>
    </div>
  );
}

function Bar({ percent }: { percent: number }) {
  return (
    // Its own layout root, as the figures are: a new width lays out and repaints the track alone.
    <div className="my-2 h-1.5 w-full overflow-hidden rounded-full bg-border-subtle [contain:strict]" aria-hidden="true">
      <div className="h-full rounded-full bg-accent" data-bar-width={percent} style={{ width: `${percent}%` }} />
    </div>
  );
}

function Card({ title, icon, children, name }: { title: string; icon: ReactNode; children: ReactNode; name: string }) {
  return (
    <section data-card={name} className="flex min-w-0 flex-col rounded-[6px] border border-border-subtle bg-surface p-4">
      <h3 className="mb-2 flex items-center gap-2 text-card-title text-primary">
        {icon}
        {title}
      </h3>
      {children}
    </section>
  );
}

const FAILED_STATE: Record<FailureKind, string> = {
  unreachable: 'Server Unreachable',
  auth: 'Disconnected / Auth Required',
  other: 'Disconnected',
};

function ConnectionState({ connected, busy, failure }: { connected: boolean; busy: boolean; failure: FailureKind | null }) {
  let dot = 'bg-status-crit';
  let text = failure ? FAILED_STATE[failure] : 'Disconnected';
  let ping = false;
  if (connected) {
    // Steady: an endless animation would repaint the window every frame while nothing changes.
    dot = 'bg-status-ok';
    text = 'Connected · Live Telemetry';
  } else if (busy) {
    dot = 'bg-amber-500';
    ping = true;
    text = 'Connecting / Probing...';
  }
  return (
    <div className="flex shrink-0 items-center gap-2 text-caption text-secondary" data-testid="connection-state">
      <span className="relative flex h-2 w-2">
        {ping && <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-amber-500 opacity-75" />}
        <span className={mergeClasses('relative inline-flex h-2 w-2 rounded-full', dot)} />
      </span>
      {text}
    </div>
  );
}

// Said over figures kept from before a failure: they are the server's last known state, not its present one.
export function LastKnownNote({ at }: { at: string | null }) {
  const time = at ? new Date(at) : null;
  const when = time && !Number.isNaN(time.getTime()) ? `, from ${time.toLocaleTimeString()}` : '';
  return (
    <p className="text-caption text-status-warn" data-testid="stale-figures">
      {`Last known figures${when}: the server has not answered since.`}
    </p>
  );
}

// Drawn again only when its own figures change, not with every render of the workspace.
export const OverviewTab = memo(function OverviewTab({ metrics, sysInfo, busy, connected, errorText, onUpdateCredentials }: OverviewTabProps) {
  const f = overviewFigures(metrics, sysInfo);
  const icon = 'h-4 w-4 text-accent';
  const failure = errorText !== null ? failureKind(errorText) : null;
  // Figures from before a failure are the server's last known state, not its present one.
  const stale = !connected && errorText !== null && metrics !== null;
  return (
    <div className="flex flex-col gap-4" data-testid="overview-tab">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h2 className="text-section-title text-primary">Server Summary</h2>
        <ConnectionState connected={connected} busy={busy} failure={failure} />
      </div>

      {errorText !== null && (
        <div
          role="alert"
          data-testid="connection-alert"
          className="flex items-start gap-3 rounded-[6px] border border-status-crit/40 bg-status-crit/10 p-3 text-body text-primary"
        >
          <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0 text-status-crit" aria-hidden="true" />
          <p className="allow-select min-w-0 flex-1 break-words">
            <span className="font-semibold">SSH Connection Alert: </span>
            {markText(errorText)}
          </p>
          {failure !== 'unreachable' && (
            <Button size="sm" variant="secondary" onClick={onUpdateCredentials} className="shrink-0">
              Update Credentials
            </Button>
          )}
        </div>
      )}

      {stale && <LastKnownNote at={metrics.timestamp} />}

      <div className={mergeClasses('grid grid-cols-1 gap-4 md:grid-cols-3', stale && 'opacity-50')} data-stale={stale || undefined}>
        <Card name="cpu" title="CPU" icon={<Cpu className={icon} aria-hidden="true" />}>
          <Row label="Total Cores" value={f.cpu.cores} />
          <Row label="Used" value={f.cpu.used} />
          <Bar percent={f.cpu.bar} />
          <p className="truncate text-caption text-muted" title={f.cpu.modelTitle} data-testid="cpu-model">
            {f.cpu.model}
          </p>
        </Card>
        {([
          ['ram', 'RAM', MemoryStick],
          ['disk', 'Storage', HardDrive],
        ] as const).map(([name, title, Icon]) => (
          <Card key={name} name={name} title={title} icon={<Icon className={icon} aria-hidden="true" />}>
            <Row label="Total" value={f[name].total} />
            <Row label="Used" value={f[name].used} />
            <Row label="Available" value={f[name].available} />
            <Row label="Usage" value={f[name].usage} />
            <Bar percent={f[name].bar} />
          </Card>
        ))}
      </div>

      <Card name="system" title="System Information" icon={<Server className={icon} aria-hidden="true" />}>
        <div className="grid grid-cols-1 gap-x-8 md:grid-cols-2">
          <Row label="Operating System" value={f.system.os} title={f.system.os} />
          <Row label="Kernel" value={f.system.kernel} title={f.system.kernel} />
          <Row label="Architecture" value={f.system.arch} />
          <Row label="Uptime" value={f.system.uptime} />
        </div>
      </Card>
    </div>
  );
});
