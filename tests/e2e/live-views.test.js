import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  click, clickButton, element, hiddenFigures, invoke, openApp, screenshot, sleep, testServer, testSettings, text, waitFor,
  waitForBridge,
} from './harness.js';

// The monitoring, processes, logs and services tabs in the real window against the private test sshd, whose
// stand-in systemctl and journalctl print recorded output and log their arguments (scripts/test-sshd).
const env = process.env;
const ready = Boolean(env.KC_TEST_SSH_PORT && env.KC_TEST_SSH_STAND_INS);

const SETTINGS = testSettings();

const server = testServer('e2e-live', 'e2e-live');

const js = (driver, body, ...args) => driver.executeScript(body, ...args);

// The calls the stand-ins logged: each an argument list, first the tool's name.
function standInCalls(tool) {
  const raw = fs.readFileSync(env.KC_TEST_SSH_STAND_INS_LOG, 'latin1');
  return raw.split('\0\n').filter(Boolean).map((call) => call.split('\0')).filter((args) => args[0] === tool);
}

const openTab = (driver, key) => click(driver, `nav[aria-label="Server Tabs"] button[data-tab="${key}"]`);

describe('the live-data tabs against the test sshd', () => {
  let app;
  let sleeper;
  before(async () => {
    if (!ready) return;
    // Another suite may have put its own doubles over the stand-ins: put them back.
    for (const tool of ['systemctl', 'journalctl']) {
      fs.copyFileSync(path.join(env.KC_TEST_SSH_STAND_INS, tool), path.join(env.KC_TEST_SSH_BIN, tool));
    }
    // A process of the test user that the process tab is to end.
    const ids = (flag) => Number(execFileSync('id', [flag, env.KC_TEST_SSH_USER], { encoding: 'utf8' }).trim());
    const owner = process.getuid() === 0 ? { uid: ids('-u'), gid: ids('-g') } : {};
    sleeper = spawn('sleep', ['31337'], { stdio: 'ignore', ...owner });
    app = await openApp();
    for (const [cmd, args] of [['save_server', { server }], ['update_app_settings', { settings: SETTINGS }]]) {
      assert.deepEqual(await invoke(app.driver, cmd, args), { ok: true, value: null });
    }
    await js(app.driver, 'localStorage.clear(); location.reload()');
    await waitForBridge(app.driver);
    await click(app.driver, `aside button[title="${server.name} (${server.host})"]`);
    await waitFor(() => text(app.driver, '[data-testid="workspace-title"]'), 15000, 'the workspace');
  });
  after(async () => {
    if (sleeper && sleeper.exitCode === null && sleeper.signalCode === null) sleeper.kill();
    await app?.stop();
  });

  it('Monitoring draws its charts from two samples within 5 s', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openTab(driver, 'monitoring');
    const opened = Date.now();
    await waitFor(() => js(driver, "return document.querySelectorAll('[data-view=\"monitoring\"] [data-chart] svg').length === 4 || null"),
      5000, 'four drawn charts');
    assert.ok(Date.now() - opened <= 5000);
    const cpu = await text(driver, '[data-card="CPU"]');
    assert.match(cpu, /^CPU\d+\.\d%$/);
    // The figures sit in fixed boxes of their own: each still shows its whole text, the network rates included.
    assert.deepEqual(await hiddenFigures(driver, '[data-view="monitoring"] [data-card] > span'), []);
    assert.deepEqual(await js(driver, 'return document.getAnimations().length'), 0);
    const points = await js(driver, "return document.querySelector('[data-series=\"CPU Usage\"] path:last-child').getAttribute('d')");
    assert.ok(points.split('L').length >= 2, points);
    await screenshot(driver, 'live-monitoring');
  });

  it('Processes lists the test\'s sleep 31337 and the signal dialog ends it', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openTab(driver, 'processes');
    const row = `tr[data-pid="${sleeper.pid}"]`;
    const search = await element(driver, 'input[placeholder="Search PID, command, or user..."]');
    await search.sendKeys('31337');
    await waitFor(() => text(driver, row), 15000, 'the sleep row');
    assert.match(await text(driver, `${row} td:nth-child(8)`), /sleep 31337/);
    await screenshot(driver, 'live-processes');
    await click(driver, `${row} button[title="Force Kill (SIGKILL 9)"]`);
    await clickButton(driver, 'Force Kill (SIGKILL)', '[role="dialog"]');
    const result = await waitFor(() => text(driver, '[role="dialog"] [data-result]'), 20000, 'the result');
    assert.equal(result, `Process ${sleeper.pid} signal 9 sent successfully.`);
    await waitFor(() => js(driver, 'return document.querySelector(arguments[0]) ? null : true', row), 15000, 'the row to leave');
    await waitFor(() => js(driver, 'return document.querySelector(\'[role="dialog"]\') ? null : true'), 5000, 'the dialog to close');
    await waitFor(() => sleeper.signalCode === 'SIGKILL' || null, 5000, 'the sleep to end');
    await js(driver, "const i = document.querySelector('input[placeholder=\"Search PID, command, or user...\"]'); i.select();");
    await search.sendKeys('\uE003'); // clear the search with Backspace
  });

  it('Logs shows the journal with its escapes, and the syslog with its level counts', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openTab(driver, 'logs');
    const messages = () => js(driver, "return [...document.querySelectorAll('[data-log-row] [data-message]')].map((m) => m.textContent)");
    const journal = await waitFor(async () => ((await messages()).length === 6 ? messages() : null), 15000, 'the journal');
    assert.ok(journal.includes('nginx: [emerg] bind() to 0.0.0.0:80 failed (98: Address already in use) — café 🚀'), journal.join('\n'));
    assert.ok(journal.includes('request path="/search?q=<script>alert(1)</script>" \\ quoted "ok"\tdone'));
    assert.equal(await js(driver, "return document.querySelectorAll('[data-log-pane] script').length"), 0);
    await clickButton(driver, 'syslog');
    const syslog = await waitFor(async () => {
      const shown = await messages();
      return shown.length === 11 && shown[0].includes('CRON[2001]') ? shown : null;
    }, 15000, 'the syslog');
    assert.equal(syslog[10], 'Dec 17 04:00:11 web-01 systemd[1]: Started Daily apt upgrade and clean activities.');
    const counts = await js(driver, "return [...document.querySelectorAll('[data-level]')].map((b) => b.textContent)");
    assert.deepEqual(counts, ['ALL (11)', 'CRIT (0)', 'ERROR (2)', 'WARN (2)', 'INFO (7)', 'DEBUG (0)']);
    await screenshot(driver, 'live-logs');
  });

  it('Services lists the stand-in units; Restart reaches systemctl as "restart -- NAME"; the log panel asks journalctl -u', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openTab(driver, 'services');
    await waitFor(() => text(driver, 'tr[data-unit="ufw.service"]'), 15000, 'the unit list');
    assert.equal(await text(driver, '[data-counts]'), '(5 running, 1 failed)');
    assert.equal(await text(driver, 'tr[data-unit="nginx.service"] [data-status]'), 'FAILED');
    assert.equal(await text(driver, 'tr[data-unit="postgresql@15-main.service"] [data-status]'), 'ACTIVATING');
    // A description with ESC ( before "é" arrives whole, and so does every unit.
    assert.equal(await js(driver, "return document.querySelectorAll('tr[data-unit]').length"), 9);
    assert.match(await text(driver, 'tr[data-unit="systemd-timesyncd.service"]'), /Network Time Synchronization été/);
    await screenshot(driver, 'live-services');

    const before = standInCalls('systemctl').length;
    await click(driver, 'tr[data-unit="ssh.service"] button[title="Restart Service"]');
    const message = await waitFor(() => text(driver, '[data-action-message]'), 20000, 'the action message');
    assert.equal(message, "Service ssh.service action 'restart' executed successfully.");
    const calls = standInCalls('systemctl').slice(before);
    assert.deepEqual(calls.filter((c) => c[1] !== 'list-units'), [['systemctl', 'restart', '--', 'ssh.service']]);

    await click(driver, 'tr[data-unit="ssh.service"] button[title="View Journalctl Logs"]');
    const lines = await waitFor(async () => {
      const shown = await js(driver, "return [...document.querySelectorAll('[data-unit-log-line]')].map((l) => l.textContent)");
      return shown.length ? shown : null;
    }, 20000, 'the unit journal');
    assert.equal(lines.length, 4);
    assert.ok(lines[1].endsWith('Dec 17 03:58:40 web-01 sshd[812]: Server listening on 0.0.0.0 port 22.'), lines[1]);
    assert.deepEqual(standInCalls('journalctl').at(-1), ['journalctl', '-u', 'ssh.service', '-n', '100', '--no-pager']);
    await sleep(300);
    await screenshot(driver, 'live-services-journal');
    await click(driver, '[role="dialog"] button[aria-label="Close"]');
    await sleep(100);
  });

  it('the four tabs in the smallest window', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1024, height: 640 });
    for (const key of ['monitoring', 'processes', 'logs', 'services']) {
      await openTab(driver, key);
      await waitFor(() => js(driver, 'return document.querySelector(`[data-view="${arguments[0]}"]`) ? true : null', key), 10000, key);
      await sleep(key === 'monitoring' ? 4500 : 1500);
      assert.equal(await js(driver, 'return document.documentElement.scrollWidth <= window.innerWidth'), true, `${key} fits the width`);
      await screenshot(driver, `live-${key}-1024x640`);
    }
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  });
});
