// The window with a large fleet (prints figures; judges nothing): 100 and 300 saved servers on the test sshd, one
// in ten refusing (a closed loopback port), the dashboard left to its status sweeps; the row with 1 server is the
// floor that the machine's own load sets for the same figures.
//   stalls: the page's main thread measured from inside by a 5 ms timer chain; a tick that comes more than 50 ms
//           (100 ms) late is a task that held the thread that long. Counted over 30 s of an idle dashboard.
//   frames: requestAnimationFrame intervals, median and 95th percentile, idle and while the sidebar's server list
//           scrolls (moved by script every frame, from end to end, for 10 s).
// Needs the test sshd's environment (KC_TEST_SSH_*); run under xvfb-run dbus-run-session (bench/window/bench_fleet.sh).
// KC_BUILD_DIR picks the build whose window is measured, so an older build can be measured the same way.
import { By } from 'selenium-webdriver';
import { invoke, openApp, sleep, testServer, testSettings, waitFor, waitForBridge } from './harness.js';

const env = process.env;
const sizes = (env.KC_BENCH_FLEET_SIZES || '1 100 300').split(/\s+/).filter(Boolean).map(Number);
const IDLE_MS = Number(env.KC_BENCH_FLEET_IDLE_MS || 30000);
const SCROLL_MS = Number(env.KC_BENCH_FLEET_SCROLL_MS || 10000);
const label = env.KC_BENCH_FLEET_LABEL || 'this build';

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
    await driver.executeScript(PROBE);
    await sleep(IDLE_MS);
    const idle = await driver.executeScript(READ);
    const scrolls = await driver.executeScript(SCROLL);
    await sleep(SCROLL_MS);
    const scrolled = await driver.executeScript(READ);
    await driver.executeScript('window.__kcFleetBench.running = false');
    return { idle, scrolled, scrolls };
  } finally {
    await app.stop();
  }
}

const f = (v) => (Number.isFinite(v) ? v.toFixed(1).padStart(6) : '     -');
for (const n of sizes) {
  const { idle, scrolled, scrolls } = await measure(n);
  const over = (list, ms) => list.filter((v) => v > ms).length;
  console.log(`${label}, ${String(n).padStart(3)} servers, idle ${IDLE_MS / 1000} s: stalls >50 ms ${String(over(idle.stalls, 50)).padStart(3)}, ` +
    `>100 ms ${String(over(idle.stalls, 100)).padStart(3)}, longest ${f(Math.max(0, ...idle.stalls))} ms; ` +
    `frames median ${f(quantile(idle.frames, 0.5))} ms, p95 ${f(quantile(idle.frames, 0.95))} ms`);
  console.log(`${label}, ${String(n).padStart(3)} servers, sidebar scroll ${SCROLL_MS / 1000} s${scrolls ? '' : ' (list fits, no scroll)'}: ` +
    `frames median ${f(quantile(scrolled.frames, 0.5))} ms, p95 ${f(quantile(scrolled.frames, 0.95))} ms, ` +
    `stalls >50 ms ${String(over(scrolled.stalls, 50)).padStart(3)}, longest ${f(Math.max(0, ...scrolled.stalls))} ms`);
}
