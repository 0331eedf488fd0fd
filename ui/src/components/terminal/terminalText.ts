import { ParamClamp } from './paramClamp';

// Texts and rules of the terminal console that need no emulator: the font list, the sizes, the welcome box,
// the strip's elapsed time, tab ids and titles, how a closing line from the back end is recognised, and how
// output is fed to an emulator.

const FALLBACK_FONTS =
  '"JetBrains Mono", Consolas, "Cascadia Code", "Cascadia Mono", "Segoe UI Mono", "Liberation Mono", "SF Mono", Menlo, Monaco, "Courier New", monospace';

export function fontFamily(setting: string | null | undefined): string {
  const trimmed = (setting ?? '').trim();
  const name = trimmed === '' ? 'JetBrains Mono' : trimmed.replace(/^["']+/, '').replace(/["']+$/, '');
  return `"${name}", ${FALLBACK_FONTS}`;
}

export const MIN_FONT_SIZE = 9;
export const MAX_FONT_SIZE = 24;

export function initialFontSize(stored: number | null | undefined): number {
  return stored ? stored : 13;
}

export function stepFontSize(size: number, delta: number): number {
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size + delta));
}

export function scrollbackLines(stored: number | null | undefined): number {
  return stored ? stored : 10000;
}

const ESC = '\x1b';
const sgr = (n: string) => `${ESC}[${n}m`;

export function welcomeBox(username: string, host: string, port: number): string {
  const title = 'Kestrune Console — Ultra-Fast Linux PTY Terminal';
  const inner = 60;
  const rule = '─'.repeat(inner);
  const userColour = username === 'root' ? '1;31' : '1;32';
  const border = `${sgr('1;36')}│${sgr('0')}`;
  // Each text line is padded to the box, so its right border stands in line with the corners; a target longer
  // than the box is cut with "…" (the host last, so the user name stays whole where it can).
  const room = inner - 2 - 'Target: '.length;
  const tail = `:${port}`;
  let user = [...username];
  let at = [...host];
  if (user.length + 1 + at.length + tail.length > room) {
    at = at.slice(0, Math.max(1, room - user.length - 1 - tail.length - 1)).concat('…');
    if (user.length + 1 + at.length + tail.length > room) user = user.slice(0, Math.max(1, room - 1 - at.length - tail.length - 1)).concat('…');
  }
  const used = 'Target: '.length + user.length + 1 + at.length + tail.length;
  return [
    `${sgr('1;36')}┌${rule}┐${sgr('0')}`,
    `${border} ${sgr('1;97')}${title}${sgr('0')}${' '.repeat(Math.max(0, inner - 1 - title.length))}${border}`,
    `${border} Target: ${sgr(userColour)}${user.join('')}${sgr('0')}${sgr('1;37')}@${sgr('0')}${sgr('1;32')}${at.join('')}${sgr('0')}:${sgr('1;37')}${port}${sgr('0')}${' '.repeat(Math.max(0, inner - 1 - used))}${border}`,
    `${sgr('1;36')}└${rule}┘${sgr('0')}`,
    '',
  ]
    .map((line) => `${line}\r\n`)
    .join('');
}

export function elapsedText(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  if (hours > 0) return `${hours}h ${minutes % 60}m ${seconds % 60}s`;
  return `${minutes}m ${String(seconds % 60).padStart(2, '0')}s`;
}

// Every workspace instance names its sessions with a prefix of its own: the back end keeps one table of
// sessions for the whole application, and a workspace going away must never close a session of the one that
// replaces it.
export function newWorkspacePrefix(): string {
  const bytes = new Uint8Array(4);
  crypto.getRandomValues(bytes);
  return `w${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}-`;
}

export function errorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error && typeof (error as Error).message === 'string')
    return (error as Error).message;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

// The back end's line for the end of a session: ESC[90m[Session closed - reason]ESC[0m.
const CLOSING_LINE = /\x1b\[90m\[Session closed - ([^\]\r\n]*)\]\x1b\[0m/;

export function closingReason(data: string): string | null {
  const m = CLOSING_LINE.exec(data);
  return m ? m[1] : null;
}

// What an emulator needs to take output: a write whose callback runs once the data is parsed.
export interface OutputTarget {
  write(data: string, parsed: () => void): void;
}

// The emulator throws away what it is given beyond about 50 MB not yet parsed. A flood faster than it parses
// waits here instead, and is handed on in order as the emulator catches up, so nothing that arrived is lost.
// Numeric parameters of control sequences are capped on the way in.
export class OutputFeed {
  private ahead = 0;
  private held: string[] = [];
  private generation = 0;
  private readonly clamp = new ParamClamp();

  constructor(
    private readonly target: () => OutputTarget | null,
    private readonly limit = 4 * 1024 * 1024,
    // Told when the emulator refuses a write outright.
    private readonly onFault: (error: unknown) => void = () => undefined,
  ) {}

  push(raw: string): void {
    const data = this.clamp.filter(raw);
    if (data === '') return;
    if (this.held.length > 0 || this.ahead > this.limit) this.held.push(data);
    else this.write(data);
  }

  // A new emulator: what the old one had not parsed is gone with it, and its parser starts afresh.
  reset(): void {
    this.generation++;
    this.ahead = 0;
    this.held = [];
    this.clamp.reset();
  }

  get waiting(): number {
    return this.held.length;
  }

  private write(data: string): void {
    const target = this.target();
    if (!target) return;
    const generation = this.generation;
    this.ahead += data.length;
    try {
      target.write(data, () => {
        if (generation !== this.generation) return;
        this.ahead -= data.length;
        let next = 0;
        while (next < this.held.length && this.ahead <= this.limit) this.write(this.held[next++]);
        if (next > 0) this.held.splice(0, next);
      });
    } catch (error) {
      this.onFault(error);
    }
  }
}
