// Texts from a server or a saved entry: controls and invisible characters become visible marks; everything
// else is shown as it is.
import { describe, expect, it } from 'vitest';
import { markText, textParts } from '../../src/lib/visibleText';

// Characters that reorder, hide or break a shown text, listed by hand (not from the rule's own pattern).
const HOSTILE: Array<[string, number[]]> = [
  ['C0 controls', Array.from({ length: 0x20 }, (_, i) => i)],
  ['DEL and C1 controls', Array.from({ length: 0x21 }, (_, i) => 0x7f + i)],
  ['bidirectional embeddings and overrides', [0x202a, 0x202b, 0x202c, 0x202d, 0x202e]],
  ['bidirectional isolates', [0x2066, 0x2067, 0x2068, 0x2069]],
  ['bidirectional marks', [0x200e, 0x200f, 0x061c]],
  ['zero-width and invisible characters', [0x200b, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 0xfeff, 0x00ad, 0x180e]],
  ['deprecated format characters', [0x206a, 0x206b, 0x206c, 0x206d, 0x206e, 0x206f]],
  ['line and paragraph separators', [0x2028, 0x2029]],
  ['interlinear annotation', [0xfff9, 0xfffa, 0xfffb]],
  ['tags', [0xe0001, 0xe0020, 0xe0041, 0xe007f]],
];

describe('controls and invisible characters shown visibly', () => {
  it.each(HOSTILE)('%s are marked, never shown raw, in single-line and pre-formatted texts', (_name, codes) => {
    for (const code of codes) {
      const ch = String.fromCodePoint(code);
      const multilineKeeps = code === 0x0a || code === 0x09;
      for (const multiline of [false, true]) {
        const shown = markText(`a${ch}b`, { multiline });
        if (multiline && multilineKeeps) {
          expect(shown).toBe(`a${ch}b`);
          continue;
        }
        expect(shown, `U+${code.toString(16)}`).not.toContain(ch);
        expect(shown.startsWith('a') && shown.endsWith('b') && shown.length > 3).toBe(true);
        expect(textParts(`a${ch}b`, { multiline }).map((p) => p.control)).toEqual([false, true, false]);
      }
    }
  });

  it.each([
    ['right-to-left override before the extension', 'x\u202Etxt.exe', 'x⟨U+202E⟩txt.exe'],
    ['every bidirectional control', '\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C',
      '⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩⟨U+202E⟩⟨U+2066⟩⟨U+2067⟩⟨U+2068⟩⟨U+2069⟩⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩'],
    ['an isolate around a command line', 'sh -c \u2067evil\u2069 ok', 'sh -c ⟨U+2067⟩evil⟨U+2069⟩ ok'],
    ['a host reversed in a command line', 'ssh user@\u202E1.0.0.721', 'ssh user@⟨U+202E⟩1.0.0.721'],
    ['a zero-width space after a user name', 'root\u200B', 'root⟨U+200B⟩'],
    ['a byte-order mark and a tag', '\uFEFFok\u{E0041}', '⟨U+FEFF⟩ok⟨U+E0041⟩'],
    ['line ends, tab and escapes', 'a\nb\r\tc\u001b[0m\u007f\u0085', 'a\\nb\\r\\tc\\x1B[0m\\x7F\\x85'],
    ['separators', 'a\u2028b\u2029', 'a\\u2028b\\u2029'],
    ['plain names', 'nginx.service', 'nginx.service'],
    ['right-to-left letters are not controls', 'שלום.txt مرحبا', 'שלום.txt مرحبا'],
    ['joiners that scripts and emoji need stay', 'می\u200Cخواهم \u{1F469}\u200D\u{1F4BB}', 'می\u200Cخواهم \u{1F469}\u200D\u{1F4BB}'],
    ['neighbours of the set stay', '\u200D\u2065\u202F\u061B\uFFFD', '\u200D\u2065\u202F\u061B\uFFFD'],
    ['empty', '', ''],
  ])('%s', (_name, text, shown) => {
    expect(markText(text)).toBe(shown);
  });

  it('a pre-formatted pane keeps its lines and tabs and marks the rest', () => {
    const pane = '1: lo    UNKNOWN\t127.0.0.1/8\n2: eth\u202E0    UP\r\n';
    expect(markText(pane, { multiline: true })).toBe('1: lo    UNKNOWN\t127.0.0.1/8\n2: eth⟨U+202E⟩0    UP\\r\n');
  });

  it('the shown text ends with the real extension', () => {
    expect(markText('invoice\u202Efdp.exe').endsWith('.exe')).toBe(true);
  });

  it('a 200 KB text of controls is marked whole', () => {
    const shown = markText('\u202E'.repeat(200_000));
    expect(shown).toBe('⟨U+202E⟩'.repeat(200_000));
  });
});
