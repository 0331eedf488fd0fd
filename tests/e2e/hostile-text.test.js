// Texts from a hostile server and from hostile saved entries, walked view by view in the real window: no text node
// and no tooltip or label may hold a raw control, bidirectional or invisible character, and a 200 KB OS name stays
// inside its card. The server is the test sshd's user behind a second sshd, in a mount namespace of its own where
// /etc/os-release is the hostile one, with stand-in tools (uname, hostname, ip, ss, ps, systemctl, journalctl) first
// on its PATH. Needs root (accounts, mounts) and the test sshd (KC_TEST_SSH_*).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { freePort, invoke, openApp, screenshot, testServer, testSettings, waitFor, waitForBridge } from './harness.js';

const env = process.env;
const isRoot = process.getuid?.() === 0;

// What no shown text may hold raw: C0 controls but tab and line feed (a pre-formatted pane lays those out), DEL
// and C1 controls, bidirectional embeddings, overrides, isolates and marks, zero-width and other invisible
// format characters, line and paragraph separators, tags. Written out here, not taken from the page's own rule.
const RAW = '[\\u0000-\\u0008\\u000B-\\u001F\\u007F-\\u009F\\u00AD\\u061C\\u180E\\u200B\\u200E\\u200F\\u202A-\\u202E'
  + '\\u2028\\u2029\\u2060-\\u2064\\u2066-\\u206F\\uFEFF\\uFFF9-\\uFFFB]|\\uDB40[\\uDC01-\\uDC7F]';

const LONG = 'N'.repeat(200_000);
// The server's side: each text carries a word the walk looks for, so a view that never got the text is caught.
const OS_NAME = `Evil\u202EOS\u0007 ${LONG}`;
const OS_VERSION = '12\u2067 (book\u200Bworm)\u2069';
const KERNEL = '6.1.0-kern\u202Eevil';
const HOSTNAME = 'host\u202Eevil';
const IFACE = 'eth\u202E0evil';
const PROC_USER = 'r\u202Eootevil';
const UNIT = 'unit\u202Eevil.service';
const FILE = 'file\u202Etxt.exe';
// The saved side: a server that logs in, and one whose host ssh refuses before any lookup (glibc takes no name
// with such bytes to DNS), so nothing leaves the machine.
const LIVE_NAME = 'live\u202Eevil-name\u2066x\u2069';
const GROUP = 'grp\u202Eevil-group\u200B';
const OFF_NAME = 'off\u2067evil-line\u2069';
const OFF_HOST = '\u202E1.0.0.721';
const OFF_USER = 'ro\u202Eot\u200Fevil';
const ACCESS_USER = 'ad\u202Emin-evil';
const ACCESS_METHOD = 'publickey\u2066 evil-method\u2069';

function sh1(text) { return `'${text.replace(/'/g, `'\\''`)}'`; }


// The stand-in tools: each prints its hostile answer for the call the application makes and hands every other
// call to the test sshd's own stand-ins or the real tool.
function standIns(bin, store) {
  const tool = (name, body) => fs.writeFileSync(path.join(bin, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(store, 'ip-br-a'), `lo               UNKNOWN        127.0.0.1/8 ::1/128\n${IFACE}      UP             10.0.0.5/24\n`);
  fs.writeFileSync(path.join(store, 'ip-route'), `default via 10.0.0.1 dev ${IFACE}\n10.0.0.0/24 dev ${IFACE} proto kernel scope link src 10.0.0.5\n`);
  fs.writeFileSync(path.join(store, 'ss'), 'Netid State  Recv-Q Send-Q Local Address:Port Peer Address:Port Process\n'
    + `tcp   LISTEN 0      128    0.0.0.0:22         0.0.0.0:*         users:(("ss\u202Ehd-evil",pid=1,fd=3))\n`);
  fs.writeFileSync(path.join(store, 'ps'), '    PID    PPID USER  %CPU %MEM   RSS STAT  STARTED COMMAND\n'
    + `      1       0 ${PROC_USER}   0.5  0.1  1234 Ss   09:00:00 /usr/bin/evil\u2066cmd\u2069 --flag\n`);
  fs.writeFileSync(path.join(store, 'units'), `  ${UNIT}   loaded    active   running   Evil\u2067 unit\u2069 text\n`);
  fs.writeFileSync(path.join(store, 'journal'),
    `${JSON.stringify({ __REALTIME_TIMESTAMP: '1765944000000000', PRIORITY: '3', _SYSTEMD_UNIT: UNIT, MESSAGE: 'log\u202Eevil message\u200B' })}\n`);
  const real = (name) => `PATH=${sh1(env.KC_TEST_SSH_BIN)}:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin exec ${name} "$@"`;
  tool('uname', `case "$1" in -r) printf '%s\\n' ${sh1(KERNEL)} ;; *) ${real('uname')} ;; esac`);
  tool('hostname', `printf '%s\\n' ${sh1(HOSTNAME)}`);
  tool('ip', `case "$*" in "-br a") cat ${sh1(`${store}/ip-br-a`)} ;; route) cat ${sh1(`${store}/ip-route`)} ;; *) ${real('ip')} ;; esac`);
  tool('ss', `cat ${sh1(`${store}/ss`)}`);
  tool('ps', `case "$1" in -eo) cat ${sh1(`${store}/ps`)} ;; *) ${real('ps')} ;; esac`);
  tool('systemctl', `case "$1" in list-units) cat ${sh1(`${store}/units`)} ;; *) ${real('systemctl')} ;; esac`);
  tool('journalctl', `case "$*" in *json*) cat ${sh1(`${store}/journal`)} ;; *) ${real('journalctl')} ;; esac`);
}

// Every text node and every shown attribute of the page holding a raw character, with where it stands.
const rawTexts = (driver) => driver.executeScript(`
  const raw = new RegExp(arguments[0], 'u');
  const where = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
      const id = e.dataset?.testid ?? e.dataset?.card ?? e.dataset?.row ?? e.dataset?.view ?? e.getAttribute?.('role');
      parts.push(e.tagName.toLowerCase() + (id ? '[' + id + ']' : ''));
    }
    return parts.reverse().join(' > ');
  };
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const tag = n.parentElement?.tagName;
    if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'TEXTAREA') continue;
    const m = raw.exec(n.data);
    if (m) found.push({ where: where(n.parentElement), text: JSON.stringify(n.data.slice(Math.max(0, m.index - 20), m.index + 20)) });
  }
  for (const el of document.body.querySelectorAll('[title],[aria-label],[placeholder],[alt]')) {
    for (const a of ['title', 'aria-label', 'placeholder', 'alt']) {
      const v = el.getAttribute(a);
      const m = v && raw.exec(v);
      if (m) found.push({ where: where(el) + ' @' + a, text: JSON.stringify(v.slice(Math.max(0, m.index - 20), m.index + 20)) });
    }
  }
  return found;`, RAW);

// The texts under the selector drawn past the box's own edges: each text's extent, cut by every box between it and
// the card that clips (a text cut short with an ellipsis stays inside), against the card's edges.
const spills = (driver, selector) => driver.executeScript(`
  return [...document.querySelectorAll(arguments[0])].flatMap((box) => {
    const edge = box.getBoundingClientRect();
    const out = [];
    const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.data.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const r = range.getBoundingClientRect();
      let left = r.left;
      let right = r.right;
      for (let e = n.parentElement; e && e !== box; e = e.parentElement) {
        if (getComputedStyle(e).overflowX === 'visible') continue;
        const c = e.getBoundingClientRect();
        left = Math.max(left, c.left);
        right = Math.min(right, c.right);
      }
      if (right > left && (right > edge.right + 1 || left < edge.left - 1)) {
        out.push(arguments[0] + ': ' + JSON.stringify(n.data.slice(0, 24)) + ' from ' + Math.round(left) + ' to ' + Math.round(right)
          + ' in ' + Math.round(edge.left) + '..' + Math.round(edge.right));
      }
    }
    return out;
  });`, selector);

const pageText = (driver) => driver.executeScript('return document.body.textContent');

describe('hostile texts in every view', { skip: (!env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)') || (!isRoot && 'needs root for the mount namespace') }, () => {
  let app;
  let d;
  let dir;
  let sshdPid;
  let port;
  const live = testServer('e2e-hostile-live', LIVE_NAME, { group_name: GROUP, pinned: true });
  const offline = {
    ...testServer('e2e-hostile-off', OFF_NAME), host: OFF_HOST, port: 22, username: OFF_USER, group_name: 'g\u2068rp\u2069',
    key_path: '/home/x/.ssh/id\u202Eevil', color_tag: '#ff\u202E0000',
  };
  let found = [];
  const noneRaw = () => {
    const seen = found;
    found = [];
    return seen;
  };

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-hostile-'));
    fs.chmodSync(dir, 0o755);
    const bin = path.join(dir, 'bin');
    const store = path.join(dir, 'store');
    const files = path.join(dir, 'files');
    for (const d2 of [bin, store, files]) fs.mkdirSync(d2, { mode: 0o755 });
    standIns(bin, store);
    fs.writeFileSync(path.join(files, FILE), 'x\n', { mode: 0o644 });
    fs.writeFileSync(path.join(dir, 'os-release'), `NAME=${sh1(OS_NAME)}\nVERSION=${sh1(OS_VERSION)}\nID=evil\n`, { mode: 0o644 });

    port = await freePort();
    const conf = fs.readFileSync(path.join(env.KC_TEST_SSH_DIR, 'sshd_config'), 'utf8')
      .replace(/^Port .*$/m, `Port ${port}`)
      .replace(/^PidFile .*$/m, `PidFile ${dir}/sshd.pid`)
      .replace(/^SetEnv PATH=(.*)$/m, `SetEnv PATH=${bin}:$1`);
    fs.writeFileSync(path.join(dir, 'sshd_config'), conf);
    const sshd = fs.existsSync('/usr/sbin/sshd') ? '/usr/sbin/sshd' : 'sshd';
    const started = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c',
      'mount --bind "$1/os-release" /etc/os-release && exec "$2" -f "$1/sshd_config" -E "$1/sshd.log"', 'sh', dir, sshd],
    { encoding: 'utf8' });
    assert.equal(started.status, 0, `${started.stderr}`);
    await waitFor(() => fs.existsSync(`${dir}/sshd.pid`) && fs.readFileSync(`${dir}/sshd.pid`, 'utf8').trim() !== '', 10000, 'the sshd');
    sshdPid = Number(fs.readFileSync(`${dir}/sshd.pid`, 'utf8'));
    live.port = port;

    app = await openApp();
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 800 });
    for (const server of [live, offline]) assert.deepEqual(await invoke(d, 'save_server', { server }), { ok: true, value: null });
    assert.deepEqual(await invoke(d, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) }), { ok: true, value: null });
    // Access events are read from the store: two rows for the live server, as a recorder would write them.
    const [db] = execFileSync('find', [path.join(app.home, 'data'), '-name', 'data.db'], { encoding: 'utf8' }).split('\n');
    const text = (s) => [...s].map((c) => `char(${c.codePointAt(0)})`).join('||');
    execFileSync('sqlite3', [db, `PRAGMA busy_timeout=5000; INSERT INTO access_events (id, server_id, ts, kind, user, ip, method, success)
      VALUES ('e1', '${live.id}', '2026-12-17T09:00:00Z', 'login_success', ${text(ACCESS_USER)}, ${text('10.0.0.\u202E9')}, ${text(ACCESS_METHOD)}, 1),
             ('e2', '${live.id}', '2026-12-17T09:05:00Z', 'login_failed', ${text(ACCESS_USER)}, '10.0.0.8', 'password', 0);`]);
    await d.executeScript('localStorage.clear(); location.reload()');
    await waitFor(() => waitForBridge(d, 2000).then(() => true, () => false), 20000, 'the reloaded page');
  });

  after(async () => {
    await app?.stop();
    // The shared connection to this sshd, then the sshd itself.
    const ctl = path.join(env.TMPDIR || '/tmp', `vl-${process.getuid()}`);
    const hash = crypto.createHash('sha256').update(`${env.KC_TEST_SSH_USER}@127.0.0.1:${port}`).digest('hex').slice(0, 24);
    for (const s of fs.existsSync(ctl) ? fs.readdirSync(ctl) : []) {
      if (s.startsWith(`vl_${hash}`)) spawnSync('ssh', ['-o', `ControlPath=${path.join(ctl, s)}`, '-O', 'exit', '--', `${env.KC_TEST_SSH_USER}@127.0.0.1`]);
    }
    if (sshdPid) {
      try { process.kill(sshdPid); } catch { /* gone */ }
    }
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const $ = (css) => waitFor(() => d.findElements(By.css(css)).then((l) => l[0]), 30000, css);
  const clickOn = async (css) => {
    const el = await $(css);
    await waitFor(() => el.click().then(() => true, () => false), 15000, `${css} to take a click`);
  };
  const tab = (key) => clickOn(`button[data-tab="${key}"]`);
  // Waits until the page shows every one of the words, then records what the walk finds in this view.
  const walk = async (view, words) => {
    await waitFor(async () => {
      const t = await pageText(d);
      return words.every((w) => t.includes(w));
    }, 60000, `${view} to show ${words.join(', ')}`).catch(async (e) => {
      await screenshot(d, `hostile-${view}-not-shown`).catch(() => {});
      throw e;
    });
    await screenshot(d, `hostile-${view}`, 300);
    for (const f of await rawTexts(d)) found.push(`${view}: ${f.where}: ${f.text}`);
  };
  const gone = (css) => waitFor(() => d.findElements(By.css(css)).then((l) => l.length === 0), 10000, `${css} to close`);
  const cancel = async (dialog) => {
    await waitFor(async () => {
      const button = await d.executeScript(`return [...document.querySelectorAll(arguments[0] + ' button')]
        .find((b) => b.textContent.trim() === 'Cancel') || null`, dialog);
      return button && button.click().then(() => true, () => false);
    }, 15000, `Cancel in ${dialog}`);
    await gone(dialog);
  };

  it('dashboard, sidebar and every tab of a live server: every text marked, the 200 KB OS name inside its cards', async () => {
    // Dashboard and sidebar, once the live server's card carries its system line.
    await walk('dashboard', ['evil-name', 'evil-line', 'Evil', 'book']);
    const cardSpill = await spills(d, `[data-server-card="${live.id}"]`);

    await clickOn(`aside li button[title^="live"]`);
    await walk('overview', ['kern', 'Evil']);
    const overviewSpill = await spills(d, '[data-card="system"]');
    await tab('details');
    await walk('details', ['Evil', 'kern', 'evil-group', 'host']);
    const detailsSpill = await spills(d, '[data-card="Operating System & Platform"]');
    await tab('monitoring');
    await walk('monitoring', ['CPU']);
    await tab('processes');
    await walk('processes', ['ootevil', 'cmd']);
    await tab('services');
    await walk('services', ['evil.service', 'unit']);
    await tab('logs');
    await walk('logs', ['evil message']);
    await tab('networking');
    await walk('networking', ['0evil', 'proto kernel']);
    await tab('files');
    const pathField = await $('input[aria-label="Current path"]');
    await d.executeScript(`
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(arguments[0], arguments[1]);
      arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, pathField, path.join(dir, 'files'));
    await pathField.sendKeys(Key.ENTER);
    await walk('files', ['txt.exe']);
    await tab('security');
    await walk('security', ['Security']);
    await tab('access-history');
    await walk('access-history', ['min-evil', 'evil-method']);
    await tab('console');
    await $('[data-tab-id]');
    await walk('console', ['evil-name']);
    assert.deepEqual({ raw: noneRaw(), spilled: [...cardSpill, ...overviewSpill, ...detailsSpill] }, { raw: [], spilled: [] },
      'raw characters on screen, or text past the edge of its card');
  });

  it('dialogs and the palette over the live server: every text marked', async () => {
    await clickOn(`aside li button[title^="live"]`);
    await tab('details');
    await clickOn('header button[title="Reboot Server"]');
    await walk('reboot-dialog', ['reboot']);
    await cancel('[data-testid="power-confirmation"]');
    await clickOn('header button[title="Change Remote Server Password"]');
    await walk('password-dialog', ['evil-name']);
    await cancel('[data-testid="password-dialog"]');
    await clickOn('header button[title="Edit SSH Credentials"]');
    await walk('credentials', ['Credentials']);
    await cancel('[data-testid="credentials-panel"]');
    await d.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await $('input[placeholder="Type a command or search servers..."]');
    await walk('palette', ['evil-name', 'evil-line']);
    await d.actions().sendKeys(Key.ESCAPE).perform();
    await gone('input[placeholder="Type a command or search servers..."]');
    assert.deepEqual(noneRaw(), [], 'raw characters on screen');
  });

  it('a saved entry that never connects: its texts and the command a user would copy marked', async () => {
    await clickOn(`aside li button[title^="off"]`);
    await tab('details');
    await walk('details-offline', ['evil-line', '1.0.0.721', 'ssh ']);
    assert.deepEqual(noneRaw(), [], 'raw characters on screen');
  });
});
