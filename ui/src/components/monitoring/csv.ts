import type { LiveMetrics } from '../../lib/types';
import { fixed, KIB, MIB } from '../../lib/format';

export const CSV_HEADER =
  'Timestamp,CPU_Percent,RAM_Used_MB,RAM_Total_MB,Net_RX_KBps,Net_TX_KBps,Load1,Load5,Load15';

// Header line, then one line per sample, oldest first; no line feed after the last.
export function metricsCsv(samples: readonly LiveMetrics[]): string {
  const lines = samples.map((m) =>
    [
      m.timestamp,
      fixed(m.cpu_percent, 2),
      fixed(m.ram_used_bytes / MIB, 1),
      fixed(m.ram_total_bytes / MIB, 1),
      fixed(m.net_rx_bytes_per_sec / KIB, 1),
      fixed(m.net_tx_bytes_per_sec / KIB, 1),
      String(m.load_avg_1m),
      String(m.load_avg_5m),
      String(m.load_avg_15m),
    ].join(','),
  );
  return `${CSV_HEADER}\n${lines.join('\n')}`;
}

export function csvFileName(serverName: string, range: string): string {
  return `metrics_${serverName}_${range}.csv`;
}
