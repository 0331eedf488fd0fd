import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import {
  clickButton, element, invoke, openApp, screenshot, setField, shownText as text, sleep, testSettings, waitFor, waitForBridge,
} from './harness.js';

// The dialogs that must never report a failure as success, and the settings that refuse what the terminal cannot
// take, in the real window against the private test sshd (KC_TEST_SSH_*). Screenshots go to build/screenshots/.
const env = process.env;

const SETTINGS = testSettings();

async function start(driver, servers = []) {
  for (const server of servers) assert.deepEqual(await invoke(driver, 'save_server', { server }), { ok: true, value: null });
  assert.deepEqual(await invoke(driver, 'update_app_settings', { settings: SETTINGS }), { ok: true, value: null });
  await driver.executeScript('localStorage.clear(); location.reload()');
  await waitFor(() => waitForBridge(driver, 2000).then(() => true, () => false), 20000, 'the reloaded page');
}

describe('dialogs against the test sshd', { skip: !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('the wizard with a wrong password lists no accepted credentials; the right one does', async (t) => {
    if (!env.KC_TEST_SSH_PASSWORD) { t.skip('the test sshd offers password logins only when run as root'); return; }
    const { driver } = app;
    await start(driver);
    await (await element(driver, 'aside button[aria-label="Add Server"]')).click();
    await element(driver, '#wizard-name');
    await screenshot(driver, 'dialogs-wizard-step1', 300);
    await setField(driver, '#wizard-name', 'e2e wrong password');
    await setField(driver, '#wizard-host', env.KC_TEST_SSH_HOST);
    await setField(driver, '#wizard-port', env.KC_TEST_SSH_PORT);
    await setField(driver, '#wizard-username', env.KC_TEST_SSH_USER);
    await clickButton(driver, 'Next: Authentication');
    await clickButton(driver, 'PasswordSaved in the local vault file');
    await setField(driver, '#wizard-password', `not-${env.KC_TEST_SSH_PASSWORD}`);
    await clickButton(driver, 'Next: Test Connection');
    await clickButton(driver, 'Run Test');
    const failed = await waitFor(() => text(driver, '[data-testid="add-server-wizard"] [role="alert"]'), 60000, 'the diagnosis');
    const shown = await text(driver, '[data-testid="add-server-wizard"]');
    assert.match(failed, /Authentication Failed/);
    assert.ok(shown.includes(`The server rejected the password credentials for user \`${env.KC_TEST_SSH_USER}\`.`), shown);
    assert.doesNotMatch(shown, /accepted/i);
    assert.doesNotMatch(failed, /\b(\w+) \1\b/); // no doubled word
    const steps = await text(driver, '[data-testid="test-steps"]');
    // The failed step says so, and the hints are those of a password login: no key to add.
    assert.match(steps.trim(), new RegExp(`Authenticating as \`${env.KC_TEST_SSH_USER}\` failed$`));
    assert.match(failed, /Check the password for typos/);
    assert.doesNotMatch(failed, /public key|authorized_keys/);
    assert.equal(await driver.executeScript(
      "return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Next: Finish').disabled"), true);
    await screenshot(driver, 'dialogs-wizard-wrong-password', 300);

    // The same wizard with the right password: now the login is what says the credentials were accepted.
    await clickButton(driver, 'Back');
    await setField(driver, '#wizard-password', env.KC_TEST_SSH_PASSWORD);
    await clickButton(driver, 'Next: Test Connection');
    await clickButton(driver, 'Run Test');
    await waitFor(() => text(driver, '[data-testid="test-summary"]'), 60000, 'the summary');
    assert.ok((await text(driver, '[data-testid="test-steps"]')).includes(`Credentials accepted for \`${env.KC_TEST_SSH_USER}\``));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  });

  it('the edit dialog on a refused port shows "Connection refused", not the step that was running', async () => {
    const { driver } = app;
    // Loopback port 1: nothing listens, so the refusal comes at once and never leaves the machine.
    const refusing = {
      id: 'e2e-refused-edit', name: 'e2e refused edit', host: '127.0.0.1', port: 1, username: 'nobody', auth_type: 'agent',
      group_name: null, color_tag: null, pinned: false, os_type: null, created_at: '2025-01-31T09:05:00.000Z', last_accessed_at: null,
    };
    await start(driver, [refusing]);
    await (await element(driver, `aside button[title="${refusing.name} (127.0.0.1)"]`)).click();
    await (await element(driver, 'header button[title="Edit Server Details"]')).click();
    await clickButton(driver, 'Test SSH Connection Now');
    const result = await waitFor(() => text(driver, '[data-testid="edit-test-result"]'), 30000, 'the test result');
    assert.equal(result.trim(), 'Connection refused on 127.0.0.1:1.');
    await screenshot(driver, 'dialogs-edit-refused', 300);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await text(driver, '[data-testid="edit-server-dialog"]')) === null, 10000, 'the dialog to close');
  });

  it('settings refuse a terminal font size of 99 with a clear text and store nothing, not even its first 9; 16 is stored', async () => {
    const { driver } = app;
    await start(driver);
    await (await element(driver, 'header button[title="Settings"]')).click();
    const error = '[data-testid="settings-font-size-error"]';
    for (const bad of ['99', '0', '1000']) {
      await setField(driver, '#settings-font-size', bad);
      assert.equal(await waitFor(() => text(driver, error), 5000, `the refusal of ${bad}`),
        'Font size must be a whole number from 9 to 24 px. Not saved.');
    }
    await screenshot(driver, 'dialogs-settings-font-99', 300);
    await sleep(500);
    assert.equal((await invoke(driver, 'get_app_settings', {})).value.terminal_font_size, 13);
    assert.equal(await text(driver, '[data-testid="settings-indicator"]'), null);
    await setField(driver, '#settings-font-size', '16');
    await (await element(driver, '#settings-font-size')).sendKeys(Key.ENTER);
    await waitFor(async () => (await text(driver, error)) === null, 5000, 'the refusal to go');
    await waitFor(async () => (await invoke(driver, 'get_app_settings', {})).value.terminal_font_size === 16, 5000, 'the stored size');
  });
});
