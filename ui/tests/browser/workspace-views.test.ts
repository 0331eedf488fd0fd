// The files, network, security, access history and simulated desktop views in Debian's chromium, each mounted
// as the workspace mounts it, behind the fake page bridge (the desktop path of the command client).
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openPage, type WatchedPage } from '../support/chromium';
import { installFakeBridge, type FakeCall } from '../support/fakeBridge';
import { servePages } from '../support/pages';

const shots = fileURLToPath(new URL('../../../build/screenshots/', import.meta.url));
const site = servePages({ testPage: 'workspace-views.html' });
let scratch: string;

beforeAll(() => {
  scratch = mkdtempSync(join(tmpdir(), 'kc-views-'));
});

afterAll(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Runs inside the page, after the fake bridge is installed: a small remote file system behind the file commands.
// Self-contained on purpose (its source text is sent into the page).
function fakeRemote(bridge: {
  answer(cmd: string, fn: (args: Record<string, unknown>) => unknown): void;
}) {
  const READ_LIMIT = 2097152;
  type Node = { dir: boolean; content: string; size?: number };
  const nodes = new Map<string, Node>([
    ['/home/alice', { dir: true, content: '' }],
    ['/home/alice/projects', { dir: true, content: '' }],
    ['/home/alice/notes.txt', { dir: false, content: 'first line\n' }],
    ['/home/alice/big.log', { dir: false, content: 'x'.repeat(READ_LIMIT), size: 3 * 1024 * 1024 }],
    ['/home/alice/latin1.txt', { dir: false, content: 'caf\uFFFD cr\uFFFDme br\uFFFDl\uFFFDe\n', size: 22 }],
    ['/home/alice/backup.tar.gz', { dir: false, content: '\uFFFD', size: 2048 }],
    ['/', { dir: true, content: '' }],
  ]);
  const parent = (p: string) => (p.lastIndexOf('/') <= 0 ? '/' : p.slice(0, p.lastIndexOf('/')));
  const sizeOf = (n: Node) => n.size ?? new TextEncoder().encode(n.content).length;
  bridge.answer('list_directory', (args) => {
    const dir = String(args.dirPath);
    if (!nodes.get(dir)?.dir) return [];
    return [...nodes.entries()]
      .filter(([p]) => p !== dir && parent(p) === (dir === '/' ? '/' : dir.replace(/\/$/, '')))
      .map(([p, n]) => ({
        name: p.slice(p.lastIndexOf('/') + 1),
        path: p,
        is_dir: n.dir,
        size: n.dir ? 4096 : sizeOf(n),
        permissions: n.dir ? 'drwxr-xr-x' : '-rw-r--r--',
        owner: 'alice',
        modified: '2026-03-01 12:00:00',
      }));
  });
  bridge.answer('read_file_content', (args) => {
    const n = nodes.get(String(args.filePath));
    if (!n || n.dir) throw 'Failed to read file: ';
    return n.content;
  });
  bridge.answer('save_file_content', (args) => {
    nodes.set(String(args.filePath), { dir: false, content: String(args.content) });
    return 'File saved successfully.';
  });
  bridge.answer('upload_file_content', (args) => {
    nodes.set(String(args.remotePath), { dir: false, content: atob(String(args.base64Data)) });
    return 'File uploaded successfully.';
  });
  bridge.answer('file_action', (args) => {
    if (args.action === 'mkdir') nodes.set(String(args.path), { dir: true, content: '' });
    else if (args.action === 'touch') nodes.set(String(args.path), { dir: false, content: '' });
    else if (args.action === 'delete') nodes.delete(String(args.path));
    return 'Operation completed successfully.';
  });
  // The account's home as its $HOME names it.
  bridge.answer('exec_ssh_command', (args) => ({
    stdout: args.command === `printf '%s' "$HOME"` ? '/home/alice' : '', stderr: '', exit_code: 0, cwd: '/home/alice',
  }));
  (window as unknown as { __remote: Map<string, Node> }).__remote = nodes;
}

interface Open extends WatchedPage {
  dialogs: string[];
}

// Opens one view behind the fake bridge. `answers` are fixed answers; `script` is extra in-page set-up source.
async function openView(
  view: string,
  { answers = {}, script = '', query = '', clock = false, dialogAnswer = true }: {
    answers?: Record<string, unknown>;
    script?: string;
    query?: string;
    clock?: boolean;
    dialogAnswer?: boolean | ((message: string) => boolean);
  } = {},
): Promise<Open> {
  const watched = await openPage(site.browser);
  const { page } = watched;
  await page.addInitScript({
    content: `(${installFakeBridge.toString()})(window, ${JSON.stringify(answers)});\n${script}`,
  });
  const dialogs: string[] = [];
  page.on('dialog', (d) => {
    dialogs.push(`${d.type()}: ${d.message()}`);
    const yes = typeof dialogAnswer === 'function' ? dialogAnswer(d.message()) : dialogAnswer;
    void (yes ? d.accept() : d.dismiss());
  });
  if (clock) await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
  await page.goto(`${site.testPages.url}/workspace-views.html?view=${view}${query}`);
  return { ...watched, dialogs };
}

const calls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fakeBridge: { calls: FakeCall[] } }).__fakeBridge.calls);
const callsOf = async (page: Page, cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
const remoteText = (page: Page, path: string) =>
  page.evaluate((p) => (window as unknown as { __remote: Map<string, { content: string }> }).__remote.get(p)?.content, path);
const withRemote = `(${fakeRemote.toString()})(window.__fakeBridge);`;

describe('file browser', () => {
  it('a listing that answers late never replaces the folder asked for after it', async () => {
    // The home folder answers after 400 ms, every other folder at once.
    const slowHome = `(() => {
      const bridge = window.__fakeBridge;
      const fast = (dir) => dir === '/srv' ? [{ name: 'app', path: '/srv/app', is_dir: true, size: 4096,
        permissions: 'drwxr-xr-x', owner: 'root', modified: '2026-03-01 12:00:00' }] : [];
      bridge.answer('list_directory', (args) => args.dirPath === '/srv' ? fast('/srv')
        : new Promise((r) => setTimeout(() => r([{ name: 'late.txt', path: String(args.dirPath) + '/late.txt',
            is_dir: false, size: 1, permissions: '-rw-r--r--', owner: 'alice', modified: '2026-03-01 12:00:00' }]), 400)));
    })();`;
    const { page, problems, context } = await openView('files', { script: slowHome });
    const field = page.getByLabel('Current path');
    await field.fill('/srv');
    await field.press('Enter');
    await expect.poll(() => page.locator('tr[data-entry]').evaluateAll((r) => r.map((x) => x.getAttribute('data-entry')))).toEqual(['app']);
    await new Promise((r) => setTimeout(r, 700));
    expect(await page.locator('tr[data-entry]').evaluateAll((r) => r.map((x) => x.getAttribute('data-entry')))).toEqual(['app']);
    expect(await field.inputValue()).toBe('/srv');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('lists, opens, edits and saves; the saved mark lasts 2000 ms and the folder is listed again', async () => {
    const { page, problems, context } = await openView('files', { script: withRemote, clock: true });
    const rows = page.locator('tr[data-entry]');
    await expect.poll(() => rows.evaluateAll((r) => r.map((x) => x.getAttribute('data-entry')))).toEqual([
      'projects', 'backup.tar.gz', 'big.log', 'latin1.txt', 'notes.txt',
    ]);
    expect(await page.getByLabel('Current path').inputValue()).toBe('/home/alice');
    expect(await page.locator('tr[data-entry="projects"] td').nth(1).textContent()).toBe('—');
    expect(await page.locator('tr[data-entry="big.log"] td').nth(1).textContent()).toBe('3.0 MiB');

    await page.locator('tr[data-entry="notes.txt"]').dblclick();
    const editor = page.getByLabel('File content');
    await expect.poll(() => editor.inputValue()).toBe('first line\n');
    expect(await page.getByTestId('read-only-notice').count()).toBe(0);
    await editor.fill('first line\nsecond line\n');
    // From here the page clock moves only when the test moves it.
    await page.clock.pauseAt(new Date('2026-03-01T12:30:00Z'));
    const before = (await callsOf(page, 'list_directory')).length;
    await page.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByTestId('saved-mark').waitFor();
    expect(await page.getByTestId('saved-mark').textContent()).toBe(' Saved!');
    expect(await callsOf(page, 'save_file_content')).toEqual([
      { serverId: 'srv-1', filePath: '/home/alice/notes.txt', content: 'first line\nsecond line\n' },
    ]);
    expect(await remoteText(page, '/home/alice/notes.txt')).toBe('first line\nsecond line\n');
    await expect.poll(async () => (await callsOf(page, 'list_directory')).length).toBe(before + 1);
    await page.clock.runFor(1900);
    expect(await page.getByTestId('saved-mark').count()).toBe(1);
    await page.clock.runFor(200);
    expect(await page.getByTestId('saved-mark').count()).toBe(0);
    // Saved text counts as unchanged: closing asks nothing.
    await page.getByLabel('Close editor').click();
    expect(await page.getByTestId('editor').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('opens a file cut at the read limit and a Latin-1 file read-only, saying why, and never saves them', async () => {
    const { page, problems, context } = await openView('files', { script: withRemote });
    await page.locator('tr[data-entry="big.log"]').dblclick();
    await page.getByTestId('read-only-notice').waitFor();
    expect(await page.getByTestId('read-only-notice').textContent()).toBe(
      'Read-only: this file is larger than 2 MiB and only its first 2 MiB were loaded. Saving would cut the file on the server.',
    );
    expect(await page.getByLabel('File content').getAttribute('readonly')).not.toBeNull();
    expect(await page.getByRole('button', { name: 'Save Changes' }).isDisabled()).toBe(true);
    await page.getByLabel('Close editor').click();

    await page.locator('tr[data-entry="latin1.txt"]').dblclick();
    await page.getByTestId('read-only-notice').waitFor();
    expect(await page.getByTestId('read-only-notice').textContent()).toContain('not valid UTF-8');
    await page.getByLabel('File content').press('End');
    await page.keyboard.type('zzz');
    expect(await page.getByLabel('File content').inputValue()).not.toContain('zzz');
    expect(await page.getByRole('button', { name: 'Save Changes' }).isDisabled()).toBe(true);
    await page.getByLabel('Close editor').click();
    expect(await callsOf(page, 'save_file_content')).toEqual([]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('a 3 MiB file being opened shows its progress, and a second double-click starts no second read', async () => {
    // Reads take 600 ms, as a large file over a slow link does.
    const slowRead = `(() => {
      const bridge = window.__fakeBridge;
      const nodes = window.__remote;
      bridge.answer('read_file_content', (args) =>
        new Promise((resolve) => setTimeout(() => resolve(nodes.get(String(args.filePath)).content), 600)));
    })();`;
    const { page, problems, context } = await openView('files', { script: withRemote + slowRead });
    const row = page.locator('tr[data-entry="big.log"]');
    await row.dblclick();
    await row.dblclick();
    await page.getByTestId('open-progress').waitFor();
    expect(await page.getByTestId('open-progress').innerText()).toBe('Opening file (3.0 MiB)...\nbig.log');
    expect(await row.getByLabel('opening').count()).toBe(1);
    // Another file asked for meanwhile is not read either.
    await page.locator('tr[data-entry="notes.txt"]').dblclick();
    await page.getByTestId('read-only-notice').waitFor();
    expect(await page.getByTestId('open-progress').count()).toBe(0);
    expect(await callsOf(page, 'read_file_content')).toEqual([{ serverId: 'srv-1', filePath: '/home/alice/big.log' }]);
    await page.getByLabel('Close editor').click();
    // Once that read is over, the next open works.
    await page.locator('tr[data-entry="notes.txt"]').dblclick();
    await expect.poll(() => page.getByLabel('File content').inputValue()).toBe('first line\n');
    expect((await callsOf(page, 'read_file_content')).length).toBe(2);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('a filter in a folder of 5000 entries shows its matches, or the empty state, wherever the list was scrolled', async () => {
    const many = `(() => {
      const entries = Array.from({ length: 5000 }, (_, i) => ({
        name: (i === 4321 ? 'needle-' : i === 17 ? 'Needle-early-' : 'file-') + String(i).padStart(4, '0') + '.txt',
        path: '/home/alice/f' + i, is_dir: false, size: i, permissions: '-rw-r--r--', owner: 'alice',
        modified: '2026-03-01 12:00:00' }));
      window.__fakeBridge.answer('list_directory', () => entries);
      window.__fakeBridge.answer('exec_ssh_command', () => ({ stdout: '/home/alice', stderr: '', exit_code: 0, cwd: '/home/alice' }));
    })();`;
    const { page, problems, context } = await openView('files', { script: many });
    await page.locator('tr[data-entry="file-0000.txt"]').waitFor();
    const scrollTo = (where: 'bottom' | 'middle') =>
      page.evaluate((w) => {
        const s = document.querySelector('[data-view="files"] table')!.parentElement!;
        s.scrollTop = w === 'bottom' ? s.scrollHeight : s.scrollHeight / 2;
        s.dispatchEvent(new Event('scroll'));
      }, where);
    // The names of the rows drawn inside the scrolled area.
    const inView = () =>
      page.evaluate(() => {
        const s = document.querySelector('[data-view="files"] table')?.parentElement;
        if (!s) return null;
        const box = s.getBoundingClientRect();
        return [...s.querySelectorAll('tr[data-entry]')]
          .filter((r) => {
            const b = r.getBoundingClientRect();
            return b.bottom > box.top + 30 && b.top < box.bottom;
          })
          .map((r) => r.getAttribute('data-entry'));
      });
    const filter = page.getByLabel('Filter files');

    await scrollTo('bottom');
    await expect.poll(inView).toContain('file-4999.txt');
    await filter.fill('needle');
    await expect.poll(inView).toEqual(['needle-4321.txt', 'Needle-early-0017.txt']);

    await filter.fill('');
    await scrollTo('middle');
    await expect.poll(async () => (await inView())?.some((n) => /^file-2[45]\d\d\.txt$/.test(n ?? '')) ?? false).toBe(true);
    await filter.fill('no such name');
    await page.getByTestId('files-empty').waitFor();
    await filter.fill('4999');
    await expect.poll(inView).toEqual(['file-4999.txt']);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('asks before closing the editor with unsaved edits, and keeps them when the user says no', async () => {
    let answer = false;
    const { page, dialogs, context } = await openView('files', { script: withRemote, dialogAnswer: () => answer });
    await page.locator('tr[data-entry="notes.txt"]').dblclick();
    const editor = page.getByLabel('File content');
    await expect.poll(() => editor.inputValue()).toBe('first line\n');
    await editor.fill('changed');
    await page.getByLabel('Close editor').click();
    expect(dialogs).toEqual(['confirm: Discard your unsaved changes to notes.txt?']);
    expect(await editor.inputValue()).toBe('changed');
    answer = true;
    await page.getByLabel('Close editor').click();
    expect(await page.getByTestId('editor').count()).toBe(0);
    expect(dialogs.length).toBe(2);
    expect(await remoteText(page, '/home/alice/notes.txt')).toBe('first line\n');
    await context.close();
  });

  it('uploads picked files one by one to child paths with the exact Base64 of their bytes', async () => {
    const { page, dialogs, problems, context } = await openView('files', { script: withRemote, answers: {} });
    // The home folder first, then type "/" and Enter.
    await page.locator('tr[data-entry="notes.txt"]').waitFor();
    await page.getByLabel('Current path').fill('/');
    await page.getByLabel('Current path').press('Enter');
    const bytes = Buffer.from([0x00, 0xff, 0x41, 0x0a, 0xe9, 0x80]);
    await page.getByTestId('upload-input').setInputFiles([
      { name: 'a.txt', mimeType: 'text/plain', buffer: bytes },
      { name: 'empty.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(0) },
      { name: `it's "$HOME" -rf.txt`, mimeType: 'text/plain', buffer: Buffer.from('q') },
    ]);
    await expect.poll(async () => (await callsOf(page, 'upload_file_content')).length).toBe(3);
    expect(await callsOf(page, 'upload_file_content')).toEqual([
      { serverId: 'srv-1', remotePath: '/a.txt', base64Data: bytes.toString('base64') },
      { serverId: 'srv-1', remotePath: '/empty.bin', base64Data: '' },
      { serverId: 'srv-1', remotePath: `/it's "$HOME" -rf.txt`, base64Data: 'cQ==' },
    ]);
    await page.locator('tr[data-entry="a.txt"]').waitFor();
    expect(await page.getByTestId('upload-progress').count()).toBe(0);
    expect(await page.getByTestId('upload-input').inputValue()).toBe('');
    expect(dialogs).toEqual([]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('refuses a file over 64 MiB before reading any of it, and still uploads the others', async () => {
    const big = join(scratch, 'disk.img');
    const fd = openSync(big, 'w');
    ftruncateSync(fd, 64 * 1024 * 1024 + 1); // sparse: costs no disk
    closeSync(fd);
    const spy = `(() => { window.__reads = []; const o = FileReader.prototype.readAsDataURL;
      FileReader.prototype.readAsDataURL = function (f) { window.__reads.push(f.name); return o.call(this, f); }; })();`;
    const { page, dialogs, context } = await openView('files', { script: withRemote + spy });
    await page.locator('tr[data-entry="notes.txt"]').waitFor();
    const ok = join(scratch, 'ok.txt');
    writeFileSync(ok, 'ok');
    await page.getByTestId('upload-input').setInputFiles([big, ok]);
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe(
      'alert: Some files failed to upload:\ndisk.img: 64.0 MiB is larger than the 64 MiB upload limit; nothing was read or sent. Copy it with scp instead.',
    );
    expect(await page.evaluate(() => (window as unknown as { __reads: string[] }).__reads)).toEqual(['ok.txt']);
    expect((await callsOf(page, 'upload_file_content')).map((a) => a.remotePath)).toEqual(['/home/alice/ok.txt']);
    await context.close();
  });

  it('names a local file it could not read with a reason, also when the read fails without a message', async () => {
    const failing = `(() => { FileReader.prototype.readAsDataURL = function () {
      Object.defineProperty(this, 'error', { value: new DOMException('', 'NotReadableError') });
      setTimeout(() => this.onerror && this.onerror(new ProgressEvent('error')), 0); }; })();`;
    const { page, dialogs, context } = await openView('files', { script: withRemote + failing });
    await page.locator('tr[data-entry="notes.txt"]').waitFor();
    await page.getByTestId('upload-input').setInputFiles([{ name: 'gone.bin', mimeType: 'application/octet-stream', buffer: Buffer.from('x') }]);
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe('alert: Some files failed to upload:\ngone.bin: Could not read the local file');
    expect(await callsOf(page, 'upload_file_content')).toEqual([]);
    await context.close();
  });

  it('takes dropped files: the overlay follows the drag depth, and 50 files dropped at once are sent in order', async () => {
    const { page, problems, context } = await openView('files', { script: withRemote });
    await page.locator('tr[data-entry="notes.txt"]').waitFor();
    const view = page.locator('[data-view="files"]');
    const drag = (type: string, count: number) =>
      view.evaluate(
        (el, [t, n]) => {
          const dt = new DataTransfer();
          for (let i = 0; i < (n as number); i++) dt.items.add(new File([`body ${i}`], `drop-${String(i).padStart(2, '0')}.txt`));
          const ev = new DragEvent(t as string, { dataTransfer: dt, bubbles: true, cancelable: true });
          el.dispatchEvent(ev);
          return ev.defaultPrevented;
        },
        [type, count] as const,
      );
    expect(await drag('dragenter', 1)).toBe(true);
    await page.getByTestId('drop-overlay').waitFor();
    expect(await page.getByTestId('drop-overlay').textContent()).toContain('Directly uploading to /home/alice');
    // Entering a child adds depth; leaving it does not hide the overlay yet.
    await drag('dragenter', 1);
    await drag('dragleave', 0);
    expect(await page.getByTestId('drop-overlay').count()).toBe(1);
    await drag('dragleave', 0);
    expect(await page.getByTestId('drop-overlay').count()).toBe(0);
    // A drag that carries nothing shows no overlay.
    await drag('dragenter', 0);
    expect(await page.getByTestId('drop-overlay').count()).toBe(0);
    expect(await drag('dragover', 0)).toBe(true);
    expect(await drag('drop', 50)).toBe(true);
    await expect.poll(async () => (await callsOf(page, 'upload_file_content')).length, { timeout: 15000 }).toBe(50);
    const sent = await callsOf(page, 'upload_file_content');
    expect(sent[0]).toEqual({ serverId: 'srv-1', remotePath: '/home/alice/drop-00.txt', base64Data: btoa('body 0') });
    expect(sent.map((a) => a.remotePath)).toEqual(
      Array.from({ length: 50 }, (_, i) => `/home/alice/drop-${String(i).padStart(2, '0')}.txt`),
    );
    await page.getByTestId('upload-progress').waitFor({ state: 'detached' });
    expect(await remoteText(page, '/home/alice/drop-49.txt')).toBe('body 49');
    expect(await page.getByTestId('drop-overlay').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows the error panel with the exact text of a rejected listing, not an empty folder', async () => {
    const text = 'ssh: connect to host 127.0.0.1 port 1: Connection refused';
    const { page, context } = await openView('files', { answers: { list_directory: { error: text } } });
    await page.getByTestId('files-error').waitFor();
    expect(await page.getByTestId('files-error').innerText()).toBe(`Failed to access directory\n${text}\nReturn to Home`);
    expect(await page.getByText('Empty folder').count()).toBe(0);
    await context.close();
  });

  it('starts in the home folder the server names, and "~" and "Return to Home" go there, root included', async () => {
    // root's home is /root; /home/root does not exist. The server is asked once.
    const rootHome = `(() => {
      const bridge = window.__fakeBridge;
      const entry = (dir, name) => ({ name, path: dir + '/' + name, is_dir: false, size: 1, permissions: '-rw-------',
        owner: 'root', modified: '2026-03-01 12:00:00' });
      bridge.answer('exec_ssh_command', () => ({ stdout: '/root', stderr: '', exit_code: 0, cwd: '/root' }));
      bridge.answer('list_directory', (args) => {
        if (args.dirPath === '/root') return [entry('/root', '.profile')];
        if (args.dirPath === '/etc') return [entry('/etc', 'hosts')];
        throw 'Failed to list directory ' + args.dirPath + ': No such directory, or it cannot be entered';
      });
    })();`;
    const { page, problems, context } = await openView('files', { script: rootHome, query: '&user=root' });
    const field = page.getByLabel('Current path');
    await page.locator('tr[data-entry=".profile"]').waitFor();
    expect(await field.inputValue()).toBe('/root');
    await page.getByRole('button', { name: '/etc', exact: true }).click();
    await page.locator('tr[data-entry="hosts"]').waitFor();
    await page.getByRole('button', { name: '~', exact: true }).click();
    await page.locator('tr[data-entry=".profile"]').waitFor();
    expect(await field.inputValue()).toBe('/root');
    await field.fill('/nowhere');
    await field.press('Enter');
    await page.getByTestId('files-error').waitFor();
    await page.getByRole('button', { name: 'Return to Home' }).click();
    await page.locator('tr[data-entry=".profile"]').waitFor();
    expect(await field.inputValue()).toBe('/root');
    expect((await callsOf(page, 'list_directory')).map((a) => a.dirPath)).toEqual(['/root', '/etc', '/root', '/nowhere', '/root']);
    expect(await callsOf(page, 'exec_ssh_command')).toEqual([{ serverId: 'srv-1', command: `printf '%s' "$HOME"`, cwd: null }]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('creates and deletes with the trimmed child path; a missing typed path shows the empty folder', async () => {
    const { page, context } = await openView('files', { script: withRemote });
    await page.locator('tr[data-entry="notes.txt"]').waitFor();
    await page.getByRole('button', { name: 'Folder', exact: true }).click();
    await page.getByPlaceholder('folder_name').fill('  new dir  ');
    await page.getByPlaceholder('folder_name').press('Enter');
    await page.locator('tr[data-entry="new dir"]').waitFor();
    await page.locator('tr[data-entry="new dir"]').hover();
    await page.locator('tr[data-entry="new dir"]').getByLabel('Delete').click();
    expect(await page.getByRole('alertdialog').innerText()).toContain(
      'Are you sure you want to permanently delete new dir? All contents inside this directory will be removed.',
    );
    await page.getByRole('button', { name: 'Delete Permanently' }).click();
    await expect.poll(() => page.locator('tr[data-entry="new dir"]').count()).toBe(0);
    expect(await callsOf(page, 'file_action')).toEqual([
      { serverId: 'srv-1', action: 'mkdir', path: '/home/alice/new dir', dest: null },
      { serverId: 'srv-1', action: 'delete', path: '/home/alice/new dir', dest: null },
    ]);
    await page.getByLabel('Current path').fill('/no/such/place');
    await page.getByLabel('Current path').press('Enter');
    await page.getByTestId('files-empty').waitFor();
    expect(await page.getByTestId('files-empty').innerText()).toContain('to upload directly to /no/such/place');
    await context.close();
  });

  it('shows bidirectional controls in names as visible marks; opening and deleting use the real path', async () => {
    const name = 'report\u202Efdp.exe';
    const { page, context, dialogs } = await openView('files', {
      script: `${withRemote}\nwindow.__remote.set('/home/alice/${name}', { dir: false, content: 'payload\\n' });`,
    });
    const row = page.locator('tr[data-path="/home/alice/report\u202Efdp.exe"]');
    await row.waitFor();
    const label = row.locator('td span[title]').first();
    expect(await label.innerText()).toBe('report⟨U+202E⟩fdp.exe');
    expect(await label.getAttribute('title')).toBe('report⟨U+202E⟩fdp.exe');
    await label.dblclick();
    await page.getByTestId('editor').waitFor();
    expect(await page.getByTestId('editor').innerText()).toContain('report⟨U+202E⟩fdp.exe\n(/home/alice/report⟨U+202E⟩fdp.exe)');
    expect(await callsOf(page, 'read_file_content')).toEqual([{ serverId: 'srv-1', filePath: `/home/alice/${name}` }]);
    await page.getByRole('button', { name: 'Close editor' }).click();
    await row.hover();
    await row.getByLabel('Delete').click();
    expect(await page.getByRole('alertdialog').innerText()).toContain('permanently delete report⟨U+202E⟩fdp.exe?');
    await page.getByRole('button', { name: 'Delete Permanently' }).click();
    await expect.poll(() => row.count()).toBe(0);
    expect(await callsOf(page, 'file_action')).toEqual([{ serverId: 'srv-1', action: 'delete', path: `/home/alice/${name}`, dest: null }]);
    expect(dialogs).toEqual([]);
    await context.close();
  });

  it('prints the time to list and draw a 5000-entry folder (scripting and layout, answer to drawn table)', async () => {
    // Two folders of 5000 entries each, so every listing replaces all rows (and sorts them afresh).
    // The answers are made once, up front, so the figure holds the view's work and not the fake's.
    const script = `(() => {
      const make = (dir) => Array.from({ length: 5000 }, (_, i) => ({
        name: (i % 7 === 0 ? 'dir-' : 'file-') + String(4999 - i).padStart(4, '0') + '.txt',
        path: dir + '/' + i, is_dir: i % 7 === 0, size: i * 37, permissions: '-rw-r--r--', owner: 'www-data',
        modified: '2026-03-01 12:00:00' }));
      const made = new Map();
      window.__fakeBridge.answer('list_directory', (args) => {
        if (!made.has(args.dirPath)) made.set(args.dirPath, make(args.dirPath));
        return made.get(args.dirPath);
      });
    })();`;
    const { page, context } = await openView('files', { script });
    await page.locator('tr[data-entry]').first().waitFor();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async () => {
      const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: Array<{ name: string; value: number }> };
      const get = (n: string) => metrics.find((m) => m.name === n)?.value ?? 0;
      return get('ScriptDuration') + get('LayoutDuration') + get('RecalcStyleDuration');
    };
    const field = page.getByLabel('Current path');
    const runs: number[] = [];
    // Both folders once unmeasured, so every measured run lists an answer that already exists.
    for (const dir of ['/srv/a', '/srv/b']) {
      await field.fill(dir);
      await field.press('Enter');
      await page.locator(`tr[data-path="${dir}/4998"]`).waitFor();
    }
    for (let i = 0; i < 6; i++) {
      const dir = i % 2 === 0 ? '/srv/a' : '/srv/b';
      await field.fill(dir);
      const before = await metric();
      await field.press('Enter');
      await page.locator(`tr[data-path="${dir}/4998"]`).waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))));
      runs.push(((await metric()) - before) * 1000);
    }
    runs.sort((x, y) => x - y);
    // The last entry is reachable by scrolling, drawn only when in sight.
    await page.locator('[data-view="files"] .overflow-auto').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.locator('tr[data-entry="file-4998.txt"]').waitFor();
    console.log(`[bench] 5000-entry listing, list+sort+draw scripting+layout ms (6 runs, sorted): ${runs.map((r) => r.toFixed(1)).join(', ')}; median ${((runs[2] + runs[3]) / 2).toFixed(1)}`);
    expect(runs.every((r) => Number.isFinite(r) && r > 0)).toBe(true);
    await context.close();
  });
});

describe('network view', () => {
  it('runs a diagnostic with the trimmed target, and a blank target sends nothing', async () => {
    const { page, problems, context } = await openView('networking', {
      answers: {
        get_network_overview: {
          value: { interfaces: 'lo UNKNOWN 127.0.0.1/8', routes: '', listening_ports: 'tcp LISTEN 0 128 127.0.0.1:22', established: 'x', firewall: '' },
        },
        run_network_diagnostic: { value: 'PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.', delayMs: 50 },
      },
    });
    await page.locator('[data-section="interfaces"] pre').getByText('lo UNKNOWN 127.0.0.1/8').waitFor();
    expect(await page.locator('[data-section="firewall"] pre').textContent()).toBe('Firewall inactive or unrestricted');
    expect(await page.locator('[data-section="routes"] pre').textContent()).toBe('No route table information available');
    const target = page.getByLabel('Diagnostic target');
    await target.fill('   ');
    await page.getByRole('button', { name: 'Run PING' }).click();
    await target.press('Enter');
    expect(await callsOf(page, 'run_network_diagnostic')).toEqual([]);
    expect(await page.getByTestId('diagnostic-output').count()).toBe(0);
    await target.fill('  127.0.0.1 ');
    await page.getByRole('button', { name: 'Run PING' }).click();
    await page.getByText('Executing network diagnostic probe on remote server...').waitFor();
    await page.getByTestId('diagnostic-output').getByText('PING 127.0.0.1').waitFor();
    expect(await callsOf(page, 'run_network_diagnostic')).toEqual([{ serverId: 'srv-1', tool: 'ping', target: '127.0.0.1' }]);
    expect(await target.inputValue()).toBe('  127.0.0.1 ');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows the rejected overview text in its error panel and hides the diagnostics', async () => {
    const text = 'ssh: connect to host 127.0.0.1 port 1: Connection refused';
    const { page, context } = await openView('networking', {
      answers: {
        get_network_overview: { error: text },
        run_network_diagnostic: { error: 'Invalid characters in diagnostic target.' },
      },
    });
    await page.getByTestId('network-error').waitFor();
    expect(await page.getByTestId('network-error').innerText()).toBe(`Network query error\n${text}`);
    expect(await page.getByLabel('Diagnostic target').count()).toBe(0);
    expect(await page.getByText('Firewall inactive or unrestricted').count()).toBe(0);
    await context.close();
  });
});

describe('sample-fed views and the simulated desktop', () => {
  const REPORT = {
    score: 74, rating: 'C', firewall_rules_count: 3, recent_failed_attempts: 9, timestamp: '2026-03-01T12:00:00Z',
    checks: [
      { id: 'ssh_port', title: 'SSH port', description: 'Default port', status: 'warn', recommendation: 'Move it', remediation_command: "sed -i 's/^#Port 22/Port 2222/' /etc/ssh/sshd_config" },
      { id: 'root', title: 'Root login', description: 'Disabled', status: 'pass', recommendation: null, remediation_command: null },
    ],
    listening_ports: [{ protocol: 'tcp', port: 22, address: '10.0.0.1', process_name: null, pid: null, is_public: true }],
    failed_services: [], firewall_active: false,
  };

  it('security: badge and texts say sample data; score colour; no firewall state, date or fix claimed; password dialog asked', async () => {
    const { page, problems, context } = await openView('security', { answers: { get_security_audit: { value: REPORT } } });
    await page.getByTestId('score-badge').getByText('74').waitFor();
    expect(await page.getByTestId('sample-badge').textContent()).toBe('Sample data — not read from this server');
    expect(await page.getByTestId('score-badge').getAttribute('class')).toContain('text-status-error');
    const body = await page.locator('[data-view="security"]').innerText();
    expect(body).not.toContain('Last evaluated');
    expect(body).toContain('Public (0.0.0.0)');
    expect(body).toContain('unknown');
    const firewall = await page.locator('[data-card="firewall"]').innerText();
    expect(firewall).toContain('Not checked');
    expect(firewall).toContain('The sample report lists 3 port rules.');
    for (const untrue of ['ACTIVE', 'DENY', 'Sample dated', 'Re-run Audit', 'Copy Fix', 'Port 2222']) expect(body).not.toContain(untrue);
    expect(await page.getByTitle('Copy shell command to fix').count()).toBe(0);
    expect(await page.locator('[data-check="ssh_port"]').innerText()).toContain('Recommendation: Move it');
    await page.getByRole('button', { name: 'Reload Sample' }).click();
    await expect.poll(() => callsOf(page, 'get_security_audit').then((c) => c.length)).toBe(2);
    await page.getByRole('button', { name: 'Change Server Password' }).click();
    expect(await page.evaluate(() => (window as unknown as { __views: { passwordRequests: number[] } }).__views.passwordRequests.length)).toBe(1);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('access history: sample badge, no agent source claimed, durations without hours', async () => {
    const events = [
      { id: 'a1', timestamp: '2026-03-01T10:00:00Z', kind: 'login_success', user: 'ubuntu', ip: '203.0.113.42', method: 'publickey', success: true, duration_seconds: 7200 },
      { id: 'a2', timestamp: '2026-03-01T09:00:00Z', kind: 'login_failed', user: 'admin', ip: '198.51.100.23', method: 'password', success: false, duration_seconds: null },
    ];
    const { page, problems, context } = await openView('access-history', { answers: { get_access_history: { value: events } } });
    await page.locator('tr[data-event="a1"]').waitFor();
    expect(await callsOf(page, 'get_access_history')).toEqual([{ serverId: 'srv-1', limit: 100 }]);
    expect(await page.getByTestId('sample-badge').textContent()).toBe('Sample data — not read from this server');
    expect(await page.locator('tr[data-event="a1"] td').last().textContent()).toBe('120m 0s');
    expect(await page.locator('tr[data-event="a2"] td').last().textContent()).toBe('-');
    const text = await page.locator('[data-view="access-history"]').innerText();
    expect(text).not.toContain('via local agent');
    await page.getByRole('button', { name: 'Failed Attempts' }).click();
    expect(await page.getByTestId('access-count').innerText()).toBe('Showing 1 access records');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('simulated desktop: "Simulation" badge, encoded native link, notices that claim nothing was sent', async () => {
    const { page, problems, context } = await openView('rdp', { query: `&host=${encodeURIComponent('h&x=1')}&user=${encodeURIComponent('ad min')}`, clock: true });
    await page.getByTestId('simulation-badge').waitFor();
    expect(await page.getByTestId('simulation-badge').textContent()).toBe('Simulation');
    expect(await page.getByTitle("Open an rdp: link in this system's remote desktop client, if one is installed").getAttribute('href')).toBe(
      'rdp://full%20address=s:h%26x%3D1:3389&username=s:ad%20min',
    );
    await page.getByRole('button', { name: 'Ctrl+Alt+Del' }).click();
    expect(await page.getByTestId('rdp-notice').textContent()).toBe('Simulation only: Ctrl+Alt+Delete was not sent anywhere');
    await page.clock.runFor(2600);
    expect(await page.getByTestId('rdp-notice').count()).toBe(0);
    await page.getByRole('button', { name: 'Clipboard' }).click();
    await page.getByRole('button', { name: 'Paste into Windows Session' }).click();
    expect(await page.getByRole('dialog').count()).toBe(1); // empty text: nothing happens
    await page.getByLabel('Clipboard text').fill('secret-ish');
    await page.getByRole('button', { name: 'Paste into Windows Session' }).click();
    expect(await page.getByTestId('rdp-notice').textContent()).toBe('Simulation only: the text was not sent anywhere');
    await page.getByRole('button', { name: 'PowerShell' }).first().click();
    await page.getByLabel('PowerShell input').fill('Stop-Service W3SVC');
    await page.getByLabel('PowerShell input').press('Enter');
    expect(await page.locator('[data-window="powershell"]').innerText()).toContain('Simulated console: nothing was run on web-01.');
    // New output scrolls into sight: after a few long answers the last one is at the bottom of the window.
    for (let k = 0; k < 4; k++) {
      await page.getByLabel('PowerShell input').fill(`Get-Process ${k}`);
      await page.getByLabel('PowerShell input').press('Enter');
    }
    const scrolled = await page.getByTestId('powershell-output').evaluate((el) => ({
      overflows: el.scrollHeight > el.clientHeight, atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1,
    }));
    expect(scrolled).toEqual({ overflows: true, atEnd: true });
    // No tooltip of the simulation promises an effect on a real machine.
    const titles = await page.locator('[data-view="rdp"] [title]').evaluateAll((l) => l.map((e) => e.getAttribute('title')));
    expect(titles.filter((t) => /Send Ctrl|remote Windows|Sync Clipboard|Reconnect RDP|Lock Server/.test(t ?? ''))).toEqual([]);
    expect(await calls(page)).toEqual([]);
    expect(problems).toEqual([]);
    // The tab never shows for the Linux test server in the window, so its pictures come from here.
    mkdirSync(shots, { recursive: true });
    await page.getByRole('button', { name: 'Task Mgr' }).click();
    await page.screenshot({ path: join(shots, 'rdp-harness.png') });
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.screenshot({ path: join(shots, 'rdp-harness-1024x640.png') });
    await context.close();
  });
});
