import { describe, expect, it } from 'vitest';
import { openPage } from '../support/chromium';
import { fakeBridgeScript } from '../support/fakeBridge';
import { servePages } from '../support/pages';

// A closed terminal tab gives its emulator back: after a collection no object of the page still reaches it (its
// scrollback is the largest thing the window holds), and its subscriptions to the bridge are gone.

const site = servePages({ testPage: 'console.html' });

describe('terminal memory', () => {
  it('keeps no emulator of a closed tab reachable', async () => {
    const { page, problems, context } = await openPage(site.browser);
    await page.setViewportSize({ width: 1200, height: 700 });
    await page.addInitScript({ content: fakeBridgeScript({ create_pty_session: { value: null } }) });
    await page.goto(`${site.testPages.url}/console.html`);
    for (let k = 0; k < 2; k++) await page.click('button[aria-label="New tab"]');
    await expect.poll(() => page.locator('[data-testid="terminal-area"] canvas').count()).toBeGreaterThan(0);
    await expect.poll(() => page.locator('[data-testid="terminal-pane"]').count()).toBe(3);
    const tabs = await page.$$eval('[data-testid="terminal-pane"]', (panes) => panes.map((p) => (p as HTMLElement).dataset.tabId!));
    // Output into every tab, as a busy server gives it.
    await page.evaluate((ids) => {
      const fake = (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): number } }).__fakeBridge;
      const text = Array.from({ length: 50 }, (_, i) => `-rwxr-xr-x 1 root root ${i * 7919} Dec 17 12:00 tool-${i}\r\n`).join('');
      for (let round = 0; round < 40; round++) for (const id of ids) fake.emit('terminal-output', { tab_id: id, data: text });
    }, tabs);

    const cdp = await context.newCDPSession(page);
    // Emulators alive after a full collection: the objects that inherit from the shown emulator's prototype.
    const emulators = async () => {
      const proto = await cdp.send('Runtime.evaluate', {
        expression: 'Object.getPrototypeOf(document.querySelector(\'[data-testid="terminal-pane"]:not(.hidden) [data-testid="terminal-area"]\').kcTerminal)',
        objectGroup: 'count',
      });
      await cdp.send('HeapProfiler.collectGarbage');
      const found = await cdp.send('Runtime.queryObjects', { prototypeObjectId: proto.result.objectId!, objectGroup: 'count' });
      const n = await cdp.send('Runtime.callFunctionOn', {
        objectId: found.objects.objectId!,
        functionDeclaration: 'function () { return this.length; }',
        returnByValue: true,
      });
      // The handles of the query would keep what they name.
      await cdp.send('Runtime.releaseObjectGroup', { objectGroup: 'count' });
      return n.result.value as number;
    };
    expect(await emulators()).toBe(3);

    // The newest tab first: the last emulator built is the one the emulator's package remembers module-wide.
    for (let k = 0; k < 2; k++) {
      await page.locator('[role="tab"] button[aria-label^="Close"]').last().click();
      await expect.poll(() => page.locator('[data-testid="terminal-pane"]').count()).toBe(2 - k);
    }
    await expect.poll(emulators).toBe(1);
    // Their subscriptions to the bridge went with them.
    const listeners = () =>
      page.evaluate(() => {
        const fake = (window as unknown as { __fakeBridge: { listenerCount(e: string): number } }).__fakeBridge;
        return [fake.listenerCount('terminal-output'), fake.listenerCount('terminal-session')];
      });
    await expect.poll(listeners).toEqual([1, 1]);
    expect(problems).toEqual([]);
    await context.close();
  }, 60_000);
});
