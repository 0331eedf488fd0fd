import type { ProcessItem } from '../../lib/types';
import { fixed, MIB } from '../../lib/format';

export type Category = 'all' | 'user' | 'system' | 'high_cpu' | 'high_mem';
export type SortKey = 'pid' | 'user' | 'cpu_percent' | 'mem_percent' | 'mem_rss_bytes' | 'command';
export type SortDirection = 'asc' | 'desc';

const CRITICAL_WORDS = ['systemd', 'init', 'sshd', 'kthreadd', 'login'];

export function isCritical(p: Pick<ProcessItem, 'pid' | 'command'>): boolean {
  if (p.pid <= 2) return true;
  const command = p.command.toLowerCase();
  return CRITICAL_WORDS.some((w) => command.includes(w));
}

const isSystemUser = (user: string) => user === 'root' || user.startsWith('systemd');

export function passesCategory(p: ProcessItem, category: Category): boolean {
  switch (category) {
    case 'user':
      return !isSystemUser(p.user);
    case 'system':
      return isSystemUser(p.user);
    case 'high_cpu':
      return p.cpu_percent !== null && !(p.cpu_percent < 5);
    case 'high_mem':
      return p.mem_percent !== null && !(p.mem_percent < 5);
    default:
      return true;
  }
}

// The search text is used as typed (not trimmed); only a text of blanks alone shows everything.
export function passesSearch(p: ProcessItem, search: string): boolean {
  if (search.trim() === '') return true;
  const needle = search.toLowerCase();
  return p.command.toLowerCase().includes(needle) || p.user.toLowerCase().includes(needle) || String(p.pid).includes(needle);
}

const collator = new Intl.Collator();

function compare(a: ProcessItem, b: ProcessItem, key: SortKey): number {
  const x = a[key];
  const y = b[key];
  if (typeof x === 'string' && typeof y === 'string') return collator.compare(x, y);
  return Number(x) - Number(y);
}

// Filtered, then sorted; equal keys keep the order of the list (Array.prototype.sort is stable).
export function shownRows(
  list: readonly ProcessItem[], category: Category, search: string, key: SortKey, direction: SortDirection,
): ProcessItem[] {
  const rows = list.filter((p) => passesCategory(p, category) && passesSearch(p, search));
  const sign = direction === 'asc' ? 1 : -1;
  return rows.sort((a, b) => sign * compare(a, b, key));
}

export function memoryText(bytes: number): string {
  if (bytes === 0) return '0 B';
  const mb = bytes / MIB;
  return mb < 1024 ? `${fixed(mb, 1)} MB` : `${fixed(mb / 1024, 2)} GB`;
}

// A share the server's ps could not give (BusyBox's own listing) is shown as unknown, never as 0.0 %.
export function shareText(value: number | null): string {
  return value === null || !Number.isFinite(value) ? '—' : `${fixed(value, 1)}%`;
}

export function cpuBarColor(value: number): string {
  return value > 50 ? 'var(--status-crit)' : value > 15 ? 'var(--status-warn)' : 'var(--accent)';
}

export function memBarColor(value: number): string {
  return value > 50 ? 'var(--status-crit)' : value > 20 ? 'var(--status-warn)' : '#06b6d4';
}
