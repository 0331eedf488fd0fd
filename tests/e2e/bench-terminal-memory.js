// Memory of the window's web process under steady terminal output (prints figures; judges nothing): three
// terminal tabs on the test sshd each run a loop that prints a date and 50 lines of `ls` five times a second;
// the web process's PSS, USS and own memory are printed every minute, then two of the tabs are closed and the
// figures printed again. Run once in the window's own drawing mode (no compositing) and once as automation draws.
// KC_BENCH_BUSY_MIN (default 3) and KC_BENCH_AFTER_MIN (default 1) set the two spans; KC_BUILD_DIR the build.
// Needs the test sshd's environment (KC_TEST_SSH_*); run under xvfb-run dbus-run-session (scripts/run-bench).
import fs from 'node:fs';
import { By } from 'selenium-webdriver';
import { childPids, invoke, openApp, sleep, testServer, testSettings, waitFor, waitForBridge } from './harness.js';

const env = process.env;
const BUSY_MIN = Number(env.KC_BENCH_BUSY_MIN || 3);
const AFTER_MIN = Number(env.KC_BENCH_AFTER_MIN || 1);
const LOOP = 'while :; do date; ls -la /usr/bin | head -50; sleep 0.2; done\n';

// PSS, USS and own memory in MiB of every WebKit web process below `pid`. Own memory is what is private to the
// process and backed by no file (its heaps): the private part of the mapped libraries counts in USS, and it
// rises and falls by tens of MiB as other WebKit processes on the machine start and end.
function webMemory(pid) {
  let pss = 0;
  let uss = 0;
  let own = 0;
  const walk = (p) => {
    let comm = '';
    try { comm = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim(); } catch { return; }
    if (comm.startsWith('WebKitWebProces')) {
      try {
        let fileBacked = false;
        for (const line of fs.readFileSync(`/proc/${p}/smaps`, 'utf8').split('\n')) {
          const range = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
          if (range) {
            fileBacked = range[1].startsWith('/');
            continue;
          }
          const m = /^(Pss|Private_Clean|Private_Dirty):\s+(\d+)/.exec(line);
          if (!m) continue;
          if (m[1] === 'Pss') pss += Number(m[2]);
          else {
            uss += Number(m[2]);
            if (!fileBacked) own += Number(m[2]);
          }
        }
      } catch { /* gone */ }
    }
    for (const c of childPids(p)) walk(c);
  };
  walk(pid);
  return { pss: pss / 1024, uss: uss / 1024, own: own / 1024 };
}

const shown = () => '[data-testid="terminal-pane"]:not(.hidden)';

async function run(mode, extraEnv) {
  const app = await openApp(undefined, { env: extraEnv });
  const { driver } = app;
  const rows = [];
  try {
    const server = testServer('bench-mem', 'bench-mem');
    await invoke(driver, 'save_server', { server });
    await invoke(driver, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    await (await waitFor(async () => (await driver.findElements(By.css(`aside button[title="bench-mem (${server.host})"]`)))[0], 15000, 'server')).click();
    const nav = await waitFor(() => driver.executeScript(
      "return [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'Terminal') || null"), 15000, 'nav');
    await nav.click();
    for (let tab = 0; tab < 3; tab++) {
      if (tab > 0) await (await driver.findElement(By.css('button[aria-label="New tab"]'))).click();
      await waitFor(() => driver.executeScript(`
        const pane = document.querySelector('${shown()}');
        const t = pane?.querySelector('[data-testid="terminal-area"]').kcTerminal;
        if (!t || pane.dataset.status !== 'connected') return false;
        const b = t.buffer.active; return /\\$ ?$/.test(b.getLine(b.baseY + b.cursorY).translateToString(true));`),
      30000, `tab ${tab + 1} at its prompt`);
      await (await driver.findElement(By.css(`${shown()} .xterm-helper-textarea`))).sendKeys(LOOP);
    }
    const appPid = childPids(app.driverPid)[0];
    const t0 = Date.now();
    const sample = (what) => {
      const m = webMemory(appPid);
      rows.push({ what, min: (Date.now() - t0) / 60000, ...m });
    };
    sample('busy');
    for (let k = 1; k <= BUSY_MIN; k++) {
      await sleep(t0 + k * 60000 - Date.now());
      sample('busy');
    }
    // Close the two tabs that are not the first one.
    for (let k = 0; k < 2; k++) {
      const close = await driver.findElements(By.css('[role="tab"] button[aria-label^="Close"]'));
      await close[close.length - 1].click();
    }
    const closedAt = Date.now();
    for (let k = 1; k <= AFTER_MIN; k++) {
      await sleep(closedAt + k * 60000 - Date.now());
      sample('1 tab');
    }
  } finally {
    await app.stop();
  }
  const fmt = (r) =>
    `${r.min.toFixed(0)} min ${r.what}: PSS ${r.pss.toFixed(0)} MiB, USS ${r.uss.toFixed(0)} MiB, own ${r.own.toFixed(0)} MiB`;
  console.log(`web process, three busy tabs then one, ${mode}:`);
  for (const r of rows) console.log(`  ${fmt(r)}`);
  const busy = rows.filter((r) => r.what === 'busy');
  if (busy.length >= 3) {
    const last = busy[busy.length - 1];
    // The collector frees in steps of tens of MiB, so the trend is the slope of a line through every busy minute
    // after the first (the scrollback fills in it), not the last step.
    const steady = busy.slice(1);
    const slope = (key) => {
      const n = steady.length;
      const mx = steady.reduce((a, r) => a + r.min, 0) / n;
      const my = steady.reduce((a, r) => a + r[key], 0) / n;
      const sxy = steady.reduce((a, r) => a + (r.min - mx) * (r[key] - my), 0);
      const sxx = steady.reduce((a, r) => a + (r.min - mx) ** 2, 0);
      return sxy / sxx;
    };
    const end = rows[rows.length - 1];
    console.log(`  three busy tabs from minute 1 on: ${slope('own').toFixed(1)} MiB/min own, ${slope('pss').toFixed(1)} MiB/min PSS; ` +
      `after closing two tabs: ${(end.own - last.own).toFixed(1)} MiB own, ${(end.pss - last.pss).toFixed(1)} MiB PSS`);
  }
}

if (!env.KC_TEST_SSH_PORT) {
  console.log('no test sshd: the terminal memory figures are left out');
} else {
  const modes = (env.KC_BENCH_MODES || 'window,automation').split(',');
  // The window's own drawing mode draws without compositing; automation keeps WebKit's default.
  if (modes.includes('window')) await run('drawn as the window draws (no compositing)', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' });
  if (modes.includes('automation')) await run('drawn as under automation (composited, software)', {});
}
