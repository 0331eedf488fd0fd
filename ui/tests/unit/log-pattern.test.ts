import { describe, expect, it } from 'vitest';
import { compilePattern, UNSUPPORTED_PATTERN, INVALID_PATTERN } from '../../src/components/logs/highlight';
import { LinearRegex, WorkExhausted } from '../../src/components/logs/linearRegex';

// Where the page's syntax and RE2's part ways; each pattern must find what the page's own expression finds.
const patterns = [
  '\\u0041', '\\x41', '\\x4', '\\u12', '\\cA', '\\c', '[\\c1]', '[^]', '[]', 'a[]', '\\s', '\\S', '[\\S]', '[^\\s]', '.', '.+',
  'a{', 'a{,2}', 'a{2}', 'a{1,}', '{', '}', ']', 'x]', '[\\d-z]+', '[a-\\d]', '[\\b]', '\\0', '\\01', '[\\101]', '[\\8]',
  '(?<n>x)', '\\p{L}', '[[:alpha:]]+', '\\A', '\\z', '\\Q', '\\e', '\\Z', '\\a', '\\-', '\\/', '\\W+', '😀', '\\uD83D\\uDE00',
  '[é-ê]', 'Ž', '\\t|\\v', '$', '^', '\\B',
];
const texts = ['ABC abc 123', 'x\u00a0y\u3000z\u2028w\r\n', 'p{L} pL ALPHA:', 'aa{,2}a{ }] x]', '\b\u0001A8', '\u0000\u0001',
  '😀 smile', '\ud83d\ude00x', 'ÉÊ ž', 'AQZezq-/', 'c\\c', '\t\u000b', ''];

describe('log pattern syntax', () => {
  it('finds what the page expression finds', () => {
    for (const source of patterns) {
      const mine = new LinearRegex(source);
      const theirs = new RegExp(source, 'gi');
      for (const text of texts) {
        for (const from of [0, 3]) {
          if (from > text.length) continue;
          theirs.lastIndex = from;
          const t = theirs.exec(text);
          // One difference is kept on purpose: to the engine a character beyond U+FFFF is one character, so a
          // single-character class takes the whole of it where the page's expression takes half a surrogate pair.
          if (/[\ud800-\udbff]/.test(text.slice(from)) && /^(\.|\[\^\]|\\S|\[\\S\]|\[\^\\s\])/.test(source)) continue;
          const m = mine.exec(text, from);
          expect(m && [m.start, m.end], `${source} on ${JSON.stringify(text)} from ${from}`).toEqual(t && [t.index, t.index + t[0].length]);
        }
      }
    }
  });

  it('takes a character beyond U+FFFF whole', () => {
    const m = new LinearRegex('.').exec('😀 smile');
    expect(m && [m.start, m.end]).toEqual([0, 2]);
    expect(new LinearRegex('😀+').exec('x😀😀')).toEqual({ start: 1, end: 5 });
  });

  it('refuses what only a backtracking engine runs, and what the page itself refuses', () => {
    for (const source of ['(a)\\1', '\\8', '\\k<n>(?<n>a)', '(?<=a)b', '(?<!a)b', 'a(?!b)', 'x{1001}'])
      expect(compilePattern(source), source).toEqual({ ok: false, hint: UNSUPPORTED_PATTERN });
    for (const source of ['[', '(', 'a**', '(?i)a', 'a{2,1}'])
      expect(compilePattern(source), source).toEqual({ ok: false, hint: INVALID_PATTERN });
  });

  it('refuses a call whose worst case does not fit the allowance before running it', () => {
    const regex = new LinearRegex('(a*)*b');
    regex.allowance = 1_000;
    expect(() => regex.test('a'.repeat(1_000))).toThrow(WorkExhausted);
    expect(regex.allowance).toBe(1_000);
    expect(regex.test('ab')).toBe(true);
    expect(regex.allowance).toBeLessThan(1_000);
  });
});
