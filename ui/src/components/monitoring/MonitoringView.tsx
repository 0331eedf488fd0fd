import { useMemo, useRef, useState, type ReactNode } from 'react';
import { Activity, Cpu, Download, HardDrive, Pause, Play, Wifi } from 'lucide-react';
import { api } from '../../lib/api';
import { errorText, fixed, MIB } from '../../lib/format';
import { ExportNotice, useExport } from '../ExportNotice';
import { usePoll, useResetOnServerChange, useSerialRequest } from '../../lib/serialRequest';
import type { LiveMetrics, ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import { Button } from '../Button';
import { liveFigure } from '../workspace/liveFigure';
import { MetricsChart } from './MetricsChart';
import { csvFileName, metricsCsv } from './csv';
import type { ChartSeries } from './chartMath';

export const RANGES = ['15m', '1h', '6h', '24h', '7d', '30d'] as const;
export const RING_SIZE = 60;
export const POLL_MS = 2000;

export interface MonitoringViewProps {
  server: Pick<ServerConfig, 'id' | 'name'>;
}

const mbps = (bytes: number) => bytes / MIB;

function Card({ label, icon, value, mono }: { label: string; icon: ReactNode; value: string; mono?: boolean }) {
  return (
    <div className="flex flex-col gap-2 rounded-[6px] border border-border-subtle bg-surface p-3" data-card={label}>
      <div className="flex items-center justify-between text-caption font-semibold uppercase tracking-wider text-muted">
        <span>{label}</span>
        {icon}
      </div>
      <span
        className={mergeClasses('text-page-title tabular-nums text-primary', liveFigure, mono && 'font-mono text-section-title')}
        title={value}
      >
        {value}
      </span>
    </div>
  );
}

function series(ring: readonly LiveMetrics[], name: string, color: string, pick: (m: LiveMetrics) => number, unit?: string): ChartSeries {
  return { name, color, unit, data: ring.map((m) => ({ timestamp: m.timestamp, value: pick(m) })) };
}

const wholePercent = (v: number) => `${fixed(v, 0)}%`;
const twoDecimals = (v: number) => fixed(v, 2);
const oneDecimal = (v: number) => fixed(v, 1);

export function MonitoringView({ server }: MonitoringViewProps) {
  const [range, setRange] = useState<string>('15m');
  const [paused, setPaused] = useState(false);
  // The samples and the text of the last failed request (until a sample arrives again), each kept with the
  // server it came from and shown only while that server is.
  const [held, setRing] = useState<{ id: string; samples: LiveMetrics[] }>({ id: server.id, samples: [] });
  const [failed, setFailure] = useState<{ id: string; text: string } | null>(null);
  const serverId = useRef(server.id);
  serverId.current = server.id;

  const request = useSerialRequest(
    () => {
      const id = serverId.current;
      return api.getLiveMetrics(id).then((sample) => ({ id, sample }));
    },
    ({ id, sample }) => {
      setRing((old) => ({ id, samples: [...(old.id === id ? old.samples : []), sample].slice(-RING_SIZE) }));
      setFailure(null);
    },
    (error) => {
      console.error('Failed to fetch live metrics:', error);
      setFailure({ id: serverId.current, text: errorText(error, 'Failed to fetch live metrics') });
    },
  );

  // A change of server empties the ring and drops answers still due for the old one.
  useResetOnServerChange(server.id, request, () => {
    setRing({ id: server.id, samples: [] });
    setFailure(null);
  });
  const ring = useMemo(() => (held.id === server.id ? held.samples : []), [held, server.id]);
  const failure = failed !== null && failed.id === server.id ? failed.text : null;
  const latest = ring.length ? ring[ring.length - 1] : null;

  usePoll(request, POLL_MS, !paused, [], true);

  // What an empty chart says: samples are on their way, or they are not.
  let waiting = 'Collecting real-time metrics...';
  if (failure !== null) waiting = 'Collecting stopped: the server did not answer';
  else if (paused) waiting = 'Paused: collecting stopped';
  const chart = { emptyText: waiting };

  // The series change only with the ring, so a render for anything else leaves the charts as drawn.
  const charts = useMemo(
    () => ({
      cpu: [series(ring, 'CPU Usage', '--accent', (m) => m.cpu_percent)],
      ram: [series(ring, 'RAM Usage', '--status-ok', (m) => m.ram_percent)],
      load: [series(ring, 'Load 1m', '--accent', (m) => m.load_avg_1m), series(ring, 'Load 5m', '--status-warn', (m) => m.load_avg_5m)],
      net: [
        series(ring, 'RX (Inbound)', '--status-ok', (m) => mbps(m.net_rx_bytes_per_sec), 'MB/s'),
        series(ring, 'TX (Outbound)', '--accent', (m) => mbps(m.net_tx_bytes_per_sec), 'MB/s'),
      ],
    }),
    [ring],
  );

  const exported = useExport();
  const exportCsv = () => {
    if (!ring.length) return;
    exported.run(metricsCsv(ring), csvFileName(server.name, range), 'text/csv;charset=utf-8;');
  };

  return (
    <div className="flex flex-col gap-4" data-view="monitoring">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div className="inline-flex overflow-hidden rounded-[4px] border border-border-subtle" role="group">
          {RANGES.map((r) => (
            <button
              key={r}
              type="button"
              onClick={() => setRange(r)}
              aria-pressed={r === range}
              className={mergeClasses(
                'px-2.5 py-1 text-caption text-secondary hover:text-primary',
                r === range && 'bg-elevated font-bold text-primary',
              )}
            >
              {r}
            </button>
          ))}
        </div>
        <div className="flex min-w-0 items-center gap-2">
          <ExportNotice state={exported.state} />
          <Button size="sm" variant={paused ? 'primary' : 'secondary'} onClick={() => setPaused((p) => !p)}>
            {paused ? <Play size={14} /> : <Pause size={14} />}
            {paused ? 'Resume Live' : 'Pause'}
          </Button>
          <Button size="sm" variant="secondary" onClick={exportCsv}>
            <Download size={14} />
            Export CSV
          </Button>
        </div>
      </div>

      {failure !== null && (
        <div className="rounded-[4px] border border-status-crit/40 bg-status-crit/10 px-3 py-2 text-metadata text-status-crit" role="alert" data-monitoring-error="">
          <span className="font-semibold">Collecting stopped{latest ? ' — figures below are the last received' : ''}: </span>
          <span className="allow-select break-words font-mono">{failure}</span>
        </div>
      )}

      {latest && (
        // The Network card gets the room its two rates need on one line.
        <div className="grid grid-cols-2 gap-3 sm:grid-cols-[1fr_1fr_1fr_1.7fr]">
          <Card label="CPU" icon={<Cpu size={14} className="text-accent" />} value={`${fixed(latest.cpu_percent, 1)}%`} />
          <Card label="RAM" icon={<Activity size={14} className="text-status-ok" />} value={`${fixed(latest.ram_percent, 1)}%`} />
          <Card label="Disk Used" icon={<HardDrive size={14} className="text-secondary" />} value={`${fixed(latest.disk_percent, 1)}%`} />
          <Card
            label="Network"
            icon={<Wifi size={14} className="text-accent" />}
            mono
            value={`↓ ${fixed(mbps(latest.net_rx_bytes_per_sec), 1)} MB/s · ↑ ${fixed(mbps(latest.net_tx_bytes_per_sec), 1)} MB/s`}
          />
        </div>
      )}

      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Section title="CPU Utilization (%)">
          <MetricsChart {...chart} series={charts.cpu} yMin={0} yMax={100} formatY={wholePercent} />
        </Section>
        <Section title="Memory Utilization (%)">
          <MetricsChart {...chart} series={charts.ram} yMin={0} yMax={100} formatY={wholePercent} />
        </Section>
        <Section title="System Load Average">
          <MetricsChart {...chart} series={charts.load} yMin={0} formatY={twoDecimals} />
        </Section>
        <Section title="Network Throughput (MB/s)">
          <MetricsChart {...chart} series={charts.net} yMin={0} formatY={oneDecimal} />
        </Section>
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 rounded-[6px] border border-border-subtle bg-surface p-3">
      <h3 className="text-section-title text-primary">{title}</h3>
      {children}
    </section>
  );
}
