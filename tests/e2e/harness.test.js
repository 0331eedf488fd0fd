import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { element, openApp } from './harness.js';

// The view may draw anew between a test finding an element and acting on it; the harness finds it again.
describe('the harness', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app?.stop(); });

  it('acts on the element a redraw put in place of the one it found', async () => {
    const d = app.driver;
    const draw = () => d.executeScript(`
      document.getElementById('kc-redrawn')?.remove();
      const b = document.createElement('button');
      b.id = 'kc-redrawn'; b.textContent = 'Add';
      b.dataset.draw = String((window.kcDraws = (window.kcDraws || 0) + 1));
      b.onclick = () => { window.kcClicked = (window.kcClicked || []).concat(b.dataset.draw); };
      Object.assign(b.style, { position: 'fixed', left: '10px', top: '10px', zIndex: 99999 });
      document.body.appendChild(b);`);
    await draw();
    // Found through each way a test finds elements, then the button is drawn anew before the action.
    const ways = [
      () => element(d, '#kc-redrawn'),
      async () => (await d.findElements(By.css('#kc-redrawn')))[0],
      () => d.findElement(By.css('#kc-redrawn')),
      async () => (await d.findElement(By.css('body'))).findElement(By.css('#kc-redrawn')),
    ];
    for (const found of ways) {
      const button = await found();
      await draw();
      await button.click();
      assert.equal(await button.getAttribute('data-draw'), await d.executeScript('return String(window.kcDraws)'));
    }
    // A pointer action that starts at the element.
    const button = await element(d, '#kc-redrawn');
    await draw();
    await d.actions().move({ origin: button }).click().perform();
    assert.deepEqual(await d.executeScript('return window.kcClicked'), ['2', '3', '4', '5', '6']);
  });
});
