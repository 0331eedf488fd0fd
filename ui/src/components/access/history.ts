import type { AccessRecord } from '../../lib/types';

export type KindFilter = 'all' | 'login_success' | 'login_failed' | 'sudo';

// Minutes and seconds only: there is no hour unit.
export function formatDuration(seconds: number | null | undefined): string {
  if (!seconds) return '-';
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return m === 0 ? `${s}s` : `${m}m ${s}s`;
}

// The search text keeps its blanks in the comparison; only the emptiness test ignores them.
export function visibleEvents(events: AccessRecord[], kind: KindFilter, search: string): AccessRecord[] {
  const needle = search.toLowerCase();
  const searching = search.trim() !== '';
  return events.filter((e) => {
    if (kind !== 'all' && e.kind !== kind) return false;
    if (!searching) return true;
    return [e.user, e.ip, e.method].some((v) => v.toLowerCase().includes(needle));
  });
}
