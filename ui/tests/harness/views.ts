// Test page: one live-data view at a time (?view=monitoring|processes|logs|services), behind whatever page bridge
// the test installed, plus measuring helpers for the reporting tests.
import { createElement, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../../src/styles/index.css';
import { MonitoringView } from '../../src/components/monitoring/MonitoringView';
import { MetricsChart } from '../../src/components/monitoring/MetricsChart';
import { ProcessView } from '../../src/components/processes/ProcessView';
import { LogView } from '../../src/components/logs/LogView';
import { ServicesView } from '../../src/components/services/ServicesView';
import type { ChartSeries } from '../../src/components/monitoring/chartMath';

const params = new URLSearchParams(location.search);
const views = { monitoring: MonitoringView, processes: ProcessView, logs: LogView, services: ServicesView } as const;
const which = (params.get('view') ?? 'monitoring') as keyof typeof views;

let setServer: (s: { id: string; name: string }) => void = () => {};
let setSeries: (s: ChartSeries[]) => void = () => {};

function Host() {
  const [server, set] = useState({ id: params.get('server') ?? 'srv-1', name: params.get('name') ?? 'db' });
  setServer = set;
  return createElement(views[which] as never, { server });
}

function ChartHost() {
  const [series, set] = useState<ChartSeries[]>([]);
  setSeries = set;
  return createElement('div', { style: { width: '600px' } }, createElement(MetricsChart, { series }));
}

const root = createRoot(document.getElementById('root')!);
root.render(which === ('chart' as never) ? createElement(ChartHost) : createElement(Host));

function chartSeries(offset: number): ChartSeries[] {
  return ['--accent', '--status-ok', '--status-warn', '--accent'].map((color, s) => ({
    name: `s${s}`, color, data: Array.from({ length: 60 }, (_, i) => ({ timestamp: new Date(i * 2000).toISOString(), value: 50 + 40 * Math.sin((i + offset + s) / 5) })),
  }));
}

Object.assign(window, {
  __harness: {
    setServer: (id: string, name: string) => setServer({ id, name }),
    // Redraws the chart `rounds` times with fresh data, each drawn and laid out before the next; the mean in ms.
    benchChart(rounds: number): number {
      let total = 0;
      for (let k = 0; k < rounds; k++) {
        const data = chartSeries(k);
        const t0 = performance.now();
        flushSync(() => setSeries(data));
        void document.body.getBoundingClientRect().height;
        total += performance.now() - t0;
      }
      return total / rounds;
    },
  },
});
