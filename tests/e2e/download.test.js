import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { invoke, makeHome, openApp, screenshot, testServer, testSettings, waitFor, waitForBridge } from './harness.js';

// The metrics and log exports are object-address downloads made by the page; the shell must let them through.
describe('downloads from the page', () => {
  let app;
  let home;
  before(async () => {
    home = makeHome();
    const downloads = path.join(home, 'Downloads');
    fs.mkdirSync(downloads);
    fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    app = await openApp(home, { env: { HOME: home } });
  });
  after(async () => { await app?.stop(); });

  it('saves a blob download under the name the page gives it', async () => {
    const text = 'Timestamp,CPU_Percent\n2026-01-01T00:00:00.000Z,12.5';
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'kc-download';
      a.href = URL.createObjectURL(new Blob([arguments[0]], { type: 'text/csv;charset=utf-8;' }));
      a.download = 'metrics_e2e_1h.csv';
      a.textContent = 'export';
      Object.assign(a.style, { position: 'fixed', left: '10px', top: '10px', zIndex: 99999, fontSize: '30px' });
      document.body.appendChild(a);
    `, text);
    await app.driver.findElement(By.id('kc-download')).click();
    const file = path.join(home, 'Downloads', 'metrics_e2e_1h.csv');
    await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text, 10000, 'the downloaded file');
    assert.equal(await app.driver.executeScript('return location.origin'), 'kestrune://localhost');
  });
});

// The exports of the Monitoring and Logs tabs against the test sshd, in a home with no download folder set up:
// each export says where its file went, and a second export of the same name never replaces the first.
describe('exports say where the file went', { skip: !process.env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  const env = process.env;
  let app;
  let home;
  const server = testServer('e2e-export', 'e2e export');
  before(async () => {
    home = makeHome();
    app = await openApp(home, { env: { HOME: home } });
    await app.driver.manage().window().setRect({ width: 1024, height: 640 });
    const settings = testSettings({ prewarm_pinned_servers: false });
    assert.deepEqual(await invoke(app.driver, 'save_server', { server }), { ok: true, value: null });
    assert.deepEqual(await invoke(app.driver, 'update_app_settings', { settings }), { ok: true, value: null });
    await app.driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(app.driver);
    await (await waitFor(async () => (await app.driver.findElements(By.css(`aside button[title="${server.name} (${server.host})"]`)))[0],
      15000, 'the server')).click();
  });
  after(async () => { await app?.stop(); });

  const tab = async (key) => (await waitFor(async () => (await app.driver.findElements(
    By.css(`nav[aria-label="Server Tabs"] button[data-tab="${key}"]`)))[0], 15000, key)).click();
  const savedTo = (previous) => waitFor(() => app.driver.executeScript(`
    const n = document.querySelector('[data-testid="export-notice"]');
    if (!n) return null;
    if (n.getAttribute('role') === 'alert') return 'failed: ' + n.textContent;
    const p = n.dataset.path;
    return p && p !== arguments[0] ? { path: p, text: n.textContent } : null;`, previous), 15000, 'the export notice');

  it('Export CSV names the saved file; the second export gets a name of its own', async () => {
    await tab('monitoring');
    await waitFor(() => app.driver.executeScript("return document.querySelector('[data-card=\"Network\"]') ? true : null"), 20000, 'a sample');
    const exportCsv = () => app.driver.executeScript(
      "[...document.querySelectorAll('[data-view=\"monitoring\"] button')].find((b) => b.textContent.trim() === 'Export CSV').click()");
    await exportCsv();
    const first = await savedTo(null);
    assert.equal(first.path, path.join(home, 'metrics_e2e export_15m.csv'));
    assert.equal(first.text, `Saved to ${first.path}`);
    await screenshot(app.driver, 'export-notice-1024x640');
    assert.match(fs.readFileSync(first.path, 'utf8'), /^Timestamp,/);
    await exportCsv();
    const second = await savedTo(first.path);
    assert.equal(second.path, path.join(home, 'metrics_e2e export_15m (2).csv'));
    assert.ok(fs.existsSync(first.path) && fs.existsSync(second.path));
  });

  it('Export to .txt names the saved file', async () => {
    await tab('logs');
    await waitFor(() => app.driver.executeScript("return document.querySelector('[data-log-row]') ? true : null"), 20000, 'log rows');
    await app.driver.findElement(By.css('[data-view="logs"] button[title="Export to .txt"]')).click();
    const saved = await savedTo(null);
    assert.match(path.basename(saved.path), /^e2e export-.+-\d{13}\.txt$/);
    assert.equal(path.dirname(saved.path), home);
    const lines = fs.readFileSync(saved.path, 'utf8').split('\n');
    assert.ok(lines.length > 0 && lines.every((l) => /^\[.*\] \[[A-Z]+\] \[.*\] /.test(l)), lines.slice(0, 3).join('\n'));
  });
});
