import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  click, clickButton, element, hiddenFigures, invoke, makeHome, openApp, screenshot, sleep, testSettings, text, waitFor,
} from './harness.js';

// The server workspace, its details tab, the password dialog and the settings view in the real window, against
// the private test sshd (KC_TEST_SSH_*). Screenshots go to the build folder for a person to look at.
const env = process.env;

const SETTINGS = testSettings({ theme: 'system' });

function serverRecord(extra) {
  return {
    host: env.KC_TEST_SSH_HOST, port: Number(env.KC_TEST_SSH_PORT), group_name: null, color_tag: null, pinned: false,
    os_type: null, created_at: '2025-01-31T09:05:00.000Z', last_accessed_at: null, key_path: null, ...extra,
  };
}

// Reloads and waits for the new document, not the old one that is still complete when the reload is asked for.
async function reload(driver) {
  await driver.executeScript('window.__kcOldPage = true; location.reload()');
  // Asked while the old page unloads, WebDriver finds no frame: the new one is not there yet.
  await waitFor(() => driver.executeScript(
    "return window.__kcOldPage !== true && document.readyState === 'complete' && typeof window.__KESTRUNE_BRIDGE__ === 'object'")
    .catch((e) => { if (e.name === 'NoSuchFrameError') return false; throw e; }),
  15000, 'the reloaded page');
}

async function type(driver, selector, value) {
  await (await element(driver, selector)).sendKeys(value);
}

// Saves the records, then reloads so the root reads them at start.
async function seed(app, servers, settings = SETTINGS) {
  for (const server of servers) assert.deepEqual(await invoke(app.driver, 'save_server', { server }), { ok: true, value: null });
  assert.deepEqual(await invoke(app.driver, 'update_app_settings', { settings }), { ok: true, value: null });
  await app.driver.executeScript('localStorage.clear()');
  await reload(app.driver);
}

async function openWorkspace(app, server) {
  await click(app.driver, `aside button[title="${server.name} (${server.host})"]`);
  await waitFor(() => text(app.driver, '[data-testid="workspace-title"]'), 15000, 'the workspace');
}

describe('the server workspace against the test sshd', () => {
  let app;
  const server = serverRecord({
    id: 'e2e-workspace', name: 'e2e-workspace', username: env.KC_TEST_SSH_USER, auth_type: 'private_key',
    key_path: env.KC_TEST_SSH_KEY,
  });
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('shows the real kernel, hostname and a CPU figure that changes between polls; Details shows the ssh command', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    await seed(app, [server]);
    await openWorkspace(app, server);
    const { driver } = app;

    const kernel = await waitFor(async () => {
      const shown = await text(driver, '[data-card="system"] [data-row="Kernel"] span:last-child');
      return shown && shown !== '—' ? shown : null;
    }, 30000, 'the kernel');
    assert.equal(kernel, os.release());
    assert.equal(await text(driver, '[data-testid="connection-state"]'), 'Connected · Live Telemetry');
    await screenshot(driver, 'overview-1280x800-dark');

    const cpu = () => text(driver, '[data-card="cpu"] [data-row="Used"] span:last-child');
    const first = await cpu();
    assert.match(first, /^\d+\.\d%$/);
    // The figure is the 1-minute load over the cores, capped at 100 %: on a machine loaded beyond its cores it
    // stays at 100.0 %, and then the load averages, which every sample carries too, show the new polls.
    const changed = await waitFor(async () => {
      const now = await cpu();
      return now !== first ? now : null;
    }, 20000, 'a new CPU figure').catch(() => null);
    if (changed) assert.match(changed, /^\d+\.\d%$/);
    else assert.equal(first, '100.0%', 'the CPU figure did not change between polls');
    // Each figure is drawn in a box of its own fixed size: every one still shows its whole text, and the settled
    // page runs no endless animation, which would repaint the window every frame.
    assert.deepEqual(await hiddenFigures(driver, '[data-testid="overview-tab"] [data-row] > span:last-child'), []);
    assert.deepEqual(await driver.executeScript('return document.getAnimations().length'), 0);

    await click(driver, 'nav[aria-label="Server Tabs"] button[data-tab="details"]');
    if (!changed) {
      const load = () => text(driver, '[data-row="Load Average (1m, 5m, 15m)"] span:last-child');
      const before = await waitFor(async () => ((await load()) !== '—' ? load() : null), 10000, 'the load averages');
      await waitFor(async () => (await load()) !== before, 30000, 'new load averages');
    }
    const command = await waitFor(() => text(driver, '[data-testid="ssh-command"]'), 10000, 'the ssh command');
    assert.equal(command, `ssh ${env.KC_TEST_SSH_USER}@127.0.0.1 -p ${env.KC_TEST_SSH_PORT} -i ${env.KC_TEST_SSH_KEY}`);
    assert.equal(await text(driver, '[data-testid="details-hostname"]'), os.hostname());
    await screenshot(driver, 'details-1280x800-dark');

    // The small window, in both themes.
    await click(driver, 'nav[aria-label="Server Tabs"] button[data-tab="overview"]');
    await driver.manage().window().setRect({ width: 1024, height: 640 });
    await sleep(1500); // the window repaints after the resize
    await screenshot(driver, 'overview-1024x640-dark');
    await click(driver, 'header button[title="Light theme"]');
    await sleep(300);
    await screenshot(driver, 'overview-1024x640-light');
    await click(driver, 'header button[title="Dark theme"]');
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  });

  it('a server that refuses the connection reads as unreachable, with the failure text and no credentials button', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    // Loopback port 1: nothing listens, so the refusal comes at once and never leaves the machine.
    const refusing = serverRecord({ id: 'e2e-refused', name: 'e2e-refused', username: 'nobody', auth_type: 'agent', port: 1 });
    assert.deepEqual(await invoke(driver, 'save_server', { server: refusing }), { ok: true, value: null });
    await reload(driver);
    await openWorkspace(app, refusing);
    const alert = await waitFor(() => text(driver, '[data-testid="connection-alert"] p'), 30000, 'the banner');
    assert.match(alert, /^SSH Connection Alert: .*Connection refused/);
    assert.equal(await text(driver, '[data-testid="connection-state"]'), 'Server Unreachable');
    assert.equal(await text(driver, '[data-testid="connection-alert"]'), alert); // no "Update Credentials"
    await screenshot(driver, 'overview-refused-1280x800-dark');
    await click(driver, 'aside button[title="e2e-workspace (127.0.0.1)"]');
    await waitFor(async () => (await text(driver, '[data-testid="workspace-title"]')) === 'e2e-workspace', 10000, 'back');
  });

  it('a tab without its view says so in one line, never an empty area', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    const unbuilt = await driver.executeScript(
      "return [...document.querySelectorAll('nav[aria-label=\"Server Tabs\"] button')].map((b) => b.dataset.tab)");
    assert.ok(unbuilt.includes('details') && unbuilt.includes('overview'));
    for (const key of unbuilt) {
      await click(driver, `nav[aria-label="Server Tabs"] button[data-tab="${key}"]`);
      const content = await waitFor(() => driver.executeScript(
        "const c = document.querySelector('[data-testid=\"tab-content\"]'); return c && c.dataset.activeTab === arguments[0] && c.textContent.trim().length > 0 ? c.textContent : null",
        key), 10000, `content of ${key}`);
      assert.ok(content.length > 0, key);
    }
    await click(driver, 'nav[aria-label="Server Tabs"] button[data-tab="overview"]');
  });
});

describe('the remote password change on a throwaway account', () => {
  let app;
  let user;
  before(async () => { app = await openApp(); });
  after(async () => {
    await app?.stop();
    if (user) spawnSync('userdel', ['-f', user]);
  });

  it('changes the password; the new one logs in with plain ssh and the old one no longer does', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    if (process.getuid() !== 0) { t.skip('making a throwaway account needs root'); return; }
    user = `kctw_${crypto.randomBytes(3).toString('hex')}`;
    const home = path.join(env.KC_TEST_SSH_DIR, user);
    execFileSync('useradd', ['-M', '-d', home, '-s', '/bin/sh', user]);
    fs.mkdirSync(home, { mode: 0o755 });
    execFileSync('chown', [`${user}:${user}`, home]);
    const oldPassword = `old-${crypto.randomBytes(6).toString('hex')}`;
    const newPassword = `New-${crypto.randomBytes(6).toString('hex')}!9`;
    execFileSync('chpasswd', { input: `${user}:${oldPassword}\n` });

    const server = serverRecord({ id: 'e2e-password', name: 'e2e-password', username: user, auth_type: 'password' });
    assert.deepEqual(await invoke(app.driver, 'store_secret', { keyRef: 'server_e2e-password_pwd', secret: oldPassword }),
      { ok: true, value: null });
    await seed(app, [server]);
    await openWorkspace(app, server);
    const { driver } = app;

    await click(driver, 'header button[title="Change Remote Server Password"]');
    await waitFor(() => text(driver, '[data-testid="password-dialog"]'), 10000, 'the dialog');
    assert.equal(await driver.findElement(By.css('#pw-username')).getAttribute('value'), user);
    await type(driver, '#pw-current', oldPassword);
    await type(driver, '#pw-new', newPassword);
    await type(driver, '#pw-confirm', newPassword);
    await clickButton(driver, 'Change Password', '[data-testid="password-dialog"]');
    const answer = await waitFor(async () => {
      const ok = await text(driver, '[data-testid="password-success"]');
      const failed = await text(driver, '[data-testid="password-error"]');
      return ok ?? (failed ? `FAILED: ${failed}` : null);
    }, 60000, 'the answer');
    assert.equal(answer, `Password for user '${user}' was successfully changed on the remote server.`);
    assert.equal(await driver.findElement(By.css('#pw-new')).getAttribute('value'), '');
    await clickButton(driver, 'Done', '[data-testid="password-dialog"]');
    await waitFor(() => text(driver, '[data-testid="workspace-notice"]'), 10000, 'the notice');
    assert.equal(await text(driver, '[data-testid="workspace-notice"] span'), 'Password for server updated successfully.');

    // Plain ssh, no shared connection, the password handed over by an askpass program reading the environment.
    const login = (password) => {
      const askpass = path.join(env.KC_TEST_SSH_DIR, `askpass-${user}`);
      fs.writeFileSync(askpass, '#!/bin/sh\nprintf \'%s\\n\' "$KC_E2E_PW"\n', { mode: 0o700 });
      const r = spawnSync('ssh', [
        '-F', '/dev/null', '-o', 'ControlPath=none', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
        '-o', 'PubkeyAuthentication=no', '-o', 'PreferredAuthentications=password', '-o', 'NumberOfPasswordPrompts=1',
        '-o', 'LogLevel=ERROR', '-p', env.KC_TEST_SSH_PORT, '--', `${user}@127.0.0.1`, 'id -un',
      ], {
        encoding: 'utf8', timeout: 20000, stdio: ['ignore', 'pipe', 'pipe'],
        env: { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: 'force', DISPLAY: process.env.DISPLAY || ':0', KC_E2E_PW: password },
      });
      fs.rmSync(askpass, { force: true });
      return r;
    };
    const fresh = login(newPassword);
    assert.equal(fresh.status, 0, fresh.stderr);
    assert.equal(fresh.stdout.trim(), user);
    assert.notEqual(login(oldPassword).status, 0);
  });
});

describe('settings in the real window', () => {
  it('the theme chosen in Settings survives a restart; a screenshot of Settings', async () => {
    const home = makeHome();
    let app = await openApp(home);
    try {
      await seed(app, []);
      await click(app.driver, 'header button[title="Settings"]');
      await waitFor(() => text(app.driver, '[data-testid="settings-view"]'), 10000, 'the settings view');
      await screenshot(app.driver, 'settings-1280x800-dark');
      await clickButton(app.driver, 'Light', '[data-section="Appearance & Layout"]');
      await waitFor(() => text(app.driver, '[data-testid="settings-indicator"]'), 5000, 'the saved mark');
      assert.equal(await text(app.driver, '[data-testid="settings-indicator"]'), 'Preferences Saved');
      await screenshot(app.driver, 'settings-1280x800-light');
      await app.driver.manage().window().setRect({ width: 1024, height: 640 });
      await sleep(1500);
      await screenshot(app.driver, 'settings-1024x640-light');
    } finally {
      await app.stop();
    }
    app = await openApp(home);
    try {
      await waitFor(() => app.driver.executeScript("return document.documentElement.classList.contains('dark') === false"),
        10000, 'the light theme after the restart');
      const stored = await invoke(app.driver, 'get_app_settings', {});
      assert.equal(stored.value.theme, 'light');
    } finally {
      await app.stop();
    }
  });

  it('"System" follows the desktop preference live', async () => {
    const home = makeHome();
    const gsettingsEnv = { GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: path.join(home, 'config') };
    const desktop = (scheme) => execFileSync('gsettings', ['set', 'org.gnome.desktop.interface', 'color-scheme', scheme],
      { env: { ...process.env, ...gsettingsEnv } });
    desktop('prefer-light');
    const app = await openApp(home, { env: gsettingsEnv });
    const dark = () => app.driver.executeScript("return document.documentElement.classList.contains('dark')");
    try {
      await seed(app, []);
      await waitFor(async () => (await dark()) === false, 10000, 'light at start');
      desktop('prefer-dark');
      await waitFor(async () => (await dark()) === true, 10000, 'dark after the desktop changed');
      desktop('prefer-light');
      await waitFor(async () => (await dark()) === false, 10000, 'light again');
    } finally {
      await app.stop();
    }
  });
});
