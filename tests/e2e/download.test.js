import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { makeHome, openApp, waitFor } from './harness.js';

// The metrics and log exports are object-address downloads made by the page; the shell must let them through.
describe('downloads from the page', () => {
  let app;
  let home;
  before(async () => {
    home = makeHome();
    const downloads = path.join(home, 'Downloads');
    fs.mkdirSync(downloads);
    fs.writeFileSync(path.join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    app = await openApp(home, { env: { HOME: home } });
  });
  after(async () => { await app?.stop(); });

  it('saves a blob download under the name the page gives it', async () => {
    const text = 'Timestamp,CPU_Percent\n2026-01-01T00:00:00.000Z,12.5';
    await app.driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'kc-download';
      a.href = URL.createObjectURL(new Blob([arguments[0]], { type: 'text/csv;charset=utf-8;' }));
      a.download = 'metrics_e2e_1h.csv';
      a.textContent = 'export';
      Object.assign(a.style, { position: 'fixed', left: '10px', top: '10px', zIndex: 99999, fontSize: '30px' });
      document.body.appendChild(a);
    `, text);
    await app.driver.findElement(By.id('kc-download')).click();
    const file = path.join(home, 'Downloads', 'metrics_e2e_1h.csv');
    await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8') === text, 10000, 'the downloaded file');
    assert.equal(await app.driver.executeScript('return location.origin'), 'kestrune://localhost');
  });
});
