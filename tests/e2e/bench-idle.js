// Idle CPU of the window's processes (the application and its WebKit processes; ssh clients left out) on four
// views left alone: the dashboard, a server's Overview, its Monitoring and its Processes tab, with 10 servers on
// the test sshd.
// Both drawing modes: as shipped (no compositing) and WebKit's default (as under automation). Prints figures only.
// KC_BENCH_IDLE_BEFORE names an older build folder to measure first, for a before/after pair of rows.
// Needs the test sshd's environment (KC_TEST_SSH_*); run under xvfb-run dbus-run-session (scripts/run-bench).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildDir, childPids, click, cpuTicks, invoke, openApp, testServer, testSettings, waitFor, waitForBridge, windowProcesses } from './harness.js';

const env = process.env;
const SECONDS = Number(env.KC_BENCH_IDLE_SECONDS || 20);
const SETTLE_MS = 5000;
const TICK = 100; // USER_HZ on Linux
const SETTINGS = testSettings({ prewarm_pinned_servers: false });
const servers = Array.from({ length: 10 }, (_, k) => testServer(`idle-${k}`, `idle-${k}`));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Percent of one core the window used over SECONDS, touched by nothing in between.
async function idle(appPid) {
  await sleep(SETTLE_MS);
  const pids = windowProcesses(appPid);
  const t0 = cpuTicks(pids);
  const w0 = Date.now();
  await sleep(SECONDS * 1000);
  const used = cpuTicks(pids) - t0;
  return (100 * used / TICK) / ((Date.now() - w0) / 1000);
}

async function measure(app, shipped) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-bench-idle-'));
  const opened = await openApp(undefined, { app, env: shipped ? { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } : {} });
  const { driver } = opened;
  try {
    for (const server of servers) await invoke(driver, 'save_server', { server });
    await invoke(driver, 'update_app_settings', { settings: SETTINGS });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    const appPid = childPids(opened.driverPid).find((p) => {
      try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim().startsWith('kestrune'); } catch { return false; }
    });
    const row = {};
    await waitFor(() => driver.executeScript("return document.querySelectorAll('aside button[aria-current], aside li').length > 0"), 15000, 'the list');
    row.dashboard = await idle(appPid);
    await click(driver, `aside button[title="${servers[0].name} (${servers[0].host})"]`);
    await waitFor(() => driver.executeScript(
      "return document.querySelector('[data-testid=\"connection-state\"]')?.textContent.includes('Connected') || null"), 30000, 'a connected Overview');
    row.overview = await idle(appPid);
    await click(driver, 'nav[aria-label="Server Tabs"] button[data-tab="monitoring"]');
    await waitFor(() => driver.executeScript("return document.querySelectorAll('[data-view=\"monitoring\"] [data-card]').length === 4 || null"), 15000, 'figures');
    row.monitoring = await idle(appPid);
    await click(driver, 'nav[aria-label="Server Tabs"] button[data-tab="processes"]');
    await waitFor(() => driver.executeScript("return document.querySelectorAll('[data-view=\"processes\"] tbody tr td').length > 9 || null"), 15000, 'processes');
    row.processes = await idle(appPid);
    return row;
  } finally {
    await opened.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const builds = [];
if (env.KC_BENCH_IDLE_BEFORE) builds.push(['before', path.join(env.KC_BENCH_IDLE_BEFORE, 'kestrune-console')]);
builds.push([env.KC_BENCH_IDLE_BEFORE ? 'after' : 'this build', path.join(buildDir, 'kestrune-console')]);
for (const shipped of [true, false]) {
  for (const [label, app] of builds) {
    const r = await measure(app, shipped);
    const f = (v) => `${v.toFixed(1).padStart(5)} %`;
    console.log(`idle CPU of a core, ${shipped ? 'drawn as shipped   ' : 'WebKit compositing '} ${label.padEnd(10)} ` +
      `dashboard ${f(r.dashboard)}  Overview ${f(r.overview)}  Monitoring ${f(r.monitoring)}  Processes ${f(r.processes)}`);
  }
}
console.log(`(application and WebKit processes, ssh left out; ${SECONDS} s each after ${SETTLE_MS / 1000} s on the view; 10 servers)`);
