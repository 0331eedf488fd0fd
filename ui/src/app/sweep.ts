import type { LiveMetrics, ServerConfig, SystemInfo } from '../lib/types';

export interface Probe {
  getLiveMetrics(serverId: string): Promise<LiveMetrics>;
  getSystemInfo(serverId: string): Promise<SystemInfo>;
}

export type ProbeResult =
  | { ok: true; metrics: LiveMetrics; info: SystemInfo }
  | { ok: false };

// One server at a time, its two requests side by side; each result is handed on as soon as it is known, so the
// fleet fills in server by server. Both requests are awaited even when one fails early.
export async function statusSweep(
  servers: readonly ServerConfig[],
  probe: Probe,
  apply: (serverId: string, result: ProbeResult) => void,
): Promise<void> {
  for (const server of servers) {
    const [metrics, info] = await Promise.allSettled([
      probe.getLiveMetrics(server.id),
      probe.getSystemInfo(server.id),
    ]);
    if (metrics.status === 'fulfilled' && info.status === 'fulfilled') {
      apply(server.id, { ok: true, metrics: metrics.value, info: info.value });
    } else {
      apply(server.id, { ok: false });
    }
  }
}
