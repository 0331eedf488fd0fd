// Hostile terminal output: parameters of control sequences are capped on the way into the emulator, and a
// fault while the emulator parses is reported instead of leaving it stuck. Uses the real emulator (headless).
import { Terminal } from '@xterm/xterm';
import { describe, expect, it } from 'vitest';
import { guardParser } from '../../src/components/terminal/emulatorGuard';
import { MAX_PARAM, ParamClamp } from '../../src/components/terminal/paramClamp';
import { OutputFeed } from '../../src/components/terminal/terminalText';

const ESC = '\x1b';
const MB = 1024 * 1024;

function clampAll(chunks: string[]): string {
  const clamp = new ParamClamp();
  return chunks.map((c) => clamp.filter(c)).join('');
}

describe('parameter cap', () => {
  it.each([
    ['colours', `ls ${ESC}[1;32mbin${ESC}[0m ${ESC}[38;2;255;128;0mx${ESC}[38:2::1:2:3m`],
    ['modes and cursor', `${ESC}[?1049h${ESC}[?2026h${ESC}[24;80H${ESC}[2J${ESC}[9999b${ESC}[?9001l`],
    ['leading zeros keep a small number', `${ESC}[000000000001b`],
    ['digits outside a sequence', `12345678901234 ${ESC}]0;title 123456789${ESC}\\ ${ESC}P1$q123456${ESC}\\ ${ESC}(0`],
    ['8-bit sequence with small numbers', `\x9b12;34H`],
    ['number after the sequence ended', `${ESC}[5m123456`],
    ['aborted by CAN', `${ESC}[12\x18345678`],
    ['a line feed inside a small number stays in place', `${ESC}[12\n34b`],
    ['other escapes before digits', `${ESC}${ESC}[1m${ESC}(B123456${ESC}7 ${ESC}#8 654321`],
  ])('%s pass byte for byte', (_name, text) => {
    expect(clampAll([text])).toBe(text);
  });

  it.each([
    ['repeat', `a${ESC}[2147483647b`, `a${ESC}[9999b`],
    ['insert characters', `${ESC}[99999999@`, `${ESC}[9999@`],
    ['both coordinates', `${ESC}[2147483647;2147483647H`, `${ESC}[9999;9999H`],
    ['one past the cap', `${ESC}[10000L`, `${ESC}[9999L`],
    ['leading zeros then a big number', `${ESC}[0000123456S`, `${ESC}[00009999S`],
    ['sub-parameters', `${ESC}[38:2:1234567:1:1m`, `${ESC}[38:2:9999:1:1m`],
    ['8-bit introducer', `\x9b123456789T`, `\x9b9999T`],
    ['private prefix', `${ESC}[?123456h`, `${ESC}[?9999h`],
    // The emulator executes a line feed inside a sequence and keeps collecting the same number.
    ['line feed inside the number', `${ESC}[12\n345678b`, `${ESC}[9999\nb`],
    ['line feed between ESC and [', `${ESC}\n[123456I`, `${ESC}\n[9999I`],
    ['many leading zeros', `${ESC}[${'0'.repeat(100)}123456b`, `${ESC}[${'0'.repeat(100)}9999b`],
    // Held back only so far: with very many controls inside, the number goes on as it stood and stops growing.
    ['a number full of controls', `${ESC}[12${'\x07'.repeat(100)}345678b`, `${ESC}[12${'\x07'.repeat(100)}34b`],
    ['a new sequence restarts the count', `${ESC}[123${ESC}[4567890M`, `${ESC}[123${ESC}[9999M`],
  ])('%s is capped', (_name, text, capped) => {
    expect(clampAll([text])).toBe(capped);
  });

  it('gives the same bytes however the output is cut into events', () => {
    const text = `x${ESC}[2147483647b ok ${ESC}[1;32mgreen${ESC}[0m ${ESC}[99999;7H\x9b0000123456X${ESC}[12\n34567P end`;
    const whole = clampAll([text]);
    expect(whole).not.toContain('2147483647');
    for (let a = 0; a <= text.length; a++) {
      expect(clampAll([text.slice(0, a), text.slice(a)])).toBe(whole);
      for (let b = a; b <= text.length; b += 3) {
        expect(clampAll([text.slice(0, a), text.slice(a, b), text.slice(b)])).toBe(whole);
      }
    }
  });

  it('the quick scan of whole chunks agrees with the byte-by-byte path on random output', () => {
    // A fixed-seed generator over the characters that matter, digits weighted up.
    let seed = 12345;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const alphabet = [ESC, '[', '\x9b', ';', ':', '?', ' ', '\n', '\x18', '\x7f', 'b', 'm', 'a', 'é', ']', '\x07',
      ...'0123456789012345678901234567890123456789'];
    for (let round = 0; round < 2000; round++) {
      const length = 1 + Math.floor(next() * 60);
      let text = '';
      for (let k = 0; k < length; k++) text += alphabet[Math.floor(next() * alphabet.length)];
      const cut = Math.floor(next() * (text.length + 1));
      expect(clampAll([text.slice(0, cut), text.slice(cut)]), JSON.stringify(text)).toBe(clampAll([...text]));
    }
  });

  it('the emulator receives each parameter capped at the limit, and ordinary ones unchanged', async () => {
    // What the real parser hands to the handlers, for the raw output and for the capped one.
    async function received(chunks: string[]): Promise<[string, unknown][]> {
      const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
      const seen: [string, unknown][] = [];
      for (const final of ['b', 'H', 'm', '@', 'L', 'P']) {
        term.parser.registerCsiHandler({ final }, (params) => {
          seen.push([final, params]);
          return true; // the raw counts are never acted on
        });
      }
      for (const c of chunks) await new Promise<void>((resolve) => term.write(c, resolve));
      term.dispose();
      return seen;
    }
    const cap = (p: unknown): unknown => (Array.isArray(p) ? p.map(cap) : Math.min(p as number, MAX_PARAM));
    const text = `a${ESC}[2147483647b${ESC}[5;77H${ESC}[1;38:2::300000:2:3m${ESC}[12\r345678@${ESC}[0004000L\x9b99999P`;
    const raw = await received([text]);
    expect(raw).toHaveLength(6);
    const expected = raw.map(([final, params]) => [final, cap(params)]);
    expect(await received([clampAll([text])])).toEqual(expected);
    const clamp = new ParamClamp();
    expect(await received([...text].map((c) => clamp.filter(c)))).toEqual(expected);
  });
});

// The pane's output path: the feed (with the cap) into a real emulator whose parser is guarded.
function pane() {
  const term = new Terminal({ cols: 100, rows: 30, scrollback: 1000 });
  const faults: unknown[] = [];
  guardParser(term, (e) => faults.push(e));
  const feed = new OutputFeed(() => term, 4 * MB, (e) => faults.push(e));
  const push = (text: string) => {
    for (let i = 0; i < text.length; i += 4096) feed.push(text.slice(i, i + 4096));
  };
  // Until the emulator has parsed everything, including what the feed held back.
  const parsed = () => new Promise<void>((resolve) => term.write('', resolve));
  const flush = async () => {
    while (feed.waiting > 0) await parsed();
    await parsed();
  };
  const cursorLine = () => term.buffer.active.getLine(term.buffer.active.baseY + term.buffer.active.cursorY)?.translateToString(true);
  return { term, faults, feed, push, flush, cursorLine };
}

describe('hostile output into the pane\'s emulator', () => {
  it.each([
    ['100,000 SGR parameters', `${ESC}[${'1;'.repeat(100_000)}31m`],
    ['a 5 MB OSC title', `${ESC}]0;${'t'.repeat(5 * MB)}\x07`],
    ['an unterminated 20 MB OSC 8', `${ESC}]8;;https://x.test/${'u'.repeat(20 * MB)}`],
    ['a 5 MB DCS', `${ESC}Pq${'#0;2;0;0;0'.repeat(MB / 2)}${ESC}\\`],
    ['repeat 2147483647', `a${ESC}[2147483647b`],
    ['repeat cut between two events', `a${ESC}[21474`, `83647b`],
    ['insert 99999999 characters', `abc${ESC}[99999999@`],
    ['cursor to 2147483647;2147483647', `${ESC}[2147483647;2147483647H`],
    ['insert, delete and scroll 2147483647 lines', `${ESC}[2147483647L${ESC}[2147483647M${ESC}[2147483647S${ESC}[2147483647T`],
    ['2147483647 tab stops', `${ESC}[2147483647I${ESC}[2147483647Z`],
  ])('%s: the emulator keeps showing output', async (_name, ...events) => {
    const p = pane();
    for (const e of events) p.push(e);
    // an ESC ends a string sequence left open, as the next prompt's colours would
    p.push(`${ESC}[0m\r\nstill here $ `);
    await p.flush();
    expect(p.faults).toEqual([]);
    expect(p.cursorLine()).toBe('still here $ ');
    expect(p.feed.waiting).toBe(0);
    p.term.dispose();
  }, 60_000);

  it('a throw while parsing is reported once, and the emulator\'s queue keeps moving', async () => {
    const boom = new RangeError('Out of memory');
    const fail = (t: Terminal) => t.parser.registerCsiHandler({ final: 'z' }, () => {
      throw boom;
    });

    // Without the guard the throw escapes from the emulator's timer and no later write is ever answered.
    const bare = new Terminal({ cols: 80, rows: 24 });
    fail(bare);
    const escaped: unknown[] = [];
    const realTimeout = globalThis.setTimeout;
    globalThis.setTimeout = ((fn: () => void, ms?: number) =>
      realTimeout(() => {
        try {
          fn();
        } catch (e) {
          escaped.push(e);
        }
      }, ms)) as typeof setTimeout;
    let answered = false;
    try {
      bare.write(`${ESC}[z`);
      bare.write('later', () => (answered = true));
      await new Promise((r) => realTimeout(r, 200));
    } finally {
      globalThis.setTimeout = realTimeout;
    }
    expect(escaped).toEqual([boom]);
    expect(answered).toBe(false);
    bare.dispose();

    const p = pane();
    fail(p.term);
    p.push(`before${ESC}[z`);
    p.push('after');
    await p.flush();
    expect(p.faults).toEqual([boom]);
    p.term.dispose();
  });
});
