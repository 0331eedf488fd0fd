// File figures in the real window (prints them; judges nothing): each call timed in the page as the file browser
// makes it, next to plain OpenSSH over a warm master connection, interleaved, medians.
//   upload 20 MiB and 64 MiB (read as a data URL, upload_file_content)  vs  scp
//   save 2 MiB (save_file_content)                                       vs  scp
//   read 2 MiB (read_file_content)                                       vs  ssh cat
//   list 20,000 entries (list_directory)                                 vs  ssh ls -la
// Needs the test sshd's environment (KC_TEST_SSH_*); run under xvfb-run dbus-run-session (scripts/run-bench).
// KC_BUILD_DIR picks the build whose window is measured, so an older build can be measured the same way.
// KC_BENCH_RUNS (5) rounds after one warm-up round.
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { invoke, openApp } from './harness.js';

const env = process.env;
const MiB = 1024 * 1024;
const runs = Number(env.KC_BENCH_RUNS || 5);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-bench-files-'));
const remote = path.join(env.KC_TEST_SSH_HOME, 'kc-bench-files');
const target = `${env.KC_TEST_SSH_USER}@${env.KC_TEST_SSH_HOST}`;
const master = path.join(work, 'master');
const sshOpts = ['-i', env.KC_TEST_SSH_KEY, '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no',
  '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '-o', `ControlPath=${master}`];
const ssh = (command, opts = {}) => execFileSync('ssh', [...sshOpts, '-p', env.KC_TEST_SSH_PORT, '--', target, command],
  { encoding: 'utf8', maxBuffer: 64 * MiB, ...opts });
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const timed = (program, args) => {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 64 * MiB });
  if (r.status !== 0) throw new Error(`${program} failed: ${r.stderr}`);
  return ms(t0);
};

// Plain OpenSSH's warm master, as the application keeps its own.
execFileSync('ssh', [...sshOpts, '-p', env.KC_TEST_SSH_PORT, '-o', 'ControlMaster=yes', '-o', 'ControlPersist=300', '-fN', target]);
ssh(`rm -rf '${remote}' && mkdir -p '${remote}/many' && cd '${remote}/many' && seq -f 'entry-%05g.log' 1 20000 | xargs touch && ` +
  `head -c ${2 * MiB} /dev/zero | tr '\\0' 'a' | fold -w 79 > '${remote}/read-2mib.txt'`);
const locals = {};
for (const [name, size] of [['up-20', 20 * MiB], ['up-64', 64 * MiB]]) {
  locals[name] = path.join(work, name);
  fs.writeFileSync(locals[name], crypto.randomBytes(size));
}
const saveText = 'x'.repeat(79).concat('\n').repeat(Math.ceil(2 * MiB / 80)).slice(0, 2 * MiB);
locals['save-2'] = path.join(work, 'save-2');
fs.writeFileSync(locals['save-2'], saveText);

const server = {
  id: 'bench-files', name: 'bench-files', host: env.KC_TEST_SSH_HOST, port: Number(env.KC_TEST_SSH_PORT),
  username: env.KC_TEST_SSH_USER, auth_type: 'private_key', key_path: env.KC_TEST_SSH_KEY, pinned: false,
  created_at: '2025-01-31T09:05:00.000Z',
};

// A call made in the page and timed there. Uploads start from bytes in the page, read as a data URL the way the
// file browser reads a picked file; the bytes are made before the clock starts.
const inPage = (driver, kind, arg) => driver.executeAsyncScript(`
  const [kind, arg, done] = arguments;
  const bridge = window.__KESTRUNE_BRIDGE__;
  const call = (cmd, args) => bridge.invoke(cmd, args);
  (async () => {
    let run;
    if (kind === 'upload') {
      const bytes = new Uint8Array(arg.size);
      for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
      const file = new Blob([bytes]);
      run = async () => {
        const url = await new Promise((resolve, reject) => {
          const reader = new FileReader();
          reader.onload = () => resolve(String(reader.result));
          reader.onerror = () => reject(reader.error);
          reader.readAsDataURL(file);
        });
        return call('upload_file_content', { serverId: arg.id, remotePath: arg.path, base64Data: url.slice(url.indexOf(',') + 1) });
      };
    } else if (kind === 'save') {
      run = () => call('save_file_content', { serverId: arg.id, filePath: arg.path, content: arg.text });
    } else if (kind === 'read') {
      run = () => call('read_file_content', { serverId: arg.id, filePath: arg.path });
    } else {
      run = () => call('list_directory', { serverId: arg.id, dirPath: arg.path });
    }
    const t0 = performance.now();
    const value = await run();
    const took = performance.now() - t0;
    return { ms: took, size: typeof value === 'string' ? value.length : Array.isArray(value) ? value.length : 0 };
  })().then(done, (e) => done({ error: String(e) }));
`, kind, arg);

const rows = [
  { label: 'upload_file_content 20 MiB', ref: 'scp',
    window: (d) => inPage(d, 'upload', { id: server.id, path: `${remote}/up-20`, size: 20 * MiB }),
    plain: () => timed('scp', ['-q', ...sshOpts, '-P', env.KC_TEST_SSH_PORT, locals['up-20'], `${target}:${remote}/scp-20`]) },
  { label: 'upload_file_content 64 MiB', ref: 'scp',
    window: (d) => inPage(d, 'upload', { id: server.id, path: `${remote}/up-64`, size: 64 * MiB }),
    plain: () => timed('scp', ['-q', ...sshOpts, '-P', env.KC_TEST_SSH_PORT, locals['up-64'], `${target}:${remote}/scp-64`]) },
  { label: 'save_file_content 2 MiB', ref: 'scp',
    window: (d) => inPage(d, 'save', { id: server.id, path: `${remote}/save-2`, text: saveText }),
    plain: () => timed('scp', ['-q', ...sshOpts, '-P', env.KC_TEST_SSH_PORT, locals['save-2'], `${target}:${remote}/scp-save-2`]) },
  { label: 'read_file_content 2 MiB', ref: 'ssh cat',
    window: (d) => inPage(d, 'read', { id: server.id, path: `${remote}/read-2mib.txt` }),
    plain: () => timed('ssh', [...sshOpts, '-p', env.KC_TEST_SSH_PORT, '--', target, `cat '${remote}/read-2mib.txt'`]) },
  { label: 'list_directory 20,000 entries', ref: 'ssh ls -la',
    window: (d) => inPage(d, 'list', { id: server.id, path: `${remote}/many` }),
    plain: () => timed('ssh', [...sshOpts, '-p', env.KC_TEST_SSH_PORT, '--', target, `ls -la '${remote}/many'`]) },
];

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
// Under automation the window keeps composited drawing; users' windows draw without, as here.
const app = await openApp(undefined, { env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' } });
try {
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 300000 });
  const saved = await invoke(driver, 'save_server', { server });
  if (!saved.ok) throw new Error(`save_server: ${saved.error}`);
  const samples = rows.map(() => ({ window: [], plain: [] }));
  for (let round = 0; round <= runs; round++) {
    for (const [i, r] of rows.entries()) {
      const w = await r.window(driver);
      if (w.error) throw new Error(`${r.label}: ${w.error}`);
      const p = r.plain();
      if (round > 0) { samples[i].window.push(w.ms); samples[i].plain.push(p); } // round 0 warms both
    }
  }
  console.log(`build ${path.resolve(env.KC_BUILD_DIR || '.')}; median of ${runs} interleaved rounds after a warm-up`);
  console.log(`${'path'.padEnd(32)} ${'window'.padStart(9)} ${'reference'.padStart(22)} ratio`);
  for (const [i, r] of rows.entries()) {
    const w = median(samples[i].window);
    const p = median(samples[i].plain);
    console.log(`${r.label.padEnd(32)} ${w.toFixed(0).padStart(6)} ms ${(r.ref + ' ' + p.toFixed(0) + ' ms').padStart(22)} ${(w / p).toFixed(2)}x`);
  }
} finally {
  await app.stop();
  try { ssh(`rm -rf '${remote}'`); } catch { /* the server went away */ }
  spawnSync('ssh', [...sshOpts, '-p', env.KC_TEST_SSH_PORT, '-O', 'exit', target], { stdio: 'ignore' });
  fs.rmSync(work, { recursive: true, force: true });
}
