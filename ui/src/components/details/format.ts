import type { ServerConfig } from '../../lib/types';

const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB'];

// Two decimals at most, halves up, trailing zeros dropped; multiples of 1024, named as such (the Overview's
// figures say GiB too). Counts beyond the pebibyte range stay in PiB.
export function formatStorageSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let index = Math.floor(Math.log(bytes) / Math.log(1024));
  // The logarithm can land a hair under a whole power of 1024.
  if (index + 1 < UNITS.length && bytes >= 1024 ** (index + 1)) index += 1;
  if (index > 0 && bytes < 1024 ** index) index -= 1;
  index = Math.min(Math.max(index, 0), UNITS.length - 1);
  const scaled = bytes / 1024 ** index;
  const rounded = Number(`${Math.round(Number(`${scaled}e2`))}e-2`);
  const value = Number.isFinite(rounded) ? rounded : Math.round(scaled * 100) / 100;
  return `${String(value)} ${UNITS[index]}`;
}

export function formatUptimeCompact(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return '—';
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const secs = Math.floor(seconds % 60);
  const parts: string[] = [];
  if (days > 0) parts.push(`${days}d`);
  if (hours > 0 || days > 0) parts.push(`${hours}h`);
  if (minutes > 0 || hours > 0 || days > 0) parts.push(`${minutes}m`);
  parts.push(`${secs}s`);
  return parts.join(' ');
}

// The command line a user can paste into a terminal; the parts go in as they are.
export function sshCommand(server: Pick<ServerConfig, 'username' | 'host' | 'port' | 'key_path'>): string {
  let command = `ssh ${server.username}@${server.host}`;
  if (server.port !== 22) command += ` -p ${server.port}`;
  if (server.key_path) command += ` -i ${server.key_path}`;
  return command;
}
