import { LinearRegex, UnsupportedPattern, WorkExhausted, type Match } from './linearRegex';

export interface Piece {
  text: string;
  mark: boolean;
}

export type Pattern = { ok: true; regex: LinearRegex } | { ok: false; hint: string };

export const INVALID_PATTERN = 'invalid pattern';
export const UNSUPPORTED_PATTERN = 'unsupported pattern (back-references and look-around)';

export function compilePattern(source: string): Pattern {
  try {
    return { ok: true, regex: new LinearRegex(source) };
  } catch (error) {
    return { ok: false, hint: error instanceof UnsupportedPattern ? UNSUPPORTED_PATTERN : INVALID_PATTERN };
  }
}

// Lower case with the text's length kept, so positions found in it are positions in the original.
function folded(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = '';
  for (const ch of text) {
    const l = ch.toLowerCase();
    out += l.length === ch.length ? l : ch;
  }
  return out;
}

// Every occurrence of the search text as typed, ignoring case, left to right without overlap.
export function plainMarks(message: string, search: string): Match[] {
  if (search.length === 0) return [];
  const hay = folded(message);
  const needle = folded(search);
  const marks: Match[] = [];
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
    marks.push({ start: at, end: at + needle.length });
  }
  return marks;
}

// Every non-empty match of the pattern; an empty match moves the search on by one character.
export function patternMarks(message: string, regex: LinearRegex): Match[] {
  const marks: Match[] = [];
  for (let from = 0; from <= message.length; ) {
    const m = regex.exec(message, from);
    if (!m) break;
    if (m.end > m.start) {
      marks.push(m);
      from = m.end;
    } else from = m.start + 1;
  }
  return marks;
}

export function pieces(message: string, marks: readonly Match[]): Piece[] {
  if (marks.length === 0) return [{ text: message, mark: false }];
  const out: Piece[] = [];
  let at = 0;
  for (const m of marks) {
    if (m.start > at) out.push({ text: message.slice(at, m.start), mark: false });
    out.push({ text: message.slice(m.start, m.end), mark: true });
    at = m.end;
  }
  if (at < message.length) out.push({ text: message.slice(at), mark: false });
  return out;
}

// How a message is shown: blank search → plain; pattern mode → the pattern's matches (plain when it is invalid).
export function highlight(message: string, search: string, pattern: Pattern | null): Piece[] {
  if (search.trim() === '') return [{ text: message, mark: false }];
  if (pattern) return pattern.ok ? pieces(message, patternMarks(message, pattern.regex)) : [{ text: message, mark: false }];
  return pieces(message, plainMarks(message, search));
}

export const PATTERN_STOPPED = 'pattern search stopped early: too much text (the rest is shown unfiltered)';

// Engine steps one pass over the entries may take, each call counted at its worst case (characters times program
// size): a few hundred milliseconds at most, even where the engine's fast path gives way.
export const PATTERN_ALLOWANCE = 8_000_000;

export interface ShownEntry<T> {
  entry: T;
  pieces: Piece[];
}

// The entries as the pane shows them: highlighted, and with a valid pattern only those it matches (in message or
// unit). Pieces of a message already seen with the same search are reused, so an unchanged row stays unchanged.
// Pattern work is bounded: past the allowance the remaining entries are shown plain and unfiltered.
export function shownEntries<T extends { message: string; unit: string }>(
  entries: readonly T[], search: string, pattern: Pattern | null, cache: Map<string, Piece[]>,
): { rows: ShownEntry<T>[]; stopped: boolean } {
  const rows: ShownEntry<T>[] = [];
  let stopped = false;
  const regex = pattern?.ok ? pattern.regex : null;
  if (regex) regex.allowance = PATTERN_ALLOWANCE;
  for (const entry of entries) {
    if (stopped) {
      rows.push({ entry, pieces: [{ text: entry.message, mark: false }] });
      continue;
    }
    try {
      let pieces = cache.get(entry.message);
      if (!pieces) {
        pieces = highlight(entry.message, search, pattern);
        cache.set(entry.message, pieces);
      }
      if (regex && !pieces.some((p) => p.mark) && !regex.test(entry.message) && !regex.test(entry.unit)) continue;
      rows.push({ entry, pieces });
    } catch (error) {
      if (!(error instanceof WorkExhausted)) throw error;
      stopped = true;
      rows.push({ entry, pieces: [{ text: entry.message, mark: false }] });
    }
  }
  return { rows, stopped };
}
