// Terminal figures in the real window (prints them; judges nothing):
//  1. what the page's emulator draws per second from a stand-in ssh that only writes 50 MB;
//  2. `cat` of a 50 MB text file through the test sshd in a tab, against plain `ssh -tt` to /dev/null;
//  3. keystroke echo: a key typed into the emulator until its echo from the test sshd is drawn (median).
// Needs the test sshd's environment (KC_TEST_SSH_*); run under xvfb-run dbus-run-session (scripts/run-bench).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { invoke, openApp, testSettings, waitFor, waitForBridge } from './harness.js';

const env = process.env;
const MB = 1024 * 1024;
const SIZE = Number(env.KC_BENCH_MB || 50) * MB;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-bench-term-'));
fs.chmodSync(work, 0o755);

// 50 MB of ordinary text lines; the stand-in's copy ends them as a remote terminal would send them.
const textFile = path.join(work, 'text.txt');
const sentFile = path.join(work, 'sent.txt');
function writeText(file, eol) {
  const fd = fs.openSync(file, 'w');
  let line = 0;
  let written = 0;
  while (written < SIZE) {
    const chunk = [];
    for (let k = 0; k < 2000; k++, line++) chunk.push(`${String(line).padStart(8, '0')} the quick brown fox jumps over the lazy dog; 0123456789 abcdefghij${eol}`);
    const text = chunk.join('');
    fs.writeSync(fd, text);
    written += text.length;
  }
  fs.closeSync(fd);
  fs.chmodSync(file, 0o644);
}
writeText(textFile, '\n');
writeText(sentFile, '\r\n');
const bytes = fs.statSync(textFile).size;

// The stand-in ssh: runs the tab's LocalCommand as the real client does once a login went through (it tells
// the tab that the session started), waits for one line, puts its terminal in raw mode as the real client does
// (or the local kernel's output processing would set the pace), writes the file and a marker, then waits to be
// closed.
const fakeBin = path.join(work, 'bin');
fs.mkdirSync(fakeBin);
fs.writeFileSync(path.join(fakeBin, 'ssh'), [
  '#!/bin/sh',
  'for a; do case $a in LocalCommand=*) sh -c "${a#LocalCommand=}" ;; esac; done',
  'read line', 'stty raw -echo', `cat '${sentFile}'`, "printf 'KC-BENCH-END\\r\\n'", 'exec sleep 600', ''].join('\n'),
{ mode: 0o755 });

const SETTINGS = testSettings({ prewarm_pinned_servers: false });

// Under automation the window keeps composited drawing (its WebDriver screenshots need it); the application as
// users run it draws without, and that is what these figures are about.
const asShipped = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };

async function terminalView(app, server) {
  const { driver } = app;
  await invoke(driver, 'save_server', { server });
  await invoke(driver, 'update_app_settings', { settings: SETTINGS });
  await driver.executeScript('localStorage.clear(); location.reload()');
  await waitForBridge(driver);
  await (await waitFor(async () => (await driver.findElements(By.css(`aside button[title="${server.name} (${server.host})"]`)))[0], 15000, 'server')).click();
  const nav = await waitFor(() => driver.executeScript(
    "return [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === 'Terminal') || null"), 15000, 'nav');
  await nav.click();
  await waitFor(() => driver.executeScript(
    "return document.querySelector('[data-testid=\"terminal-pane\"]')?.dataset.status === 'connected'"), 30000, 'session');
  await driver.manage().setTimeouts({ script: 600000 });
}

// Types `typed` into the shown emulator and answers the ms until `marker` is on screen and drawn.
const untilDrawn = (driver, typed, marker) => driver.executeAsyncScript(`
  const [typed, marker, done] = arguments;
  const t = document.querySelector('[data-testid="terminal-pane"] [data-testid="terminal-area"]').kcTerminal;
  const seen = () => { const b = t.buffer.active;
    for (let i = Math.max(0, b.length - 4); i < b.length; i++) if (b.getLine(i).translateToString(true).includes(marker)) return true;
    return false; };
  const t0 = performance.now();
  const sub = t.onWriteParsed(() => {
    if (!seen()) return;
    sub.dispose();
    requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
  });
  t.input(typed);
`, typed, marker);

async function standIn() {
  const app = await openApp(undefined, { env: { ...asShipped, PATH: `${fakeBin}:${env.PATH}` } });
  try {
    await terminalView(app, {
      id: 'bench-fake', name: 'bench-fake', host: 'stand-in', port: 22, username: 'u', auth_type: 'private_key',
      pinned: false, created_at: '2025-01-31T09:05:00.000Z',
    });
    const ms = await untilDrawn(app.driver, '\r', 'KC-BENCH-END');
    console.log(`emulator drawing, stand-in ssh writing ${(fs.statSync(sentFile).size / MB).toFixed(1)} MB: ${(ms / 1000).toFixed(2)} s, ` +
      `${(fs.statSync(sentFile).size / MB / (ms / 1000)).toFixed(1)} MB/s (goal >= 25 MB/s)`);
    // The emulator's own ceiling in this engine: the same kind of text written to it straight from the page.
    const alone = await app.driver.executeAsyncScript(`
      const [size, done] = arguments;
      const t = document.querySelector('[data-testid="terminal-pane"] [data-testid="terminal-area"]').kcTerminal;
      let lines = '';
      for (let i = 0; lines.length < 4096; i++) lines += String(i).padStart(8, '0') + ' the quick brown fox jumps over the lazy dog; 0123456789 abcdefghij\\r\\n';
      const chunk = lines.slice(0, 4096);
      const n = Math.ceil(size / chunk.length);
      // A MiB at a time: the emulator throws away what it is given too far ahead of its parser.
      const t0 = performance.now();
      let i = 0;
      const more = () => {
        if (i >= n) return requestAnimationFrame(() => done(performance.now() - t0));
        for (let k = 0; k < 256 && i < n; k++, i++) t.write(chunk, k === 0 ? more : undefined);
      };
      more();
    `, bytes);
    console.log(`the emulator alone, the same amount written from the page in 4 KiB pieces: ${(alone / 1000).toFixed(2)} s, ` +
      `${(bytes / MB / (alone / 1000)).toFixed(1)} MB/s`);
  } finally {
    await app.stop();
  }
}

async function realServer() {
  const app = await openApp(undefined, { env: asShipped });
  try {
    await terminalView(app, {
      id: 'bench-real', name: 'bench-real', host: env.KC_TEST_SSH_HOST, port: Number(env.KC_TEST_SSH_PORT),
      username: env.KC_TEST_SSH_USER, auth_type: 'private_key', key_path: env.KC_TEST_SSH_KEY, pinned: false,
      created_at: '2025-01-31T09:05:00.000Z',
    });
    const { driver } = app;
    await waitFor(() => driver.executeScript(`
      const t = document.querySelector('[data-testid="terminal-pane"] [data-testid="terminal-area"]').kcTerminal;
      const b = t.buffer.active; return b.getLine(b.baseY + b.cursorY).translateToString(true).includes('$');`),
    30000, 'the prompt');

    // Keystroke echo, three rounds of 60 keys, each round wiped with Ctrl+U.
    const samples = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const t = document.querySelector('[data-testid="terminal-pane"] [data-testid="terminal-area"]').kcTerminal;
      const out = [];
      // Keys come at any moment of a frame, as typed keys do: a key sent right after a frame would wait a whole one.
      const one = () => new Promise((r) => setTimeout(r, Math.random() * 17)).then(() => new Promise((resolve) => {
        const t0 = performance.now();
        const sub = t.onWriteParsed(() => {
          sub.dispose();
          const parsed = performance.now() - t0;
          requestAnimationFrame(() => resolve([parsed, performance.now() - t0]));
        });
        t.input('x');
      }));
      (async () => {
        for (let round = 0; round < 3; round++) {
          for (let k = 0; k < 60; k++) out.push(await one());
          t.input('\\x15');
          await new Promise((r) => setTimeout(r, 300));
        }
        done(out);
      })();
    `);
    const stat = (k) => {
      const v = samples.map((s) => s[k]).sort((a, b) => a - b);
      return `median ${v[Math.floor(v.length / 2)].toFixed(1)} ms, p90 ${v[Math.floor(v.length * 0.9)].toFixed(1)} ms`;
    };
    console.log(`keystroke echo over the test sshd, ${samples.length} keys: in the emulator ${stat(0)}; ` +
      `drawn (next animation frame) ${stat(1)} (goal: median <= 10 ms)`);

    const windowMs = await untilDrawn(driver, `cat '${textFile}'; echo KC-BENCH-$((40+2))-END\r`, 'KC-BENCH-42-END');
    const t0 = process.hrtime.bigint();
    const plain = spawnSync('ssh', ['-tt', '-p', env.KC_TEST_SSH_PORT, '-i', env.KC_TEST_SSH_KEY, '-o', 'BatchMode=yes',
      '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=QUIET',
      `${env.KC_TEST_SSH_USER}@${env.KC_TEST_SSH_HOST}`, `cat '${textFile}'`], { stdio: ['ignore', 'ignore', 'ignore'] });
    const plainMs = Number(process.hrtime.bigint() - t0) / 1e6;
    if (plain.status !== 0) console.log(`plain ssh ended with ${plain.status}`);
    console.log(`cat of ${(bytes / MB).toFixed(1)} MB over the test sshd: window ${(windowMs / 1000).toFixed(2)} s ` +
      `(${(bytes / MB / (windowMs / 1000)).toFixed(1)} MB/s), plain ssh -tt to /dev/null ${(plainMs / 1000).toFixed(2)} s ` +
      `(${(bytes / MB / (plainMs / 1000)).toFixed(1)} MB/s): ${(plainMs / windowMs).toFixed(2)}x (goal >= 0.8x)`);
  } finally {
    await app.stop();
  }
}

try {
  await standIn();
  if (env.KC_TEST_SSH_PORT) await realServer();
  else console.log('no test sshd: the figures through it are left out');
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
