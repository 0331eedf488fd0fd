import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { embeddedDist, invoke, openApp } from './harness.js';

describe('shell module commands through the grant', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('delivers events to listeners registered through the event module, in order, until unlisten', async () => {
    const eventModule = fs.readdirSync(path.join(embeddedDist(), 'assets')).find((f) => /^event-.*\.js$/.test(f));
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const { listen } = await import('/assets/' + arguments[0]);
        const got = [], other = [];
        const stop = await listen('terminal-output', (e) => got.push(e));
        const stopOther = await listen('terminal-output', (e) => other.push(e.payload.data));
        const bridge = window.__KESTRUNE_BRIDGE__;
        for (let k = 0; k < 50; k++)
          await bridge.invoke('plugin:event|emit', { event: 'terminal-output', payload: { tab_id: 'tab-1', data: 'chunk ' + k + '\\u001b[0m\\u2028' } });
        const until = async (ok) => { for (let t0 = Date.now(); !ok() && Date.now() - t0 < 5000;) await new Promise((r) => setTimeout(r, 20)); };
        await until(() => got.length >= 50 && other.length >= 50);
        await stop();
        await bridge.invoke('plugin:event|emit', { event: 'terminal-output', payload: { tab_id: 'tab-1', data: 'after stop' } });
        await until(() => other.length >= 51);
        await new Promise((r) => setTimeout(r, 200)); // nothing more may reach the stopped one
        await stopOther();
        return { got, other };
      })().then(done, (e) => done({ error: String(e) }));
    `, eventModule);
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.got.length, 50);
    r.got.forEach((e, k) => {
      assert.equal(e.event, 'terminal-output');
      assert.equal(typeof e.id, 'number');
      assert.deepEqual(e.payload, { tab_id: 'tab-1', data: `chunk ${k}\u001b[0m\u2028` });
    });
    assert.equal(r.other.length, 51); // the second subscription goes on after the first stopped
    assert.equal(r.other[50], 'after stop');
  });

  it('rejects module commands the grant does not hold, and says which granted ones are not provided', async () => {
    assert.deepEqual(await invoke(app.driver, 'plugin:window|set_title', { value: 'x' }), {
      ok: false, type: 'string', error: 'Command plugin:window|set_title is not allowed by the grant of window `main`',
    });
    assert.equal(await app.driver.getTitle(), 'Kestrune Console');
    assert.deepEqual(await invoke(app.driver, 'plugin:tray|new', {}), {
      ok: false, type: 'string', error: 'Command plugin:tray|new is granted but not provided by this shell',
    });
    assert.deepEqual(await invoke(app.driver, 'plugin:app|version', {}), { ok: true, value: '1.0.1' });
  });

  it('keeps file commands inside the application directories', async () => {
    const dataDir = path.join(app.home, 'data', 'com.velmora.desktop');
    fs.writeFileSync(path.join(dataDir, 'note.txt'), 'inside');
    fs.writeFileSync(path.join(app.home, 'secret.txt'), 'outside');
    fs.symlinkSync(app.home, path.join(dataDir, 'up'));
    assert.deepEqual(await invoke(app.driver, 'plugin:fs|read_text_file', { path: path.join(dataDir, 'note.txt') }),
      { ok: true, value: 'inside' });
    for (const p of [path.join(app.home, 'secret.txt'), `${dataDir}/../../secret.txt`, path.join(dataDir, 'up', 'secret.txt')]) {
      const r = await invoke(app.driver, 'plugin:fs|read_text_file', { path: p });
      assert.deepEqual(r, { ok: false, type: 'string', error: `forbidden path: ${p} is outside the file-system scope` });
    }
    const made = await invoke(app.driver, 'plugin:fs|mkdir', { path: path.join(dataDir, 'up', 'made'), recursive: true });
    assert.equal(made.ok, false);
    assert.ok(!fs.existsSync(path.join(app.home, 'made')));
  });

  it('resolves every link before the scope check, and never hands out the vault, its key or the database', async () => {
    const dataDir = path.join(app.home, 'data', 'com.velmora.desktop');
    fs.writeFileSync(path.join(app.home, 'outside.txt'), 'outside');
    fs.symlinkSync(path.join(app.home, 'outside.txt'), path.join(dataDir, 'link-out'));
    assert.deepEqual(await invoke(app.driver, 'store_secret', { keyRef: 'e2e-scope', secret: 'hunter2' }), { ok: true, value: null });
    const key = path.join(app.home, 'config', 'com.velmora.desktop', 'vault.key');
    const vault = path.join(app.home, '.velmora', 'vault.dat');
    assert.ok(fs.existsSync(key) && fs.existsSync(vault));
    fs.linkSync(key, path.join(dataDir, 'key-copy'));
    const refused = [
      `${dataDir}/nonexist/../link-out`, path.join(dataDir, 'link-out'), key, `${dataDir}/../../config/com.velmora.desktop/vault.key`,
      path.join(dataDir, 'key-copy'), path.join(dataDir, 'data.db'), path.join(dataDir, 'data.db-wal'), vault,
    ];
    for (const p of refused) {
      for (const cmd of ['plugin:fs|read_text_file', 'plugin:fs|read_file']) {
        const r = await invoke(app.driver, cmd, { path: p });
        assert.equal(r.ok, false, `${cmd} ${p} was read`);
        assert.match(r.error, /forbidden path|cannot resolve path/, r.error);
      }
    }
    const made = await invoke(app.driver, 'plugin:fs|mkdir', { path: `${dataDir}/nonexist/../link-out/x`, recursive: true });
    assert.equal(made.ok, false);
  });

  it('passes a large call whole', async () => {
    const eventModule = fs.readdirSync(path.join(embeddedDist(), 'assets')).find((f) => /^event-.*\.js$/.test(f));
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const { listen } = await import('/assets/' + arguments[0]);
        let got = null;
        const stop = await listen('terminal-output', (e) => { got = e.payload.data; });
        // Every kind of character the UTF-8 and JSON paths treat apart, at shifting offsets, over 5 MB (more than one read step).
        let data = '';
        for (let k = 0; data.length < 5e6; k++) data += 'x'.repeat(k % 11) + ['é', '€', '😀', '\\u2028', '"', '\\\\', '\\n', '\\u0001', '/'][k % 9];
        await window.__KESTRUNE_BRIDGE__.invoke('plugin:event|emit', { event: 'terminal-output', payload: { tab_id: 't', data } });
        for (let t0 = Date.now(); got === null && Date.now() - t0 < 10000;) await new Promise((r) => setTimeout(r, 20));
        await stop();
        return { same: got === data };
      })().then(done, (e) => done({ error: String(e) }));
    `, eventModule);
    assert.equal(r.error, undefined, r.error);
    assert.equal(r.same, true);
  });

  it('refuses calls that do not come through the page bridge', async () => {
    const r = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const h = window.webkit.messageHandlers.kestrune;
      Promise.all([
        h.postMessage(JSON.stringify({ cmd: 'ping', args: {} })),
        h.postMessage(JSON.stringify({ cmd: 'ping', args: {}, token: 'guess' })),
        h.postMessage('not json'),
        h.postMessage({ cmd: 'ping' }),
      ].map((p) => p.then((raw) => JSON.parse(raw), (e) => ({ thrown: String(e) })))).then(done);
    `);
    assert.deepEqual(r, [
      { ok: false, error: 'Call refused: it did not come through the page bridge' },
      { ok: false, error: 'Call refused: it did not come through the page bridge' },
      { ok: false, error: 'Malformed message from the page' },
      { ok: false, error: 'Malformed message from the page' },
    ]);
    // Large calls travel as a request to the page's own origin; the same checks hold there.
    const posted = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const call = (init) => fetch('/__kc_call', init).then(async (r) => [r.status, await r.text()]);
      Promise.all([
        call({ method: 'POST', body: JSON.stringify({ cmd: 'ping', args: {} }) }),
        call({ method: 'POST', body: JSON.stringify({ cmd: 'ping', args: {}, token: 'guess' }) }),
        call({ method: 'POST', body: 'not json' }),
        call({ method: 'GET' }),
      ]).then(done);
    `);
    assert.deepEqual(posted, [
      [200, '{"ok":false,"error":"Call refused: it did not come through the page bridge"}'],
      [200, '{"ok":false,"error":"Call refused: it did not come through the page bridge"}'],
      [200, '{"ok":false,"error":"Call refused: it did not come through the page bridge"}'],
      [405, 'Calls are POSTed'],
    ]);
    const frozen = await app.driver.executeScript(`
      const b = window.__KESTRUNE_BRIDGE__;
      try { window.__KESTRUNE_BRIDGE__ = null; } catch {}
      try { b.invoke = null; } catch {}
      return Object.isFrozen(b) && window.__KESTRUNE_BRIDGE__ === b && typeof b.invoke === 'function';
    `);
    assert.equal(frozen, true);
  });
});
