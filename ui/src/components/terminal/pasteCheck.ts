import type { CommandSafetyCheck } from '../../lib/types';

// Pasted text as the safety check reads it. A paste is checked whole, line by line, before any of it is sent:
// with bracketed paste a pasted line break is only held by the shell, without it every line runs at once.

const MARKER = /\x1b\[20[01]~/g;

// The bracketed-paste markers taken out wherever they stand. Taking one out can join the halves of another
// ("\x1b[20" + "\x1b[201~" + "1~"), so it repeats until none is left. A marker inside the pasted text would
// otherwise end the bracket early and let the rest run as typed.
export function withoutPasteMarkers(text: string): string {
  let out = text;
  for (;;) {
    const next = out.replace(MARKER, '');
    if (next === out) return out;
    out = next;
  }
}

// Escape sequences (CSI, OSC and string controls, two-character escapes) and the other control characters a
// line may hold, apart from tab.
const SEQUENCE = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b[\]PX^_][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[ -/]*[0-~]?|[\x00-\x08\x0b-\x1f\x7f-\x9f]/g;

// The lines of a paste, split where the shell would see a line end (CR, LF or CR LF), each without control
// sequences so the check reads the words of the command.
export function commandLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/).map((line) => line.replace(SEQUENCE, ''));
}

// Control characters other than tab and the line ends: a shell reading them outside a bracketed paste takes them
// as keys (erase, cancel, cursor moves), so the text that runs may differ from the text shown.
export function holdsControls(text: string): boolean {
  return /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/.test(text);
}

// A line with its control characters drawn as visible pictures (ESC as ␛, DEL as ␡).
export function visibleControls(line: string): string {
  return line.replace(/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g, (c) => {
    const code = c.charCodeAt(0);
    if (code < 0x20) return String.fromCharCode(0x2400 + code);
    if (code === 0x7f) return '\u2421';
    return `<${code.toString(16).toUpperCase()}>`;
  });
}

export interface FlaggedLine {
  // 1-based, the first line of the paste holding this command.
  line: number;
  command: string;
  explanation: string;
}

// Every distinct non-empty line checked once, a bounded number at a time; the flagged ones in paste order.
export async function flaggedLines(
  lines: string[],
  check: (command: string) => Promise<CommandSafetyCheck | null>,
  parallel = 64,
): Promise<FlaggedLine[]> {
  const first = new Map<string, number>();
  lines.forEach((raw, i) => {
    const command = raw.trim();
    if (command !== '' && !first.has(command)) first.set(command, i + 1);
  });
  const todo = [...first.keys()];
  const flagged: FlaggedLine[] = [];
  let next = 0;
  const worker = async () => {
    while (next < todo.length) {
      const command = todo[next++];
      const verdict = await check(command).catch(() => null);
      if (verdict?.is_destructive)
        flagged.push({
          line: first.get(command)!,
          command,
          explanation: verdict.explanation ?? 'Potentially destructive action detected.',
        });
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, todo.length) }, worker));
  return flagged.sort((a, b) => a.line - b.line);
}

// What the question about a paste shows: why it asks, and the lines concerned (at most `shown` of them).
export interface PasteQuestion {
  reasons: string[];
  lines: string[];
}

export function pasteQuestion(text: string, lineCount: number, flagged: FlaggedLine[], shown = 5): PasteQuestion | null {
  const controls = holdsControls(text);
  if (flagged.length === 0 && !controls) return null;
  const reasons: string[] = [];
  const lines: string[] = [];
  const of = lineCount > 1 ? ` of ${lineCount.toLocaleString('en-US')}` : '';
  if (flagged.length > 0) {
    reasons.push(
      flagged.length === 1
        ? flagged[0].explanation
        : `${flagged.length} pasted lines hold destructive commands. ${flagged[0].explanation}`,
    );
    for (const f of flagged.slice(0, shown)) lines.push(`line ${f.line.toLocaleString('en-US')}${of}: ${f.command}`);
    if (flagged.length > shown) lines.push(`… and ${flagged.length - shown} more`);
  }
  if (controls) {
    reasons.push('The pasted text holds control characters (shown as ␛ and the like), which the shell may read as keys.');
    const raw = text.split(/\r\n|\r|\n/);
    const withControls = raw.map((l, i) => [i, l] as const).filter(([, l]) => holdsControls(l));
    for (const [i, l] of withControls.slice(0, Math.max(1, shown - lines.length)))
      lines.push(`line ${(i + 1).toLocaleString('en-US')}${of}: ${visibleControls(l)}`);
  }
  return { reasons, lines };
}

// The keys that make a shell take its line: Return and keypad Enter (CR), Ctrl+J (LF) and Ctrl+O (bash runs the
// line and fetches the next one from history).
export const LINE_TAKEN = /[\r\n\x0f]/;

// Key sequences that move or edit without adding text (cursor keys, function keys, Alt+key).
const KEY_SEQUENCE = /\x1b\[[0-?]*[ -/]*[@-~]|\x1bO.|\x1b[^[O]?/g;

// What has been typed since the last line end, after `keys`: the line a program on the alternate screen (an
// editor, tmux, a full-screen program) takes when a line-taking key comes, as far as the keys tell it. Erase
// (DEL, Ctrl+H), Ctrl+W, Ctrl+U and Ctrl+C edit or drop it, and so does Ctrl+X Ctrl+E, which hands the line to
// an editor; other controls add nothing.
export function nextTypedLine(typed: string, keys: string, limit = 65536): string {
  let line = typed;
  let previous = '';
  for (const ch of keys.replace(KEY_SEQUENCE, '')) {
    const editor = previous === '\x18' && ch === '\x05';
    previous = ch;
    if (LINE_TAKEN.test(ch) || ch === '\x03' || ch === '\x15' || editor) line = '';
    else if (ch === '\x7f' || ch === '\b') line = Array.from(line).slice(0, -1).join('');
    else if (ch === '\x17') line = line.replace(/\S*\s*$/, '');
    else if (ch === '\t' || ch >= ' ') line += ch;
  }
  return line.length > limit ? line.slice(line.length - limit) : line;
}
