import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { installRecorder, makeHome, openApp, sleep, waitFor } from './harness.js';

describe('links from the page', () => {
  let app;
  let opened;
  before(async () => {
    const home = makeHome();
    opened = installRecorder(home);
    app = await openApp(home);
  });
  after(async () => { await app?.stop(); });

  async function click(href, target) {
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'kc-link'; a.href = arguments[0]; a.textContent = 'link';
      if (arguments[1]) a.target = arguments[1];
      Object.assign(a.style, { position: 'fixed', left: '10px', top: '10px', zIndex: 99999, fontSize: '30px' });
      document.getElementById('kc-link')?.remove();
      document.body.appendChild(a);
    `, href, target);
    await app.driver.findElement(By.id('kc-link')).click();
  }

  it('opens web, mail and telephone links with target "_blank" in the default application', async () => {
    const page = await app.driver.getCurrentUrl();
    const wanted = ['https://example.org/docs?q=1', 'http://example.org/', 'mailto:admin@example.org', 'tel:+15550100'];
    for (const href of wanted) await click(href, '_blank');
    await waitFor(() => opened().length >= wanted.length, 10000, 'the default application to be asked');
    assert.deepEqual(opened(), wanted);
    assert.equal(await app.driver.getCurrentUrl(), page);
    assert.equal((await app.driver.getAllWindowHandles()).length, 1);
  });

  it('hands rdp links with target "_blank" to the rdp handler, address as given', async () => {
    const before = opened().length;
    const href = 'rdp://full%20address=s:h%26x%3D1:3389&username=s:ad%20min';
    await click(href, '_blank');
    await waitFor(() => opened().length > before, 10000, 'the rdp handler to be asked');
    assert.deepEqual(opened().slice(before), [href]);
    assert.equal((await app.driver.getAllWindowHandles()).length, 1);
  });

  it('opens nothing for other schemes or for links without "_blank", and the page stays', async () => {
    const before = opened().length;
    const page = await app.driver.getCurrentUrl();
    await click('rdp://full%20address=s:host:3389', null);
    await click('https://example.org/same-window', null);
    await click('file:///etc/passwd', '_blank');
    await sleep(1000);
    assert.equal(opened().length, before);
    assert.equal(await app.driver.getCurrentUrl(), page);
  });
});

describe('a link no application on the system takes', () => {
  let app;
  before(async () => { app = await openApp(makeHome()); });
  after(async () => { await app?.stop(); });

  it('tells the user in a dialog over the window, and the page stays', async () => {
    const page = await app.driver.getCurrentUrl();
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'kc-link'; a.href = 'rdp://full%20address=s:host:3389'; a.target = '_blank'; a.textContent = 'rdp';
      Object.assign(a.style, { position: 'fixed', left: '10px', top: '10px', zIndex: 99999, fontSize: '30px' });
      document.body.appendChild(a);
    `);
    await app.driver.findElement(By.id('kc-link')).click();
    await waitFor(() => dialogWindows().length > 0, 10000, 'the "Cannot open link" dialog');
    assert.equal(await app.driver.getCurrentUrl(), page);
  });
});

// Top-level X windows titled like the shell's message dialog.
function dialogWindows() {
  const out = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return out.split('\n').filter((line) => line.includes('"Cannot open link"'));
}
