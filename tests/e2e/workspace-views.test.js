// The files, networking, security and access-history tabs in the real window against the private test sshd.
// Needs the sshd that scripts/run-tests starts (KC_TEST_SSH_*), whose home holds the file fixtures.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { appWindows, invoke, onServer, openApp, quote, screenshot, sleep, testServer, waitFor, waitForBridge } from './harness.js';

const env = process.env;
const fixtures = env.KC_TEST_SSH_HOME ? path.join(env.KC_TEST_SSH_HOME, 'fixtures') : '';


describe('workspace tabs against the test server', { skip: !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  let d;
  const server = testServer('e2e-views', 'e2e-views', { pinned: true });

  before(async () => {
    app = await openApp();
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 800 });
    assert.deepEqual(await invoke(d, 'save_server', { server }), { ok: true, value: null });
    await d.executeScript('location.reload()');
    // A script sent while the old page unloads fails; ask again until the new page answers.
    await waitFor(() => waitForBridge(d, 2000).then(() => true, () => false), 20000, 'the reloaded page');
    const entry = await waitFor(() => d.findElements(By.css(`aside li button[title="e2e-views (${server.host})"]`)).then((l) => l[0]), 15000, 'the sidebar entry');
    // The launch screen covers the page for its first second.
    await waitFor(() => entry.click().then(() => true, () => false), 15000, 'the sidebar entry to take a click');
  });
  after(async () => { await app?.stop(); });

  const tab = async (key) => {
    const button = await waitFor(() => d.findElements(By.css(`button[data-tab="${key}"]`)).then((l) => l[0]), 15000, `tab ${key}`);
    await waitFor(() => button.click().then(() => true, () => false), 15000, `tab ${key} to take a click`);
  };
  const $ = (css) => waitFor(() => d.findElements(By.css(css)).then((l) => l[0]), 20000, css);
  const gone = (css) => waitFor(() => d.findElements(By.css(css)).then((l) => l.length === 0), 20000, `${css} to go`);
  // Replaces a field's text the way typing does for the page (a held Control key would reach the shortcuts).
  const retype = async (field, text) => {
    await d.executeScript(`
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(arguments[0], arguments[1]);
      arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, field, text);
    await field.sendKeys(Key.ENTER);
  };
  const goTo = async (dir) => retype(await $('input[aria-label="Current path"]'), dir);
  const row = (name) => $(`tr[data-entry="${name.replace(/"/g, '\\"')}"]`);
  // Pointer actions aim at a cell: the driver finds no in-view point for a table row itself.
  const cell = async (name) => (await row(name)).findElement(By.css('td span'));
  // A listing still on its way may redraw the rows under the pointer: aim again until the click lands.
  const clickDelete = (name) => waitFor(async () => {
    try {
      await d.actions().move({ origin: await cell(name) }).perform();
      await (await $(`tr[data-entry="${name}"] button[title="Delete"]`)).click();
      return true;
    } catch {
      return false;
    }
  }, 20000, 'the delete button');
  const open = async (name) => d.actions().doubleClick(await cell(name)).perform();

  it('edits a fixture file: the server holds the new bytes and the mode is unchanged', async () => {
    onServer(`printf 'first line\\n' > ${quote(`${fixtures}/notes.txt`)}`); // a redirect keeps the mode
    await tab('files');
    // The start folder is the account's own home, which this server keeps outside /home.
    const field = await $('input[aria-label="Current path"]');
    await waitFor(async () => (await field.getAttribute('value')) === env.KC_TEST_SSH_HOME, 20000, 'the home folder');
    await row('.profile');
    assert.equal((await d.findElements(By.css('[data-testid="files-error"]'))).length, 0);
    await goTo(fixtures);
    await row('notes.txt');
    await screenshot(d, 'files');
    const modeBefore = fs.statSync(path.join(fixtures, 'notes.txt')).mode;
    await open('notes.txt');
    const area = await $('textarea[aria-label="File content"]');
    await waitFor(async () => (await area.getAttribute('value')) === 'first line\n', 10000, 'the file text');
    await area.sendKeys(Key.END, 'second line é €', Key.ENTER);
    await (await $('[data-testid="editor"] button.bg-accent')).click();
    await $('[data-testid="saved-mark"]');
    assert.equal(onServer(`cat ${quote(`${fixtures}/notes.txt`)}`), 'first line\nsecond line é €\n');
    assert.equal(fs.statSync(path.join(fixtures, 'notes.txt')).mode, modeBefore);
    await (await $('button[aria-label="Close editor"]')).click();
    await gone('[data-testid="editor"]');
  });

  it('opens the 3 MiB file and the Latin-1 file read-only, with the notice', async () => {
    for (const [name, words] of [['big-3mib.log', 'larger than 2 MiB'], ['latin1.txt', 'not valid UTF-8']]) {
      await open(name);
      const notice = await $('[data-testid="read-only-notice"]');
      assert.match(await notice.getText(), new RegExp(words));
      const save = await $('[data-testid="editor"] button.bg-accent');
      assert.equal(await save.isEnabled(), false);
      if (name === 'latin1.txt') await screenshot(d, 'files-read-only');
      await (await $('button[aria-label="Close editor"]')).click();
      await gone('[data-testid="editor"]');
    }
    assert.equal(fs.statSync(path.join(fixtures, 'big-3mib.log')).size > 2097152, true);
  });

  it('lists names with blanks, quotes, "$" and a leading "-" as they are', async () => {
    await goTo(`${fixtures}/odd names`);
    await row('-rf leading dash.txt');
    const names = await d.executeScript("return [...document.querySelectorAll('tr[data-entry]')].map((r) => r.dataset.entry)");
    assert.deepEqual([...names].sort(), ['$HOME and `tick`.txt', '-rf leading dash.txt', 'it\'s "quoted".txt', 'with  two  blanks.txt'].sort());
    await open('it\'s "quoted".txt');
    const area = await $('textarea[aria-label="File content"]');
    await waitFor(async () => (await area.getAttribute('value')) === 'quotes\n', 10000, 'the quoted file text');
    await (await $('button[aria-label="Close editor"]')).click();
    await gone('[data-testid="editor"]');
    await goTo(fixtures);
    await row('notes.txt');
  });

  it('lists names that pass for others as themselves; deleting the line-feed row leaves "new"', async () => {
    const dir = `${fixtures}/crafted names`;
    onServer(`rm -rf -- ${quote(dir)} && mkdir ${quote(dir)} && cd ${quote(dir)} && printf plain > new && printf lf > "$(printf 'new\\nline')" && `
      + `printf bad > "$(printf 'bad\\377.txt')" && printf real > "$(printf 'bad\\357\\277\\275.txt')" && printf cr > "$(printf 'cr\\r')"`);
    try {
      await goTo(dir);
      await row('new');
      const rows = () => d.executeScript(`return [...document.querySelectorAll('tr[data-entry]')].map((r) => ({
        name: r.dataset.entry, path: r.dataset.path, actionable: r.dataset.actionable, shown: r.querySelector('td').textContent,
        height: r.getBoundingClientRect().height, buttons: r.querySelectorAll('button').length,
        note: r.querySelector('[data-testid="not-actionable"]')?.getAttribute('title') ?? null }))`);
      const listed = await rows();
      const by = (path) => listed.find((r) => r.path === path);
      assert.equal(listed.length, 5);
      assert.equal(by(`${dir}/new\nline`).shown, 'new\\nline');
      assert.equal(by(`${dir}/cr\r`).shown, 'cr\\r');
      assert.equal(by(`${dir}/bad\uFFFD.txt`).actionable, 'true');
      const pathless = listed.filter((r) => r.path === '');
      assert.equal(pathless.length, 1);
      assert.equal(pathless[0].name, 'bad\uFFFD.txt');
      assert.equal(pathless[0].buttons, 0);
      assert.match(pathless[0].note, /not valid UTF-8.*terminal/);
      for (const r of listed) assert.equal(r.height, listed[0].height, `the row of ${JSON.stringify(r.name)} keeps its height`);
      await screenshot(d, 'files-crafted-names', 300);

      const lf = await d.executeScript("return [...document.querySelectorAll('tr[data-entry]')].find((r) => r.dataset.entry === 'new\\nline')");
      await waitFor(async () => {
        try {
          await d.actions().move({ origin: await lf.findElement(By.css('td span')) }).perform();
          await (await lf.findElement(By.css('button[title="Delete"]'))).click();
          return true;
        } catch {
          return false;
        }
      }, 20000, 'the delete button of the line-feed row');
      await (await $('[role="alertdialog"] button.bg-status-crit')).click();
      await waitFor(async () => (await rows()).length === 4, 20000, 'the line-feed row to go');
      assert.equal(onServer(`cd ${quote(dir)} && cat new && test ! -e "$(printf 'new\\nline')" && set -- * && echo " $#"`), 'plain 4\n');
      await goTo(fixtures);
      await row('notes.txt');
    } finally {
      onServer(`rm -rf -- ${quote(dir)}`);
    }
  });

  it('creates a folder and deletes it', async () => {
    const name = 'e2e new folder';
    await (await $('[data-view="files"] button:not([title]):has(svg.lucide-folder-plus)')).click();
    const input = await $('input[placeholder="folder_name"]');
    await input.sendKeys(`  ${name}  `, Key.ENTER);
    await row(name);
    assert.equal(fs.statSync(path.join(fixtures, name)).isDirectory(), true);
    await clickDelete(name);
    await (await $('[role="alertdialog"] button.bg-status-crit')).click();
    await gone(`tr[data-entry="${name}"]`);
    assert.equal(fs.existsSync(path.join(fixtures, name)), false);
  });

  it('shows a right-to-left override in a name as a visible mark, and deletes the very file', async () => {
    const name = 'report\u202Efdp.exe';
    onServer(`mkdir -p ${quote(`${fixtures}/bidi`)} && printf 'x\n' > ${quote(`${fixtures}/bidi/${name}`)} && printf 'y\n' > ${quote(`${fixtures}/bidi/reportexe.pdf`)}`);
    await d.manage().window().setRect({ width: 1024, height: 640 });
    await goTo(`${fixtures}/bidi`);
    await row(name);
    const shown = await d.executeScript(
      'return [...document.querySelectorAll("tr[data-entry] td span[title]")].map((s) => [s.textContent, s.title]).sort()');
    assert.deepEqual(shown, [['reportexe.pdf', 'reportexe.pdf'], ['report⟨U+202E⟩fdp.exe', 'report⟨U+202E⟩fdp.exe']]);
    await sleep(300);
    await screenshot(d, 'files-bidi-name-1024x640');
    await clickDelete(name);
    assert.match(await (await $('[role="alertdialog"]')).getText(), /permanently delete report⟨U\+202E⟩fdp\.exe\?/);
    await (await $('[role="alertdialog"] button.bg-status-crit')).click();
    await gone(`tr[data-entry="${name}"]`);
    assert.equal(fs.existsSync(path.join(fixtures, 'bidi', name)), false);
    assert.equal(fs.existsSync(path.join(fixtures, 'bidi', 'reportexe.pdf')), true);
    onServer(`rm -r ${quote(`${fixtures}/bidi`)}`);
    await d.manage().window().setRect({ width: 1280, height: 800 });
    await goTo(fixtures);
    await row('notes.txt');
  });

  it('uploads a file whose sha256sum on the server matches; prints the 20 MiB upload speed next to scp', async () => {
    const local = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-upload-'));
    try {
      const small = path.join(local, 'upload check.bin');
      fs.writeFileSync(small, crypto.randomBytes(300_000));
      const input = await $('input[data-testid="upload-input"]');
      await d.executeScript('arguments[0].hidden = false', input);
      await input.sendKeys(small);
      await row('upload check.bin');
      const want = crypto.createHash('sha256').update(fs.readFileSync(small)).digest('hex');
      const got = onServer(`sha256sum ${quote(`${fixtures}/upload check.bin`)}`).split(' ')[0];
      assert.equal(got, want);

      // 20 MiB through the window (read, Base64, bridge, ssh, relisting) against plain scp of the same bytes.
      const big = path.join(local, 'bench-20mib.bin');
      fs.writeFileSync(big, crypto.randomBytes(20 * 1024 * 1024));
      const t0 = process.hrtime.bigint();
      await input.sendKeys(big);
      await row('bench-20mib.bin');
      await gone('[data-testid="upload-progress"]');
      const window = Number(process.hrtime.bigint() - t0) / 1e9;
      const t1 = process.hrtime.bigint();
      execFileSync('scp', ['-q', '-i', env.KC_TEST_SSH_KEY, '-P', env.KC_TEST_SSH_PORT, '-o', 'BatchMode=yes',
        '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR',
        big, `${env.KC_TEST_SSH_USER}@127.0.0.1:${fixtures}/bench-scp.bin`]);
      const scp = Number(process.hrtime.bigint() - t1) / 1e9;
      const mb = 20 * 1024 * 1024 / 1e6;
      console.log(`[bench] 20 MiB upload: window ${window.toFixed(2)} s (${(mb / window).toFixed(1)} MB/s), scp ${scp.toFixed(2)} s (${(mb / scp).toFixed(1)} MB/s)`);
      const sums = onServer(`sha256sum ${quote(`${fixtures}/bench-20mib.bin`)} ${quote(`${fixtures}/bench-scp.bin`)}`)
        .trim().split('\n').map((l) => l.split(' ')[0]);
      assert.equal(sums[0], sums[1]);
      onServer(`rm -f -- ${quote(`${fixtures}/bench-20mib.bin`)} ${quote(`${fixtures}/bench-scp.bin`)} ${quote(`${fixtures}/upload check.bin`)}`);
    } finally {
      fs.rmSync(local, { recursive: true, force: true });
    }
  });

  it('takes files dropped from the desktop: they reach the page, are uploaded, and the window stays', async () => {
    const local = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-drop-'));
    try {
      const tool = path.join(local, 'xdnd-drop');
      execFileSync('cc', ['-O1', '-o', tool, path.join(import.meta.dirname, 'tools', 'xdnd-drop.c'), '-lX11']);
      const one = path.join(local, 'dropped file #1.txt');
      const two = path.join(local, 'dropped-empty.txt');
      const huge = path.join(local, 'huge.img');
      fs.writeFileSync(one, 'dropped from the desktop\n');
      fs.writeFileSync(two, '');
      fs.closeSync(fs.openSync(huge, 'w'));
      fs.truncateSync(huge, 64 * 1024 * 1024 + 1); // sparse
      await d.executeScript('window.__alerts = []; window.alert = (m) => window.__alerts.push(m);');
      const page = await d.getCurrentUrl();
      const [win] = appWindows().sort((a, b) => b.width * b.height - a.width * a.height);
      const rect = await (await $('[data-view="files"]')).getRect();
      const out = execFileSync(tool, [win.id, String(Math.round(rect.x + rect.width / 2)), String(Math.round(rect.y + rect.height / 2)), one, two, huge],
        { encoding: 'utf8' });
      assert.match(out, /finished accept=1/);
      await row('dropped file #1.txt');
      await row('dropped-empty.txt');
      assert.equal(onServer(`cat ${quote(`${fixtures}/dropped file #1.txt`)}`), 'dropped from the desktop\n');
      assert.equal(onServer(`stat -c %s ${quote(`${fixtures}/dropped-empty.txt`)}`).trim(), '0');
      assert.equal(await d.getCurrentUrl(), page);
      assert.equal(await d.findElements(By.css('[data-testid="drop-overlay"]')).then((l) => l.length), 0);
      // The file over the upload limit is refused by size, with its own line; nothing of it reaches the server.
      const alerts = await waitFor(() => d.executeScript('return window.__alerts.length ? window.__alerts : null'), 10000, 'the upload alert');
      assert.deepEqual(alerts, ['Some files failed to upload:\nhuge.img: 64.0 MiB is larger than the 64 MiB upload limit; nothing was read or sent. Copy it with scp instead.']);
      assert.equal(fs.existsSync(path.join(fixtures, 'huge.img')), false);
      onServer(`rm -f -- ${quote(`${fixtures}/dropped file #1.txt`)} ${quote(`${fixtures}/dropped-empty.txt`)}`);
    } finally {
      fs.rmSync(local, { recursive: true, force: true });
    }
  });

  it('shows the test server\'s real interfaces and the output of a ping to 127.0.0.1', async () => {
    await tab('networking');
    const interfaces = await $('[data-section="interfaces"] pre');
    await waitFor(async () => /127\.0\.0\.1/.test(await interfaces.getText()), 20000, 'the interfaces text');
    const realLo = execFileSync('ip', ['-br', 'a'], { encoding: 'utf8' }).split('\n').find((l) => l.startsWith('lo'));
    assert.match(await interfaces.getText(), new RegExp(realLo.split(/\s+/)[0]));
    const target = await $('input[aria-label="Diagnostic target"]');
    await retype(target, '127.0.0.1');
    const out = await $('[data-testid="diagnostic-output"]');
    await waitFor(async () => /127\.0\.0\.1.*(bytes from|icmp_seq|packets transmitted)/s.test(await out.getText()), 30000, 'the ping output');
    await screenshot(d, 'networking');
    // Shell characters are refused by the command, with its text, and nothing runs.
    await retype(target, '127.0.0.1; touch /tmp/kc-never');
    await waitFor(async () => (await out.getText()) === 'Diagnostic failed: Invalid characters in diagnostic target.', 10000, 'the refusal');
    assert.equal(fs.existsSync('/tmp/kc-never'), false);
  });

  it('marks the security and access-history tabs as sample data', async () => {
    await tab('security');
    const badge = await $('[data-view="security"] [data-testid="sample-badge"]');
    assert.equal(await badge.getText(), 'Sample data — not read from this server');
    await $('[data-view="security"] [data-check]');
    await screenshot(d, 'security');
    await tab('access-history');
    const badge2 = await $('[data-view="access-history"] [data-testid="sample-badge"]');
    assert.equal(await badge2.getText(), 'Sample data — not read from this server');
    await $('[data-view="access-history"] tr[data-event]');
    await screenshot(d, 'access-history');
  });

  it('shows each view at the smallest window size', async () => {
    await d.manage().window().setRect({ width: 1024, height: 640 });
    await sleep(300);
    for (const key of ['files', 'networking', 'security', 'access-history']) {
      await tab(key);
      await $(`[data-view="${key}"]`);
      await sleep(500);
      await screenshot(d, `${key}-1024x640`);
    }
    await d.manage().window().setRect({ width: 1280, height: 800 });
  });
});
