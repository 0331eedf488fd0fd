// A 64 MiB upload through the file browser's picker in the real window, checked byte for byte on the test sshd,
// and large uploads that cannot be done: each ends with a clear text and leaves the server as it was.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { invoke, onServer, openApp, quote, waitFor, waitForBridge } from './harness.js';

const env = process.env;
const MiB = 1024 * 1024;

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

describe('large uploads through the file browser', { skip: !env.KC_TEST_SSH_PORT && 'no test sshd (run through make test)' }, () => {
  let app;
  let d;
  const local = fs.mkdtempSync(path.join(os.tmpdir(), 'kc-upload-large-'));
  const remote = env.KC_TEST_SSH_HOME ? path.join(env.KC_TEST_SSH_HOME, 'upload large') : '';
  const server = {
    id: 'e2e-upload', name: 'e2e-upload', host: env.KC_TEST_SSH_HOST, port: Number(env.KC_TEST_SSH_PORT),
    username: env.KC_TEST_SSH_USER, auth_type: 'private_key', key_path: env.KC_TEST_SSH_KEY, group_name: null,
    color_tag: null, pinned: true, os_type: null, created_at: '2025-01-31T09:05:00.000Z', last_accessed_at: null,
  };
  const $ = (css) => waitFor(() => d.findElements(By.css(css)).then((l) => l[0]), 20000, css);
  const row = (name) => $(`tr[data-entry="${name.replace(/"/g, '\\"')}"]`);

  // Picks `file` in the view's upload picker; answers the alerts the batch ended with. A batch ends with its
  // alert, or else when its progress panel, once seen, is gone.
  const upload = async (file) => {
    await d.executeScript(`
      window.__alerts = []; window.alert = (m) => window.__alerts.push(m);
      window.__seen = false;
      window.__watch?.disconnect();
      window.__watch = new MutationObserver(() => {
        if (document.querySelector('[data-testid="upload-progress"]')) window.__seen = true;
      });
      window.__watch.observe(document.body, { childList: true, subtree: true });`);
    const input = await $('input[data-testid="upload-input"]');
    await d.executeScript('arguments[0].hidden = false', input);
    await input.sendKeys(file);
    await waitFor(() => d.executeScript(`return window.__alerts.length > 0 ||
      (window.__seen && !document.querySelector('[data-testid="upload-progress"]'))`), 110000, 'the upload to end');
    return d.executeScript('return window.__alerts');
  };

  before(async () => {
    onServer(`rm -rf ${quote(remote)} && mkdir ${quote(remote)}`);
    app = await openApp();
    d = app.driver;
    await d.manage().setTimeouts({ script: 120000 });
    assert.deepEqual(await invoke(d, 'save_server', { server }), { ok: true, value: null });
    await d.executeScript('location.reload()');
    await waitFor(() => waitForBridge(d, 2000).then(() => true, () => false), 20000, 'the reloaded page');
    const entry = await waitFor(() => d.findElements(By.css(`aside li button[title="e2e-upload (${server.host})"]`)).then((l) => l[0]), 15000, 'the sidebar entry');
    await waitFor(() => entry.click().then(() => true, () => false), 15000, 'the sidebar entry to take a click');
    const tab = await waitFor(() => d.findElements(By.css('button[data-tab="files"]')).then((l) => l[0]), 15000, 'the files tab');
    await waitFor(() => tab.click().then(() => true, () => false), 15000, 'the files tab to take a click');
    // The folder is new and empty; until its listing shows, an upload would land in the folder shown before. A
    // path typed while the first listing still arrives can be lost to it: type it again until the folder shows.
    await waitFor(async () => {
      const field = await $('input[aria-label="Current path"]');
      await d.executeScript(`
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        set.call(arguments[0], arguments[1]);
        arguments[0].dispatchEvent(new Event('input', { bubbles: true }));`, field, remote);
      await field.sendKeys(Key.ENTER);
      return waitFor(() => d.findElements(By.css('[data-testid="files-empty"]')).then((l) => l.length > 0), 3000, 'the empty folder')
        .then(() => true, () => false);
    }, 30000, 'the upload folder to show');
  });
  after(async () => {
    await app?.stop();
    fs.rmSync(local, { recursive: true, force: true });
    if (remote) onServer(`chmod -R u+w ${quote(remote)}; rm -rf ${quote(remote)}`);
  });

  it('uploads 64 MiB whole: sha256sum on the server equals the local one', async () => {
    const file = path.join(local, 'big 64mib.bin');
    fs.writeFileSync(file, crypto.randomBytes(64 * MiB));
    assert.deepEqual(await upload(file), []);
    await row('big 64mib.bin');
    const target = path.join(remote, 'big 64mib.bin');
    assert.equal(onServer(`sha256sum ${quote(target)}`).split(' ')[0], sha256(file));
    assert.equal(onServer(`ls -A ${quote(remote)}`), 'big 64mib.bin\n');
  });

  it('ends a large upload it cannot do with a clear text, the target and its folder unchanged', async () => {
    const target = path.join(remote, 'big 64mib.bin');
    const before = onServer(`sha256sum ${quote(target)}`).split(' ')[0];
    // Neither the folder nor the file may be written: no temp beside the target, no rewrite in place.
    onServer(`chmod a-w ${quote(target)} ${quote(remote)}`);
    try {
      const file = path.join(local, 'big 64mib.bin');
      fs.writeFileSync(file, crypto.randomBytes(64 * MiB));
      const alerts = await upload(file);
      assert.equal(alerts.length, 1);
      assert.match(alerts[0], /^Some files failed to upload:\nbig 64mib\.bin: Upload failed: \S.{20,}/);
      assert.match(alerts[0], /was not changed/);
    } finally {
      onServer(`chmod u+w ${quote(target)} ${quote(remote)}`);
    }
    assert.equal(onServer(`sha256sum ${quote(target)}`).split(' ')[0], before);
    assert.equal(onServer(`ls -A ${quote(remote)}`), 'big 64mib.bin\n');
    assert.equal(onServer("find /tmp -maxdepth 1 -name 'kc-part-*' -user \"$(id -un)\"").trim(), '');
  });

  it('refuses a file one byte over 64 MiB before reading it, with a text that says why', async () => {
    const file = path.join(local, 'over.bin');
    fs.closeSync(fs.openSync(file, 'w'));
    fs.truncateSync(file, 64 * MiB + 1);
    assert.deepEqual(await upload(file), [
      'Some files failed to upload:\nover.bin: 64.0 MiB is larger than the 64 MiB upload limit; nothing was read or sent. Copy it with scp instead.',
    ]);
    assert.equal(onServer(`ls -A ${quote(remote)}`), 'big 64mib.bin\n');
  });
});
