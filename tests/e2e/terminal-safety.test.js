import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { openApp, openTerminalView, screenOf, testServer, waitFor } from './harness.js';

// Keys that make the shell take its line, pastes, and a server that switches screens: the check asks before
// anything dangerous runs, on either screen. Against the test sshd's bash.
describe('the safety check on every key that takes the line, on both screens', () => {
  const env = process.env;
  let app;
  let driver;
  const dir = `/tmp/kc-e2e-safety-${process.pid}`;
  before(async () => {
    if (!env.KC_TEST_SSH_PORT) return;
    app = await openApp();
    driver = app.driver;
    await openTerminalView(driver, testServer('e2e-safety', 'safety target'));
  });
  after(async () => {
    fs.rmSync(dir, { recursive: true, force: true });
    await app?.stop();
  });

  const until = (pred, what, ms = 30000) => waitFor(async () => { const s = await screenOf(driver); return s && pred(s) ? s : null; }, ms, what);
  const type = async (keys) => (await driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea'))).sendKeys(keys);
  const prompt = () => until((s) => s.status === 'connected' && /\$ ?$/.test(s.cursor), 'a prompt');
  const question = () => until((s) => s.question !== null, 'the question');
  const answered = () => until((s) => s.question === null, 'the question to close');
  const cancel = async () => {
    const button = await waitFor(() => driver.executeScript(
      "return [...document.querySelectorAll('[role=\"alertdialog\"] button')].find((b) => b.textContent.trim() === 'Cancel') || null"), 10000, 'Cancel');
    await button.click();
    await answered();
  };
  // The folder is still there once the shell has answered a later command.
  const stillThere = async (word) => {
    await type(`test -d ${dir} && echo ${word}-$((6*7))\n`);
    await until((s) => s.all.some((l) => l.endsWith(`${word}-42`)), `${word}: the folder still there`);
    assert.ok(fs.existsSync(`${dir}/x`));
  };

  it('Ctrl+J and Ctrl+O on rm -rf ask like Return, and Cancel keeps the folder', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await type(`mkdir -p ${dir} && touch ${dir}/x && echo made-$((40+2))\n`);
    await until((s) => s.all.includes('made-42') && /\$ ?$/.test(s.cursor), 'the folder made');

    for (const [name, key] of [['Ctrl+J', Key.chord(Key.CONTROL, 'j')], ['Ctrl+O', Key.chord(Key.CONTROL, 'o')]]) {
      await type(`rm -rf ${dir}`);
      await until((s) => s.cursor.endsWith(`rm -rf ${dir}`), `${name}: the typed line`);
      await type(key);
      const asked = await question();
      assert.match(asked.question, new RegExp(`Run this command\\?.*rm -rf ${dir}`), name);
      await cancel();
      await type(Key.chord(Key.CONTROL, 'u'));
      await stillThere(name === 'Ctrl+J' ? 'after-j' : 'after-o');
    }
  });

  it('after the server prints ESC[?1049h, a typed rm -rf still asks', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await type("printf '\\033[?1049h'; echo switched-$((1+1))\n");
    await until((s) => s.screen === 'alternate' && s.all.includes('switched-2'), 'the alternate screen');
    await type(`rm -rf ${dir}\n`);
    const asked = await question();
    assert.match(asked.question, new RegExp(`rm -rf ${dir}`));
    await cancel();
    await type(Key.chord(Key.CONTROL, 'u'));
    await stillThere('alt');
    await type("printf '\\033[?1049l'\n");
    await until((s) => s.screen === 'normal', 'the normal screen again');
  });

  it('a paste inside tmux asks, and Esc closes the question as Cancel', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await type(`tmux -S ${dir}.tmux -f /dev/null new-session\n`);
    await until((s) => s.screen === 'alternate' && /\$ ?$/.test(s.cursor), 'a prompt inside tmux');

    // Copied from a field of the page with Ctrl+C, pasted with Ctrl+Shift+V, as a user does.
    await driver.executeScript(`
      const f = document.createElement('textarea');
      f.id = 'kc-clip';
      f.value = arguments[0];
      Object.assign(f.style, { position: 'fixed', left: '0', top: '0', width: '200px', height: '60px', zIndex: 99999 });
      document.body.appendChild(f);
      f.focus();
      f.select();`, `rm -rf ${dir}\n`);
    await driver.findElement(By.id('kc-clip')).sendKeys(Key.chord(Key.CONTROL, 'c'));
    await driver.executeScript("document.getElementById('kc-clip').remove()");
    await type(Key.chord(Key.CONTROL, Key.SHIFT, 'v'));
    const asked = await question();
    assert.match(asked.question, new RegExp(`Paste this text\\?.*line 1: rm -rf ${dir}`));
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await answered();
    await stillThere('tmux');
    const s = await screenOf(driver);
    assert.ok(!s.all.some((l) => l.includes(`$ rm -rf ${dir}`)), 'no part of the paste reached the shell');
    await type('exit\n');
    await until((x) => x.screen === 'normal' && /\$ ?$/.test(x.cursor), 'tmux gone, the prompt again');
  });
});
