import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { openApp, openTerminalView, screenOf, testServer, waitFor } from './harness.js';

// A terminal tab logs in as a plain `ssh -tt` does: the account's start-up files run once, whatever they do, and
// the tab reads connected once the login went through. Each case writes the test user's start-up files for its
// run and puts the old ones back after. Their lines act only on a terminal, so the window's own commands
// (no terminal) neither count nor read.
const env = process.env;
const home = env.KC_TEST_SSH_HOME;
// Put back as they were after the test (the shells of the tabs may write a history).
const files = ['.profile', '.bashrc', '.zshrc', '.bash_history'];
const runs = 'kc-rc-runs';
const reads = 'kc-rc-read';
// As Debian's own .profile does: a login bash reads .bashrc through it.
const profileTail = '\n[ -n "${BASH_VERSION-}" ] && [ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"\n';
const count = `[ -t 0 ] && echo "$$" >> ~/${runs}\n`;

const cases = [
  { name: 'the run counter', bashrc: count },
  { name: 'set -eu -o pipefail', bashrc: `set -eu -o pipefail\n${count}` },
  { name: 'a line read from the terminal', bashrc: `${count}if [ -t 0 ]; then IFS= read -r kc_line; printf '%s\\n' "$kc_line" >> ~/${reads}; fi\n`,
    typedFirst: 'for-the-bashrc' },
  { name: 'exec zsh', bashrc: `${count}[ -t 0 ] && exec zsh\n`, zshrc: "PS1='%n@zsh$ '\n", shell: /@zsh\$ ?$/ },
];

describe('a terminal tab reads the start-up files once, as a plain ssh -tt login does', () => {
  let app;
  const saved = new Map();
  const at = (f) => path.join(home, f);
  const runnable = () => env.KC_TEST_SSH_PORT && env.KC_TEST_SSH_CREATED_USER;
  before(async () => {
    // Only the throwaway user of a root test sshd: never another account's own start-up files.
    if (!runnable()) return;
    for (const f of files) saved.set(f, fs.existsSync(at(f)) ? fs.readFileSync(at(f)) : null);
    app = await openApp();
  });
  after(async () => {
    await app?.stop();
    for (const [f, content] of saved) {
      if (content === null) fs.rmSync(at(f), { force: true });
      else fs.writeFileSync(at(f), content);
    }
    for (const f of [runs, reads]) fs.rmSync(at(f), { force: true });
  });

  cases.forEach((c, i) => {
    it(`${c.name}: the prompt, one run of .bashrc, no typed line lost, connected`, async (t) => {
      if (!runnable()) { t.skip('needs the throwaway user of a root test sshd (run through make test)'); return; }
      const { driver } = app;
      const write = (f, text) => fs.writeFileSync(at(f), text, { mode: 0o644 });
      write('.profile', `${saved.get('.profile') ?? ''}${profileTail}`);
      write('.bashrc', `${saved.get('.bashrc') ?? ''}\n${c.bashrc}`);
      if (c.zshrc) write('.zshrc', c.zshrc);
      else fs.rmSync(at('.zshrc'), { force: true });
      for (const f of [runs, reads]) fs.rmSync(at(f), { force: true });

      await openTerminalView(driver, testServer(`e2e-rc-${i}`, `start-up ${i}`));
      await waitFor(async () => (await screenOf(driver))?.status === 'connected', 30000, 'connected');
      // Typed at once, while the start-up files may still run: a line for a .bashrc that reads one (as it
      // would take it from a plain ssh -tt), then a command that must reach the shell.
      const input = () => driver.findElement(By.css('[data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea'));
      if (c.typedFirst) await (await input()).sendKeys(`${c.typedFirst}\n`);
      await (await input()).sendKeys('echo typed-$((6*7))\n');
      const done = await waitFor(async () => {
        const s = await screenOf(driver);
        return s && s.all.includes('typed-42') && (c.shell ?? /\$ ?$/).test(s.cursor) ? s : null;
      }, 30000, `the command's output and the next prompt (${c.name})`);

      assert.equal(done.status, 'connected', done.statusText);
      assert.match(done.strip, /^Connected for/);
      assert.ok(!done.all.some((l) => l.includes('[Session closed')), done.all.join('\n'));
      assert.ok(!done.all.some((l) => l.includes('KC_TAB')), 'the start marker is not shown');
      const counted = fs.readFileSync(at(runs), 'utf8').trim().split('\n');
      assert.equal(counted.length, 1, `.bashrc ran ${counted.length} times`);
      if (c.typedFirst) assert.equal(fs.readFileSync(at(reads), 'utf8'), `${c.typedFirst}\n`);
      else assert.ok(!fs.existsSync(at(reads)));
      t.diagnostic(`prompt ${JSON.stringify(done.cursor)}; .bashrc runs: ${counted.length}; typed-42 ran` +
        (c.typedFirst ? `; the .bashrc read ${JSON.stringify(c.typedFirst)}` : ''));
    });
  });
});
