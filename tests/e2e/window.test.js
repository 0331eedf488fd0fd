import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { appWindows, invoke, openApp, waitFor, xprop } from './harness.js';

describe('window main and the page bridge', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('opens 1280x800 titled "Kestrune Console", no smaller than 1024x640, dark', async () => {
    const wins = appWindows();
    assert.equal(wins.length, 1);
    assert.deepEqual([wins[0].width, wins[0].height], [1280, 800]);
    const props = xprop(wins[0].id, 'WM_NAME', 'WM_NORMAL_HINTS', '_GTK_THEME_VARIANT');
    assert.match(props, /WM_NAME\(\w+\) = "Kestrune Console"/);
    assert.match(props, /program specified minimum size: 1024 by 640/);
    assert.match(props, /_GTK_THEME_VARIANT\(\w+\) = "dark"/);
    assert.equal(await app.driver.getTitle(), 'Kestrune Console');
  });

  it('cannot be made smaller than 1024x640', async () => {
    try {
      await app.driver.manage().window().setRect({ width: 800, height: 500 });
    } catch { /* the driver may report that the size was not reached */ }
    await waitFor(() => appWindows()[0]?.width !== 1280, 3000, 'the resize').catch(() => {});
    const [win] = appWindows();
    assert.ok(win.width >= 1024 && win.height >= 640, `shrunk to ${win.width}x${win.height}`);
    assert.deepEqual([win.width, win.height], [1024, 640]);
  });

  it('answers ping with "pong"', async () => {
    assert.deepEqual(await invoke(app.driver, 'ping', {}), { ok: true, value: 'pong' });
  });

  it('rejects unknown names with a plain text naming them exactly', async () => {
    for (const name of ['no_such_command', 'Ping', 'ping ', 'get_server']) {
      assert.deepEqual(await invoke(app.driver, name, {}),
        { ok: false, error: `Command ${name} not found`, type: 'string' });
    }
  });

  it('rejects a command whose argument is missing with the argument text', async (t) => {
    const r = await invoke(app.driver, 'has_secret', {});
    if (r.ok === false && r.error === 'Command has_secret not found') {
      t.skip('the secrets commands are not built into this tree');
      return;
    }
    assert.deepEqual(r, {
      ok: false,
      type: 'string',
      error: 'invalid args `keyRef` for command `has_secret`: command has_secret missing required key keyRef',
    });
  });

  it('answers a command that runs on the worker threads on the page, as a plain text', async (t) => {
    const r = await invoke(app.driver, 'get_live_metrics', { serverId: 'no-such-server' });
    if (r.ok === false && r.error === 'Command get_live_metrics not found') {
      t.skip('the monitoring commands are not built into this tree');
      return;
    }
    assert.deepEqual(r, { ok: false, type: 'string', error: 'Server not found' });
  });
});
