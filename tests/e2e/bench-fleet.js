// The window with a large fleet (prints figures; judges nothing): 100 and 300 saved servers on the test sshd, one
// in ten refusing (a closed loopback port), the dashboard left to its status sweeps; the row with 1 server is the
// floor that the machine's own load sets for the same figures.
//   stalls: the page's main thread measured from inside by a 5 ms timer chain; a tick that comes more than 50 ms
//           (100 ms) late is a task that held the thread that long. Counted over 30 s of an idle dashboard.
//   frames: requestAnimationFrame intervals, median and 95th percentile, idle and while the sidebar's server list
//           scrolls (moved by script every frame, from end to end, for 10 s).
//   idle CPU: percent of one core the window's processes (the application and its WebKit processes; ssh clients
//           left out) used over 20 s of the dashboard left alone, the page's own probes stopped; and of that, the
//           web process, where the page runs.
//   workspace: from a click on a server in the sidebar until its workspace reads Connected, three servers spread
//           over the list (median, longest), and from the Dashboard entry's click until every card is drawn again.
// Needs the test sshd's environment (KC_TEST_SSH_*); run under xvfb-run dbus-run-session (bench/window/bench_fleet.sh).
// KC_BUILD_DIR picks the build whose window is measured, so an older build can be measured the same way.
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import { childPids, cpuTicks, invoke, openApp, sleep, testServer, testSettings, waitFor, waitForBridge, windowProcesses } from './harness.js';

const env = process.env;
const sizes = (env.KC_BENCH_FLEET_SIZES || '1 100 300').split(/\s+/).filter(Boolean).map(Number);
const IDLE_MS = Number(env.KC_BENCH_FLEET_IDLE_MS || 30000);
const SCROLL_MS = Number(env.KC_BENCH_FLEET_SCROLL_MS || 10000);
const CPU_MS = Number(env.KC_BENCH_FLEET_CPU_MS || 20000);
const label = env.KC_BENCH_FLEET_LABEL || 'this build';
const TICK = 100; // USER_HZ on Linux

// The window as users run it draws without compositing.
const asShipped = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };

// Page-side probe: a timer chain that notices when the thread was held, and a frame clock.
const PROBE = `
  const probe = window.__kcFleetBench = { stalls: [], frames: [], running: true };
  let due = performance.now() + 5;
  const tick = () => {
    const now = performance.now();
    const late = now - due;
    if (late > 50) probe.stalls.push(late);
    due = now + 5;
    if (probe.running) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  let last = 0;
  const frame = (t) => {
    if (last) probe.frames.push(t - last);
    last = t;
    if (probe.scroll) probe.scroll();
    if (probe.running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

const READ = `
  const p = window.__kcFleetBench;
  const out = { stalls: p.stalls.slice(), frames: p.frames.slice() };
  p.stalls.length = 0; p.frames.length = 0;
  return out;
`;

const SCROLL = `
  const list = document.querySelector('aside [data-server-list]') || document.querySelector('aside .overflow-y-auto');
  let dir = 1;
  window.__kcFleetBench.scroll = () => {
    list.scrollTop += dir * 40;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) dir = -1;
    else if (list.scrollTop <= 0) dir = 1;
  };
  return list.scrollHeight > list.clientHeight;
`;

// From a click in the page until what `selector` finds holds the text `want` (or numbers `want`), timed by the
// page's own clock and checked every frame.
const TIMED_CLICK = `
  const [target, selector, want, done] = arguments;
  const button = document.querySelector(target);
  if (!button) return done(null);
  const holds = () => (typeof want === 'number'
    ? document.querySelectorAll(selector).length === want
    : (document.querySelector(selector)?.textContent ?? '').includes(want));
  const start = performance.now();
  const check = () => {
    if (holds()) done(performance.now() - start);
    else if (performance.now() - start > 60000) done(null);
    else requestAnimationFrame(check);
  };
  button.click();
  requestAnimationFrame(check);
`;

function quantile(values, q) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function fleet(n) {
  const list = [];
  for (let k = 1; k <= n; k++) {
    const id = `bench-fleet-${String(k).padStart(3, '0')}`;
    list.push(k % 10 === 0
      ? { ...testServer(id, `refusing-${k}`), host: '127.0.0.1', port: 1, auth_type: 'agent', key_path: null }
      : testServer(id, `server-${String(k).padStart(3, '0')}`));
  }
  return list;
}

async function measure(n) {
  const app = await openApp(undefined, { env: asShipped });
  try {
    const { driver } = app;
    for (const server of fleet(n)) await invoke(driver, 'save_server', { server });
    await invoke(driver, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    await waitFor(async () => (await driver.findElements(By.css('[data-server-card]'))).length === n, 30000, `${n} cards`);
    const appPid = childPids(app.driverPid).find((p) => {
      try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim().startsWith('kestrune'); } catch { return false; }
    });
    const pids = windowProcesses(appPid);
    const web = pids.filter((p) => fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'));
    await driver.executeScript(PROBE);
    await sleep(IDLE_MS);
    const idle = await driver.executeScript(READ);
    const scrolls = await driver.executeScript(SCROLL);
    const s0 = cpuTicks(web);
    const sw0 = Date.now();
    await sleep(SCROLL_MS);
    const scrolled = await driver.executeScript(READ);
    scrolled.cpu = (100 * (cpuTicks(web) - s0) / TICK) / ((Date.now() - sw0) / 1000);
    await driver.executeScript('window.__kcFleetBench.running = false; window.__kcFleetBench.scroll = null');

    // Idle CPU of the dashboard, the sweeps going on as they do.
    await sleep(5000);
    const t0 = cpuTicks(pids);
    const p0 = cpuTicks(web);
    const w0 = Date.now();
    await sleep(CPU_MS);
    const seconds = (Date.now() - w0) / 1000;
    const cpu = (100 * (cpuTicks(pids) - t0) / TICK) / seconds;
    const pageCpu = (100 * (cpuTicks(web) - p0) / TICK) / seconds;

    await driver.manage().setTimeouts({ script: 90000 });
    // Opening workspaces: servers at a quarter, half and three quarters of the list (answering ones).
    const opens = [];
    const backs = [];
    for (const k of [...new Set([n / 4, n / 2, (3 * n) / 4].map((x) => Math.max(1, Math.round(x))))]) {
      const server = fleet(n)[(k % 10 === 0 ? k - 1 : k) - 1];
      if (server.port === 1) continue;
      opens.push(await driver.executeAsyncScript(TIMED_CLICK, `aside li button[title^="${server.name} ("]`,
        '[data-testid="connection-state"]', 'Connected'));
      backs.push(await driver.executeAsyncScript(TIMED_CLICK, 'nav[aria-label="Main Navigation"] button[title="Dashboard"]',
        '[data-server-card]', n));
    }
    return { idle, scrolled, scrolls, cpu, pageCpu, opens, backs };
  } finally {
    await app.stop();
  }
}

const f = (v) => (Number.isFinite(v) ? v.toFixed(1).padStart(6) : '     -');
for (const n of sizes) {
  const { idle, scrolled, scrolls, cpu, pageCpu, opens, backs } = await measure(n);
  const over = (list, ms) => list.filter((v) => v > ms).length;
  console.log(`${label}, ${String(n).padStart(3)} servers, idle ${IDLE_MS / 1000} s: stalls >50 ms ${String(over(idle.stalls, 50)).padStart(3)}, ` +
    `>100 ms ${String(over(idle.stalls, 100)).padStart(3)}, longest ${f(Math.max(0, ...idle.stalls))} ms; ` +
    `frames median ${f(quantile(idle.frames, 0.5))} ms, p95 ${f(quantile(idle.frames, 0.95))} ms`);
  console.log(`${label}, ${String(n).padStart(3)} servers, sidebar scroll ${SCROLL_MS / 1000} s${scrolls ? '' : ' (list fits, no scroll)'}: ` +
    `frames median ${f(quantile(scrolled.frames, 0.5))} ms, p95 ${f(quantile(scrolled.frames, 0.95))} ms, ` +
    `stalls >50 ms ${String(over(scrolled.stalls, 50)).padStart(3)}, longest ${f(Math.max(0, ...scrolled.stalls))} ms, ` +
    `web process ${f(scrolled.cpu)} % of a core`);
  const timed = (list) => list.filter((v) => v !== null);
  console.log(`${label}, ${String(n).padStart(3)} servers, dashboard idle CPU ${f(cpu)} % of a core (web process ${f(pageCpu)} %); ` +
    `workspace reads Connected median ${f(quantile(timed(opens), 0.5))} ms, longest ${f(Math.max(...timed(opens)))} ms` +
    `${opens.length > timed(opens).length ? ` (${opens.length - timed(opens).length} never)` : ''}; ` +
    `back to the drawn dashboard median ${f(quantile(timed(backs), 0.5))} ms`);
}
