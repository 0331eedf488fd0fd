import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  click, clickButton, invoke, openApp, screenshot, testServer, testSettings, text, waitFor, waitForBridge,
} from './harness.js';

// What a view shows belongs to the server and log source it shows now: the window against the test sshd, with
// stand-in tools first on the test user's PATH that slow or fail one answer.
const env = process.env;
const ready = Boolean(env.KC_TEST_SSH_PORT && env.KC_TEST_SSH_BIN && env.KC_TEST_SSH_STAND_INS);

const alpha = testServer('e2e-answers-a', 'answers-alpha');
const beta = testServer('e2e-answers-b', 'answers-beta');
// Nothing listens on port 1 of the loopback: a server never reached.
const gone = testServer('e2e-answers-gone', 'answers-gone', { port: 1 });

const js = (driver, body, ...args) => driver.executeScript(body, ...args);
const openTab = (driver, key) => click(driver, `nav[aria-label="Server Tabs"] button[data-tab="${key}"]`);
const openServer = async (driver, server) => {
  await click(driver, `aside button[title="${server.name} (${server.host})"]`);
  await waitFor(async () => (await text(driver, '[data-testid="workspace-title"]')) === server.name || null, 15000, server.name);
};

// Records, from now on, whether the page ever showed `needle` inside `scope` while the workspace title read
// `title`; `seen()` answers it.
const watch = (driver, title, scope, needle) => js(driver, `
  const [title, scope, needle] = arguments;
  window.__kcSeen = false;
  const check = () => {
    const shown = document.querySelector('[data-testid="workspace-title"]')?.textContent === title;
    if (shown && (document.querySelector(scope)?.textContent ?? '').includes(needle)) window.__kcSeen = true;
  };
  new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  check();
`, title, scope, needle);
const seen = (driver) => js(driver, 'return window.__kcSeen');

describe('views show only answers for what they show now', () => {
  let app;
  let work;
  const standIns = [];
  const standIn = (name, body) => {
    const file = path.join(env.KC_TEST_SSH_BIN, name);
    fs.writeFileSync(file, `#!/bin/sh\n${body}`, { mode: 0o755 });
    standIns.push(file);
  };

  before(async () => {
    if (!ready) return;
    fs.copyFileSync(path.join(env.KC_TEST_SSH_STAND_INS, 'journalctl'), path.join(env.KC_TEST_SSH_BIN, 'journalctl'));
    // The counter lives where the test user can write.
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-e2e-answers-'));
    fs.chmodSync(work, 0o777);
    // `ip -br a`, by its call: the first answers at once, the second after 3 s, every later one after 5 s, each
    // with an interface of its own name; everything else goes to the real `ip`.
    standIn('ip', `if [ "$1" = "-br" ]; then
  n=$(cat '${work}/count' 2>/dev/null || echo 0); n=$((n + 1)); echo "$n" > '${work}/count'
  case $n in
    1) echo "kcalpha0 UP 10.99.0.1/24" ;;
    2) sleep 3; echo "kcalpha1 UP 10.99.0.2/24" ;;
    *) sleep 5; echo "kcbeta0 UP 10.99.0.3/24" ;;
  esac
  exit 0
fi
for d in /usr/sbin /sbin /usr/bin /bin; do [ -x "$d/ip" ] && exec "$d/ip" "$@"; done
exit 127
`);
    // The kernel log of an account that may not read it.
    standIn('dmesg', 'echo "dmesg: read kernel buffer failed: Operation not permitted" >&2\nexit 1\n');
    app = await openApp();
    for (const server of [alpha, beta, gone]) assert.deepEqual(await invoke(app.driver, 'save_server', { server }), { ok: true, value: null });
    await invoke(app.driver, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) });
    await js(app.driver, 'localStorage.clear(); location.reload()');
    await waitForBridge(app.driver);
  });
  after(async () => {
    await app?.stop();
    for (const file of standIns) fs.rmSync(file, { force: true });
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  it('Networking: after a switch to a second server, the first one\'s report, shown or late, never shows', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openServer(driver, alpha);
    await openTab(driver, 'networking');
    const interfaces = '[data-view="networking"] [data-section="interfaces"]';
    await waitFor(async () => (await text(driver, interfaces))?.includes('kcalpha0') || null, 15000, 'the first report');
    // A second report of the first server is asked for and answers 3 s later; the second server's after 5 s.
    await clickButton(driver, 'Refresh Status');
    await waitFor(() => (fs.existsSync(path.join(work, 'count')) && fs.readFileSync(path.join(work, 'count'), 'utf8').trim() === '2') || null,
      10000, 'the slow request');
    await watch(driver, beta.name, interfaces, 'kcalpha');
    await openServer(driver, beta);
    await waitFor(async () => (await text(driver, interfaces))?.includes('kcbeta0') || null, 20000, 'the second server\'s report');
    assert.equal(await seen(driver), false, 'the first server\'s interfaces showed under the second server');
    assert.match(await text(driver, '[data-view="networking"]'), new RegExp(`\\(${env.KC_TEST_SSH_HOST}:${env.KC_TEST_SSH_PORT}\\)`));
    await screenshot(driver, 'answers-networking-second-server');
  });

  it('Logs: a switch to a source that fails shows none of the old lines and says streaming stopped', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openServer(driver, alpha);
    await openTab(driver, 'logs');
    await waitFor(() => js(driver, "return document.querySelectorAll('[data-log-row]').length === 6 || null"), 15000, 'the journal');
    await js(driver, `
      window.__kcOldLines = false;
      new MutationObserver(() => {
        const dmesg = [...document.querySelectorAll('[data-view="logs"] button[aria-pressed="true"]')].some((b) => b.textContent === 'dmesg');
        if (dmesg && document.querySelector('[data-log-row]')) window.__kcOldLines = true;
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    await clickButton(driver, 'dmesg');
    const error = await waitFor(() => text(driver, '[data-load-error]'), 15000, 'the failure');
    assert.match(error, /Operation not permitted/);
    assert.equal(await js(driver, 'return window.__kcOldLines'), false, 'the journal\'s lines showed under dmesg');
    assert.equal(await js(driver, "return document.querySelectorAll('[data-log-row]').length"), 0);
    assert.equal(await text(driver, '[data-log-footer] span'), 'Streaming stopped: no events read from dmesg');
    await screenshot(driver, 'answers-logs-failing-source');
    // Back on a source that answers, its lines come back and the stream reads as running.
    await clickButton(driver, 'journald');
    await waitFor(() => js(driver, "return document.querySelectorAll('[data-log-row]').length === 6 || null"), 15000, 'the journal again');
    assert.equal(await text(driver, '[data-log-footer] span'), 'Streaming 6 events from journald');
  });

  it('Overview of a server never reached reads dashes, not made-up cores or system; Details likewise', async (t) => {
    if (!ready) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await openServer(driver, gone);
    await openTab(driver, 'overview');
    await waitFor(() => text(driver, '[data-testid="connection-alert"]'), 30000, 'the failure');
    const row = (card, label) => text(driver, `[data-card="${card}"] [data-row="${label}"] span:last-child`);
    assert.equal(await row('cpu', 'Total Cores'), '—');
    assert.equal(await row('system', 'Operating System'), '—');
    assert.equal(await row('disk', 'Available'), '—');
    assert.equal(await text(driver, '[data-testid="cpu-model"]'), '—');
    await screenshot(driver, 'answers-overview-unreachable');
    await openTab(driver, 'details');
    const details = await text(driver, '[data-testid="server-details"]');
    assert.doesNotMatch(details, /1 Cores|x86_64|Generic Processor/);
    assert.match(details, /CPU Cores \/ Threads—/);
  });
});
