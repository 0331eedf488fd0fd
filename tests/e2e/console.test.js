import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  click, clickButton, element, invoke, openApp, screenshot, setField, sleep, testSettings, text, waitFor, waitForBridge,
} from './harness.js';

// The add-server wizard, the terminal console and the edit dialog in the real window, against the private test
// sshd (KC_TEST_SSH_*). Screenshots go to the build folder for a person to look at.
const env = process.env;
// The emulator of the shown pane: its size, its buffer kind and its screen lines.
function screen(driver, which = '[data-testid="terminal-pane"]:not(.hidden)') {
  return driver.executeScript(`
    const area = document.querySelector(arguments[0] + ' [data-testid="terminal-area"]');
    const t = area && area.kcTerminal;
    if (!t) return null;
    const b = t.buffer.active;
    const lines = [];
    for (let i = 0; i < t.rows; i++) lines.push(b.getLine(b.viewportY + i)?.translateToString(true) ?? '');
    const all = [];
    for (let i = 0; i < b.length; i++) all.push(b.getLine(i)?.translateToString(true) ?? '');
    return { cols: t.cols, rows: t.rows, type: b.type, lines, all: all.join('\\n'),
             status: document.querySelector(arguments[0])?.dataset.status };
  `, which);
}

async function typeInTerminal(driver, keys) {
  const input = await element(driver, '[data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea');
  await input.sendKeys(keys);
}

const until = (driver, pred, what, ms = 30000) =>
  waitFor(async () => { const s = await screen(driver); return s && pred(s) ? s : null; }, ms, what);

describe('wizard, terminal and edit dialog against the test sshd', () => {
  let app;
  const name = 'e2e wizard server with a rather long friendly name';
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('the wizard tests, trusts the host key and saves; known hosts then hold the real fingerprint', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    const settings = testSettings();
    assert.deepEqual(await invoke(driver, 'update_app_settings', { settings }), { ok: true, value: null });
    await driver.executeScript('localStorage.clear(); location.reload()');
    await waitForBridge(driver);
    await click(driver, 'aside button[aria-label="Add Server"]');
    await setField(driver, '#wizard-name', name);
    await setField(driver, '#wizard-host', ` ${env.KC_TEST_SSH_HOST} `);
    await setField(driver, '#wizard-port', env.KC_TEST_SSH_PORT);
    await setField(driver, '#wizard-username', env.KC_TEST_SSH_USER);
    await clickButton(driver, 'Next: Authentication');
    await clickButton(driver, 'PasswordSaved in the local vault file');
    await setField(driver, '#wizard-password', env.KC_TEST_SSH_PASSWORD);
    await clickButton(driver, 'Next: Test Connection');
    await clickButton(driver, 'Run Test');
    const banner = await waitFor(() => text(driver, '[data-testid="trust-banner"]'), 30000, 'the trust banner');
    assert.match(banner, new RegExp(`host \`${env.KC_TEST_SSH_HOST}\` cannot be established`));
    assert.ok(banner.includes(env.KC_TEST_SSH_HOSTKEY_FP), banner);
    assert.match(await text(driver, '[data-testid="test-summary"]'), /Connection Successful/);
    await screenshot(driver, 'wizard-test-step');
    await clickButton(driver, 'Trust & Continue');
    await waitFor(async () => (await text(driver, '[data-testid="trust-banner"]')) === null, 10000, 'the banner to go');
    await clickButton(driver, 'Next: Finish');
    assert.equal(await text(driver, '[data-testid="wizard-ready"]'), `${name} is ready!`);
    await clickButton(driver, 'Save & Connect Server');
    await waitFor(async () => (await text(driver, '[data-testid="add-server-wizard"]')) === null, 10000, 'the wizard to close');

    const hosts = await invoke(driver, 'list_known_hosts', {});
    const entry = hosts.value.find((h) => h.host === env.KC_TEST_SSH_HOST && h.port === Number(env.KC_TEST_SSH_PORT));
    assert.ok(entry, JSON.stringify(hosts));
    assert.equal(entry.fingerprint, env.KC_TEST_SSH_HOSTKEY_FP);
    const servers = (await invoke(driver, 'get_servers', {})).value;
    assert.equal(servers.length, 1);
    assert.equal(servers[0].host, env.KC_TEST_SSH_HOST);
    assert.equal(servers[0].auth_type, 'password');
  });

  it('the terminal view runs echo, keeps a tab\'s session while another is shown, and shows vim full-size', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await clickNav(driver, 'Terminal');
    await until(driver, (s) => s.status === 'connected' && /\$ $/.test(s.all.trimEnd() + ' '), 'a prompt');
    await typeInTerminal(driver, 'KC_MARK=7; echo kc-$((6*7))\n');
    await until(driver, (s) => s.all.split('\n').includes('kc-42'), 'the echo output');

    // A second tab, then back: the first tab's shell is the same one.
    await (await element(driver, 'button[aria-label="New tab"]')).click();
    await until(driver, (s) => s.status === 'connected' && !s.all.includes('kc-42'), 'the second tab');
    const first = await element(driver, '[role="tab"]:first-child');
    await first.click();
    // Type only once the first tab's pane is the one shown, or the keys reach the second shell.
    await until(driver, (s) => s.all.split('\n').includes('kc-42'), 'the first tab shown again');
    await typeInTerminal(driver, 'echo mark-$KC_MARK\n');
    await until(driver, (s) => s.all.split('\n').includes('mark-7'), 'the first tab\'s variable');

    await typeInTerminal(driver, 'vim\n');
    const vim = await until(driver, (s) => s.type === 'alternate' && /0,0-1\s+All\s*$/.test(s.lines[s.rows - 1]), 'vim');
    assert.ok(vim.rows > 24 && vim.cols > 80, `${vim.cols}x${vim.rows}`);
    assert.equal(vim.lines.filter((l) => l.startsWith('~')).length === vim.rows - 2, true, vim.lines.join('\n'));
    await screenshot(driver, 'terminal-vim');
    await typeInTerminal(driver, ':q!\n');
    await until(driver, (s) => s.type === 'normal', 'vim to end');

    // A smaller window gives the remote side the new width.
    const before = await screen(driver);
    await driver.manage().window().setRect({ width: 1024, height: 640 });
    await until(driver, (s) => s.cols < before.cols, 'the emulator to narrow', 15000);
    // The window may settle in more than one step: wait until the width holds still.
    let width = -1;
    await waitFor(async () => {
      const s = await screen(driver);
      const still = s && s.cols === width;
      width = s ? s.cols : -1;
      return still || (await sleep(500), false);
    }, 15000, 'the width to settle');
    await typeInTerminal(driver, 'echo cols-$(tput cols)\n');
    const told = await until(driver, (s) => /^cols-\d+$/m.test(s.all), 'the tput answer');
    assert.equal(told.all.match(/^cols-(\d+)$/m)[1], String(told.cols));
    assert.ok(told.cols < before.cols);
    await driver.manage().window().setRect({ width: 1280, height: 800 });

    // The end of the remote shell shows in the pane, and Reconnect starts a new one.
    await typeInTerminal(driver, 'exit\n');
    const ended = await until(driver, (s) => s.status === 'ended', 'the session to end');
    assert.match(ended.all, /\[Session closed - exit code 0\]/);
    assert.match(await text(driver, '[data-testid="terminal-pane"]:not(.hidden) [data-testid="pane-status"]'),
      /Session ended \(exit code 0\)/);
    await clickButton(driver, 'Reconnect', '[data-testid="terminal-pane"]:not(.hidden)');
    await until(driver, (s) => s.status === 'connected', 'the new session');
  });

  it('the Console tab of the server workspace runs a shell; its Disconnect goes back to the Overview', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await (await element(driver, 'aside button[title^="e2e wizard server"]')).click();
    await (await element(driver, 'nav[aria-label="Server Tabs"] button[data-tab="console"]')).click();
    await until(driver, (s) => s.status === 'connected' && s.all.includes('$'), 'the console prompt');
    await typeInTerminal(driver, 'echo console-$((2*21))\n');
    await until(driver, (s) => s.all.split('\n').includes('console-42'), 'the console output');
    await (await element(driver, 'button[title="Disconnect session"]')).click();
    await waitFor(() => driver.executeScript(
      "return document.querySelector('nav[aria-label=\"Server Tabs\"] button[aria-current=\"page\"]')?.dataset.tab === 'overview'"),
    10000, 'the Overview tab');
    assert.equal((await driver.findElements(By.css('[data-testid="terminal-pane"]'))).length, 0);
  });

  it('the edit dialog renames the server and the sidebar shows the new name', async (t) => {
    if (!env.KC_TEST_SSH_PORT) { t.skip('no test sshd (run through make test)'); return; }
    const { driver } = app;
    await clickNav(driver, 'Dashboard');
    await (await element(driver, 'main button[aria-label="Edit Server Details"]')).click();
    // The saved password is shown as saved, never loaded.
    await waitFor(async () => (await text(driver, '[data-testid="edit-server-dialog"]'))?.includes('✓ Saved in secure vault'),
      10000, 'the vault mark');
    assert.equal(await driver.executeScript("return document.querySelector('#edit-password').value"), '');
    const renamed = 'e2e renamed server — a long name that the sidebar has to cut off somewhere';
    await setField(driver, '#edit-name', renamed);
    await screenshot(driver, 'edit-dialog');
    await clickButton(driver, 'Save Changes');
    await waitFor(async () => (await text(driver, '[data-testid="edit-server-dialog"]')) === null, 10000, 'the dialog to close');
    await waitFor(async () => (await text(driver, 'aside'))?.includes(renamed), 10000, 'the new name in the sidebar');
    assert.equal((await invoke(driver, 'get_servers', {})).value[0].name, renamed);
  });
});

async function clickNav(driver, label) {
  const found = await waitFor(() => driver.executeScript(`
    return [...document.querySelectorAll('aside button')].find((b) => b.textContent.trim() === arguments[0] || b.title === arguments[0]) || null;
  `, label), 15000, `nav ${label}`);
  await found.click();
}
