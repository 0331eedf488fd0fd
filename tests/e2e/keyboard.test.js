// What the window's own texts promise the keyboard, and the fleet before its first check, in the real window
// against the private test sshd (KC_TEST_SSH_*). Screenshots go to build/screenshots/.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  clickButton, element, invoke, onServer, openApp, quote, screenshot, shownText, testServer, testSettings, waitFor,
  silentServer, waitForBridge,
} from './harness.js';

const env = process.env;

async function start(driver, servers, storage = {}) {
  for (const server of servers) assert.deepEqual(await invoke(driver, 'save_server', { server }), { ok: true, value: null });
  assert.deepEqual(await invoke(driver, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) }),
    { ok: true, value: null });
  await driver.executeScript('localStorage.clear(); for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v); location.reload()', storage);
  await waitFor(() => waitForBridge(driver, 2000).then(() => true, () => false), 20000, 'the reloaded page');
}

// Keys typed where the focus is, as a person types them: to the element that holds the focus, whatever it is.
const typeHere = async (driver, ...keys) => (await driver.switchTo().activeElement()).sendKeys(...keys);
const active = (driver) => driver.executeScript(
  'const a = document.activeElement; return a ? { tag: a.tagName, id: a.id, terminal: a.closest(".xterm") !== null, label: a.getAttribute("aria-label") } : null');
// Replaces a field's text as typing does for the page, then types `then` into it.
async function retype(driver, css, text, ...then) {
  const field = await element(driver, css);
  await driver.executeScript(`
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(arguments[0], arguments[1]);
    arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, field, text);
  if (then.length) await field.sendKeys(...then);
}
const gone = (driver, css) => waitFor(async () => (await driver.findElements(By.css(css))).length === 0, 15000, `${css} to go`);

describe('keyboard promises in the real window', { skip: !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  let d;
  const server = testServer('e2e-keys', 'e2e-keys', { pinned: true });
  before(async () => {
    app = await openApp();
    d = app.driver;
    await d.manage().window().setRect({ width: 1024, height: 640 });
    await start(d, [server]);
  });
  after(async () => { await app?.stop(); });

  it('after Ctrl+Shift+K and Esc in a terminal the typed keys reach the shell again', async () => {
    await (await element(d, `aside li button[title="e2e-keys (${server.host})"]`)).click();
    await clickButton(d, 'Terminal', 'aside nav');
    const screen = () => d.executeScript(`
      const pane = document.querySelector('[data-testid="terminal-pane"]:not(.hidden)');
      const t = pane && pane.querySelector('[data-testid="terminal-area"]').kcTerminal;
      if (!t) return null;
      const b = t.buffer.active, all = [];
      for (let i = 0; i < b.length; i++) all.push(b.getLine(i)?.translateToString(true) ?? '');
      return { all, status: pane.dataset.status };`);
    await waitFor(async () => {
      const s = await screen();
      return s && s.status === 'connected' && /\$ ?$/.test(s.all.join('\n').trimEnd());
    }, 30000, 'a prompt');
    await waitFor(async () => (await active(d))?.terminal, 10000, 'the terminal to hold the focus');

    await typeHere(d, Key.chord(Key.CONTROL, Key.SHIFT, 'k'));
    await element(d, 'input[placeholder="Type a command or search servers..."]');
    await typeHere(d, Key.ESCAPE);
    await gone(d, 'input[placeholder="Type a command or search servers..."]');
    await waitFor(async () => (await active(d))?.terminal, 10000, 'the focus back in the terminal');
    await typeHere(d, 'echo back-$((6*7))\n');
    await waitFor(async () => (await screen())?.all.includes('back-42'), 20000, 'the shell to answer the typed line');

    // A theme entry run from the palette leaves the user in the terminal too.
    await typeHere(d, Key.chord(Key.CONTROL, Key.SHIFT, 'k'));
    await element(d, 'input[placeholder="Type a command or search servers..."]');
    await typeHere(d, 'no such server');
    await typeHere(d, Key.ARROW_UP, Key.ENTER); // up from the first entry wraps to the last: "Switch to System Theme"
    await gone(d, 'input[placeholder="Type a command or search servers..."]');
    await waitFor(async () => (await active(d))?.terminal, 10000, 'the focus back after a theme entry');
    await typeHere(d, 'echo again-$((5+5))\n');
    await waitFor(async () => (await screen())?.all.includes('again-10'), 20000, 'the shell to answer again');
  });

  it('the palette list moves with the arrow keys and Enter runs the highlighted entry', async () => {
    await clickButton(d, 'Dashboard', 'aside nav');
    await (await element(d, 'header button[title^="Search or Jump"]')).click();
    const field = await element(d, 'input[placeholder="Type a command or search servers..."]');
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    const listed = () => d.executeScript(`
      return [...document.querySelectorAll('[role="listbox"] [role="option"]')]
        .map((o) => ({ text: o.textContent, selected: o.getAttribute('aria-selected') === 'true', id: o.id }));`);
    const first = await listed();
    assert.equal(first[0].text, `e2e-keys${server.host}Jump to`);
    assert.deepEqual(first.map((o) => o.selected), first.map((_, k) => k === 0));
    await typeHere(d, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN);
    const moved = await listed();
    assert.equal(moved.find((o) => o.selected).text, 'Open Settings');
    assert.equal(await field.getAttribute('aria-activedescendant'), moved.find((o) => o.selected).id);
    await typeHere(d, Key.ARROW_UP);
    assert.equal((await listed()).find((o) => o.selected).text, 'Open Terminal');
    await typeHere(d, Key.ARROW_DOWN);
    await screenshot(d, 'keyboard-palette-arrows', 300);
    await typeHere(d, Key.ENTER);
    await element(d, '[data-slot="settings"]');
    await gone(d, '[role="listbox"]');

    // Typing puts the highlight back on the first match, which Enter jumps to.
    await typeHere(d, Key.chord(Key.CONTROL, 'k'));
    await element(d, '[role="listbox"]');
    await typeHere(d, 'E2E-K');
    assert.equal((await listed()).find((o) => o.selected).text, `e2e-keys${server.host}Jump to`);
    await typeHere(d, Key.ENTER);
    await element(d, '[data-slot="server-workspace"][data-server-id="e2e-keys"]');
  });

  it('the wizard opens on its first field, goes on with Enter, and names a port outside 1-65535', async () => {
    await (await element(d, 'aside button[aria-label="Add Server"]')).click();
    await element(d, '#wizard-name');
    await waitFor(async () => (await active(d))?.id === 'wizard-name', 5000, 'the name field to hold the focus');
    await typeHere(d, 'e2e enter');
    await (await element(d, '#wizard-host')).sendKeys('127.0.0.1');
    for (const bad of ['70000', '-1']) {
      await retype(d, '#wizard-port', bad, Key.ENTER);
      assert.equal(await shownText(d, '[data-testid="port-error"]'), 'The SSH port must be a whole number from 1 to 65535.');
      // Enter does not go on while the port is wrong.
      assert.equal(await d.executeScript('return document.querySelector("#wizard-port") !== null'), true);
    }
    await screenshot(d, 'keyboard-wizard-port', 300);
    await retype(d, '#wizard-port', '2222', Key.ENTER);
    await gone(d, '#wizard-port');
    await clickButton(d, 'PasswordSaved in the local vault file');
    await (await element(d, '#wizard-password')).sendKeys('not used', Key.ENTER);
    await element(d, '[data-testid="add-server-wizard"] button[data-step-main]');
    assert.match(await shownText(d, '[data-testid="add-server-wizard"]'), /Testing handshake to root@127\.0\.0\.1:2222/);
    await typeHere(d, Key.ESCAPE);
    await gone(d, '[data-testid="add-server-wizard"]');
  });

  it('Esc closes the file editor, asking first when edits are unsaved; the delete confirmation stays open', async () => {
    const dir = path.join(env.KC_TEST_SSH_HOME, 'e2e-keys');
    onServer(`mkdir -p ${quote(dir)} && printf 'one\\n' > ${quote(`${dir}/esc.txt`)}`);
    await (await element(d, `aside li button[title="e2e-keys (${server.host})"]`)).click();
    await (await element(d, 'button[data-tab="files"]')).click();
    await retype(d, 'input[aria-label="Current path"]', dir, Key.ENTER);
    const cell = async () => (await element(d, 'tr[data-entry="esc.txt"]')).findElement(By.css('td span'));
    await d.executeScript('window.__confirms = []; window.confirm = (m) => { window.__confirms.push(m); return window.__answer; }');

    // Unchanged: Esc closes at once.
    // A listing still arriving may redraw the row under the pointer: aim again until the editor opens, each time
    // after the double-click time, or the page counts the clicks on as a triple click and opens nothing.
    const editorShown = async () => (await d.findElements(By.css('[data-testid="editor"]'))).length > 0;
    const openEditor = () => waitFor(async () => {
      await d.actions().doubleClick(await cell()).perform().catch(() => undefined);
      return waitFor(editorShown, 1500, 'the editor').catch(() => false);
    }, 20000, 'the editor');
    await openEditor();
    await waitFor(async () => (await active(d))?.label === 'File content', 10000, 'the editor to take the keyboard');
    await typeHere(d, Key.ESCAPE);
    await gone(d, '[data-testid="editor"]');

    // Edited: Esc asks; No keeps the editor and the text, Yes closes it.
    await openEditor();
    await waitFor(async () => (await active(d))?.label === 'File content', 10000, 'the editor again');
    await typeHere(d, 'typed ');
    await d.executeScript('window.__answer = false');
    await typeHere(d, Key.ESCAPE);
    assert.deepEqual(await d.executeScript('return window.__confirms'), ['Discard your unsaved changes to esc.txt?']);
    assert.match(await (await element(d, 'textarea[aria-label="File content"]')).getAttribute('value'), /typed/);
    await d.executeScript('window.__answer = true');
    await typeHere(d, Key.ESCAPE);
    await gone(d, '[data-testid="editor"]');
    assert.equal(onServer(`cat ${quote(`${dir}/esc.txt`)}`), 'one\n');

    // Saved with the button: the keyboard goes back to the text, so Esc closes the editor with no question.
    const asked = await d.executeScript('return window.__confirms.length');
    await openEditor();
    await waitFor(async () => (await active(d))?.label === 'File content', 10000, 'the editor for a save');
    await typeHere(d, 'two ');
    const edited = await waitFor(async () => {
      const value = await (await element(d, 'textarea[aria-label="File content"]')).getAttribute('value');
      return value.includes('two') ? value : null;
    }, 10000, 'the typed text');
    await clickButton(d, 'Save Changes', '[data-testid="editor"]');
    await element(d, '[data-testid="saved-mark"]');
    await waitFor(async () => (await active(d))?.label === 'File content', 10000, 'the keyboard back in the text after the save');
    await typeHere(d, Key.ESCAPE);
    await gone(d, '[data-testid="editor"]');
    assert.equal(await d.executeScript('return window.__confirms.length'), asked);
    assert.equal(onServer(`cat ${quote(`${dir}/esc.txt`)}`), edited);

    // The delete confirmation closes only through its buttons.
    await waitFor(async () => {
      try {
        await d.actions().move({ origin: await cell() }).perform();
        await (await element(d, 'tr[data-entry="esc.txt"] button[aria-label="Delete esc.txt"]')).click();
        return true;
      } catch { return false; }
    }, 20000, 'the delete button');
    await element(d, '[role="alertdialog"]');
    await typeHere(d, Key.ESCAPE);
    await typeHere(d, Key.ESCAPE);
    assert.equal((await d.findElements(By.css('[role="alertdialog"]'))).length, 1);
    await clickButton(d, 'Cancel', '[role="alertdialog"]');
    await gone(d, '[role="alertdialog"]');
  });

  it('Export Configuration says where the file went', async () => {
    await (await element(d, 'header button[title="Settings"]')).click();
    await clickButton(d, 'Export Configuration');
    const notice = await waitFor(() => d.executeScript(`
      const n = document.querySelector('[data-testid="export-notice"]');
      return n && n.getAttribute('role') === 'status' && n.dataset.path ? { text: n.textContent, path: n.dataset.path } : null;`),
    20000, 'the saved path');
    assert.match(notice.path, /\.json$/);
    assert.equal(notice.text, `Saved to ${notice.path}`);
    const bundle = JSON.parse((await import('node:fs')).readFileSync(notice.path, 'utf8'));
    assert.ok(JSON.stringify(bundle).includes('e2e-keys'));
  });
});

describe('the fleet before its first check', { skip: !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  let silent;
  before(async () => {
    // A check of a server at the silent port takes until ssh gives up.
    silent = await silentServer();
    app = await openApp();
  });
  after(async () => {
    await app?.stop();
    silent?.close();
  });

  it('cards read "Checking…" and count neither online nor offline until their check answers', async () => {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1024, height: 640 });
    const hanging = {
      ...testServer('e2e-check-1', '1 silent server', { host: '127.0.0.1', port: silent.port, auth_type: 'agent', key_path: null }),
      username: `operator-with-a-rather-long-account-name`,
    };
    const live = testServer('e2e-check-2', '2 live server');
    const refused = { ...testServer('e2e-check-3', '3 refused server'), port: 1, auth_type: 'agent', key_path: null };
    await start(driver, [hanging, live, refused]);
    const state = () => driver.executeScript(`
      const cards = [...document.querySelectorAll('[data-server-card]')];
      if (!document.querySelector('[data-testid="online-count"]')) return null;
      return { badges: cards.map((c) => c.querySelector('[role="status"]').getAttribute('aria-label')),
               online: document.querySelector('[data-testid="online-count"]').textContent,
               checking: document.querySelector('[data-testid="checking-count"]')?.textContent ?? null,
               dots: [...document.querySelectorAll('aside li [data-status]')].map((d) => d.title) };`);
    const first = await waitFor(async () => {
      const s = await state();
      return s?.badges.length === 3 ? s : null;
    }, 15000, 'three cards');
    // The silent server is checked first and holds the serial sweep: every card is still unchecked.
    assert.deepEqual(first, {
      badges: ['Server status: Checking…', 'Server status: Checking…', 'Server status: Checking…'],
      online: '0/3 online', checking: '· 3 checking', dots: ['Checking…', 'Checking…', 'Checking…'],
    });
    assert.doesNotMatch(await shownText(driver, 'main'), /Connected|Offline/);
    await screenshot(driver, 'fleet-checking-at-start', 1500);
    assert.equal((await state()).checking, '· 3 checking', 'still unchecked when the screenshot was taken');

    // The identity line is cut at this width but whole in its tooltip.
    const identity = await driver.executeScript(`
      const line = document.querySelector('[data-server-card="e2e-check-1"] [data-identity]');
      return { title: line.title, cut: line.scrollWidth > line.clientWidth };`);
    assert.equal(identity.title, `${hanging.username}@127.0.0.1:${hanging.port}`);
    assert.equal(identity.cut, true);

    const done = await waitFor(async () => {
      const s = await state();
      return s?.checking === null ? s : null;
    }, 60000, 'every check to answer');
    assert.deepEqual(done.badges, ['Server status: Offline', 'Server status: Connected', 'Server status: Offline']);
    assert.equal(done.online, '1/3 online');
  });
});
