import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { embeddedDist, invoke, openApp } from './harness.js';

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
