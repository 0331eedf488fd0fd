import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, it } from 'node:test';
import { openApp, openTerminalView, screenOf, sleep, testServer, waitFor } from './harness.js';

// A tab reads connecting until its shell has started on the server, and a login that never got there reads as a
// failed connection.
describe('a terminal tab reads connected only once its session is', () => {
  const env = process.env;
  let app;
  let proxy;
  let release;
  const sockets = new Set();
  before(async () => {
    if (!env.KC_TEST_SSH_PORT) return;
    // A server that answers only when the test says so: connections wait here, then go through to the test sshd.
    let go;
    const released = new Promise((resolve) => { go = resolve; });
    release = go;
    proxy = net.createServer((client) => {
      sockets.add(client);
      client.pause();
      void released.then(() => {
        const upstream = net.connect(Number(env.KC_TEST_SSH_PORT), '127.0.0.1');
        sockets.add(upstream);
        client.pipe(upstream).pipe(client);
        client.resume();
        const end = () => { client.destroy(); upstream.destroy(); };
        client.on('error', end);
        upstream.on('error', end);
      });
    });
    await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    app = await openApp();
  });
  after(async () => {
    await app?.stop();
    for (const s of sockets) s.destroy();
    proxy?.close();
  });

  it('reads Connecting... while the server has not answered, then connected with its clock started then', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openTerminalView(driver, testServer('e2e-slow', 'slow server', { port: proxy.address().port }));
    await waitFor(async () => (await screenOf(driver))?.all.some((l) => l.includes('Target:')), 15000, 'the pane');
    // Well past the moment the session was created, the server has still not answered.
    await sleep(4000);
    const waiting = await screenOf(driver);
    assert.equal(waiting.status, 'connecting');
    assert.equal(waiting.strip, 'Connecting...');
    assert.match(waiting.statusText, /^Connecting to /);

    release();
    const up = await waitFor(async () => {
      const s = await screenOf(driver);
      return s?.status === 'connected' && s.strip.startsWith('Connected for') ? s : null;
    }, 30000, 'connected');
    assert.equal(up.statusText, 'Connected (Live Shell)');
    // The clock counts from the start of the shell, not from the opening of the tab 4 s before.
    const seconds = Number(/^Connected for 0m (\d\d)s$/.exec(up.strip)?.[1]);
    assert.ok(seconds < 4, up.strip);
    assert.ok(!up.all.some((l) => l.includes('KC_TAB')), 'the start marker is not shown');
  });

  it('a login that fails reads as a failed connection with ssh\'s reason', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    // A port that was just free: nothing listens there.
    const port = await new Promise((resolve) => { const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); }); });
    await openTerminalView(driver, testServer('e2e-refused', 'refusing server', { port }));
    const failed = await waitFor(async () => {
      const s = await screenOf(driver);
      return s?.status === 'error' && s.strip === 'Connection failed' ? s : null;
    }, 30000, 'the failure');
    assert.match(failed.statusText, /^Connection failed: .*Connection refused/);
    assert.equal(failed.strip, 'Connection failed');
    // Still so once the closing line has come.
    const later = await waitFor(async () => { const s = await screenOf(driver); return s?.all.some((l) => l.includes('[Session closed')) ? s : null; }, 30000, 'the closing line');
    assert.equal(later.strip, 'Connection failed');
    assert.ok(!/Session ended/.test(later.statusText));
  });
});
