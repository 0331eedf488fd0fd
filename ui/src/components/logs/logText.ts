import type { LogItem } from '../../lib/types';

export const LEVELS = ['CRIT', 'ERROR', 'WARN', 'INFO', 'DEBUG'] as const;

export function levelCounts(entries: readonly LogItem[]): Record<string, number> {
  const counts: Record<string, number> = { ALL: entries.length, CRIT: 0, ERROR: 0, WARN: 0, INFO: 0, DEBUG: 0 };
  for (const e of entries) if (e.level in counts && e.level !== 'ALL') counts[e.level]++;
  return counts;
}

export function exportText(entries: readonly LogItem[]): string {
  return entries.map((e) => `[${e.timestamp}] [${e.level}] [${e.unit}] ${e.message}`).join('\n');
}

export function exportName(serverName: string, source: string, nowMs: number): string {
  return `${serverName}-${source}-${nowMs}.txt`;
}

// One formatter for every row: making one per call costs more than the rest of a row.
let clock: Intl.DateTimeFormat | null = null;

// Local time of day, 24-hour, with milliseconds (14:05:07.123).
export function timeOfDay(timestamp: string): string {
  const d = new Date(timestamp);
  if (Number.isNaN(d.getTime())) return timestamp;
  clock ??= new Intl.DateTimeFormat(undefined, { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });
  return `${clock.format(d)}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}
