// The real window with calls in flight: a server that accepts and never answers, kept for minutes beside
// working ones, and the window closed while the fleet is being checked. Needs the test sshd (KC_TEST_SSH_*).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  appEnv, appWindows, binary, buildDir, childPids, invoke, makeHome, openApp, processEnded, silentServer, sleep,
  testServer, testSettings, waitFor, waitForBridge, xprop,
} from './harness.js';

const env = process.env;
const skip = !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)';

// ssh clients on this machine aimed at one of `ports` ("-p PORT"), whoever started them.
function sshTo(ports) {
  const wanted = new Set(ports.map(String));
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let argv;
    try { argv = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0'); } catch { continue; }
    if (path.basename(argv[0]) !== 'ssh' || processEnded(Number(entry))) continue;
    const at = argv.indexOf('-p');
    if (at >= 0 && wanted.has(argv[at + 1])) found.push(Number(entry));
  }
  return found;
}

const silentEntry = (id, port) => ({ ...testServer(id, id), port, auth_type: 'agent', key_path: null });

describe('a server that never answers', { skip }, () => {
  let app;
  let silent;
  before(async () => {
    silent = await silentServer();
    app = await openApp();
  });
  after(async () => {
    await app?.stop();
    silent?.close();
  });

  // WebKit drops the JavaScript context a message came in after a quiet while; a late answer must not be what
  // ends it. Each round leaves one call waiting at the silent server until ssh gives up, with the test quiet
  // meanwhile, then asks the window for an answer.
  it('leaves the window answering after three minutes beside working servers', { timeout: 330000 }, async () => {
    const { driver } = app;
    const servers = [silentEntry('e2e-hang-silent', silent.port), testServer('e2e-hang-1', 'live 1'),
      testServer('e2e-hang-2', 'live 2')];
    for (const server of servers) assert.deepEqual(await invoke(driver, 'save_server', { server }), { ok: true, value: null });
    await invoke(driver, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    const appPid = childPids(app.driverPid).find((p) => { try { return fs.readlinkSync(`/proc/${p}/exe`) === binary; } catch { return false; } });
    assert.ok(appPid, 'the application process');
    await waitFor(() => sshTo([silent.port]).length > 0, 30000, "the sweep's check waiting at the silent server");

    const end = Date.now() + 180000;
    let rounds = 0;
    while (Date.now() < end) {
      await driver.executeScript(`
        window.__kcLate = null;
        window.__KESTRUNE_BRIDGE__.invoke('get_system_info', { serverId: 'e2e-hang-silent' })
          .then(() => { window.__kcLate = 'answered'; }, (e) => { window.__kcLate = String(e); });`);
      const late = await waitFor(async () => {
        assert.ok(!processEnded(appPid), `the window died in round ${rounds + 1}`);
        return driver.executeScript('return window.__kcLate');
      }, 60000, 'the late answer');
      assert.notEqual(late, 'answered'); // ssh gave up: an error, told to the page
      assert.ok(late.length > 0);
      assert.deepEqual(await invoke(driver, 'ping'), { ok: true, value: 'pong' });
      rounds++;
    }
    assert.ok(rounds >= 3, `only ${rounds} late answers in three minutes`);
    const live = await driver.executeScript(`return ['e2e-hang-1', 'e2e-hang-2'].map((id) =>
      document.querySelector('[data-server-card="' + id + '"]')?.dataset.status)`);
    assert.deepEqual(live, ['connected', 'connected']);
    assert.ok(!processEnded(appPid));
  });
});

// Closes a window the way a window manager does (WM_DELETE_WINDOW), through a small X client built here.
function closeWindow(id) {
  const tool = path.join(buildDir, 'x-close');
  if (!fs.existsSync(tool)) {
    execFileSync('cc', ['-O1', '-o', tool, path.join(import.meta.dirname, 'tools', 'x-close.c'), '-lX11']);
  }
  execFileSync(tool, [id]);
}

describe('closing the window while servers are checked', { skip }, () => {
  const silents = [];
  before(async () => {
    for (let k = 0; k < 7; k++) silents.push(await silentServer());
  });
  after(() => { for (const s of silents) s.close(); });

  // Seven servers that never greet (each check and its shared probe wait until ssh gives up) and two that
  // answer; the window is closed while the checks wait, at a different moment each round.
  it('ends without a crash and takes every ssh child along, ten times', { timeout: 900000 }, async () => {
    const ports = silents.map((s) => s.port);
    for (let round = 0; round < 10; round++) {
      const home = makeHome();
      const servers = [...ports.map((p, k) => silentEntry(`e2e-quit-silent-${k}`, p)),
        testServer('e2e-quit-live-1', 'live 1'), testServer('e2e-quit-live-2', 'live 2')];
      for (const server of servers) {
        execFileSync(path.join(buildDir, 'kc-call'),
          ['--data-dir', path.join(home, 'data', 'com.velmora.desktop'), 'save_server', JSON.stringify({ server })],
          { env: appEnv(home), stdio: ['ignore', 'ignore', 'inherit'] });
      }
      const child = spawn(binary, ['--non-unique'], { env: appEnv(home), stdio: ['ignore', 'ignore', 'pipe'] });
      let stderr = '';
      child.stderr.on('data', (d) => { stderr += d; });
      const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
      try {
        const win = await waitFor(() => appWindows().find((w) => xprop(w.id, '_NET_WM_PID').includes(`= ${child.pid}`)),
          30000, 'the window');
        await waitFor(() => sshTo(ports).length > 0, 60000, 'the checks waiting at the silent servers');
        await sleep((round % 4) * 1000); // a different moment of the sweep each round
        const clients = childPids(child.pid).filter((p) => { try { return fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'ssh'; } catch { return false; } });
        assert.ok(clients.length > 0, `round ${round + 1}: no ssh child in flight`);
        closeWindow(win.id);
        const end = await Promise.race([exited, sleep(60000).then(() => null)]);
        assert.ok(end, `round ${round + 1}: the application did not end`);
        assert.deepEqual(end, { code: 0, signal: null }, `round ${round + 1}: ${stderr}`);
        assert.doesNotMatch(stderr, /Segmentation fault|core dumped|Aborted/);
        await waitFor(() => clients.every(processEnded) && sshTo(ports).length === 0, 10000,
          `round ${round + 1}: every ssh child to end`);
      } finally {
        if (child.exitCode === null && child.signalCode === null) {
          child.kill('SIGKILL');
          await exited;
        }
      }
    }
  });
});
