import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage } from '../support/chromium';
import { fakeBridgeScript, type FakeCall } from '../support/fakeBridge';
import { servePages } from '../support/pages';

// The terminal workspace in a real browser, desktop path through the fake page bridge: the order of the session
// commands, tab ids, the safety confirmation, and what the pane shows when a session ends.

const site = servePages({ testPage: 'console.html' });

const calls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fakeBridge: { calls: FakeCall[] } }).__fakeBridge.calls);
const sessionCalls = async (page: Page) =>
  (await calls(page)).filter((c) => c.cmd.endsWith('pty_session') || c.cmd === 'plugin:event|listen');
const status = (page: Page, tabId: string) =>
  page.getAttribute(`[data-testid="terminal-pane"][data-tab-id="${tabId}"]`, 'data-status');

// The fake back end's sessions start their shell a moment after they were created (`started` false: never).
async function startShells(page: Page, started = true) {
  await page.evaluate((started) => {
    const fake = (window as unknown as { __fakeBridge: any }).__fakeBridge;
    const start = (tabId: unknown) => setTimeout(() => fake.emit('terminal-session', { tab_id: tabId, state: 'started' }), 20);
    fake.answer('create_pty_session', (args: { tabId: string }) => {
      if (started) start(args.tabId);
      return null;
    });
    if (started) for (const c of fake.calls) if (c.cmd === 'create_pty_session') start(c.args.tabId);
  }, started);
}

async function open(started = true): Promise<{ page: Page; problems: string[]; close: () => Promise<void> }> {
  const { page, problems, context } = await openPage(site.browser);
  await page.addInitScript({ content: fakeBridgeScript({ create_pty_session: { value: null } }) });
  await page.goto(`${site.testPages.url}/console.html`);
  await expect.poll(async () => (await calls(page)).some((c) => c.cmd === 'create_pty_session')).toBe(true);
  await startShells(page, started);
  if (started) await expect.poll(() => page.locator('[data-testid="terminal-pane"]').getAttribute('data-status')).toBe('connected');
  return { page, problems, close: () => context.close() };
}

async function firstTab(page: Page): Promise<string> {
  return (await page.getAttribute('[data-testid="terminal-pane"]', 'data-tab-id'))!;
}

// The fake back end echoes what is typed, like a remote shell at its prompt.
async function echoInput(page: Page, tabId: string) {
  await page.evaluate((tab) => {
    const fake = (window as unknown as { __fakeBridge: any }).__fakeBridge;
    fake.answer('write_pty_input', (args: { tabId: string; data: string }) => {
      setTimeout(() => fake.emit('terminal-output', { tab_id: args.tabId, data: args.data.replace(/\r/g, '\r\n') }));
      return null;
    });
    fake.answer('check_terminal_safety', (args: { command: string }) =>
      /^rm /.test(args.command) && args.command.includes('-rf /')
        ? { is_destructive: true, pattern: args.command, explanation: 'Potentially destructive action detected.' }
        : { is_destructive: false },
    );
    fake.emit('terminal-output', { tab_id: tab, data: 'ops@web:~$ ' });
  }, tabId);
}

const typed = async (page: Page, tabId: string) =>
  (await calls(page)).filter((c) => c.cmd === 'write_pty_input' && c.args.tabId === tabId).map((c) => c.args.data).join('');

describe('terminal workspace with the fake bridge', () => {
  it('subscribes before it creates, and names its tabs apart from any other workspace', async () => {
    const { page, problems, close } = await open();
    const tab1 = await firstTab(page);
    expect(tab1).toMatch(/^w[0-9a-f]{8}-tab-1$/);
    // Both subscriptions (in either order) before the session is created.
    const first = await sessionCalls(page);
    expect(first).toHaveLength(3);
    expect(first.slice(0, 2)).toEqual(expect.arrayContaining([
      { cmd: 'plugin:event|listen', args: { event: 'terminal-output', target: null, handler: expect.any(Number) } },
      { cmd: 'plugin:event|listen', args: { event: 'terminal-session', target: null, handler: expect.any(Number) } },
    ]));
    expect(first[2]).toEqual(
      { cmd: 'create_pty_session', args: { tabId: tab1, serverId: 'srv-1', cols: expect.any(Number), rows: expect.any(Number), title: 'bash' } },
    );

    // The same place mounts a new workspace: its first tab is another session, and the old one is closed.
    await page.evaluate(() => {
      const h = (window as unknown as { __console: { unmount(): void; mount(): void } }).__console;
      h.unmount();
      h.mount();
    });
    await expect.poll(() => page.locator('[data-testid="terminal-pane"]').getAttribute('data-status')).toBe('connected');
    const tab2 = await firstTab(page);
    expect(tab2).toMatch(/-tab-1$/);
    expect(tab2).not.toBe(tab1);
    const sessions = (await calls(page)).filter((c) => c.cmd.endsWith('pty_session'));
    expect(sessions.map((c) => [c.cmd, c.args.tabId])).toEqual([
      ['create_pty_session', tab1],
      ['close_pty_session', tab1],
      ['create_pty_session', tab2],
    ]);
    expect(problems).toEqual([]);
    await close();
  });

  it('a font size change, from the pane or the settings, refits the same emulator and sends the new size', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    const emulator = () =>
      page.evaluate((t) => {
        const t2 = (document.querySelector(`[data-tab-id="${t}"] [data-testid="terminal-area"]`) as any).kcTerminal;
        const w = window as unknown as { __emulators?: unknown[] };
        w.__emulators ??= [];
        if (!w.__emulators.includes(t2)) w.__emulators.push(t2);
        return { index: w.__emulators.indexOf(t2), cols: t2.cols, rows: t2.rows, fontSize: t2.options.fontSize };
      }, tab);
    const resizes = async () => (await calls(page)).filter((c) => c.cmd === 'resize_pty_session').map((c) => c.args);
    const first = await emulator();
    expect(first.fontSize).toBe(13);

    await page.click('button[title="Increase font size"]');
    await expect.poll(() => page.textContent('[data-testid="font-size"]')).toBe('14px');
    await expect.poll(async () => (await emulator()).cols).toBeLessThan(first.cols);
    const bigger = await emulator();
    expect(bigger).toMatchObject({ index: 0, fontSize: 14 });
    await expect.poll(async () => (await resizes()).at(-1)).toEqual({ tabId: tab, cols: bigger.cols, rows: bigger.rows });

    await page.evaluate(() => (window as any).__console.setSettings({ terminal_font_size: 20 }));
    await expect.poll(() => page.textContent('[data-testid="font-size"]')).toBe('20px');
    await expect.poll(async () => (await emulator()).cols).toBeLessThan(bigger.cols);
    const largest = await emulator();
    expect(largest).toMatchObject({ index: 0, fontSize: 20 });
    await expect.poll(async () => (await resizes()).at(-1)).toEqual({ tabId: tab, cols: largest.cols, rows: largest.rows });

    // The pane's buttons keep to 9..24 from a size the settings gave.
    for (let k = 0; k < 6; k++) await page.click('button[title="Increase font size"]');
    await expect.poll(() => page.textContent('[data-testid="font-size"]')).toBe('24px');

    const sessions = (await calls(page)).filter((c) => c.cmd === 'create_pty_session' || c.cmd === 'close_pty_session');
    expect(sessions.map((c) => c.cmd)).toEqual(['create_pty_session']);
    expect(await status(page, tab)).toBe('connected');
    expect(problems).toEqual([]);
    await close();
  });

  it('a rebuild for a new terminal font creates the session again only after the close was answered', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await page.evaluate(() => {
      const fake = (window as unknown as { __fakeBridge: any }).__fakeBridge;
      fake.answer('close_pty_session', () => new Promise((resolve) => setTimeout(() => {
        (window as unknown as { closeAnsweredAt: number }).closeAnsweredAt = fake.calls.length;
        resolve(null);
      }, 400)));
    });
    await page.evaluate(() => (window as any).__console.setSettings({ terminal_font: 'Fira Code' }));
    await expect.poll(async () => (await calls(page)).filter((c) => c.cmd === 'create_pty_session').length).toBe(2);
    const all = await calls(page);
    const answeredAt = await page.evaluate(() => (window as unknown as { closeAnsweredAt: number }).closeAnsweredAt);
    const closeAt = all.findIndex((c) => c.cmd === 'close_pty_session');
    const secondCreate = all.map((c) => c.cmd).lastIndexOf('create_pty_session');
    expect(closeAt).toBeGreaterThan(0);
    expect(all[closeAt].args).toEqual({ tabId: tab });
    expect(secondCreate).toBeGreaterThanOrEqual(answeredAt);
    await expect.poll(() => status(page, tab)).toBe('connected');
    expect(problems).toEqual([]);
    await close();
  });

  it('switching tabs closes no session; closing a tab closes its own', async () => {
    const { page, problems, close } = await open();
    const tab1 = await firstTab(page);
    await page.click('button[aria-label="New tab"]');
    await expect.poll(async () => (await calls(page)).filter((c) => c.cmd === 'create_pty_session').length).toBe(2);
    const tab2 = (await calls(page)).filter((c) => c.cmd === 'create_pty_session')[1].args.tabId as string;
    expect(tab2).toMatch(/^w[0-9a-f]{8}-tab-\d{13}$/);
    expect(tab2.slice(0, 10)).toBe(tab1.slice(0, 10));
    await page.evaluate(({ a, b }) => {
      const fake = (window as unknown as { __fakeBridge: any }).__fakeBridge;
      fake.emit('terminal-output', { tab_id: a, data: 'output of one\r\n' });
      fake.emit('terminal-output', { tab_id: b, data: 'output of two\r\n' });
    }, { a: tab1, b: tab2 });

    for (const tab of [tab1, tab2, tab1]) await page.click(`[role="tab"][data-tab-id="${tab}"]`);
    const h = (tab: string) =>
      page.evaluate(async (t) => {
        const c = (window as unknown as { __console: { flush(t: string): Promise<void>; lines(t: string): string } }).__console;
        await c.flush(t);
        return c.lines(t);
      }, tab);
    expect(await h(tab1)).toContain('output of one');
    expect(await h(tab1)).not.toContain('output of two');
    expect(await h(tab2)).toContain('output of two');
    expect((await calls(page)).filter((c) => c.cmd === 'close_pty_session')).toEqual([]);
    expect((await calls(page)).filter((c) => c.cmd === 'create_pty_session')).toHaveLength(2);

    await page.click(`[role="tab"][data-tab-id="${tab2}"] button[title="Close tab"]`);
    await expect.poll(async () => (await calls(page)).filter((c) => c.cmd === 'close_pty_session')).toEqual([
      { cmd: 'close_pty_session', args: { tabId: tab2 } },
    ]);
    expect(await page.getAttribute('[role="tab"][aria-selected="true"]', 'data-tab-id')).toBe(tab1);
    expect(problems).toEqual([]);
    await close();
  });

  it('keys typed while a write is under way wait for it and follow in the order typed', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await page.evaluate(() => {
      const w = window as unknown as { __fakeBridge: any; __writes: { open: number; most: number } };
      w.__writes = { open: 0, most: 0 };
      // A slow back end: each write takes 30 ms, and a second one arriving meanwhile would be a fault.
      w.__fakeBridge.answer('write_pty_input', () => {
        w.__writes.open += 1;
        w.__writes.most = Math.max(w.__writes.most, w.__writes.open);
        return new Promise((resolve) => setTimeout(() => { w.__writes.open -= 1; resolve(null); }, 30));
      });
    });
    await page.click('[data-testid="terminal-area"]');
    await page.keyboard.type('echo cols-$(tput cols)');
    await expect.poll(() => typed(page, tab)).toBe('echo cols-$(tput cols)');
    const writes = await page.evaluate(() => (window as unknown as { __writes: { most: number } }).__writes.most);
    expect(writes).toBe(1);
    expect((await calls(page)).filter((c) => c.cmd === 'write_pty_input').length).toBeLessThan(22);
    expect(problems).toEqual([]);
    await close();
  });

  it('Enter on a destructive line asks first: Cancel sends nothing, Run Anyway sends the Enter', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await echoInput(page, tab);
    await page.click('[data-testid="terminal-area"]');

    await page.keyboard.type('ls -la');
    await page.keyboard.press('Enter');
    await expect.poll(() => typed(page, tab)).toBe('ls -la\r');
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);

    await page.keyboard.type('rm -rf /');
    await expect.poll(() => typed(page, tab)).toBe('ls -la\rrm -rf /');
    await page.keyboard.press('Enter');
    const dialog = page.locator('[role="alertdialog"]');
    await expect.poll(() => dialog.count()).toBe(1);
    expect(await dialog.textContent()).toContain('rm -rf /');
    await page.click('[role="alertdialog"] button:has-text("Cancel")');
    await expect.poll(() => dialog.count()).toBe(0);
    await new Promise((r) => setTimeout(r, 200));
    expect(await typed(page, tab)).toBe('ls -la\rrm -rf /');
    expect((await calls(page)).filter((c) => c.cmd === 'check_terminal_safety').map((c) => c.args)).toEqual([
      { command: 'ls -la' },
      { command: 'rm -rf /' },
    ]);

    await page.keyboard.press('Enter');
    await expect.poll(() => dialog.count()).toBe(1);
    await page.click('[role="alertdialog"] button:has-text("Run Anyway")');
    await expect.poll(() => typed(page, tab)).toBe('ls -la\rrm -rf /\r');
    expect(problems).toEqual([]);
    await close();
  });

  // A paste as the window delivers it: a paste event on the emulator's input field.
  const paste = (page: Page, tabId: string, text: string) =>
    page.evaluate(({ t, x }) => {
      const field = document.querySelector(`[data-tab-id="${t}"] .xterm-helper-textarea`) as HTMLTextAreaElement;
      const data = new DataTransfer();
      data.setData('text/plain', x);
      field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, { t: tabId, x: text });
  const dialogText = (page: Page) => page.locator('[role="alertdialog"]').textContent();
  const answer = async (page: Page, button: 'Cancel' | 'Paste Anyway' | 'Run Anyway') => {
    await page.click(`[role="alertdialog"] button:has-text("${button}")`);
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(0);
  };

  it('a paste is checked line by line before any of it is sent; Cancel sends nothing', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await echoInput(page, tab);
    await page.click('[data-testid="terminal-area"]');
    const checks = async () => (await calls(page)).filter((c) => c.cmd === 'check_terminal_safety').map((c) => c.args.command);

    // Safe lines go out at once, as one write, line ends as a terminal sends them.
    await paste(page, tab, 'echo one\necho two\n');
    await expect.poll(() => typed(page, tab)).toBe('echo one\recho two\r');
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
    expect((await calls(page)).filter((c) => c.cmd === 'write_pty_input')).toHaveLength(1);

    // Without bracketed paste: the dangerous second line asks, and Cancel sends no line of it.
    await paste(page, tab, 'ls\nrm -rf /srv\necho done\n');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    expect(await dialogText(page)).toContain('Paste this text?');
    expect(await dialogText(page)).toContain('line 2 of 3: rm -rf /srv');
    expect(await dialogText(page)).toContain('Nothing of it has been sent yet.');
    await answer(page, 'Cancel');
    await new Promise((r) => setTimeout(r, 200));
    expect(await typed(page, tab)).toBe('echo one\recho two\r');
    expect(await checks()).toEqual(expect.arrayContaining(['ls', 'rm -rf /srv', 'echo done']));

    // The program asks for bracketed paste: the markers in the text are taken out before the check and the
    // paste goes out inside one pair of its own, after the user agreed.
    await page.evaluate((t) => (window as any).__fakeBridge.emit('terminal-output', { tab_id: t, data: '\x1b[?2004h' }), tab);
    await paste(page, tab, '\x1b[200~rm -rf /tmp/x\x1b[201~\n');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    expect(await dialogText(page)).toContain('line 1: rm -rf /tmp/x');
    await answer(page, 'Cancel');
    await paste(page, tab, 'rm -rf /tmp/x\n');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    await answer(page, 'Paste Anyway');
    await expect.poll(() => typed(page, tab)).toBe('echo one\recho two\r\x1b[200~rm -rf /tmp/x\r\x1b[201~');

    // Text the emulator's input call produces as one piece is checked the same way and, once checked, goes out
    // as it came: no bracket is added to it.
    const input = (data: string) =>
      page.evaluate(({ t, d }) => {
        (document.querySelector(`[data-tab-id="${t}"] [data-testid="terminal-area"]`) as any).kcTerminal.input(d);
      }, { t: tab, d: data });
    const sent = await typed(page, tab);
    await input('ls\rrm -rf /srv\r');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    await answer(page, 'Cancel');
    await input('echo three; echo four\r');
    await expect.poll(async () => (await typed(page, tab)).slice(sent.length)).toBe('echo three; echo four\r');
    expect(problems).toEqual([]);
    await close();
  });

  it('a paste joins what was typed before it, asks once for a pasted command run by a later Enter, and shows control characters', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await echoInput(page, tab);
    await page.click('[data-testid="terminal-area"]');

    // "rm -rf " typed, "/" pasted: the line the shell holds is the dangerous one.
    await page.keyboard.type('rm -rf ');
    await expect.poll(() => typed(page, tab)).toBe('rm -rf ');
    await paste(page, tab, '/');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    expect(await dialogText(page)).toContain('line 1: rm -rf /');
    await answer(page, 'Paste Anyway');
    await expect.poll(() => typed(page, tab)).toBe('rm -rf /');
    // The Enter that runs it asks nothing more: the user said yes to this line a moment ago.
    await page.keyboard.press('Enter');
    await expect.poll(() => typed(page, tab)).toBe('rm -rf /\r');
    expect(await page.locator('[role="alertdialog"]').count()).toBe(0);
    // A second approved paste, dropped with Ctrl+C: the same command typed after it asks again.
    await paste(page, tab, 'rm -rf /');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    await answer(page, 'Paste Anyway');
    await page.keyboard.press('Control+C');
    await page.evaluate((t) => (window as any).__fakeBridge.emit('terminal-output', { tab_id: t, data: '\r\nops@web:~$ ' }), tab);
    await page.keyboard.type('rm -rf /');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    expect(await dialogText(page)).toContain('Run this command?');
    await answer(page, 'Cancel');
    await page.keyboard.press('Control+C');
    await page.evaluate((t) => (window as any).__fakeBridge.emit('terminal-output', { tab_id: t, data: '\r\nops@web:~$ ' }), tab);

    // Control characters: the question shows them; agreed, they go out as pasted, the markers never.
    const before = await typed(page, tab);
    await paste(page, tab, 'echo safe\x1b[201~\x15ls');
    await expect.poll(() => page.locator('[role="alertdialog"]').count()).toBe(1);
    expect(await dialogText(page)).toContain('control characters');
    expect(await dialogText(page)).toContain('line 1: echo safe␕ls');
    await answer(page, 'Paste Anyway');
    await expect.poll(async () => (await typed(page, tab)).slice(before.length)).toBe('echo safe\x15ls');
    expect(problems).toEqual([]);
    await close();
  });

  it('a paste of 10,000 lines asks one question, checks each distinct line once, and Cancel sends none of it', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await echoInput(page, tab);
    await page.click('[data-testid="terminal-area"]');
    const lines = Array.from({ length: 10_000 }, (_, i) => (i === 7_000 ? 'rm -rf /var' : `echo line ${i % 5000}`));
    await paste(page, tab, lines.join('\n') + '\n');
    await expect.poll(() => page.locator('[role="alertdialog"]').count(), { timeout: 20_000 }).toBe(1);
    expect(await dialogText(page)).toContain('line 7,001 of 10,000: rm -rf /var');
    const checked = (await calls(page)).filter((c) => c.cmd === 'check_terminal_safety');
    expect(checked).toHaveLength(5001);
    await answer(page, 'Cancel');
    await new Promise((r) => setTimeout(r, 200));
    expect(await typed(page, tab)).toBe('');
    // The pane still takes keys.
    await page.keyboard.type('ok');
    await expect.poll(() => typed(page, tab)).toBe('ok');
    expect(problems).toEqual([]);
    await close();
  });

  it('every key goes to the remote program, Ctrl+K, Ctrl+W, Ctrl+T, Ctrl+F and Ctrl+N included; Ctrl+Shift+K does not', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await page.click('[data-testid="terminal-area"]');
    const leaked: string[] = [];
    await page.exposeFunction('__leaked', (k: string) => leaked.push(k));
    await page.evaluate(() => window.addEventListener('keydown', (e) => {
      if (!['Control', 'Shift'].includes(e.key)) (window as any).__leaked(`${e.ctrlKey ? 'Ctrl+' : ''}${e.shiftKey ? 'Shift+' : ''}${e.key}`);
    }));
    for (const key of ['Control+K', 'Control+W', 'Control+T', 'Control+F', 'Control+N', 'Control+Shift+K']) await page.keyboard.press(key);
    await expect.poll(() => typed(page, tab)).toBe('\x0b\x17\x14\x06\x0e');
    expect(leaked).toEqual(['Ctrl+Shift+K']);
    expect(problems).toEqual([]);
    await close();
  });

  it('the closing line ends the pane\'s session and Reconnect starts a new one that a late old line does not end', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    const closing = (reason: string) =>
      page.evaluate(({ t, r }) => {
        (window as unknown as { __fakeBridge: any }).__fakeBridge.emit('terminal-output', {
          tab_id: t,
          data: `\r\n\x1b[90m[Session closed - ${r}]\x1b[0m\r\n`,
        });
      }, { t: tab, r: reason });

    await closing('exit code 0');
    await expect.poll(() => status(page, tab)).toBe('ended');
    expect(await page.textContent('[data-testid="pane-status"]')).toBe('Session ended (exit code 0)');

    await page.click('button[title="Reconnect SSH session"]');
    await expect.poll(() => status(page, tab)).toBe('connected');
    expect((await calls(page)).filter((c) => c.cmd === 'create_pty_session')).toHaveLength(2);
    expect((await calls(page)).filter((c) => c.cmd === 'close_pty_session')).toEqual([]);

    // Reconnect on a live session: the replaced session's line comes late and leaves the new one connected.
    await page.click('button[title="Reconnect SSH session"]');
    await expect.poll(async () => (await calls(page)).filter((c) => c.cmd === 'create_pty_session').length).toBe(3);
    await expect.poll(() => status(page, tab)).toBe('connected');
    await closing('terminated by signal');
    await new Promise((r) => setTimeout(r, 200));
    expect(await status(page, tab)).toBe('connected');
    await closing('exit code 3');
    await expect.poll(() => status(page, tab)).toBe('ended');
    expect(await page.textContent('[data-testid="pane-status"]')).toBe('Session ended (exit code 3)');
    expect(problems).toEqual([]);
    await close();
  });

  it('reads connecting until the shell started; a session that ends before it did is a failed connection', async () => {
    const { page, problems, close } = await open(false);
    const tab = await firstTab(page);
    const strip = () => page.textContent('[data-testid="connected-for"]');
    const emit = (event: string, payload: object) =>
      page.evaluate(({ e, p }) => (window as any).__fakeBridge.emit(e, p), { e: event, p: payload });
    // The session was created and answered, but its shell has not started yet.
    await expect.poll(() => page.textContent('[data-testid="pane-status"]')).toMatch(/^Connecting to /);
    expect(await status(page, tab)).toBe('connecting');
    expect(await strip()).toBe('Connecting...');
    // Output before the start (a password prompt, a banner) is shown, and changes nothing.
    await emit('terminal-output', { tab_id: tab, data: 'Password: ' });
    await emit('terminal-session', { tab_id: tab, state: 'started' });
    await expect.poll(() => status(page, tab)).toBe('connected');
    expect(await page.textContent('[data-testid="pane-status"]')).toBe('Connected (Live Shell)');
    await expect.poll(strip).toMatch(/^Connected for 0m 0\ds$/);

    // Reconnect to a server that refuses: ssh's words as the reason, and no "Session ended after".
    await startShells(page, false);
    await page.click('button[title="Reconnect SSH session"]');
    await expect.poll(() => status(page, tab)).toBe('connecting');
    await emit('terminal-session', { tab_id: tab, state: 'failed', reason: 'ssh: connect to host h port 22: Connection refused' });
    await emit('terminal-output', { tab_id: tab, data: '\r\n\x1b[90m[Session closed - exit code 255]\x1b[0m\r\n' });
    await expect.poll(() => status(page, tab)).toBe('error');
    expect(await page.textContent('[data-testid="pane-status"]')).toBe('Connection failed: ssh: connect to host h port 22: Connection refused');
    expect(await strip()).toBe('Connection failed');
    expect(problems).toEqual([]);
    await close();
  });

  it('Ctrl+J and Ctrl+O ask like Enter, on the alternate screen too; Esc on a question is Cancel', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await echoInput(page, tab);
    await page.click('[data-testid="terminal-area"]');
    const dialog = page.locator('[role="alertdialog"]');

    for (const key of ['Control+j', 'Control+o']) {
      await page.keyboard.type('rm -rf /srv');
      await expect.poll(() => typed(page, tab)).toMatch(/rm -rf \/srv$/);
      await page.keyboard.press(key);
      await expect.poll(() => dialog.count()).toBe(1);
      expect(await dialog.textContent()).toContain('Run this command?');
      await page.keyboard.press('Escape');
      await expect.poll(() => dialog.count()).toBe(0);
      await page.keyboard.press('Control+u');
    }
    expect(await typed(page, tab)).toBe('rm -rf /srv\x15rm -rf /srv\x15');

    // A server switches to the alternate screen (its output only, as any program may): typed lines and pastes are
    // still checked.
    await page.evaluate((t) => (window as any).__fakeBridge.emit('terminal-output', { tab_id: t, data: '\x1b[?1049h' }), tab);
    await expect.poll(() =>
      page.evaluate((t) => (document.querySelector(`[data-tab-id="${t}"] [data-testid="terminal-area"]`) as any).kcTerminal.buffer.active.type, tab),
    ).toBe('alternate');
    await page.keyboard.type('rm -rf /srv');
    await page.keyboard.press('Enter');
    await expect.poll(() => dialog.count()).toBe(1);
    await answer(page, 'Cancel');
    await page.keyboard.press('Control+u');
    await paste(page, tab, 'rm -rf /opt\n');
    await expect.poll(() => dialog.count()).toBe(1);
    expect(await dialogText(page)).toContain('Paste this text?');
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    // A safe line runs without a question.
    await page.keyboard.type('ls');
    await page.keyboard.press('Enter');
    await expect.poll(() => typed(page, tab)).toMatch(/ls\r$/);
    expect(await typed(page, tab)).not.toContain('/opt');
    expect(await typed(page, tab)).not.toMatch(/\/srv\r/);
    expect(problems).toEqual([]);
    await close();
  });

  it('hostile output neither kills the pane nor stops its input; a throwing emulator is replaced and says so', async () => {
    const { page, problems, close } = await open();
    const tab = await firstTab(page);
    await echoInput(page, tab);
    const emit = (data: string) =>
      page.evaluate(({ t, d }) => {
        (window as unknown as { __fakeBridge: any }).__fakeBridge.emit('terminal-output', { tab_id: t, data: d });
      }, { t: tab, d: data });
    const lines = () =>
      page.evaluate(async (t) => {
        const c = (window as unknown as { __console: { flush(t: string): Promise<void>; lines(t: string): string } }).__console;
        await c.flush(t);
        return c.lines(t);
      }, tab);
    const emulator = () =>
      page.evaluate((t) => {
        const area = document.querySelector(`[data-tab-id="${t}"] [data-testid="terminal-area"]`) as any;
        const w = window as unknown as { __emulators?: unknown[] };
        w.__emulators ??= [];
        if (!w.__emulators.includes(area.kcTerminal)) w.__emulators.push(area.kcTerminal);
        return w.__emulators.indexOf(area.kcTerminal);
      }, tab);

    // The 12 bytes that used to kill the tab, the second time split across two events.
    await emit('a\x1b[2147483647b');
    await emit('\r\nb\x1b[21474');
    await emit('83647b\r\nafter repeat\r\n');
    await expect.poll(lines).toContain('after repeat');
    expect(await lines()).toContain('a'.repeat(80));
    await page.click('[data-testid="terminal-area"]');
    await page.keyboard.type('echo ok');
    await expect.poll(() => typed(page, tab)).toBe('echo ok');
    expect(await status(page, tab)).toBe('connected');
    expect(await emulator()).toBe(0);

    // Whatever the emulator still throws on: a fresh one on the same session, a visible line, input still taken.
    await page.evaluate((t) => {
      const area = document.querySelector(`[data-tab-id="${t}"] [data-testid="terminal-area"]`) as any;
      area.kcTerminal.parser.registerCsiHandler({ final: 'z' }, () => {
        throw new RangeError('Out of memory');
      });
    }, tab);
    await emit('doomed\x1b[z lost');
    await expect.poll(emulator).toBe(1);
    await expect.poll(lines).toContain('[Output dropped: the terminal could not show what the server sent (RangeError: Out of memory); it was reset]');
    expect(await lines()).not.toContain('lost');
    expect(await status(page, tab)).toBe('connected');
    await emit('shown again\r\n');
    await expect.poll(lines).toContain('shown again');
    await page.keyboard.type('!');
    await expect.poll(() => typed(page, tab)).toBe('echo ok!');
    expect((await calls(page)).filter((c) => c.cmd === 'create_pty_session')).toHaveLength(1);
    expect(problems).toEqual([
      expect.stringMatching(/^console: Terminal emulator failed on output; starting a fresh one: RangeError: Out of memory/),
    ]);
    await close();
  });
});
