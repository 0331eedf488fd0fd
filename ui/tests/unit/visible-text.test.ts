// Bidirectional controls in shown names become visible marks; everything else is shown as it is.
import { describe, expect, it } from 'vitest';
import { showBidiControls } from '../../src/lib/visibleText';

describe('bidirectional controls shown visibly', () => {
  it.each([
    ['right-to-left override before the extension', 'x\u202Etxt.exe', 'x⟨U+202E⟩txt.exe'],
    ['every control of the set', '\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069\u200E\u200F\u061C',
      '⟨U+202A⟩⟨U+202B⟩⟨U+202C⟩⟨U+202D⟩⟨U+202E⟩⟨U+2066⟩⟨U+2067⟩⟨U+2068⟩⟨U+2069⟩⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩'],
    ['an isolate around a command line', 'sh -c \u2067evil\u2069 ok', 'sh -c ⟨U+2067⟩evil⟨U+2069⟩ ok'],
    ['plain names', 'nginx.service', 'nginx.service'],
    ['right-to-left letters are not controls', 'שלום.txt مرحبا', 'שלום.txt مرحبا'],
    ['neighbours of the set stay', '\u200D\u2065\u206A\u202F\u061B', '\u200D\u2065\u206A\u202F\u061B'],
    ['empty', '', ''],
  ])('%s', (_name, text, shown) => {
    expect(showBidiControls(text)).toBe(shown);
  });

  it('the shown text ends with the real extension and holds no control', () => {
    const shown = showBidiControls('invoice\u202Efdp.exe');
    expect(shown.endsWith('.exe')).toBe(true);
    expect(shown).not.toMatch(/[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/);
  });
});
