import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { invoke, openApp, silentServer, testServer, testSettings, waitFor, waitForBridge } from './harness.js';

describe('the fleet view in the real window', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('lists a server saved through save_server after the page reloads', async () => {
    // Loopback with a closed port: the status sweep fails fast and never leaves the machine.
    const server = {
      id: 'e2e-fleet-1', name: 'e2e <b>fleet</b> box', host: '127.0.0.1', port: 1, username: 'tester',
      auth_type: 'agent', pinned: false, created_at: '2025-01-31T09:05:00.000Z',
    };
    assert.deepEqual(await invoke(app.driver, 'save_server', { server }), { ok: true, value: null });
    await app.driver.executeScript('location.reload()');
    await waitForBridge(app.driver);
    const card = await waitFor(() => app.driver.executeScript(`
      const card = document.querySelector('[data-server-card="e2e-fleet-1"]');
      return card && { heading: card.querySelector('h2').textContent, text: card.textContent,
                       bold: card.querySelectorAll('b').length,
                       subtitle: [...document.querySelectorAll('p')].map((p) => p.textContent)
                         .find((t) => t.endsWith('configured server')) };
    `), 15000, 'the server card');
    assert.equal(card.heading, 'e2e <b>fleet</b> box'); // remote text stays text
    assert.equal(card.bold, 0);
    assert.match(card.text, /tester@127\.0\.0\.1:1/);
    assert.equal(card.subtitle, '1 configured server');
    const tooltip = await app.driver.executeScript(
      "return [...document.querySelectorAll('aside li button')].map((b) => b.title)");
    assert.deepEqual(tooltip, ['e2e <b>fleet</b> box (127.0.0.1)']);
  });
});

describe('a card at its first check', { skip: !process.env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  let silent;
  before(async () => {
    // The serial sweep waits at the silent port first, so the next card is seen unchecked.
    silent = await silentServer();
    app = await openApp();
  });
  after(async () => {
    await app?.stop();
    silent?.close();
  });

  it('keeps its height when the answer brings its system line, so the cards below stay put', async () => {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1024, height: 640 });
    const servers = [
      { ...testServer('e2e-height-1', 'silent'), port: silent.port, auth_type: 'agent', key_path: null },
      testServer('e2e-height-2', 'live'),
    ];
    for (const server of servers) await invoke(driver, 'save_server', { server });
    await invoke(driver, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    const card = () => driver.executeScript(`
      const card = document.querySelector('[data-server-card="e2e-height-2"]');
      return card && { status: card.dataset.status, height: card.getBoundingClientRect().height,
                       platform: card.querySelector('[data-platform]').textContent };`);
    const unchecked = await waitFor(async () => {
      const c = await card();
      return c?.status === 'checking' ? c : null;
    }, 15000, 'the unchecked card');
    assert.equal(unchecked.platform, '');
    const answered = await waitFor(async () => {
      const c = await card();
      return c?.status === 'connected' ? c : null;
    }, 90000, 'the card to be checked');
    assert.notEqual(answered.platform, '');
    assert.equal(answered.height, unchecked.height);
  });
});
