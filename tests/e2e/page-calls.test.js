import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { invoke, openApp } from './harness.js';

// What a page script can throw at the shell: request bodies of every kind at the large-call path, and file
// commands at FIFOs, sockets, huge paths and the user's files. The window answers each and goes on answering.
describe('calls a page script makes by hand', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  // WebKit hands the whole body to the application before the handler runs: 128 MB take seconds, and on a
  // busy machine far more.
  it('answers a POST of any body with an envelope, and a later call still works', async () => {
    await app.driver.manage().setTimeouts({ script: 90000 });
    const bodies = ["new Blob(['x'])", "new Blob(['{}'], { type: 'text/plain;charset=UTF-8' })",
      'new Uint8Array([123, 125]).buffer', "(() => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; })()",
      "new URLSearchParams('a=1')", "'x'.repeat(128 * 1024 * 1024)"];
    for (const body of bodies) {
      const r = await app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        fetch('/__kc_call', { method: 'POST', body: ${body} })
          .then((r) => r.text()).then((text) => done({ text }), (e) => done({ error: String(e) }));`);
      assert.deepEqual(r, { text: '{"ok":false,"error":"Call refused: it did not come through the page bridge"}' }, body);
      assert.deepEqual(await invoke(app.driver, 'ping', {}), { ok: true, value: 'pong' }, `after ${body}`);
    }
    // The bridge's own large calls still pass.
    assert.deepEqual(await invoke(app.driver, 'ping', { pad: 'x'.repeat(1 << 20) }), { ok: true, value: 'pong' });
  });

  it('answers file commands at once for a FIFO, a socket and a 1 MB path', async () => {
    const dataDir = path.join(app.home, 'data', 'com.velmora.desktop');
    const fifo = path.join(dataDir, 'fifo');
    execFileSync('mkfifo', [fifo]);
    const sock = path.join(dataDir, 'sock');
    const server = net.createServer().listen(sock);
    await new Promise((r) => server.on('listening', r));
    try {
      for (const p of [fifo, sock]) {
        for (const cmd of ['plugin:fs|read_file', 'plugin:fs|read_text_file']) {
          const r = await invoke(app.driver, cmd, { path: p });
          assert.equal(r.ok, false, `${cmd} ${p}`);
          assert.ok(r.error.includes(p), r.error);
        }
      }
      const long = `${dataDir}/${'a'.repeat(1 << 20)}`;
      assert.deepEqual(await invoke(app.driver, 'plugin:fs|exists', { path: long }),
        { ok: false, type: 'string', error: `path is too long: ${long.length} bytes, the system takes at most 4095` });
      assert.deepEqual(await invoke(app.driver, 'ping', {}), { ok: true, value: 'pong' });
    } finally {
      server.close();
    }
  });

  it('gives one answer for every path outside the scope, whatever is there', async () => {
    fs.writeFileSync(path.join(app.home, 'file.txt'), 'x');
    const outside = [path.join(app.home, 'file.txt'), path.join(app.home, 'nothing'), path.join(app.home, 'file.txt', 'x'),
      path.join(app.home, 'nothing', 'x'), app.home, '/etc/passwd', '/etc/passwd/x', `${app.home}/nothing/../file.txt`];
    for (const cmd of ['plugin:fs|exists', 'plugin:fs|read_dir', 'plugin:fs|read_text_file', 'plugin:fs|mkdir']) {
      for (const p of outside) {
        assert.deepEqual(await invoke(app.driver, cmd, { path: p }),
          { ok: false, type: 'string', error: `forbidden path: ${p} is outside the file-system scope` }, `${cmd} ${p}`);
      }
    }
  });
});
