// Starts the real application under WebKitWebDriver and talks to its page.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By, Key, WebDriver, WebElement } from 'selenium-webdriver';
import { Actions } from 'selenium-webdriver/lib/input.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.KC_SOURCE_DIR || path.resolve(here, '../..');
export const buildDir = process.env.KC_BUILD_DIR || path.join(sourceDir, 'build');
export const binary = path.join(buildDir, 'kestrune-console');
export const title = 'Kestrune Console';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Every element a test finds remembers how it was found. When the view draws anew between the finding and an
// action on the element (a probe answer, a batched fleet draw), the action finds it again the same way and runs
// on the new one; a click that something covers for a moment is tried again. This is the one place that rule
// lives, so a test never needs its own retry around a click, a key or a read.
const refinders = new WeakMap();
const isStale = (e) => e?.name === 'StaleElementReferenceError';
const isCovered = (e) => e?.name === 'ElementClickInterceptedError';
function remember(context, locator, found) {
  found.forEach((el, i) => refinders.set(el, async () => (await context.findElements(locator))[i]));
  return found;
}
for (const Kind of [WebDriver, WebElement]) {
  const findAll = Kind.prototype.findElements;
  Kind.prototype.findElements = async function findElements(locator) {
    return remember(this, locator, await findAll.call(this, locator));
  };
  const findOne = Kind.prototype.findElement;
  Kind.prototype.findElement = function findElement(locator) {
    const promised = findOne.call(this, locator);
    const again = async () => (await this.findElements(locator))[0];
    refinders.set(promised, again);
    promised.then((el) => refinders.set(el, again), () => {});
    return promised;
  };
}
// Finds `el` again after a redraw; false when it cannot be found.
async function refresh(el) {
  const again = refinders.get(el);
  const fresh = again && await again();
  if (!fresh) return false;
  el.id_ = fresh.id_;
  // An element still to be found answers its id through its own getter.
  if (Object.hasOwn(el, 'getId')) el.getId = () => fresh.getId();
  refinders.set(el, refinders.get(fresh) ?? again);
  return true;
}
const execute = WebElement.prototype.execute_;
WebElement.prototype.execute_ = async function execute_(command) {
  const end = Date.now() + 15000;
  for (;;) {
    try {
      return await execute.call(this, command);
    } catch (e) {
      if (Date.now() > end || !(isStale(e) || (isCovered(e) && command.getName() === 'clickElement'))) throw e;
      if (isStale(e)) {
        if (!await refresh(this)) throw e;
      } else {
        await sleep(100);
      }
    }
  }
};
// Pointer moves, clicks and drags that start at an element: the same rule.
const perform = Actions.prototype.perform;
Actions.prototype.perform = async function performAgain() {
  const end = Date.now() + 15000;
  for (;;) {
    try {
      return await perform.call(this);
    } catch (e) {
      if (!isStale(e) || Date.now() > end) throw e;
      const origins = [...this.sequences_.values()].flat().map((a) => a.origin).filter((o) => o instanceof WebElement);
      if (!origins.length) throw e;
      for (const o of origins) if (!await refresh(o)) throw e;
    }
  }
};

// Settings for a window test: dark, no launch animation; `extra` changes what one test needs.
export const testSettings = (extra = {}) => ({
  theme: 'dark', density: 'comfortable', font_size: 13, skip_launch_animation: true, reduce_motion: false,
  prewarm_pinned_servers: true, terminal_font: 'JetBrains Mono', terminal_font_size: 13, terminal_scrollback: 10000,
  terminal_safety_mode: true, metrics_refresh_interval_ms: 2000, metrics_retention_days: 30, ...extra,
});

// A server record for the private test sshd (KC_TEST_SSH_*), logging in with its key.
export const testServer = (id, name, extra = {}) => ({
  id, name, host: process.env.KC_TEST_SSH_HOST, port: Number(process.env.KC_TEST_SSH_PORT),
  username: process.env.KC_TEST_SSH_USER, auth_type: 'private_key', key_path: process.env.KC_TEST_SSH_KEY, group_name: null,
  color_tag: null, pinned: false, os_type: null, created_at: '2025-01-31T09:05:00.000Z', last_accessed_at: null, ...extra,
});

// The front end the binary embeds: ui/dist when ui/ exists, else the stand-in page.
export function embeddedDist() {
  return fs.existsSync(path.join(sourceDir, 'ui', 'package.json'))
    ? path.join(sourceDir, 'ui', 'dist')
    : path.join(sourceDir, 'tests', 'shell', 'fixture', 'dist');
}

const homes = [];
process.on('exit', () => {
  for (const h of homes) fs.rmSync(h, { recursive: true, force: true });
});

// A fresh home for one run of the application: its own XDG directories, removed when the test file ends.
export function makeHome(prefix = 'kc-e2e-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  homes.push(root);
  for (const d of ['data', 'cache', 'config']) fs.mkdirSync(path.join(root, d));
  return root;
}

// HOME too: the vault lives under it, and a run must never read or change the real user's vault.
export function appEnv(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    NO_AT_BRIDGE: '1',
    ...extra,
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// Launches the application (through the driver) with its own home; returns the session and a stop function.
// `app` names another build's binary (a benchmark's "before").
export async function openApp(home = makeHome(), { args = ['--automation', '--non-unique'], env = {}, app = binary } = {}) {
  const port = await freePort();
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env: appEnv(home, env), stdio: ['ignore', 'ignore', 'pipe'] });
  let driverLog = '';
  driverProc.stderr.on('data', (d) => { driverLog += d; });
  await waitForPort(port, 10000);
  let driver;
  try {
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'kestrune-console',
        'webkitgtk:browserOptions': { binary: app, args },
      })
      .build();
    await waitForBridge(driver);
  } catch (e) {
    driverProc.kill();
    throw new Error(`${e.message}\n${driverLog}`);
  }
  const stop = async () => {
    try { await driver.quit(); } catch { /* already gone */ }
    driverProc.kill();
    await new Promise((r) => (driverProc.exitCode !== null ? r() : driverProc.on('exit', r)));
  };
  return { driver, home, stop, driverPid: driverProc.pid };
}

// The pids of a process's children.
export function childPids(pid) {
  let out = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) out = out.concat(text.split(/\s+/).map(Number));
    }
  } catch { /* gone */ }
  return out;
}

// Processes under `pid` (itself included), ssh clients left out: the application and its WebKit processes.
export function windowProcesses(pid) {
  const out = [];
  const walk = (p) => {
    let comm = '';
    try { comm = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim(); } catch { return; }
    if (comm !== 'ssh') out.push(p);
    for (const c of childPids(p)) walk(c);
  };
  walk(pid);
  return out;
}

// CPU ticks (user + system) the processes have used so far.
export function cpuTicks(pids) {
  let sum = 0;
  for (const p of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += Number(f[11]) + Number(f[12]);
    } catch { /* ended */ }
  }
  return sum;
}

// A loopback port that accepts connections and never greets: a check of a server there waits until ssh gives up.
export async function silentServer() {
  const sockets = new Set();
  const server = net.createServer((s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

// A process that has ended: no /proc entry, or a zombie nobody reaped yet.
export function processEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch { return true; }
}

export async function waitForBridge(driver, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    let ready = false;
    try {
      ready = await driver.executeScript(
        "return document.readyState === 'complete' && typeof window.__KESTRUNE_BRIDGE__ === 'object'");
    } catch (e) {
      // Asked while a reload unloads the page: the new one is not there yet.
      if (e.name !== 'NoSuchFrameError') throw e;
    }
    if (ready) return;
    if (Date.now() > end) throw new Error('the page bridge did not appear');
    await sleep(100);
  }
}

// Invokes a command from the page; the rejection value comes back as it is, with its type.
export async function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__KESTRUNE_BRIDGE__.invoke(arguments[0], arguments[1]).then(
      (value) => done({ ok: true, value }),
      (error) => done({ ok: false, error, type: typeof error }));
  `, cmd, args);
}

// X windows whose name is the title: [{ id, width, height }].
export function appWindows() {
  // A window that goes away while the tree is walked makes xwininfo fail ("Bad Window"): ask again.
  let out;
  for (let attempt = 0; ; attempt++) {
    try {
      out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      break;
    } catch (e) {
      if (attempt >= 20) throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
    }
  }
  const wins = [];
  for (const line of out.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "Kestrune Console": .*?(\d+)x(\d+)[+-]/);
    if (m) wins.push({ id: m[1], width: Number(m[2]), height: Number(m[3]) });
  }
  return wins;
}

export function xprop(id, ...props) {
  return execFileSync('xprop', ['-id', id, ...props], { encoding: 'utf8' });
}

export async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    let v;
    try {
      v = await fn();
    } catch (e) {
      // The element went away while it was looked up (the view drew anew): ask again.
      if (e.name !== 'StaleElementReferenceError') throw e;
    }
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// Runs a command on the test sshd (KC_TEST_SSH_*) through plain ssh, as the test user; answers its output.
export function onServer(command) {
  const env = process.env;
  return execFileSync('ssh', [
    '-i', env.KC_TEST_SSH_KEY, '-p', env.KC_TEST_SSH_PORT, '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
    '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '--', `${env.KC_TEST_SSH_USER}@127.0.0.1`, command,
  ], { encoding: 'utf8' });
}

// One word for the remote shell.
export const quote = (s) => `'${s.replace(/'/g, `'\\''`)}'`;

const shots = path.join(buildDir, 'screenshots');

// Saves what the window shows to build/screenshots/ for a person to look at; `settle` ms first lets the window
// paint the last change.
export async function screenshot(driver, name, settle = 0) {
  if (settle) await sleep(settle);
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

// The text of the first element the selector finds, or null: all of it, or as shown (innerText).
export const text = (driver, selector) =>
  driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', selector);
export const shownText = (driver, selector) =>
  driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.innerText : null', selector);

// The first element the selector finds, once there is one.
export async function element(driver, selector) {
  return waitFor(async () => (await driver.findElements(By.css(selector)))[0], 15000, selector);
}

// A click the page may not take at once: the element redrawn in between, or covered for a moment.
const missed = (e) => e.name === 'StaleElementReferenceError' || e.name === 'ElementClickInterceptedError';

// Clicks what the selector finds, finding it again until a click lands.
export async function click(driver, selector) {
  await waitFor(async () => {
    const [found] = await driver.findElements(By.css(selector));
    if (!found) return false;
    return found.click().then(() => true, (e) => {
      if (missed(e)) return false;
      throw e;
    });
  }, 15000, selector);
}

// Clicks the enabled button inside `within` whose text is `label`, finding it again until a click lands.
export async function clickButton(driver, label, within = 'body') {
  await waitFor(async () => {
    const found = await driver.executeScript(`
      const scope = document.querySelector(arguments[1]);
      return scope && [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) || null;
    `, label, within);
    if (!found) return false;
    return found.click().then(() => true, (e) => {
      if (missed(e)) return false;
      throw e;
    });
  }, 30000, `button ${label}`);
}

// Replaces a field's text.
export async function setField(driver, selector, value) {
  const field = await element(driver, selector);
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await field.sendKeys(value);
}

// A stand-in for the system's default applications: it records each address it is asked to open.
export function installRecorder(home) {
  const log = path.join(home, 'opened.log');
  const tool = path.join(home, 'record-open');
  fs.writeFileSync(tool, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(home, 'data', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel', 'rdp'];
  fs.writeFileSync(path.join(apps, 'kc-record-open.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Record open', `Exec=${tool} %u`, 'NoDisplay=true',
    `MimeType=${schemes.map((s) => `x-scheme-handler/${s};`).join('')}`, '',
  ].join('\n'));
  fs.writeFileSync(path.join(home, 'config', 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((s) => `x-scheme-handler/${s}=kc-record-open.desktop`), ''].join('\n'));
  return () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

// Saves the server, sets plain settings and opens the Terminal view on it in a 1024x640 window.
export async function openTerminalView(driver, server) {
  assert.deepEqual(await invoke(driver, 'save_server', { server }), { ok: true, value: null });
  const settings = testSettings({ prewarm_pinned_servers: false });
  assert.deepEqual(await invoke(driver, 'update_app_settings', { settings }), { ok: true, value: null });
  await driver.manage().window().setRect({ width: 1024, height: 640 });
  await driver.executeScript('localStorage.clear(); location.reload()');
  await waitForBridge(driver);
  await (await waitFor(async () => (await driver.findElements(By.css(`aside button[title="${server.name} (${server.host})"]`)))[0], 15000, 'the server')).click();
  const nav = await waitFor(() => driver.executeScript(
    "return [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'Terminal' || b.title === 'Terminal') || null"), 15000, 'the Terminal view');
  await nav.click();
}

export const screenOf = (driver) => driver.executeScript(`
  const pane = document.querySelector('[data-testid="terminal-pane"]:not(.hidden)');
  const t = pane && pane.querySelector('[data-testid="terminal-area"]').kcTerminal;
  if (!t) return null;
  const b = t.buffer.active;
  const all = [];
  for (let i = 0; i < b.length; i++) all.push(b.getLine(i)?.translateToString(true) ?? '');
  const q = pane.querySelector('[role="alertdialog"]');
  return { all, screen: b.type, status: pane.dataset.status, statusText: pane.querySelector('[data-testid="pane-status"]').textContent,
           strip: document.querySelector('[data-testid="connected-for"]')?.textContent ?? null, question: q ? q.textContent : null,
           cursor: b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? '' };`);

// The figures under `selector` whose text is not wholly in sight: no height, or cut short.
export function hiddenFigures(driver, selector) {
  return driver.executeScript(`return [...document.querySelectorAll(arguments[0])]
    .filter((e) => e.getBoundingClientRect().height < 10 || e.scrollWidth > e.clientWidth + 1)
    .map((e) => e.textContent)`, selector);
}
