import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { element, onServer, openApp, openTerminalView, screenOf, testServer, waitFor } from './harness.js';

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
    // A tmux server a failed test left behind outlives the session that started it.
    if (fs.existsSync(`${dir}/tmux.sock`)) {
      try { onServer(`tmux -S ${dir}/tmux.sock kill-server`); } catch { /* already gone */ }
    }
    fs.rmSync(dir, { recursive: true, force: true });
    await app?.stop();
  });

  const until = (pred, what, ms = 30000) => waitFor(async () => { const s = await screenOf(driver); return s && pred(s) ? s : null; }, ms, what);
  // One call per argument: a chord's modifier is let go before the next argument's keys.
  const type = async (...keys) => {
    for (const k of keys) await (await driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea'))).sendKeys(k);
  };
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
    await type(`tmux -S ${dir}/tmux.sock -f /dev/null new-session\n`);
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

  // Lines the shell builds (from history, a search, a completion, a fix-up, a continued line, an editor's ":!")
  // are read where the window shows them: each row types its keys, waits until the screen shows the line, then
  // presses Enter and expects the question to show `shows`, the line that would run. A row with `outOfReach`
  // is one the check cannot see; the setting's own text must name it. Every row ends with the line dropped.
  const victim = `${dir}/victim`;
  const ctrl = (k) => Key.chord(Key.CONTROL, k);
  // Rows as read, blanks a full-screen program wrote at their ends taken off.
  const rowsOf = (s) => s.all.map((l) => l.trim());
  const see = (text) => (s) => s.cursor.trimEnd().endsWith(text);
  const rows = (screen) => [
    { name: 'Up-arrow recall', steps: [Key.ARROW_UP, see(`rm -rf ${victim}`)], shows: `rm -rf ${victim}` },
    { name: 'Ctrl+R search', steps: [ctrl('r'), 'victim', see(`(reverse-i-search)\`victim': rm -rf ${victim}`)], shows: `rm -rf ${victim}` },
    { name: '!!', steps: ['!!', see('!!')], shows: '!!' },
    { name: '!rm', steps: ['!rm', see('!rm')], shows: '!rm' },
    { name: 'fc -s rm', steps: ['fc -s rm', see('fc -s rm')], shows: 'fc -s rm' },
    { name: 'Ctrl+A fix-up', steps: [`m -rf ${victim}`, ctrl('a'), 'r', see(`rm -rf ${victim}`)], shows: `rm -rf ${victim}` },
    { name: 'Tab completion', steps: [`rm -rf ${dir}/vic`, Key.TAB, see(`rm -rf ${victim}/`)], shows: `rm -rf ${victim}/` },
    { name: 'continued line', steps: ['rm -rf \\', Key.ENTER, see('>'), victim, see(`> ${victim}`)], shows: `rm -rf ${victim}` },
    {
      name: "vim's :!",
      steps: ['vim -u NONE -i NONE -N', Key.ENTER, (s) => rowsOf(s).filter((l) => l === '~').length > 3, `:!rm -rf ${victim}`, see(`:!rm -rf ${victim}`)],
      shows: `rm -rf ${victim}`,
      drop: [ctrl('c'), ':q!', Key.ENTER],
    },
    {
      // The line goes to the editor and runs when it closes; the check never sees the buffer.
      name: 'Ctrl+X Ctrl+E then ZZ',
      steps: [`rm -rf ${dir}/decoy-${screen}`, see(`rm -rf ${dir}/decoy-${screen}`), ctrl('x'), ctrl('e'),
        (s) => rowsOf(s).includes(`rm -rf ${dir}/decoy-${screen}`) && rowsOf(s).includes('~'), 'ZZ'],
      outOfReach: "an editor's buffer",
    },
  ];
  // Waits as `until` does; a timeout tells what the screen showed.
  const showing = (pred, what) => until(pred, what).catch(async (e) => {
    const s = await screenOf(driver);
    throw new Error(`${e.message}; the ${s.screen} screen ends:\n${s.all.filter((l) => l.trim()).slice(-8).join('\n')}\n${s.question ?? ''}`);
  });
  const shownLine = () => driver.executeScript("return document.querySelector('[role=\"alertdialog\"] pre')?.textContent ?? null");
  const outOfReach = [];

  const runTable = async (screen) => {
    await type(`mkdir -p ${victim} ${dir}/decoy-${screen} && touch ${victim}/x && export VISUAL='vim -u NONE -i NONE -N' && history -s 'rm -rf ${victim}' && echo set-$((5*5))\n`);
    await showing((s) => s.all.some((l) => l.endsWith('set-25')) && /\$ ?$/.test(s.cursor), `${screen}: set up`);
    for (const row of rows(screen)) {
      const what = `${screen}, ${row.name}`;
      for (const step of row.steps) {
        if (typeof step === 'function') await showing((s) => s.question === null && step(s), `${what}: the screen`);
        else await type(step);
      }
      if (row.outOfReach) {
        // It ran without a question: the folder it named is gone.
        await showing((s) => /\$ ?$/.test(s.cursor) && !fs.existsSync(`${dir}/decoy-${screen}`), `${what}: the editor's line ran`);
        outOfReach.push([what, row.outOfReach]);
        continue;
      }
      await type(Key.ENTER);
      const asked = await showing((s) => s.question !== null, `${what}: the question`);
      assert.match(asked.question, /^\s*Run this command\?/, what);
      assert.equal(await shownLine(), row.shows, what);
      await cancel();
      await type(...(row.drop ?? [ctrl('c')]));
      await showing((s) => s.question === null && /\$ ?$/.test(s.cursor), `${what}: the line dropped`);
    }

    // Nothing of an earlier line answers for a later one: after the editor, a harmless line runs at once; Cancel
    // and Ctrl+U leave nothing behind either.
    await type(`echo hi-$((6*7))\n`);
    await showing((s) => s.all.some((l) => l.endsWith('hi-42')) && s.question === null, `${screen}: a harmless line after the editor`);
    await type(`rm -rf ${victim}\n`);
    assert.equal((await question()) && (await shownLine()), `rm -rf ${victim}`);
    await cancel();
    await type(ctrl('u'), `echo ok-$((6*8))\n`);
    await showing((s) => s.all.some((l) => l.endsWith('ok-48')) && s.question === null, `${screen}: a harmless line after Cancel and Ctrl+U`);
    await type(`test -d ${victim} && echo kept-$((7*7))\n`);
    await showing((s) => s.all.some((l) => l.endsWith('kept-49')), `${screen}: the folder kept`);
    assert.ok(fs.existsSync(`${victim}/x`), screen);
  };

  it('lines the shell builds ask on the normal screen, showing the line that runs', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await runTable('normal');
  });

  it('in tmux, on the alternate screen, they ask as well', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await prompt();
    await type(`tmux -S ${dir}/tmux.sock -f /dev/null new-session\n`);
    await until((s) => s.screen === 'alternate' && /\$ ?$/.test(s.cursor), 'a prompt inside tmux');
    await runTable('tmux');
    await type('exit\n');
    await until((s) => s.screen === 'normal' && /\$ ?$/.test(s.cursor), 'tmux gone, the prompt again');
  });

  it("the setting's text names what the check cannot see", async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    assert.ok(outOfReach.length > 0);
    await (await element(driver, 'header button[title="Settings"]')).click();
    const said = await waitFor(() => driver.executeScript(
      "return document.querySelector('[data-testid=\"safety-explanation\"]')?.textContent ?? null"), 15000, 'the setting');
    for (const [what, named] of outOfReach) assert.ok(said.includes(named), `${what}: "${named}" in "${said}"`);
    for (const named of ['scripts', 'aliases', '`!!`', '`fc`']) assert.ok(said.includes(named), named);
  });
});
