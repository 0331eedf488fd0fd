import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage } from '../support/chromium';
import { fakeBridgeScript } from '../support/fakeBridge';
import { servePages } from '../support/pages';

// The terminal workspace's strip in a real browser, behind the fake page bridge: it tells only what is known of
// the shown session, and its tab titles keep their number in sight.

const site = servePages({ testPage: 'console.html' });

async function open(answers: Parameters<typeof fakeBridgeScript>[0], size = { width: 1000, height: 600 }) {
  const { page, problems, context } = await openPage(site.browser);
  await page.setViewportSize(size);
  await page.addInitScript({ content: fakeBridgeScript(answers) });
  await page.goto(`${site.testPages.url}/console.html`);
  return { page, problems, close: () => context.close() };
}

// The fake back end's sessions start their shell a moment after they were created, as a server that answers does.
async function startShells(page: Page) {
  await expect.poll(() => page.evaluate(() => (window as any).__fakeBridge.calls.some((c: any) => c.cmd === 'create_pty_session'))).toBe(true);
  await page.evaluate(() => {
    const fake = (window as unknown as { __fakeBridge: any }).__fakeBridge;
    const start = (tabId: unknown) => setTimeout(() => fake.emit('terminal-session', { tab_id: tabId, state: 'started' }), 20);
    fake.answer('create_pty_session', (args: { tabId: string }) => {
      start(args.tabId);
      return null;
    });
    for (const c of fake.calls) if (c.cmd === 'create_pty_session') start(c.args.tabId);
  });
}

const strip = (page: Page) => page.locator('[data-testid="connected-for"]');
const stripState = async (page: Page) => ({ state: await strip(page).getAttribute('data-state'), text: await strip(page).textContent() });

describe('terminal strip', () => {
  it('counts the time from the connection, stops at the end of the session and invents no figure', async () => {
    const { page, problems, close } = await open({ create_pty_session: { value: null } });
    expect(await strip(page).textContent()).toBe('Connecting...');
    await startShells(page);
    await expect.poll(() => strip(page).getAttribute('data-state')).toBe('connected');
    await expect.poll(() => strip(page).textContent(), { timeout: 4000 }).toBe('Connected for 0m 01s');
    const chrome = await page.locator('[data-testid="terminal-chrome"]').evaluate((el) => el.outerHTML);
    expect(chrome).not.toMatch(/Internet|48 ms|Online|⌘/);
    // The pane header of a connected session neither.
    expect(await page.locator('[data-testid="terminal-pane"] > div').first().textContent()).not.toMatch(/Internet|Online|⌘/);

    const tab = (await page.getAttribute('[data-testid="terminal-pane"]', 'data-tab-id'))!;
    await page.evaluate((t) => {
      (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): void } }).__fakeBridge.emit('terminal-output', {
        tab_id: t, data: '\r\n\x1b[90m[Session closed - exit code 0]\x1b[0m\r\n',
      });
    }, tab);
    await expect.poll(() => stripState(page)).toEqual({ state: 'ended', text: 'Session ended after 0m 01s' });
    await page.waitForTimeout(1500);
    expect(await stripState(page)).toEqual({ state: 'ended', text: 'Session ended after 0m 01s' });

    // Reconnect: a new session, a new count.
    await page.click('[data-testid="terminal-pane"] button[title="Reconnect SSH session"]');
    await expect.poll(() => stripState(page)).toEqual({ state: 'connected', text: 'Connected for 0m 00s' });
    expect(problems).toEqual([]);
    await close();
  });

  it('a session that could not start reads as failed, not connected', async () => {
    const { page, close } = await open({ create_pty_session: { error: 'Server not found' } });
    await expect.poll(() => stripState(page)).toEqual({ state: 'error', text: 'Connection failed' });
    await page.waitForTimeout(1200);
    expect(await strip(page).textContent()).toBe('Connection failed');
    await close();
  });

  it('tab titles cut in a narrow strip keep their number in sight and the whole title as tooltip', async () => {
    const { page, problems, close } = await open({ create_pty_session: { value: null } }, { width: 480, height: 500 });
    await startShells(page);
    await expect.poll(() => strip(page).getAttribute('data-state')).toBe('connected');
    for (let k = 0; k < 4; k++) await page.click('button[aria-label="New tab"]');
    const tabs = await page.$$eval('[data-testid="terminal-chrome"] [role="tab"]', (list) =>
      list.map((t) => {
        const number = t.querySelector('[data-tab-number]');
        const box = t.getBoundingClientRect();
        const n = number?.getBoundingClientRect();
        const base = t.querySelector('span.truncate') as HTMLElement;
        return {
          title: t.getAttribute('title'),
          number: number?.textContent ?? null,
          shown: !!n && n.width > 0 && n.left >= box.left && n.right <= box.right + 0.5,
          cut: base.scrollWidth > base.clientWidth,
        };
      }),
    );
    expect(tabs.map((t) => t.title)).toEqual(['ops@web', 'ops@web (2)', 'ops@web (3)', 'ops@web (4)', 'ops@web (5)']);
    expect(tabs.slice(1).map((t) => [t.number, t.shown])).toEqual([['(2)', true], ['(3)', true], ['(4)', true], ['(5)', true]]);
    expect(tabs.some((t) => t.cut)).toBe(true); // the strip is narrow enough to cut the titles
    expect(problems).toEqual([]);
    await close();
  });
});
