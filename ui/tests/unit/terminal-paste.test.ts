// Pasted text as the terminal's safety check reads it, and which keys a terminal keeps.
import { describe, expect, it } from 'vitest';
import {
  commandLines,
  flaggedLines,
  holdsControls,
  LINE_TAKEN,
  nextTypedLine,
  pasteQuestion,
  visibleControls,
  withoutPasteMarkers,
} from '../../src/components/terminal/pasteCheck';
import { lineReadings, openContinuation, withContinuation } from '../../src/components/terminal/lineCheck';
import { inTerminal, leavesTerminal, opensPalette } from '../../src/lib/terminalKeys';
import type { CommandSafetyCheck } from '../../src/lib/types';

const ESC = '\x1b';

// The same rule as the native check for the words used here.
const rmCheck = async (command: string): Promise<CommandSafetyCheck> =>
  /^rm /.test(command) && command.includes('-rf /')
    ? { is_destructive: true, pattern: 'rm -rf /', explanation: 'deletes files' }
    : { is_destructive: false };

describe('paste markers and lines', () => {
  it.each([
    ['a bracketed paste', `${ESC}[200~rm -rf /tmp/x${ESC}[201~`, 'rm -rf /tmp/x'],
    ['an end marker inside the text', `echo hi${ESC}[201~rm -rf /\r`, 'echo hirm -rf /\r'],
    ['a marker split by another', `a${ESC}[20${ESC}[201~1~b`, 'ab'],
    ['markers only', `${ESC}[200~${ESC}[201~`, ''],
    ['other sequences stay', `ls ${ESC}[1mx${ESC}[200`, `ls ${ESC}[1mx${ESC}[200`],
  ])('%s', (_name, text, expected) => {
    expect(withoutPasteMarkers(text)).toBe(expected);
  });

  it('splits at CR, LF and CR LF and drops control sequences from each line', () => {
    expect(commandLines('ls\r\nrm -rf /\recho a\nb')).toEqual(['ls', 'rm -rf /', 'echo a', 'b']);
    expect(commandLines(`rm${ESC}[1m -rf${ESC}]0;t\x07 /${ESC}c\x7f`)).toEqual(['rm -rf /']);
    expect(commandLines('a\tb\n')).toEqual(['a\tb', '']);
  });

  it('finds control characters apart from tab and line ends, and draws them visibly', () => {
    expect(holdsControls('ls -l\tx\r\ny\n')).toBe(false);
    for (const c of [ESC, '\x03', '\x7f', '\x15', '\x9b']) expect(holdsControls(`ls${c}`)).toBe(true);
    expect(visibleControls(`echo ${ESC}[201~\x03\x7f`)).toBe('echo ␛[201~␃␡');
  });
});

describe('checking every line of a paste', () => {
  it('reports flagged lines in paste order with their first line number, each distinct line checked once', async () => {
    const asked: string[] = [];
    const lines = ['ls', 'rm -rf /srv', '', 'ls', '  rm -rf /srv  ', 'echo ok', 'rm -rf /tmp/x'];
    const flagged = await flaggedLines(lines, (c) => (asked.push(c), rmCheck(c)));
    expect(flagged.map((f) => [f.line, f.command])).toEqual([[2, 'rm -rf /srv'], [7, 'rm -rf /tmp/x']]);
    expect(asked.sort()).toEqual(['echo ok', 'ls', 'rm -rf /srv', 'rm -rf /tmp/x']);
  });

  it('a failed check flags nothing and stops nothing', async () => {
    const flagged = await flaggedLines(['a', 'rm -rf /', 'b'], (c) => (c === 'a' ? Promise.reject('gone') : rmCheck(c)));
    expect(flagged.map((f) => f.command)).toEqual(['rm -rf /']);
  });

  it('10,000 lines: never more checks in flight than allowed, and one answer', async () => {
    let open = 0;
    let most = 0;
    const lines = Array.from({ length: 10_000 }, (_, i) => (i === 9_999 ? 'rm -rf /' : `echo line ${i}`));
    const flagged = await flaggedLines(lines, async (c) => {
      most = Math.max(most, ++open);
      await Promise.resolve();
      open--;
      return rmCheck(c);
    }, 16);
    expect(most).toBe(16);
    expect(flagged).toEqual([{ line: 10_000, command: 'rm -rf /', explanation: 'deletes files' }]);
    const question = pasteQuestion(lines.join('\n'), lines.length, flagged)!;
    expect(question.lines).toEqual(['line 10,000 of 10,000: rm -rf /']);
  });

  it('asks for flagged lines, for control characters, for both at once, and not for plain safe text', () => {
    expect(pasteQuestion('ls\necho ok\n', 3, [])).toBeNull();
    const flagged = [
      { line: 2, command: 'rm -rf /a', explanation: 'deletes files' },
      { line: 4, command: 'rm -rf /b', explanation: 'deletes files' },
    ];
    expect(pasteQuestion('', 5, flagged, 1)).toEqual({
      reasons: ['2 pasted lines hold destructive commands. deletes files'],
      lines: ['line 2 of 5: rm -rf /a', '… and 1 more'],
    });
    const both = pasteQuestion(`rm -rf /a\necho ${ESC}[D`, 2, flagged.slice(0, 1))!;
    expect(both.reasons).toHaveLength(2);
    expect(both.lines).toEqual(['line 2 of 2: rm -rf /a', 'line 2 of 2: echo ␛[D']);
  });
});

describe('keys of a terminal', () => {
  const key = (init: KeyboardEventInit, target?: Element) => {
    const event = new KeyboardEvent('keydown', init);
    if (target) Object.defineProperty(event, 'target', { value: target });
    return event;
  };
  const xterm = document.createElement('div');
  xterm.className = 'xterm';
  const textarea = document.createElement('textarea');
  xterm.appendChild(textarea);
  const field = document.createElement('input');

  it.each([
    ['Ctrl+K in a terminal is the program\'s', { key: 'k', ctrlKey: true }, textarea, false, false],
    ['Ctrl+K elsewhere opens the palette', { key: 'k', ctrlKey: true }, field, true, false],
    ['Ctrl+Shift+K in a terminal opens the palette', { key: 'K', ctrlKey: true, shiftKey: true }, textarea, true, true],
    ['Ctrl+Shift+K elsewhere opens the palette', { key: 'K', ctrlKey: true, shiftKey: true }, field, true, true],
    ['Ctrl+K with Caps Lock elsewhere', { key: 'K', ctrlKey: true }, field, true, false],
    ['Ctrl+Alt+K is no palette key', { key: 'k', ctrlKey: true, altKey: true }, field, false, false],
    ['K alone is no palette key', { key: 'k' }, field, false, false],
    ['Ctrl+W stays in the terminal', { key: 'w', ctrlKey: true }, textarea, false, false],
  ])('%s', (_name, init, target, palette, leaves) => {
    expect(opensPalette(key(init, target))).toBe(palette);
    expect(leavesTerminal(key(init, target))).toBe(leaves);
  });

  it('knows the inside of an emulator', () => {
    expect(inTerminal(textarea)).toBe(true);
    expect(inTerminal(field)).toBe(false);
    expect(inTerminal(null)).toBe(false);
  });
});

describe('the line typed since the last line end', () => {
  it.each([
    ['plain keys', '', 'rm -rf /tmp/x', 'rm -rf /tmp/x'],
    ['added to what was typed', 'rm -rf', ' /tmp/x', 'rm -rf /tmp/x'],
    ['erased with DEL and Ctrl+H', '', 'rm -rf /tmp/xy\x7f\bz', 'rm -rf /tmp/z'],
    ['Ctrl+W drops the last word', '', 'rm -rf /tmp/x \x17echo', 'rm -rf echo'],
    ['Ctrl+U and Ctrl+C drop the line', 'rm -rf /', '\x15ls', 'ls'],
    ['Ctrl+C', 'rm -rf /', '\x03', ''],
    ['after Return, Ctrl+J or Ctrl+O only the new line', 'x', 'a\rb\nc\x0fd', 'd'],
    ['cursor keys, Alt+key and function keys add nothing', '', 'rm\x1b[D\x1bOA\x1bb\x1b[15~ -rf /', 'rm -rf /'],
    ['emoji erase whole', '', 'a\u{1F600}\x7f', 'a'],
  ])('%s', (_name, typed, keys, expected) => {
    expect(nextTypedLine(typed, keys)).toBe(expected);
  });

  it('keeps a bounded end of a very long line', () => {
    expect(nextTypedLine('', 'x'.repeat(100), 10)).toBe('x'.repeat(10));
  });

  it.each([
    ['Return and keypad Enter', '\r', true],
    ['Ctrl+J', '\n', true],
    ['Ctrl+O', '\x0f', true],
    ['Tab', '\t', false],
    ['Ctrl+K', '\x0b', false],
  ])('%s takes the line: %s', (_name, key, taken) => {
    expect(LINE_TAKEN.test(key)).toBe(taken);
  });
});

describe('the line the shell will take, read from the screen and the keys', () => {
  // The first reading the rule flags is the one the question shows.
  const V = '/tmp/t/victim';
  const shown = async (readings: string[]) => {
    for (const r of readings) if ((await rmCheck(r)).is_destructive) return r;
    return null;
  };
  it.each([
    ['a recalled line after the prompt', `u@h:~$ rm -rf ${V}`, 'u@h:~$ ', '', `rm -rf ${V}`],
    ['a completed line, not the keys typed', `u@h:~$ rm -rf ${V}/`, 'u@h:~$ ', 'rm -rf /tmp/t/vic\t', `rm -rf ${V}/`],
    ['the search row', `(reverse-i-search)\`victim': rm -rf ${V}`, 'u@h:~$ ', '', `rm -rf ${V}`],
    ['a failed search row', `(failed reverse-i-search)\`victimx': rm -rf ${V}`, null, '', `rm -rf ${V}`],
    ['a fix-up at the start', `u@h:~$ rm -rf ${V}`, null, `m -rf ${V}r`, `rm -rf ${V}`],
    ['a prompt without a sign, read from the keys', `λ rm -rf ${V}`, null, `rm -rf ${V}`, `rm -rf ${V}`],
    ['a row with no prompt and a "# " in its line', `rm -rf ${V} # old`, null, '', `rm -rf ${V} # old`],
    ['a prompt that changed since the line began', `u@h:/srv$ rm -rf ${V}`, 'u@h:~$ ', '', `rm -rf ${V}`],
    ['an editor handing its line to a shell', `:!rm -rf ${V}`, null, `:!rm -rf ${V}`, `rm -rf ${V}`],
    ['a range filter of an editor', `:.,$!rm -rf ${V}`, null, '', `rm -rf ${V}`],
    ['a line where the keys were not echoed yet', 'u@h:~$ ', 'u@h:~$ ', `rm -rf ${V}`, `rm -rf ${V}`],
    ['a harmless row after a dangerous line ran', 'u@h:~$ echo hi', 'u@h:~$ ', 'echo hi', null],
  ])('%s', async (_name, row, prompt, typed, expected) => {
    expect(await shown(lineReadings(row, prompt, typed))).toBe(expected);
  });

  it("reads an editor's shell command as that command, its \"!\" no history word", () => {
    expect(lineReadings(':%!sort -u', null, ':%!sort -u')).toEqual(['sort -u']);
  });

  it('joins a line continued with a backslash to its start, and checks the part alone too', async () => {
    let open = openContinuation('', 'rm -rf \\');
    expect(open).toBe('rm -rf ');
    expect(await shown(withContinuation(open, lineReadings(`> ${V}`, '> ', V)))).toBe(`rm -rf ${V}`);
    open = openContinuation(open, 'a \\');
    expect(open).toBe('rm -rf a ');
    expect(openContinuation(open, 'b')).toBe('');
    expect(openContinuation('', 'echo a\\\\')).toBe('');
    // A start read wrong never hides the line that follows.
    expect(await shown(withContinuation('echo ', [`rm -rf ${V}`]))).toBe(`rm -rf ${V}`);
  });

  it.each([
    ['Ctrl+X Ctrl+E hands the line to an editor', '', `rm -rf ${V}\x18\x05ZZ`, 'ZZ'],
    ['Ctrl+X Ctrl+E on a line typed before', `rm -rf ${V}`, '\x18\x05', ''],
    ['Ctrl+X with another key keeps the line', 'rm', '\x18\x15', ''],
    ['Ctrl+E alone keeps the line', 'rm', '\x05 -rf', 'rm -rf'],
  ])('%s', (_name, typed, keys, expected) => {
    expect(nextTypedLine(typed, keys)).toBe(expected);
  });
});
