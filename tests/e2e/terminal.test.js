import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  embeddedDist, invoke, openApp, openTerminalView, screenshot, sleep, testServer, waitFor,
} from './harness.js';

// Saves a server of the test sshd under `id` and `name` and opens the Terminal view on it.
const openTerminalOn = (driver, id, name) => openTerminalView(driver, testServer(id, name));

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
    const server = testServer('e2e-terminal', 'e2e');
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
    await openTerminalOn(driver, 'e2e-hostile', 'hostile output');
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
    await screenshot(driver, 'terminal-hostile-repeat');
  });
});


// Paste, keys and zoom in a terminal of the real window, against the test sshd's bash (which asks for bracketed
// paste at its prompt). Pastes go the way a user's do: text copied from a field of the page with Ctrl+C, then
// Ctrl+Shift+V in the terminal.
describe('paste, keys and font size in a terminal of the real window', () => {
  const env = process.env;
  let app;
  let driver;
  const dir = `/tmp/kc-e2e-paste-${process.pid}`;
  before(async () => {
    if (!env.KC_TEST_SSH_PORT) return;
    app = await openApp();
    driver = app.driver;
    await openTerminalOn(driver, 'e2e-paste', 'paste target');
  });
  after(async () => {
    fs.rmSync(dir, { recursive: true, force: true });
    await app?.stop();
  });

  const screen = () => driver.executeScript(`
    const pane = document.querySelector('[data-testid="terminal-pane"]:not(.hidden)');
    const t = pane && pane.querySelector('[data-testid="terminal-area"]').kcTerminal;
    if (!t) return null;
    const b = t.buffer.active;
    const all = [];
    for (let i = 0; i < b.length; i++) all.push(b.getLine(i)?.translateToString(true) ?? '');
    return { all, text: all.join('\\n'), status: pane.dataset.status, cols: t.cols, rows: t.rows,
             bracketed: t.modes.bracketedPasteMode, fontSize: t.options.fontSize,
             cursor: b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? '' };`);
  const until = (pred, what, ms = 30000) => waitFor(async () => { const s = await screen(); return s && pred(s) ? s : null; }, ms, what);
  const input = () => driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea'));
  const type = async (keys) => (await input()).sendKeys(keys);
  const prompt = () => until((s) => s.status === 'connected' && /\$ ?$/.test(s.cursor), 'a prompt');
  const dialog = () => driver.executeScript(
    "const d = document.querySelector('[data-testid=\"terminal-pane\"]:not(.hidden) [role=\"alertdialog\"]'); return d ? d.textContent : null");
  const answer = async (label) => {
    const button = await waitFor(() => driver.executeScript(`
      return [...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent.trim() === arguments[0]) || null`, label),
    10000, label);
    await button.click();
    await waitFor(async () => (await dialog()) === null, 10000, 'the question to close');
  };
  // Copies the text to the clipboard from a field of the page, then pastes it into the terminal.
  async function paste(text) {
    await driver.executeScript(`
      const f = document.createElement('textarea');
      f.id = 'kc-clip';
      f.value = arguments[0];
      Object.assign(f.style, { position: 'fixed', left: '0', top: '0', width: '200px', height: '60px', zIndex: 99999 });
      document.body.appendChild(f);
      f.focus();
      f.select();`, text);
    await driver.findElement(By.id('kc-clip')).sendKeys(Key.chord(Key.CONTROL, 'c'));
    await driver.executeScript("document.getElementById('kc-clip').remove()");
    await type(Key.chord(Key.CONTROL, Key.SHIFT, 'v'));
  }

  it('a bracketed paste of rm -rf, with or without its line end, asks first and Cancel sends nothing', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await type(`mkdir -p ${dir} && touch ${dir}/x && echo made-$((40+2))\n`);
    const ready = await until((s) => s.all.includes('made-42') && /\$ ?$/.test(s.cursor), 'the file made');
    assert.equal(ready.bracketed, true, 'bash asked for bracketed paste');

    await paste(`rm -rf ${dir}\n`);
    await waitFor(dialog, 10000, 'the question');
    assert.match(await dialog(), new RegExp(`Paste this text\\?.*line 1: rm -rf ${dir}`));
    await sleep(1500); // the window draws the canvas a little later
    await screenshot(driver, 'terminal-paste-question-1024x640');
    await answer('Cancel');

    await paste(`rm -rf ${dir}`);
    await waitFor(dialog, 10000, 'the question');
    await answer('Cancel');
    await type('\n');
    await type(`test -e ${dir}/x && echo still-$((6*7))\n`);
    const after = await until((s) => s.all.includes('still-42'), 'the file still there');
    assert.ok(!after.text.includes(`rm -rf ${dir}`), 'no part of the paste reached the shell');
    assert.ok(fs.existsSync(`${dir}/x`));
  });

  it('a multi-line paste with a dangerous second line asks, and Cancel runs none of its lines', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await paste(`echo first-$((1+1))\nrm -rf ${dir}\necho third\n`);
    await waitFor(dialog, 10000, 'the question');
    assert.match(await dialog(), new RegExp(`line 2 of 3: rm -rf ${dir}`));
    await answer('Cancel');
    await type('echo after-$((2+2))\n');
    const s = await until((x) => x.all.includes('after-4'), 'the next command');
    assert.ok(!s.all.includes('first-2'), 'the first line did not run');
    assert.ok(fs.existsSync(`${dir}/x`));

    // A safe paste runs as pasted (bash holds a bracketed paste until Enter).
    await paste('echo pasted-$((3+4))\n');
    await sleep(300);
    if (!(await screen()).all.includes('pasted-7')) await type('\n');
    await until((x) => x.all.includes('pasted-7'), 'the pasted command ran');
  });

  it('Ctrl+K in bash deletes to the end of the line; Ctrl+Shift+K opens the palette', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await type('echo kill-abcXYZ');
    await until((s) => s.cursor.endsWith('echo kill-abcXYZ'), 'the typed line');
    await type(Key.ARROW_LEFT + Key.ARROW_LEFT + Key.ARROW_LEFT);
    await type(Key.chord(Key.CONTROL, 'k'));
    await until((s) => s.cursor.endsWith('echo kill-abc'), 'the line cut at the cursor');
    assert.equal(await driver.executeScript("return document.querySelector('[role=\"dialog\"]') !== null"), false, 'no palette');
    await type('\n');
    const s = await until((x) => x.all.includes('kill-abc'), 'the cut line run');
    assert.ok(!s.all.includes('kill-abcXYZ'));

    await type(Key.chord(Key.CONTROL, Key.SHIFT, 'k'));
    await waitFor(() => driver.executeScript(
      "return document.querySelector('input[placeholder=\"Type a command or search servers...\"]') ? true : null"), 10000, 'the palette');
    await driver.findElement(By.css('input[placeholder="Type a command or search servers..."]')).sendKeys(Key.ESCAPE);
    await waitFor(() => driver.executeScript(
      "return document.querySelector('input[placeholder=\"Type a command or search servers...\"]') ? null : true"), 10000, 'the palette to close');
  });

  it('a font size click keeps the same shell and gives it the new size', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await type('clear; echo pid-$$; stty size\n');
    const before = await until((s) => s.all.some((l) => /^pid-\d+$/.test(l)) && s.all.some((l) => /^\d+ \d+$/.test(l)), 'pid and size');
    const pid = before.all.find((l) => /^pid-\d+$/.test(l));
    assert.equal(before.all.find((l) => /^\d+ \d+$/.test(l)), `${before.rows} ${before.cols}`);

    for (let k = 0; k < 3; k++) await driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) button[title="Increase font size"]')).click();
    await until((s) => s.fontSize === 16 && s.cols < before.cols && s.rows < before.rows, 'the larger font');
    // The emulator may refit once more as the renderer takes the new cell size: wait until its size holds still.
    let last = '';
    await waitFor(async () => {
      const s = await screen();
      const size = `${s.rows} ${s.cols}`;
      const still = size === last;
      last = size;
      return still || (await sleep(400), false);
    }, 15000, 'the size to settle');
    // Words of their own, so the lines of the first answer still on the screen cannot pass for this one.
    await type('clear; echo again-$$; echo size-$(stty size)\n');
    const after = await until((s) => s.all.some((l) => /^again-\d+$/.test(l)) && s.all.some((l) => /^size-\d+ \d+$/.test(l)), 'pid and size again');
    assert.equal(after.all.find((l) => /^again-\d+$/.test(l)), pid.replace('pid-', 'again-'), 'the same shell');
    assert.equal(after.all.find((l) => /^size-\d+ \d+$/.test(l)), `size-${after.rows} ${after.cols}`);
    assert.equal(`${after.rows} ${after.cols}`, last);
    assert.equal(after.status, 'connected');
  });

  it('a paste of 10,000 lines holding one rm -rf asks once; Cancel sends none of it', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    const lines = Array.from({ length: 10000 }, (_, i) => (i === 9000 ? `rm -rf ${dir}` : `echo many-${i}`));
    const start = Date.now();
    await paste(`${lines.join('\n')}\n`);
    await waitFor(dialog, 60000, 'the question');
    console.log(`# 10,000 pasted lines checked in ${Date.now() - start} ms`);
    assert.match(await dialog(), new RegExp(`line 9,001 of 10,000: rm -rf ${dir}`));
    await answer('Cancel');
    await sleep(500);
    assert.equal(await dialog(), null, 'one question only');
    await type('echo done-$((5+5))\n');
    const s = await until((x) => x.all.includes('done-10'), 'the shell still answers');
    assert.ok(!s.all.some((l) => l.startsWith('many-')));
    assert.ok(fs.existsSync(`${dir}/x`));
  });
});
