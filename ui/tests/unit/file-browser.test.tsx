// The file browser against the fake page bridge: rows whose names hide bytes, and what each row acts on.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from '../support/fakeBridge';
import { NOT_ACTIONABLE_NOTE, nameParts } from '../../src/components/files/paths';
import type { FileEntryItem, ServerConfig } from '../../src/lib/types';

const server: ServerConfig = {
  id: 's1', name: 'web-1', host: 'web1.example.test', port: 22, username: 'ubuntu', auth_type: 'password',
  pinned: false, created_at: '2025-01-31T09:05:00.000Z',
};

const entry = (name: string, path: string, extra: Partial<FileEntryItem> = {}): FileEntryItem => ({
  name, path, is_dir: false, size: 3, permissions: '-rw-r--r--', owner: 'ubuntu', modified: '2025-01-31 09:05:00', ...extra,
});

// A folder set up so that names pass for one another: as the native side lists it.
const LISTING: FileEntryItem[] = [
  entry('new', '/srv/new'),
  entry('new\nline', '/srv/new\nline'),
  entry('bad\uFFFD.txt', ''),
  entry('bad\uFFFD.txt', '/srv/bad\uFFFD.txt'),
  entry('odd\uFFFD', '', { is_dir: true, permissions: 'drwxr-xr-x' }),
  entry('cr\r', '/srv/cr\r'),
];

describe('names shown with their control characters visible', () => {
  it.each([
    ['plain.txt', [['plain.txt', false]]],
    ['new\nline', [['new', false], ['\\n', true], ['line', false]]],
    ['cr\r', [['cr', false], ['\\r', true]]],
    ['\t\u0000\u001b\u007f', [['\\t', true], ['\\x00', true], ['\\x1B', true], ['\\x7F', true]]],
    ['back\\n', [['back\\n', false]]],
    ['a\u0085b\u2028c\u2029', [['a', false], ['\\x85', true], ['b', false], ['\\u2028', true], ['c', false], ['\\u2029', true]]],
    ['caf\u00e9 \u{1F600}\uFFFD', [['caf\u00e9 \u{1F600}\uFFFD', false]]],
    ['', []],
  ])('%j', (name, parts) => {
    expect(nameParts(name).map((p) => [p.text, p.control])).toEqual(parts);
  });
});

let fake: FakeBridgeControl;

beforeEach(() => {
  vi.resetModules();
  fake = installFakeBridge(window, {
    list_directory: { value: LISTING },
    read_file_content: (args) => `content of ${JSON.stringify(args.filePath)}`,
    file_action: { value: 'Operation completed successfully.' },
  });
});

afterEach(() => {
  cleanup();
  removeFakeBridge(window);
});

async function browser() {
  const { FileBrowser } = await import('../../src/components/files/FileBrowser');
  render(<FileBrowser server={server} />);
  await waitFor(() => expect(document.querySelectorAll('tr[data-entry]').length).toBe(LISTING.length));
  const rows = Array.from(document.querySelectorAll<HTMLTableRowElement>('tr[data-entry]'));
  const row = (name: string, path: string) => rows.find((r) => r.dataset.entry === name && r.dataset.path === path)!;
  return { rows, row };
}

// What the view sent besides listing the folder and asking the server for its home.
const sentAfterListing = () => fake.calls.filter((c) => c.cmd !== 'list_directory' && c.cmd !== 'exec_ssh_command');

describe('file browser rows', () => {
  it('draws every row on one line, no two alike: control characters as visible marks', async () => {
    const { rows, row } = await browser();
    for (const r of rows) {
      const shown = r.querySelector('td')!.textContent!;
      expect(shown).not.toMatch(/[\u0000-\u001f\u007f]/);
    }
    const shown = rows.map((r) => r.querySelector('td')!.textContent);
    expect(shown).toContain('new\\nline');
    expect(shown).toContain('cr\\r');
    const marks = row('new\nline', '/srv/new\nline').querySelectorAll('[data-control]');
    expect(Array.from(marks, (m) => m.textContent)).toEqual(['\\n']);
    // The full name stays in the tooltip, marked like the row.
    expect(row('new\nline', '/srv/new\nline').querySelector('span[title]')!.getAttribute('title')).toBe('new\\nline');
  });

  it('a row without a path offers nothing: no buttons, no double click, a note to use a terminal', async () => {
    const { row } = await browser();
    for (const r of [row('bad\uFFFD.txt', ''), row('odd\uFFFD', '')]) {
      expect(r.dataset.actionable).toBe('false');
      expect(within(r).queryByRole('button')).toBeNull();
      const note = within(r).getByTestId('not-actionable');
      expect(note.getAttribute('title')).toBe(NOT_ACTIONABLE_NOTE);
      expect(note.textContent).toBe('not UTF-8: use a terminal');
      expect(within(r).getByLabelText(NOT_ACTIONABLE_NOTE)).toBeTruthy();
      fireEvent.doubleClick(r);
      fireEvent.keyDown(r, { key: 'Enter' });
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(sentAfterListing()).toEqual([]);
    expect(fake.calls.filter((c) => c.cmd === 'list_directory')).toHaveLength(1);
    expect(screen.queryByTestId('editor')).toBeNull();

    // The name that really holds U+FFFD is an ordinary row with its own path.
    const real = row('bad\uFFFD.txt', '/srv/bad\uFFFD.txt');
    expect(real.dataset.actionable).toBe('true');
    expect(within(real).getByRole('button', { name: 'Delete bad\uFFFD.txt' })).toBeTruthy();
  });

  it('opening and deleting use the row\'s own path, byte for byte', async () => {
    const { row } = await browser();
    fireEvent.doubleClick(row('new\nline', '/srv/new\nline'));
    const editor = await screen.findByTestId('editor');
    expect((within(editor).getByLabelText('File content') as HTMLTextAreaElement).value).toBe('content of "/srv/new\\nline"');
    // The editor's header shows the name and path on one line too.
    expect(editor.textContent).toContain('new\\nline');
    expect(editor.textContent).toContain('(/srv/new\\nline)');
    fireEvent.click(within(editor).getByRole('button', { name: 'Close editor' }));

    fireEvent.click(within(row('cr\r', '/srv/cr\r')).getByRole('button', { name: 'Delete cr\\r' }));
    const confirm = screen.getByRole('alertdialog');
    expect(confirm.textContent).toContain('cr\\r?');
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete Permanently' }));
    await waitFor(() => expect(fake.calls.some((c) => c.cmd === 'file_action')).toBe(true));
    expect(sentAfterListing()).toEqual([
      { cmd: 'read_file_content', args: { serverId: 's1', filePath: '/srv/new\nline' } },
      { cmd: 'file_action', args: { serverId: 's1', action: 'delete', path: '/srv/cr\r', dest: null } },
    ]);
  });

  it('rows take the keyboard: the arrows walk them, Enter opens one, and its buttons name the file', async () => {
    const { rows, row } = await browser();
    expect(rows.every((r) => r.tabIndex === 0)).toBe(true);
    const names = (r: HTMLElement) => within(r).queryAllByRole('button').map((b) => b.getAttribute('aria-label'));
    expect(names(row('new\nline', '/srv/new\nline'))).toEqual(['Preview / Edit new\\nline', 'Delete new\\nline']);
    expect(names(row('odd\uFFFD', ''))).toEqual([]);

    // The arrows stop at the first and the last row.
    rows[0].focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(rows[1]);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(rows[0]);
    rows[rows.length - 1].focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(rows[rows.length - 1]);
    fireEvent.keyDown(row('new\nline', '/srv/new\nline'), { key: 'Enter' });
    const editor = await screen.findByTestId('editor');
    expect((within(editor).getByLabelText('File content') as HTMLTextAreaElement).value).toBe('content of "/srv/new\\nline"');
  });

  it('after a save the editor keeps the keyboard, so Esc still closes it', async () => {
    const { row } = await browser();
    fake.answer('save_file_content', { value: null });
    fireEvent.doubleClick(row('new', '/srv/new'));
    const editor = await screen.findByTestId('editor');
    const text = within(editor).getByLabelText('File content') as HTMLTextAreaElement;
    fireEvent.change(text, { target: { value: 'edited' } });
    const save = within(editor).getByRole('button', { name: 'Save Changes' });
    save.focus();
    fireEvent.click(save);
    await screen.findByTestId('saved-mark');
    await waitFor(() => expect(document.activeElement).toBe(text));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByTestId('editor')).toBeNull();
  });
});
