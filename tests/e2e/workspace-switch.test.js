// What a server workspace keeps and drops when the user moves between its tabs and between servers, in the real
// window against the private test sshd (KC_TEST_SSH_*): the tab shown after a change of server, the Console
// tab's shell while another tab is shown, and the server the sidebar's Terminal opens on.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  click, clickButton, element, invoke, onServer, openApp, screenOf, screenshot, testServer, testSettings, text, waitFor, waitForBridge,
} from './harness.js';

const env = process.env;

// The sleeps the tests start in a shell, as the server's own process list shows them.
const sleeping = (seconds) => onServer(`pgrep -u "$(id -u)" -x -f 'sleep ${seconds}' || true`).trim();

const activeTab = (driver) => driver.executeScript(
  "return document.querySelector('nav[aria-label=\"Server Tabs\"] button[aria-current=\"page\"]')?.dataset.tab ?? null");

describe('a workspace across tabs and servers', { skip: !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  let d;
  // Both on the test sshd; the first becomes a Windows entry through its edit dialog, so it offers the simulated
  // desktop.
  const windows = testServer('e2e-switch-win', 'e2e-switch-win');
  const linux = testServer('e2e-switch-linux', 'e2e-switch-linux');
  const entry = (server) => `aside li button[title="${server.name} (${server.host})"]`;
  const openWorkspace = async (server) => {
    await click(d, entry(server));
    await waitFor(async () => (await text(d, '[data-testid="workspace-title"]')) === server.name, 15000, `the workspace of ${server.name}`);
  };
  const selectTab = async (key) => {
    await click(d, `nav[aria-label="Server Tabs"] button[data-tab="${key}"]`);
    await waitFor(async () => (await activeTab(d)) === key, 10000, `the ${key} tab`);
  };
  const typeInConsole = async (keys) =>
    (await element(d, '[data-frame="console"] [data-testid="terminal-pane"]:not(.hidden) .xterm-helper-textarea')).sendKeys(keys);
  const consoleShows = (pred, what) => waitFor(async () => {
    const s = await screenOf(d);
    return s && pred(s) ? s : null;
  }, 30000, what);

  before(async () => {
    app = await openApp();
    d = app.driver;
    for (const server of [windows, linux]) assert.deepEqual(await invoke(d, 'save_server', { server }), { ok: true, value: null });
    assert.deepEqual(await invoke(d, 'update_app_settings', { settings: testSettings({ prewarm_pinned_servers: false }) }),
      { ok: true, value: null });
    await d.manage().window().setRect({ width: 1024, height: 640 });
    await d.executeScript('localStorage.clear(); location.reload()');
    await waitFor(() => waitForBridge(d, 2000).then(() => true, () => false), 20000, 'the reloaded page');
    await openWorkspace(windows);
    await click(d, 'header button[title="Edit Server Details"]');
    const os = await waitFor(() => d.executeScript(
      "return [...document.querySelectorAll('[data-testid=\"edit-server-dialog\"] button[aria-pressed]')].find((b) => b.textContent.includes('Windows Server')) || null"),
    15000, 'the Windows choice');
    await os.click();
    await clickButton(d, 'Save Changes');
    await element(d, 'nav[aria-label="Server Tabs"] button[data-tab="rdp"]');
  });
  after(async () => {
    onServer("pkill -u \"$(id -u)\" -x -f 'sleep 777' ; pkill -u \"$(id -u)\" -x -f 'sleep 778' ; true");
    await app?.stop();
  });

  // A tab the next server offers stays; one it does not falls back to the Overview before it is drawn for it.
  for (const [tab, after] of [['rdp', 'overview'], ['files', 'files'], ['details', 'details']]) {
    it(`the ${tab} tab of a Windows entry, then a Linux server: the ${after} tab`, async () => {
      await openWorkspace(windows);
      await selectTab(tab);
      if (tab === 'rdp') await element(d, '[data-testid="rdp-desktop"]');
      await openWorkspace(linux);
      await waitFor(async () => (await activeTab(d)) === after, 10000, `the ${after} tab`);
      const shown = await d.executeScript(`
        const c = document.querySelector('[data-testid="tab-content"]');
        return { tab: c.dataset.activeTab, text: c.textContent,
                 tabs: [...document.querySelectorAll('nav[aria-label="Server Tabs"] button')].map((b) => b.dataset.tab) };`);
      assert.equal(shown.tab, after);
      assert.ok(!shown.tabs.includes('rdp'), shown.tabs.join(' '));
      assert.doesNotMatch(shown.text, /Windows Server 2022|Server Manager|RDP Active/);
      assert.equal((await d.findElements(By.css('[data-testid="rdp-desktop"]'))).length, 0);
      if (tab === 'rdp') await screenshot(d, 'workspace-switch-rdp-to-linux-1024x640', 300);
    });
  }

  it('the Console tab\'s shell lives on while Files is shown, and ends with the workspace', async () => {
    await openWorkspace(linux);
    await selectTab('console');
    await consoleShows((s) => s.status === 'connected' && /\$ $/.test(s.all.join('\n').trimEnd() + ' '), 'the console prompt');
    await typeInConsole('KC_MARK=9; sleep 777\n');
    await waitFor(() => sleeping(777) !== '', 15000, 'sleep 777 on the server');
    const pid = sleeping(777);

    await selectTab('files');
    await element(d, '[data-view="files"] tr[data-entry]');
    await screenshot(d, 'workspace-switch-files-over-console-1024x640', 300);
    // The listing came over the same server: had the shell ended, its sleep would be gone by now.
    assert.equal(sleeping(777), pid);

    // Back in the Console: the same shell, its variable and its screen.
    await selectTab('console');
    const back = await consoleShows((s) => s.all.some((l) => l.includes('sleep 777')), 'the console screen as it was');
    assert.equal(back.status, 'connected');
    await typeInConsole('\x03');
    await typeInConsole('echo mark-$KC_MARK\n');
    await consoleShows((s) => s.all.includes('mark-9'), 'the variable set before the switch');

    // Another server closes this workspace, and with it the shell.
    await typeInConsole('sleep 778\n');
    await waitFor(() => sleeping(778) !== '', 15000, 'sleep 778 on the server');
    await selectTab('overview');
    await openWorkspace(windows);
    await waitFor(() => sleeping(778) === '', 20000, 'the shell of the closed workspace to end');
    assert.equal((await d.findElements(By.css('[data-testid="terminal-pane"]'))).length, 0);
  });

  it('the sidebar\'s Terminal opens on the server whose workspace is open, not on the first one', async () => {
    const listed = await d.executeScript("return [...document.querySelectorAll('aside li button')].map((b) => b.title)");
    const other = [windows, linux].find((server) => listed.indexOf(`${server.name} (${server.host})`) > 0);
    await openWorkspace(other);
    const nav = await waitFor(() => d.executeScript(
      "return [...document.querySelectorAll('aside nav button')].find((b) => b.title === 'Terminal') || null"), 15000, 'the Terminal entry');
    await nav.click();
    await waitFor(() => d.executeScript(
      "return document.querySelector('[data-slot=\"terminal\"]')?.dataset.serverId ?? null"), 15000, 'the terminal view')
      .then((id) => assert.equal(id, other.id));
    const s = await waitFor(async () => {
      const now = await screenOf(d);
      return now && now.status === 'connected' ? now : null;
    }, 30000, 'the terminal session');
    assert.ok(s.all.join('\n').includes(`Target: ${other.username}@${other.host}:${other.port}`));
    assert.match(await text(d, '[role="tab"][aria-selected="true"]') ?? '', new RegExp(other.name));
  });
});
