// Display texts of the workspace's figures.

// Fixed-point text rounded half up (towards +infinity), always with the given number of decimals. Rounding goes
// through the decimal text, so 1.005 rounds to 1.01 and not to the binary neighbour's 1.00.
export function fixed(value: number, decimals: number): string {
  if (!Number.isFinite(value)) return (0).toFixed(decimals);
  const text = String(value);
  let rounded: number;
  if (text.includes('e')) {
    const scale = 10 ** decimals;
    rounded = Math.round(value * scale) / scale;
  } else {
    rounded = Number(`${Math.round(Number(`${text}e${decimals}`))}e-${decimals}`);
  }
  return rounded.toFixed(decimals);
}

// A figure that is absent, zero, empty or not a number counts as missing.
export function isMissing(value: number | string | null | undefined): boolean {
  if (value === null || value === undefined) return true;
  if (typeof value === 'string') return value.length === 0;
  return !Number.isFinite(value) || value === 0;
}

export function formatUptime(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return '—';
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (days > 0) return `${days} days, ${hours} hours`;
  if (hours > 0) return `${hours} hours, ${minutes} minutes`;
  return `${minutes} minutes`;
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;
const TIB = GIB * 1024;

// The unit is picked before rounding, so a count just under a boundary reads "1024.0 KiB" or "1024 MiB".
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes === 0) return '0 GiB';
  if (bytes < MIB) return `${fixed(bytes / KIB, 1)} KiB`;
  if (bytes < GIB) return `${fixed(bytes / MIB, 0)} MiB`;
  if (bytes < TIB) return `${fixed(bytes / GIB, 1)} GiB`;
  return `${fixed(bytes / TIB, 1)} TiB`;
}

// The text of a failure as the workspace shows it.
export function failureText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message.length > 0) return message;
  }
  return fallback;
}

export type FailureKind = 'unreachable' | 'auth' | 'other';

// What a failed request says of the server: not reachable at all (refused, timed out, no route, no such name),
// reachable but refusing the login, or something else. ssh's own words are the evidence.
export function failureKind(text: string | null | undefined): FailureKind {
  const t = (text ?? '').toLowerCase();
  if (/permission denied|too many authentication failures|no supported authentication methods|authentication failed/.test(t))
    return 'auth';
  if (
    /connection refused|timed out|no route to host|network is unreachable|host is unreachable|could not resolve hostname|name or service not known|temporary failure in name resolution|connection closed by|connection reset by/.test(
      t,
    )
  )
    return 'unreachable';
  return 'other';
}
