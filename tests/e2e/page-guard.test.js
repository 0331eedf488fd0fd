import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { execFileSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import {
  appWindows, childPids, installRecorder, invoke, makeHome, openApp, onServer, processEnded, testServer, testSettings,
  waitFor, waitForBridge,
} from './harness.js';

// The local ssh children of the application that run terminal tabs.
function tabSshPids(driverPid) {
  const app = childPids(driverPid).find((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('kestrune'); } catch { return false; }
  });
  if (!app) return [];
  return childPids(app).filter((pid) => {
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      return argv[0] === 'ssh' && argv.includes('-tt');
    } catch { return false; }
  });
}

describe('a page loaded anew', () => {
  const env = process.env;
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('ends the terminal sessions the old page opened, here and on the server', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    assert.deepEqual(await invoke(driver, 'save_server', { server: testServer('e2e-reload', 'reload') }), { ok: true, value: null });
    const marker = 40000 + (process.pid % 20000);
    for (const tab of ['tab-a', 'tab-b']) {
      const r = await invoke(driver, 'create_pty_session', { tabId: tab, serverId: 'e2e-reload', cols: 80, rows: 24, title: 'bash' });
      assert.equal(r.ok, true, r.error);
      assert.deepEqual(await invoke(driver, 'write_pty_input', { tabId: tab, data: `sleep ${marker}\n` }), { ok: true, value: null });
    }
    const remote = () => onServer(`pgrep -u "$(id -u)" -f '^sleep ${marker}$' || true`).trim().split('\n').filter(Boolean);
    await waitFor(() => remote().length === 2, 20000, 'both remote shells to run the marker');
    const local = await waitFor(() => { const p = tabSshPids(app.driverPid); return p.length === 2 ? p : null; }, 10000, 'two ssh children');

    await driver.navigate().refresh();
    await waitForBridge(driver);
    await waitFor(() => local.every(processEnded), 15000, `the old page's ssh children (${local}) to end`);
    await waitFor(() => remote().length === 0, 15000, 'the remote shells of the old page to end');
    // The new page starts with no tab of the old one.
    assert.deepEqual(await invoke(driver, 'write_pty_input', { tabId: 'tab-a', data: 'x' }),
      { ok: false, type: 'string', error: 'Session not found or already closed' });
  });
});

// Top-level X windows whose name holds `part`.
function windowsNamed(part) {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return out.split('\n').filter((line) => line.includes(part));
}

describe('script dialogs', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it("carry the application's name, never the page's address", async () => {
    const main = appWindows().map((w) => w.id);
    await app.driver.executeScript("setTimeout(() => { window.__kcAnswer = confirm('Delete the key?'); }, 0)");
    const dialog = await waitFor(() => appWindows().find((w) => !main.includes(w.id)), 10000, 'a dialog titled Kestrune Console');
    assert.deepEqual(windowsNamed('JavaScript -'), []);
    assert.deepEqual(windowsNamed('kestrune://'), []);
    closeWindow(dialog.id);
    await waitFor(async () => (await app.driver.executeScript('return window.__kcAnswer')) === false, 10000, 'confirm to answer false');
  });
});

describe('the right-click menu', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  // A layer over the whole page: a plain one, then a text field; each counts the right-clicks it got.
  const cover = (driver, tag) => driver.executeScript(`
    document.getElementById('kc-cover')?.remove();
    const el = document.createElement(arguments[0]);
    el.id = 'kc-cover';
    Object.assign(el.style, { position: 'fixed', inset: '0', width: '100vw', height: '100vh', zIndex: '2147483647' });
    el.kcRightClicks = 0;
    el.addEventListener('contextmenu', () => { el.kcRightClicks += 1; });
    document.body.append(el);`, tag);
  const rightClicks = (driver) => driver.executeScript("return document.getElementById('kc-cover')?.kcRightClicks ?? 0");

  it('offers no Back, Forward or Reload: none on the page, editing actions in a text field', async () => {
    const { driver } = app;
    const [main] = appWindows();
    const geometry = execFileSync('xwininfo', ['-id', main.id], { encoding: 'utf8' });
    const at = (name) => Number(geometry.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
    const x = String(at('Absolute upper-left X') + Math.round(main.width / 2));
    const y = String(at('Absolute upper-left Y') + Math.round(main.height / 2));

    await cover(driver, 'div');
    xClick(x, y, '3');
    await waitFor(async () => (await rightClicks(driver)) === 1, 10000, 'the page to see the right-click');
    await cover(driver, 'textarea');
    xClick(x, y, '3');
    // A menu left open by the first click would hold the pointer and take this click: the field gets it only
    // because the page showed none.
    await waitFor(async () => (await rightClicks(driver)) === 1, 10000, 'the text field to see the right-click');
    await waitFor(() => xClick('--popups').trim() !== '', 10000, "the text field's menu (Copy, Paste)");
  });
});

// A real click of the X server's pointer, or (--popups) the menus shown now.
function xClick(...args) {
  const tool = path.join(process.env.KC_BUILD_DIR || path.join(import.meta.dirname, '../../build'), 'x-click');
  if (!fs.existsSync(tool)) {
    execFileSync('cc', ['-O1', '-o', tool, path.join(import.meta.dirname, 'tools', 'x-click.c'), '-lXtst', '-lX11']);
  }
  return execFileSync(tool, args, { encoding: 'utf8' });
}

// Closes a window the way a window manager does (WM_DELETE_WINDOW), through a small X client built here.
function closeWindow(id) {
  const tool = path.join(process.env.KC_BUILD_DIR || path.join(import.meta.dirname, '../../build'), 'x-close');
  if (!fs.existsSync(tool)) {
    execFileSync('cc', ['-O1', '-o', tool, path.join(import.meta.dirname, 'tools', 'x-close.c'), '-lX11']);
  }
  execFileSync(tool, [id]);
}

describe('links a server prints in a terminal (OSC 8)', () => {
  const env = process.env;
  let app;
  let opened;
  before(async () => {
    const home = makeHome();
    opened = installRecorder(home);
    app = await openApp(home);
  });
  after(async () => { await app?.stop(); });

  // The shown pane's emulator: the row (in the viewport) of the first line equal to `text`, and the geometry.
  const find = (driver, text) => driver.executeScript(`
    const pane = document.querySelector('[data-testid="terminal-pane"]:not(.hidden)');
    const t = pane && pane.querySelector('[data-testid="terminal-area"]').kcTerminal;
    if (!t) return null;
    const b = t.buffer.active;
    for (let i = b.viewportY; i < b.viewportY + t.rows; i++) {
      if (b.getLine(i)?.translateToString(true) === arguments[0]) {
        const r = t.element.querySelector('.xterm-screen').getBoundingClientRect();
        return { row: i - b.viewportY, rows: t.rows, cols: t.cols, width: r.width, height: r.height };
      }
    }
    return null;`, text);

  async function clickLink(driver, text) {
    const at = await waitFor(() => find(driver, text), 20000, `the line ${text}`);
    const screen = await driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) .xterm-screen'));
    // Offsets from the screen's centre, aimed at the middle of the link's third cell.
    const x = Math.round((2.5 * at.width) / at.cols - at.width / 2);
    const y = Math.round(((at.row + 0.5) * at.height) / at.rows - at.height / 2);
    await driver.actions().move({ origin: screen, x, y }).perform();
    const pointer = () => driver.executeScript(
      "return document.querySelector('[data-testid=\"terminal-pane\"]:not(.hidden) .xterm-screen').classList.contains('xterm-cursor-pointer')");
    return { x, y, screen, pointer };
  }

  it('opens one of an allowed scheme in the system handler at a click, and offers no other scheme', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    const name = 'osc links';
    assert.deepEqual(await invoke(driver, 'save_server', { server: testServer('e2e-osc', name) }), { ok: true, value: null });
    assert.deepEqual(await invoke(driver, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) }),
      { ok: true, value: null });
    await driver.manage().window().setRect({ width: 1024, height: 640 });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    await (await waitFor(async () => (await driver.findElements(By.css(`aside button[title="${name} (${env.KC_TEST_SSH_HOST})"]`)))[0], 15000, 'the server')).click();
    const nav = await waitFor(() => driver.executeScript(
      "return [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'Terminal' || b.title === 'Terminal') || null"), 15000, 'the Terminal view');
    await nav.click();
    await waitFor(() => driver.executeScript(
      "return document.querySelector('[data-testid=\"terminal-pane\"]:not(.hidden)')?.dataset.status === 'connected'"), 30000, 'a connected tab');
    const textarea = await driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea'));
    // Printed by the server: an http link, then one of a scheme that is not offered.
    await textarea.sendKeys("clear; printf '\\033]8;;http://example.org/osc-8?q=1\\033\\\\kc-web-link\\033]8;;\\033\\\\\\n\\033]8;;file:///etc/passwd\\033\\\\kc-file-link\\033]8;;\\033\\\\\\n'\n");

    const web = await clickLink(driver, 'kc-web-link');
    await waitFor(web.pointer, 10000, 'the http link to be offered');
    await driver.actions().move({ origin: web.screen, x: web.x, y: web.y }).click().perform();
    await waitFor(() => opened().length > 0, 10000, 'the system handler to be asked');
    assert.deepEqual(opened(), ['http://example.org/osc-8?q=1']);

    const file = await clickLink(driver, 'kc-file-link');
    assert.equal(await file.pointer(), false);
    await driver.actions().move({ origin: web.screen, x: web.x, y: web.y }).perform();
    await waitFor(web.pointer, 10000, 'the http link to be offered again');
    await driver.actions().move({ origin: web.screen, x: web.x, y: web.y }).click().perform();
    await waitFor(() => opened().length > 1, 10000, 'the second open');
    assert.deepEqual(opened(), ['http://example.org/osc-8?q=1', 'http://example.org/osc-8?q=1']);
    assert.equal((await driver.getAllWindowHandles()).length, 1);

    // A port the web view refuses (X11's 6000) would open nothing: neither a hyperlink nor a plain address to it is
    // offered, while one to an ordinary port is.
    await textarea.sendKeys("clear; printf '\\033]8;;http://127.0.0.1:6000/x\\033\\\\kc-refused-link\\033]8;;\\033\\\\\\nhttp://127.0.0.1:6000/plain\\nhttp://127.0.0.1:8080/plain\\n'\n");
    const plain = await clickLink(driver, 'http://127.0.0.1:8080/plain');
    await waitFor(plain.pointer, 10000, 'the plain address on an ordinary port to be offered');
    for (const refused of ['kc-refused-link', 'http://127.0.0.1:6000/plain']) {
      // From the offered address, whose pointer shows, straight onto the refused one: the pointer goes.
      await driver.actions().move({ origin: plain.screen, x: plain.x, y: plain.y }).perform();
      await waitFor(plain.pointer, 10000, 'the plain address to be offered again');
      const link = await clickLink(driver, refused);
      assert.equal(await link.pointer(), false, `${refused} is offered`);
      await driver.actions().move({ origin: link.screen, x: link.x, y: link.y }).click().perform();
    }
    await driver.actions().move({ origin: plain.screen, x: plain.x, y: plain.y }).click().perform();
    await waitFor(() => opened().length > 2, 10000, 'the plain address to open');
    assert.deepEqual(opened().slice(2), ['http://127.0.0.1:8080/plain']);
  });
});
