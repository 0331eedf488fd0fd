import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage } from '../support/chromium';
import { fakeBridgeScript, type FakeCall } from '../support/fakeBridge';
import { servePages } from '../support/pages';

const PROMPT = 'root@production-server:~# ';

const site = servePages({ testPage: 'terminal.html' });

interface Harness {
  ready: Promise<string>;
  isDesktopShell: boolean;
  lines(): string[];
  cursorLine(): string;
  canvasCount(): number;
  flush(): Promise<void>;
}

const harness = <T>(page: Page, fn: (h: Harness) => T | Promise<T>) =>
  page.evaluate(`(${fn.toString()})(window.__harness)`) as Promise<T>;

async function cursorLine(page: Page): Promise<string> {
  await harness(page, (h) => h.flush());
  return harness(page, (h) => h.cursorLine());
}

async function press(page: Page, key: string): Promise<string> {
  await page.keyboard.press(key);
  return cursorLine(page);
}

describe('scripted terminal in a real emulator (preview mode)', () => {
  it('completes "sy" with Tab and walks the history with the arrow keys', async () => {
    const { page, problems, context } = await openPage(site.browser);
    await page.goto(`${site.testPages.url}/terminal.html`);
    expect(await harness(page, (h) => h.ready)).toBe('ready');
    expect(await harness(page, (h) => h.isDesktopShell)).toBe(false);
    await expect.poll(() => cursorLine(page)).toBe(PROMPT);
    expect(await harness(page, (h) => h.canvasCount())).toBeGreaterThan(0);

    await page.keyboard.type('sy');
    expect(await press(page, 'Tab')).toBe(`${PROMPT}systemctl`);
    await page.keyboard.press('Enter');
    await expect.poll(() => cursorLine(page)).toBe(PROMPT);
    expect(await harness(page, (h) => h.lines())).toContain('[mock remote execution: systemctl]');

    await page.keyboard.type('uptime');
    await page.keyboard.press('Enter');
    await expect.poll(() => cursorLine(page)).toBe(PROMPT);
    expect(await harness(page, (h) => h.lines())).toContain(
      ' 22:50:14 up 14 days,  6:12,  2 users,  load average: 0.24, 0.31, 0.28',
    );

    expect(await press(page, 'ArrowUp')).toBe(`${PROMPT}uptime`);
    expect(await press(page, 'ArrowUp')).toBe(`${PROMPT}systemctl`);
    expect(await press(page, 'ArrowUp')).toBe(`${PROMPT}systemctl`);
    expect(await press(page, 'ArrowDown')).toBe(`${PROMPT}uptime`);
    expect(await press(page, 'ArrowDown')).toBe(PROMPT);

    // Line editing: insert in the middle, then delete backwards.
    await page.keyboard.type('pd');
    await page.keyboard.press('ArrowLeft');
    expect(await press(page, 'w')).toBe(`${PROMPT}pwd`);
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await expect.poll(() => harness(page, (h) => h.lines().slice(-2))).toEqual(['~', PROMPT]);

    await page.keyboard.type('rm -rf');
    await page.keyboard.press('Control+C');
    await expect.poll(() => harness(page, (h) => h.lines().slice(-2))).toEqual([`${PROMPT}rm -rf^C`, PROMPT]);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('terminal pane wiring inside the shell (fake page bridge)', () => {
  it('loads the event module, subscribes before creating, writes only its own output and sends keystrokes', async () => {
    const { page, problems, context } = await openPage(site.browser);
    await page.addInitScript({ content: fakeBridgeScript({ create_pty_session: { value: { id: 'tab-1' } } }) });
    await page.goto(`${site.testPages.url}/terminal.html?server=srv-9`);
    expect(await harness(page, (h) => h.ready)).toBe('ready');
    expect(await harness(page, (h) => h.isDesktopShell)).toBe(true);
    expect(site.testPages.requests.some((r) => /^\/assets\/event-[\w-]{8}\.js$/.test(r))).toBe(true);

    const calls = () => page.evaluate(() => (window as unknown as { __fakeBridge: { calls: FakeCall[] } }).__fakeBridge.calls);
    expect(await calls()).toEqual([
      { cmd: 'plugin:event|listen', args: { event: 'terminal-output', target: null, handler: 1 } },
      { cmd: 'create_pty_session', args: { tabId: 'tab-1', serverId: 'srv-9', cols: 100, rows: 20, title: 'bash' } },
    ]);

    await page.evaluate(() => {
      const fake = (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): number } }).__fakeBridge;
      fake.emit('terminal-output', { tab_id: 'tab-2', data: 'not mine\r\n' });
      fake.emit('terminal-output', { tab_id: 'tab-1', data: 'hello \x1b[1;32mworld\x1b[0m\r\n$ ' });
    });
    await harness(page, (h) => h.flush());
    expect(await harness(page, (h) => h.lines())).toEqual(['hello world', '$ ']);

    await page.keyboard.type('l');
    await page.keyboard.press('Tab');
    await expect.poll(async () => (await calls()).slice(2)).toEqual([
      { cmd: 'write_pty_input', args: { tabId: 'tab-1', data: 'l' } },
      { cmd: 'write_pty_input', args: { tabId: 'tab-1', data: '\t' } },
    ]);
    expect(problems).toEqual([]);
    await context.close();
  });
});
