// The fleet's statuses, latest samples and system descriptions, one entry per server id. Kept outside the root's
// own state so that a probe answer wakes only the card, the sidebar row and the figures that read that entry.
import { create } from 'zustand';
import type { LiveMetrics, ServerConfig, ServerStatus, SystemInfo } from '../lib/types';
import type { ProbeResult } from './sweep';

// A server whose first check has not answered yet: neither online nor offline.
export const CHECKING: ServerStatus = 'checking';

interface FleetState {
  statuses: Record<string, ServerStatus>;
  metrics: Record<string, LiveMetrics>;
  infos: Record<string, SystemInfo>;
}

export const useFleetStore = create<FleetState>(() => ({ statuses: {}, metrics: {}, infos: {} }));

// A probe answer changes one entry of each map; every other entry keeps its identity.
export function applyProbe(serverId: string, result: ProbeResult) {
  useFleetStore.setState((s) =>
    result.ok
      ? {
          statuses: s.statuses[serverId] === 'connected' ? s.statuses : { ...s.statuses, [serverId]: 'connected' },
          metrics: { ...s.metrics, [serverId]: result.metrics },
          infos: { ...s.infos, [serverId]: result.info },
        }
      : { statuses: s.statuses[serverId] === 'offline' ? s.statuses : { ...s.statuses, [serverId]: 'offline' } },
  );
}

// The servers named are being checked afresh (loaded, added, edited): each reads "Checking…" until it answers.
export function markChecking(ids: readonly string[]) {
  useFleetStore.setState((s) => {
    const statuses = { ...s.statuses };
    for (const id of ids) statuses[id] = CHECKING;
    return { statuses };
  });
}

export const useServerStatus = (id: string): ServerStatus | undefined => useFleetStore((s) => s.statuses[id]);
export const useServerMetrics = (id: string): LiveMetrics | undefined => useFleetStore((s) => s.metrics[id]);
export const useServerInfo = (id: string): SystemInfo | undefined => useFleetStore((s) => s.infos[id]);

// How many of the listed servers are online and how many are still being checked; a component that shows them
// redraws only when one of the two numbers changes.
export function useFleetCounts(servers: readonly ServerConfig[]): { online: number; checking: number } {
  const online = useFleetStore((s) => servers.reduce((n, server) => n + (s.statuses[server.id] === 'connected' ? 1 : 0), 0));
  const checking = useFleetStore((s) => servers.reduce((n, server) => n + (s.statuses[server.id] === CHECKING ? 1 : 0), 0));
  return { online, checking };
}
