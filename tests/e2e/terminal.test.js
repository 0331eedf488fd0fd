import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { buildDir, embeddedDist, invoke, openApp, sleep, waitFor, waitForBridge } from './harness.js';

// Terminal output is sent from the worker threads that read the ssh child; it must reach the page whole and
// in order. Needs the private sshd that scripts/run-tests starts (KC_TEST_SSH_*).
describe('terminal output from a real ssh session', () => {
  const env = process.env;
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('reaches the page in order, chunk by chunk, for every line the remote shell prints', async (t) => {
    const probe = await invoke(app.driver, 'create_pty_session', {});
    if (probe.ok === false && probe.error === 'Command create_pty_session not found') {
      t.skip('the terminal commands are not built into this tree');
      return;
    }
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const server = {
      id: 'e2e-terminal', name: 'e2e', host: env.KC_TEST_SSH_HOST, port: Number(env.KC_TEST_SSH_PORT),
      username: env.KC_TEST_SSH_USER, auth_type: 'private_key', key_path: env.KC_TEST_SSH_KEY, group_name: null,
      color_tag: null, pinned: false, os_type: null, created_at: '2025-01-31T09:05:00.000Z', last_accessed_at: null,
    };
    assert.deepEqual(await invoke(app.driver, 'save_server', { server }), { ok: true, value: null });
    const eventModule = fs.readdirSync(path.join(embeddedDist(), 'assets')).find((f) => /^event-.*\.js$/.test(f));
    const lines = 3000;
    const r = await app.driver.executeAsyncScript(`
      const [moduleName, lines, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
      (async () => {
        const { listen } = await import('/assets/' + moduleName);
        const bridge = window.__KESTRUNE_BRIDGE__;
        let text = '', events = 0, otherTabs = 0;
        const stop = await listen('terminal-output', (e) => {
          if (e.payload.tab_id !== 'tab-e2e') { otherTabs++; return; }
          events++;
          text += e.payload.data;
        });
        await bridge.invoke('create_pty_session', { tabId: 'tab-e2e', serverId: 'e2e-terminal', cols: 120, rows: 40, title: 'bash' });
        const until = (re, ms) => new Promise((resolve, reject) => {
          const t0 = Date.now();
          const tick = () => re.test(text) ? resolve() : Date.now() - t0 > ms ? reject('timed out; got: ' + text.slice(-400)) : setTimeout(tick, 50);
          tick();
        });
        await bridge.invoke('write_pty_input', { tabId: 'tab-e2e', data: "seq -f 'kc-line-%g' 1 " + lines + "; echo kc-$((6*7))-done\\n" });
        await until(/kc-42-done\\r?\\n/, 30000); // the shell's answer, not the echo of the typed line
        await bridge.invoke('close_pty_session', { tabId: 'tab-e2e' });
        await stop();
        return { text, events, otherTabs };
      })().then(done, (e) => done({ error: String(e) }));
    `, eventModule, lines);
    assert.equal(r.error, undefined, r.error);
    // screen lines as a terminal shows them: control sequences dropped, a carriage return restarts the line
    const shown = r.text.split('\n').map((l) => l.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '').replace(/\r$/, '').split('\r').pop());
    const got = shown.map((l) => l.match(/^kc-line-(\d+)$/)).filter(Boolean).map((m) => Number(m[1]));
    const missing = Array.from({ length: lines }, (_, k) => k + 1).filter((n, k) => got[k] !== n);
    assert.deepEqual(got, Array.from({ length: lines }, (_, k) => k + 1),
      `first differences at ${missing.slice(0, 5)}; start of output: ${JSON.stringify(r.text.slice(0, 800))}`);
    assert.ok(r.events > 1);
    assert.equal(r.otherTabs, 0);
  });
});

// Output that used to kill a tab for good (a repeat count of 2^31-1 made the emulator run out of memory): the
// pane goes on drawing and taking input on the same emulator and session.
describe('hostile output in a terminal tab of the real window', () => {
  const env = process.env;
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  // The emulator of the shown pane: its screen lines and the pane's status.
  const screen = (driver) => driver.executeScript(`
    const pane = document.querySelector('[data-testid="terminal-pane"]:not(.hidden)');
    const t = pane && pane.querySelector('[data-testid="terminal-area"]').kcTerminal;
    if (!t) return null;
    const b = t.buffer.active;
    const all = [];
    for (let i = 0; i < b.length; i++) all.push(b.getLine(i)?.translateToString(true) ?? '');
    window.__kcEmulators ??= [];
    if (!window.__kcEmulators.includes(t)) window.__kcEmulators.push(t);
    return { all, status: pane.dataset.status, statusText: pane.querySelector('[data-testid="pane-status"]').textContent,
             emulator: window.__kcEmulators.indexOf(t), cols: t.cols };`);
  const until = (driver, pred, what, ms = 30000) =>
    waitFor(async () => { const s = await screen(driver); return s && pred(s) ? s : null; }, ms, what);
  const type = async (driver, keys) =>
    (await driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea'))).sendKeys(keys);

  it('printf of a repeat with count 2147483647 is followed by a working echo whose output is seen', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    const server = {
      id: 'e2e-hostile', name: 'hostile output', host: env.KC_TEST_SSH_HOST, port: Number(env.KC_TEST_SSH_PORT),
      username: env.KC_TEST_SSH_USER, auth_type: 'private_key', key_path: env.KC_TEST_SSH_KEY, group_name: null,
      color_tag: null, pinned: false, os_type: null, created_at: '2025-01-31T09:05:00.000Z', last_accessed_at: null,
    };
    assert.deepEqual(await invoke(driver, 'save_server', { server }), { ok: true, value: null });
    const settings = {
      theme: 'dark', density: 'comfortable', font_size: 13, skip_launch_animation: true, reduce_motion: false,
      prewarm_pinned_servers: false, terminal_font: 'JetBrains Mono', terminal_font_size: 13,
      terminal_scrollback: 10000, terminal_safety_mode: true, metrics_refresh_interval_ms: 2000,
      metrics_retention_days: 30,
    };
    assert.deepEqual(await invoke(driver, 'update_app_settings', { settings }), { ok: true, value: null });
    await driver.manage().window().setRect({ width: 1024, height: 640 });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    await (await waitFor(async () => (await driver.findElements(By.css('aside button[title="hostile output (' + env.KC_TEST_SSH_HOST + ')"]')))[0], 15000, 'the server')).click();
    const nav = await waitFor(() => driver.executeScript(
      "return [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'Terminal' || b.title === 'Terminal') || null"), 15000, 'the Terminal view');
    await nav.click();
    const ready = await until(driver, (s) => s.status === 'connected' && /\$ ?$/.test(s.all.join('\n').trimEnd()), 'a prompt');

    await type(driver, "printf 'a\\033[2147483647b'\n");
    // The count is capped: the 'a' is repeated up to the cap, many screen rows of it, then the prompt again.
    const after = await until(driver, (s) => s.all.filter((l) => l === 'a'.repeat(s.cols)).length >= 20 &&
      /\$ ?$/.test(s.all.join('\n').trimEnd()), 'the repeated a and the next prompt');
    assert.equal(after.emulator, ready.emulator);
    await type(driver, 'echo kc-$((6*7))-alive\n');
    const seen = await until(driver, (s) => s.all.includes('kc-42-alive'), 'the echo output');
    assert.equal(seen.status, 'connected');
    assert.equal(seen.statusText, 'Connected (Live Shell)');
    assert.equal(seen.emulator, ready.emulator, 'the emulator was not replaced');
    assert.ok(!seen.all.some((l) => l.includes('Output dropped')));
    await sleep(1500); // the window draws the canvas a little later
    fs.mkdirSync(path.join(buildDir, 'screenshots'), { recursive: true });
    fs.writeFileSync(path.join(buildDir, 'screenshots', 'terminal-hostile-repeat.png'), await driver.takeScreenshot(), 'base64');
  });
});

