// The monitoring, process, log and services views in Debian's chromium, each alone on a test page behind the fake
// page bridge, with the page clock under the test's control.
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, type WatchedPage } from '../support/chromium';
import { fakeBridgeScript, type FakeCall } from '../support/fakeBridge';
import { servePages } from '../support/pages';

const START = new Date('2026-12-17T08:00:00Z');
const PAUSED = new Date(START.getTime() + 5000);

const site = servePages({ testPage: 'views.html' });

// Opens one view behind the fake bridge. `script` runs in the page after the bridge exists (function answers).
async function open(view: string, answers: Record<string, unknown> = {}, script?: string): Promise<WatchedPage> {
  const watched = await openPage(site.browser, { acceptDownloads: true });
  const { page } = watched;
  await page.addInitScript({ content: fakeBridgeScript(answers as never) });
  if (script) await page.addInitScript({ content: `(() => { const fake = window.__fakeBridge; ${script} })();` });
  await page.clock.install({ time: START });
  await page.clock.pauseAt(PAUSED);
  await page.goto(`${site.testPages.url}/views.html?view=${view}`);
  return watched;
}

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => (window as unknown as { __fakeBridge: { calls: FakeCall[] } }).__fakeBridge.calls.filter((x) => x.cmd === c), cmd);
const count = async (page: Page, cmd: string) => (await calls(page, cmd)).length;
// A sample whose cpu counts the requests; `delay` answers late (page clock).
const METRICS = `
  let n = 0; window.__delay = 0;
  fake.answer('get_live_metrics', (args) => { n++; const k = n; const value = { timestamp: new Date().toISOString(), cpu_percent: k,
    ram_used_bytes: 1048576 * k, ram_total_bytes: 8589934592, ram_percent: 10 + k, disk_used_bytes: 1, disk_total_bytes: 2,
    disk_percent: 42.25, net_rx_bytes_per_sec: 1572864, net_tx_bytes_per_sec: 0, load_avg_1m: 0.82, load_avg_5m: 150,
    load_avg_15m: 0, server: args.serverId };
    return window.__delay ? new Promise((r) => setTimeout(() => r(value), window.__delay)) : value; });`;

describe('monitoring view', () => {
  it('asks every 2000 ms, never while a request is out, and pausing makes one last request', async () => {
    const { page, problems, context } = await open('monitoring', {}, METRICS);
    const asked = () => count(page, 'get_live_metrics');
    await expect.poll(asked).toBe(1);
    await expect.poll(() => page.locator('[data-card]').count()).toBe(4);
    expect(await page.getByText('Collecting real-time metrics...').count()).toBe(4);
    expect(await page.locator('[data-card="Network"]').innerText()).toContain('↓ 1.5 MB/s · ↑ 0.0 MB/s');
    await page.clock.runFor(1999);
    expect(await asked()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(asked).toBe(2);
    await expect.poll(() => page.getByText('Collecting real-time metrics...').count()).toBe(0);
    // A load of 150 lifts the load chart's axis.
    const labels = await page.locator('section', { hasText: 'System Load Average' }).locator('[data-grid-label]').allTextContents();
    expect(labels).toEqual(['150.00', '75.00', '0.00']);

    // A slow answer (5 s): the ticks at 2 s and 4 s are skipped, the one at 6 s asks again.
    await page.evaluate(() => ((window as unknown as { __delay: number }).__delay = 5000));
    await page.clock.runFor(2000);
    expect(await asked()).toBe(3);
    await page.clock.runFor(4000);
    expect(await asked()).toBe(3);
    await page.evaluate(() => ((window as unknown as { __delay: number }).__delay = 0));
    await page.clock.runFor(2000);
    await expect.poll(asked).toBe(4);

    // Hidden: ticks ask nothing; visible again: the next tick asks, not the change itself.
    await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true }));
    await page.clock.runFor(4000);
    expect(await asked()).toBe(4);
    await page.evaluate(() => Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true }));
    await page.clock.runFor(1999);
    expect(await asked()).toBe(4);
    await page.clock.runFor(1);
    await expect.poll(asked).toBe(5);

    await page.getByRole('button', { name: 'Pause' }).click();
    await expect.poll(asked).toBe(6);
    await page.clock.runFor(10_000);
    expect(await asked()).toBe(6);
    await page.getByRole('button', { name: 'Resume Live' }).click();
    await expect.poll(asked).toBe(7);
    await page.clock.runFor(2000);
    await expect.poll(asked).toBe(8);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('exports the kept samples under the chosen range name; nothing before the first sample', async () => {
    const { page, context } = await open('monitoring', { get_live_metrics: { value: null, delayMs: 60_000 } });
    let downloads = 0;
    page.on('download', () => downloads++);
    await page.getByRole('button', { name: 'Export CSV' }).click();
    await page.clock.runFor(100);
    expect(downloads).toBe(0);
    await context.close();

    const second = await open('monitoring', {}, METRICS);
    await second.page.clock.runFor(2000);
    await expect.poll(() => count(second.page, 'get_live_metrics')).toBe(2);
    await second.page.getByRole('button', { name: '7d' }).click();
    const [download] = await Promise.all([
      second.page.waitForEvent('download'),
      second.page.getByRole('button', { name: 'Export CSV' }).click(),
    ]);
    expect(download.suggestedFilename()).toBe('metrics_db_7d.csv');
    const text = readFileSync((await download.path())!, 'utf8');
    expect(text.split('\n')).toHaveLength(3);
    expect(text.split('\n')[2]).toMatch(/^2026-12-17T08:00:0\dZ|^2026-12-17T08:00:0\d\.\d+Z/);
    expect(text.endsWith('\n')).toBe(false);
    // Saving, then where the window saved it, once the shell says so for this download.
    const notice = second.page.getByTestId('export-notice');
    expect(await notice.innerText()).toBe('Saving metrics_db_7d.csv...');
    const emit = (payload: unknown) =>
      second.page.evaluate((p) => (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): number } }).__fakeBridge.emit('shell://download-done', p), payload);
    expect(await emit({ url: 'blob:http://elsewhere/other', path: '/tmp/other.csv', error: null })).toBe(1);
    expect(await notice.innerText()).toBe('Saving metrics_db_7d.csv...');
    await emit({ url: download.url(), path: '/home/ops/Downloads/metrics_db_7d (2).csv', error: null });
    await expect.poll(() => notice.innerText()).toBe('Saved to /home/ops/Downloads/metrics_db_7d (2).csv');
    await second.context.close();
  });

  it('a change of server empties the charts and drops the old server\'s late answer', async () => {
    const { page, context } = await open('monitoring', {}, METRICS);
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByText('Collecting real-time metrics...').count()).toBe(0);
    await page.evaluate(() => ((window as unknown as { __delay: number }).__delay = 1000));
    await page.clock.runFor(2000); // a request for srv-1 is out
    await page.evaluate(() => ((window as unknown as { __delay: number }).__delay = 0));
    await page.evaluate(() => (window as unknown as { __harness: { setServer(i: string, n: string): void } }).__harness.setServer('srv-2', 'web'));
    await expect.poll(async () => (await calls(page, 'get_live_metrics')).at(-1)?.args).toEqual({ serverId: 'srv-2' });
    await page.clock.runFor(1000); // srv-1's answer arrives and is dropped
    await expect.poll(() => page.getByText('Collecting real-time metrics...').count()).toBe(4);
    expect(await page.locator('[data-card]').count()).toBe(4); // the one srv-2 sample
    await context.close();
  });
});

const procs = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    pid: i + 1, ppid: 1, user: i % 3 ? 'app' : 'root', cpu_percent: (i * 7) % 100, mem_percent: i % 10, mem_rss_bytes: i * 1048576,
    state: 'S', started: '08:00', command: i === 0 ? '/sbin/init splash' : `worker --id ${i}`,
  }));

describe('process view', () => {
  it('polls at 2000, 1000 and 5000 ms without overlapping a slow answer; pausing asks once', async () => {
    const { page, problems, context } = await open('processes', { get_processes: { value: procs(5) } });
    const asked = () => count(page, 'get_processes');
    await expect.poll(asked).toBe(1);
    await expect.poll(() => page.locator('[data-footer-count]').innerText()).toBe('Showing 5 of 5 processes');
    await page.clock.runFor(2000);
    await expect.poll(asked).toBe(2);
    await page.getByLabel('Refresh interval').selectOption('1000');
    await expect.poll(asked).toBe(3);
    await page.clock.runFor(1000);
    await expect.poll(asked).toBe(4);
    expect(await page.getByText('Auto-refresh every 1s').count()).toBe(1);
    // Answers take 2.5 s: ticks at 1 s and 2 s are skipped.
    await page.evaluate(() => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer('get_processes', { value: [], delayMs: 2500 }));
    await page.clock.runFor(1000);
    expect(await asked()).toBe(5);
    await page.clock.runFor(2000);
    expect(await asked()).toBe(5);
    await page.clock.runFor(1000);
    await expect.poll(asked).toBe(6);
    await page.clock.runFor(2500);
    await page.getByLabel('Refresh interval').selectOption('5000');
    await expect.poll(asked).toBe(7);
    await page.clock.runFor(4999);
    expect(await asked()).toBe(7);
    await page.clock.runFor(1);
    await expect.poll(asked).toBe(8);
    await page.clock.runFor(2500);
    await page.getByTitle('Pause Live Polling').click();
    await expect.poll(asked).toBe(9);
    await page.clock.runFor(20_000);
    expect(await asked()).toBe(9);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('asks for the pid of a critical process, sends force, closes after 1000 ms and reloads once', async () => {
    const { page, context } = await open('processes', { get_processes: { value: procs(3) }, kill_process: { value: 'Process 1 signal 9 sent successfully.' } });
    await expect.poll(() => page.locator('tr[data-pid="1"]').count()).toBe(1);
    await page.locator('tr[data-pid="1"]').getByRole('button', { name: 'Kill' }).click();
    const dialog = page.getByRole('dialog', { name: 'Force Kill Process' });
    const confirm = dialog.getByRole('button', { name: 'Force Kill (SIGKILL)' });
    expect(await confirm.isDisabled()).toBe(true);
    await dialog.getByPlaceholder('Type 1').fill('1 ');
    expect(await confirm.isDisabled()).toBe(true);
    await dialog.getByPlaceholder('Type 1').fill('1');
    const listed = await count(page, 'get_processes');
    await confirm.click();
    await expect.poll(() => calls(page, 'kill_process')).toEqual([{ cmd: 'kill_process', args: { serverId: 'srv-1', pid: 1, signal: 9, force: true } }]);
    await expect.poll(() => dialog.locator('[data-result="ok"]').innerText()).toBe('Process 1 signal 9 sent successfully.');
    await page.clock.runFor(999);
    expect(await dialog.count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await count(page, 'get_processes')).toBe(listed + 1);

    // An ordinary process: Stop sends 15 without force; a failure stays in the dialog.
    await page.evaluate(() => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer('kill_process', { error: 'Failed to kill process 2: kill: (2) - Operation not permitted\n' }));
    await page.locator('tr[data-pid="3"]').getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('button', { name: 'Send SIGTERM' }).click();
    await expect.poll(async () => (await calls(page, 'kill_process')).at(-1)?.args).toEqual({ serverId: 'srv-1', pid: 3, signal: 15, force: false });
    await expect.poll(() => page.locator('[data-result="error"]').innerText()).toContain('Operation not permitted');
    await context.close();
  });

  it('a poll touches only the rows whose process changed', async () => {
    // Each answer is a fresh copy, as from the shell; window.__cpu sets the share of pid 15, the busiest.
    const script = `window.__cpu = 98; fake.answer('get_processes', () => JSON.parse(JSON.stringify(${JSON.stringify(procs(40))}))
      .map((p) => (p.pid === 15 ? { ...p, cpu_percent: window.__cpu } : p)));`;
    const { page, problems, context } = await open('processes', {}, script);
    await expect.poll(() => page.locator('tr[data-pid="15"] [data-share="cpu"]').innerText()).toBe('98.0%');
    await page.evaluate(() => {
      const w = window as unknown as { __touched: Set<string> };
      w.__touched = new Set();
      new MutationObserver((records) => {
        for (const r of records) {
          const node = r.target instanceof Element ? r.target : r.target.parentElement;
          w.__touched.add(node?.closest('tr')?.getAttribute('data-pid') ?? node?.tagName ?? '?');
        }
      }).observe(document.querySelector('[data-view="processes"]')!, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const touched = () => page.evaluate(() => [...(window as unknown as { __touched: Set<string> }).__touched].sort());
    const asked = await count(page, 'get_processes');
    await page.clock.runFor(2000);
    await expect.poll(() => count(page, 'get_processes')).toBe(asked + 1);
    await page.evaluate(() => ((window as unknown as { __cpu: number }).__cpu = 97.5));
    await page.clock.runFor(2000);
    await expect.poll(() => page.locator('tr[data-pid="15"] [data-share="cpu"]').innerText()).toBe('97.5%');
    // 98 → 97.5 keeps pid 15 first in the CPU order.
    expect(await touched()).toEqual(['15']);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('draws a screenful of 5000 processes and the rest as the table scrolls', async () => {
    const many = procs(5000);
    many[4999].command = 'caf\uFFFD \uFFFD\uFFFD <b>bold</b>';
    const { page, context } = await open('processes', { get_processes: { value: many } });
    await expect.poll(() => page.locator('[data-footer-count]').innerText()).toBe('Showing 5000 of 5000 processes');
    expect(await page.locator('tr[data-pid]').count()).toBeLessThan(80);
    await page.getByRole('button', { name: /^PID/ }).click();
    await expect.poll(() => page.locator('tr[data-pid]').first().getAttribute('data-pid')).toBe('5000');
    expect(await page.locator('tr[data-pid="5000"] td:nth-child(8)').innerText()).toBe('caf\uFFFD \uFFFD\uFFFD <b>bold</b>');
    await page.locator('tr[data-pid]').first().locator('xpath=ancestor::div[contains(@class,"overflow-auto")]').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await expect.poll(() => page.locator('tr[data-pid="1"]').count()).toBe(1);
    expect(await page.locator('tr[data-pid]').count()).toBeLessThan(80);
    await context.close();
  });

  it('a filter typed after scrolling to the end shows its match in view at once, or the empty state', async () => {
    const { page, context } = await open('processes', { get_processes: { value: procs(3000) } });
    await expect.poll(() => page.locator('[data-footer-count]').innerText()).toBe('Showing 3000 of 3000 processes');
    const scroller = page.locator('[data-view="processes"] table').locator('xpath=..');
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await expect.poll(() => scroller.evaluate((el) => el.scrollTop)).toBeGreaterThan(1000);
    const asked = await count(page, 'get_processes');
    const search = page.getByPlaceholder('Search PID, command, or user...');
    await search.fill('worker --id 2999');
    const inView = () =>
      page.evaluate(() => {
        const row = document.querySelector('tr[data-pid="3000"]');
        const box = row?.closest('table')?.parentElement?.getBoundingClientRect();
        const r = row?.getBoundingClientRect();
        return !!r && !!box && r.top >= box.top && r.bottom <= box.bottom;
      });
    await expect.poll(inView, { timeout: 1000 }).toBe(true);
    await search.fill('no such process');
    await expect.poll(() => page.locator('[data-view="processes"] tbody').innerText(), { timeout: 1000 }).toBe('No matching processes found.');
    expect(await count(page, 'get_processes')).toBe(asked); // no poll was needed for either
    await context.close();
  });

  it('shows a failed list request as its text, not as "No matching processes found."', async () => {
    const refused = 'ssh: connect to host 10.9.9.9 port 22: Connection refused';
    const { page, context } = await open('processes', { get_processes: { error: refused } });
    await expect.poll(() => page.locator('[data-load-error]').innerText()).toBe(refused);
    expect(await page.getByText('No matching processes found.').count()).toBe(0);
    await context.close();
  });

  it('shows a share the server could not give as unknown, and a long user name whole on hover', async () => {
    const user = 'kck0a1b2c_longnm';
    const unknown = { ...procs(1)[0], pid: 77, user, cpu_percent: null, mem_percent: null, command: 'sleep 60' };
    const { page, problems, context } = await open('processes', { get_processes: { value: [unknown] } });
    const row = page.locator('tr[data-pid="77"]');
    await expect.poll(() => row.count()).toBe(1);
    expect(await row.locator('[data-share="cpu"]').innerText()).toBe('—');
    expect(await row.locator('[data-share="mem"]').innerText()).toBe('—');
    expect(await row.getByTitle(user).innerText()).toBe(user);
    expect(problems).toEqual([]);
    await context.close();
  });
});

const logs = (n: number, extra: Record<string, unknown>[] = []) => [
  ...Array.from({ length: n }, (_, i) => ({
    id: `1765944000000-${i}`, timestamp: '2026-12-17T07:59:00.123Z', level: ['INFO', 'WARN', 'ERROR', 'DEBUG', 'CRIT'][i % 5],
    unit: 'sshd.service', message: `line ${i} abcABab`, source: 'journald',
  })),
  ...extra,
];

describe('log view', () => {
  it('asks for 200 entries every 2500 ms, once per keystroke, and never over an unanswered request', async () => {
    const { page, problems, context } = await open('logs', { get_logs: { value: logs(5) }, get_log_sources: { value: ['journald', 'syslog'] } });
    await expect.poll(() => calls(page, 'get_logs')).toEqual([
      { cmd: 'get_logs', args: { serverId: 'srv-1', source: 'journald', limit: 200, filterLevel: null, search: null } },
    ]);
    await expect.poll(() => page.locator('[data-level]').allInnerTexts()).toEqual(['ALL (5)', 'CRIT (1)', 'ERROR (1)', 'WARN (1)', 'INFO (1)', 'DEBUG (1)']);
    expect(await page.getByRole('button', { name: 'syslog' }).count()).toBe(1);
    await page.clock.runFor(2500);
    await expect.poll(() => count(page, 'get_logs')).toBe(2);
    await page.getByPlaceholder('Filter logs or regex...').pressSequentially('ab');
    await expect.poll(async () => (await calls(page, 'get_logs')).slice(2).map((c) => c.args.search)).toEqual(['a', 'ab']);
    expect(await page.locator('[data-log-row]').first().locator('mark').allInnerTexts()).toEqual(['ab', 'AB', 'ab']);

    // Slow answers: the ticks while one is out are skipped, and keystrokes wait for it.
    await page.evaluate((v) => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer('get_logs', { value: v, delayMs: 6000 }), logs(2));
    const before = await count(page, 'get_logs');
    await page.clock.runFor(2500);
    expect(await count(page, 'get_logs')).toBe(before + 1);
    await page.getByPlaceholder('Filter logs or regex...').press('c');
    await page.clock.runFor(2500);
    expect(await count(page, 'get_logs')).toBe(before + 1);
    await page.clock.runFor(3500); // the slow answer: then the keystroke's request
    await expect.poll(async () => (await calls(page, 'get_logs')).at(-1)?.args.search).toBe('abc');
    expect(await count(page, 'get_logs')).toBe(before + 2);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('with the pattern switch on filters by itself, hints at an invalid pattern, and shows markup as text', async () => {
    const markup = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script> failed';
    const { page, context } = await open('logs', { get_logs: { value: logs(4, [{ id: 'x-1', timestamp: '2026-12-17T07:59:00.000Z', level: 'ERROR', unit: 'app', message: markup }]) } });
    await expect.poll(() => page.locator('[data-log-row]').count()).toBe(5);
    expect(await page.locator('[data-log-pane] img, [data-log-pane] script').count()).toBe(0);
    expect(await page.locator('[data-message]').last().textContent()).toBe(markup);

    await page.getByTitle('Toggle Regex Search').click();
    await page.getByPlaceholder('Filter logs or regex...').fill('line [13]|onerror');
    await expect.poll(async () => (await calls(page, 'get_logs')).at(-1)?.args).toEqual({ serverId: 'srv-1', source: 'journald', limit: 200, filterLevel: null, search: null });
    await expect.poll(() => page.locator('[data-log-row]').count()).toBe(3);
    expect(await page.locator('mark').allInnerTexts()).toEqual(['line 1', 'line 3', 'onerror']);
    expect(await page.locator('[data-level="ALL"]').innerText()).toBe('ALL (3)');

    await page.getByPlaceholder('Filter logs or regex...').fill('line (');
    await expect.poll(() => page.locator('[data-pattern-hint]').innerText()).toBe('invalid pattern');
    expect(await page.locator('[data-log-row]').count()).toBe(5);
    expect(await page.locator('mark').count()).toBe(0);

    // A pattern a backtracking matcher would never finish on a long line: the page answers at once.
    await page.evaluate(() => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer('get_logs', {
      value: Array.from({ length: 20 }, (_, i) => ({ id: `l-${i}`, timestamp: '2026-12-17T07:59:00.000Z', level: 'INFO', unit: 'u', message: 'a'.repeat(30_000) })),
    }));
    await page.getByPlaceholder('Filter logs or regex...').fill('(a*)*b');
    await page.clock.runFor(2500);
    await expect.poll(() => page.locator('[data-log-pane]').innerText(), { timeout: 5000 }).toContain('No log events recorded');
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await context.close();
  });

  it('exports the entries as text named after server, source and time; shows a failed request as its text', async () => {
    const { page, context } = await open('logs', { get_logs: { value: logs(3) } });
    await expect.poll(() => page.locator('[data-log-row]').count()).toBe(3);
    const now = await page.evaluate(() => Date.now());
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTitle('Export to .txt').click()]);
    expect(download.suggestedFilename()).toBe(`db-journald-${now}.txt`);
    expect(readFileSync((await download.path())!, 'utf8')).toBe(
      '[2026-12-17T07:59:00.123Z] [INFO] [sshd.service] line 0 abcABab\n[2026-12-17T07:59:00.123Z] [WARN] [sshd.service] line 1 abcABab\n' +
      '[2026-12-17T07:59:00.123Z] [ERROR] [sshd.service] line 2 abcABab',
    );
    // A download the window could not save says why.
    await page.evaluate((url) => (window as unknown as { __fakeBridge: { emit(e: string, p: unknown): number } }).__fakeBridge.emit(
      'shell://download-done', { url, path: null, error: 'Error opening file /home/ops/Downloads/x.txt: No space left on device' }), download.url());
    await expect.poll(() => page.getByTestId('export-notice').innerText()).toBe(
      'Export failed: Error opening file /home/ops/Downloads/x.txt: No space left on device',
    );
    expect(await page.getByTestId('export-notice').getAttribute('role')).toBe('alert');
    const refused = 'ssh: Could not resolve hostname nowhere.invalid: Name or service not known';
    await page.evaluate((e) => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer('get_logs', { error: e }), refused);
    await page.getByRole('button', { name: 'syslog' }).click();
    await expect.poll(() => page.locator('[data-load-error]').innerText()).toBe(refused);
    await context.close();

    const failed = await open('logs', { get_logs: { error: refused } });
    await expect.poll(() => failed.page.locator('[data-load-error]').innerText()).toBe(refused);
    expect(await failed.page.getByText('No log events recorded').count()).toBe(0);
    await failed.context.close();
  });
});

const UNITS = [
  { name: 'ssh.service', load: 'loaded', active: 'active', sub: 'running', description: 'OpenBSD Secure Shell server' },
  { name: 'nginx.service', load: 'loaded', active: 'failed', sub: 'failed', description: 'A high performance web server' },
  { name: 'pg.service', load: 'loaded', active: 'activating', sub: 'start', description: 'PostgreSQL' },
];

describe('services view', () => {
  it('shows an action\'s answer for 3000 ms and reloads the list once; a failure alerts and does not reload', async () => {
    const { page, context } = await open('services', {
      get_services: { value: UNITS },
      manage_service: { value: "Service ssh.service action 'restart' executed successfully.", delayMs: 300 },
    });
    const alerts: string[] = [];
    page.on('dialog', (d) => {
      alerts.push(d.message());
      void d.accept();
    });
    await expect.poll(() => page.locator('[data-counts]').innerText()).toBe('(1 running, 1 failed)');
    expect(await page.locator('[data-failed-badge]').innerText()).toBe('1');
    await page.locator('tr[data-unit="ssh.service"]').getByTitle('Restart Service').click();
    expect(await page.getByTitle('Start Service').first().isDisabled()).toBe(true);
    expect(await page.getByTitle('View Journalctl Logs').first().isDisabled()).toBe(false);
    await page.clock.runFor(300);
    await expect.poll(() => page.locator('[data-action-message]').innerText()).toBe("Service ssh.service action 'restart' executed successfully.");
    expect(await calls(page, 'manage_service')).toEqual([{ cmd: 'manage_service', args: { serverId: 'srv-1', serviceName: 'ssh.service', action: 'restart' } }]);
    await expect.poll(() => count(page, 'get_services')).toBe(2);
    await page.clock.runFor(2999);
    expect(await page.locator('[data-action-message]').count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => page.locator('[data-action-message]').count()).toBe(0);
    expect(await count(page, 'get_services')).toBe(2);

    await page.evaluate(() => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer('manage_service', { error: 'Failed to start nginx.service: Unit nginx.service not found.\n' }));
    await page.locator('tr[data-unit="nginx.service"]').getByTitle('Start Service').click();
    await expect.poll(() => alerts).toEqual(['Service action failed: Failed to start nginx.service: Unit nginx.service not found.\n']);
    await page.clock.runFor(5000);
    expect(await count(page, 'get_services')).toBe(2);
    // The desktop command's own text begins with the same words: the alert says them once.
    await page.evaluate(() => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer('manage_service', { error: 'Service action failed: Job for nginx.service failed.' }));
    await page.locator('tr[data-unit="nginx.service"]').getByTitle('Start Service').click();
    await expect.poll(() => alerts.at(-1)).toBe('Service action failed: Job for nginx.service failed.');
    await context.close();
  });

  it('never shows one unit\'s journal under another unit\'s title', async () => {
    const { page, context } = await open('services', { get_services: { value: UNITS } }, `
      fake.answer('get_logs', (args) => args.source === 'ssh.service'
        ? [{ id: '1-0', timestamp: '2026-12-17T07:00:00Z', level: 'INFO', unit: 'ssh.service', message: 'sshd listening', source: 'ssh.service' }]
        : new Promise((_, reject) => setTimeout(() => reject('ssh: connect to host 10.9.9.9 port 22: Connection timed out'), 500)));`);
    await expect.poll(() => page.locator('tr[data-unit]').count()).toBe(3);
    await page.locator('tr[data-unit="ssh.service"]').getByTitle('View Journalctl Logs').click();
    await expect.poll(() => calls(page, 'get_logs')).toEqual([{ cmd: 'get_logs', args: { serverId: 'srv-1', source: 'ssh.service', limit: 100, filterLevel: null, search: null } }]);
    await expect.poll(() => page.locator('[data-unit-log-line]').allInnerTexts()).toEqual([expect.stringContaining('[INFO] sshd listening')]);
    await page.getByRole('dialog').getByLabel('Close').click();
    await page.locator('tr[data-unit="nginx.service"]').getByTitle('View Journalctl Logs').click();
    expect(await page.getByRole('dialog').getByText('Logs for nginx.service').count()).toBe(1);
    expect(await page.getByText('Fetching journalctl logs...').count()).toBe(1);
    expect(await page.getByText('sshd listening').count()).toBe(0);
    await page.clock.runFor(500);
    await expect.poll(() => page.locator('[data-log-error]').innerText()).toBe('ssh: connect to host 10.9.9.9 port 22: Connection timed out');
    expect(await page.getByText('sshd listening').count()).toBe(0);
    await context.close();
  });

  it('shows a failed list request in the error box with its exact text', async () => {
    const text = 'ssh: connect to host 10.9.9.9 port 22: No route to host';
    const { page, context } = await open('services', { get_services: { error: text } });
    await expect.poll(() => page.locator('[data-load-error]').innerText()).toBe(`Failed to retrieve system services\n${text}`);
    expect(await page.getByText('No matching services found').count()).toBe(0);
    await context.close();
  });
});

describe('names with bidirectional controls', () => {
  const RLO = '\u202E';
  it('processes and services show each control as a visible mark and send the real names', async () => {
    const proc = { ...procs(2)[1], pid: 42, user: `eve${RLO}`, command: `/tmp/x${RLO}txt.exe --user \u2067root\u2069` };
    const procPage = await open('processes', { get_processes: { value: [proc] }, kill_process: { value: 'sent' } });
    const row = procPage.page.locator('tr[data-pid="42"]');
    await expect.poll(() => row.count()).toBe(1);
    expect(await row.innerText()).toContain('/tmp/x⟨U+202E⟩txt.exe --user ⟨U+2067⟩root⟨U+2069⟩');
    expect(await row.innerText()).toContain('eve⟨U+202E⟩');
    const titles = await row.locator('td[title]').evaluateAll((cells) => cells.map((c) => c.getAttribute('title')));
    expect(titles).toContain('/tmp/x⟨U+202E⟩txt.exe --user ⟨U+2067⟩root⟨U+2069⟩');
    expect(titles).toContain('eve⟨U+202E⟩');
    await row.getByRole('button', { name: 'Stop' }).click();
    expect(await procPage.page.getByRole('dialog').innerText()).toContain('/tmp/x⟨U+202E⟩txt.exe');
    // The search takes the real text.
    await procPage.page.getByRole('dialog').getByLabel('Close').click();
    await procPage.page.getByPlaceholder('Search PID, command, or user...').fill(`x${RLO}txt`);
    await expect.poll(() => row.count()).toBe(1);
    await procPage.context.close();

    const unit = { name: `evil${RLO}ecivres.sh`, load: 'loaded', active: 'active', sub: 'running', description: `Reads ${RLO}gnp.exe` };
    const { page, context } = await open('services', {
      get_services: { value: [unit] },
      manage_service: { value: 'done' },
      get_logs: { value: [] },
    });
    const unitRow = page.locator('tr[data-unit]');
    await expect.poll(() => unitRow.count()).toBe(1);
    expect(await unitRow.innerText()).toContain('evil⟨U+202E⟩ecivres.sh');
    expect(await unitRow.innerText()).toContain('Reads ⟨U+202E⟩gnp.exe');
    expect(await page.locator(`[title="Reads ⟨U+202E⟩gnp.exe"]`).count()).toBe(1);
    await unitRow.getByTitle('Restart Service').click();
    await expect.poll(() => calls(page, 'manage_service')).toEqual([
      { cmd: 'manage_service', args: { serverId: 'srv-1', serviceName: `evil${RLO}ecivres.sh`, action: 'restart' } },
    ]);
    await unitRow.getByTitle('View Journalctl Logs').click();
    expect(await page.getByRole('dialog').getByText('Logs for evil⟨U+202E⟩ecivres.sh').count()).toBe(1);
    await expect.poll(async () => (await calls(page, 'get_logs')).map((c) => c.args.source)).toEqual([`evil${RLO}ecivres.sh`]);
    await context.close();
  });
});


type Fake = { __fakeBridge: { answer(c: string, a: unknown): void } };

describe('what a view shows belongs to the server and source it shows', () => {
  it('logs: a switch of source empties the pane, drops the old source\'s late answer, and a failure says streaming stopped', async () => {
    const { page, context } = await open('logs', { get_logs: { value: logs(3) } });
    await expect.poll(() => page.locator('[data-log-row]').count()).toBe(3);
    await page.evaluate((late) => (window as unknown as Fake).__fakeBridge.answer('get_logs', (args: Record<string, unknown>) =>
      args.source === 'dmesg' ? Promise.reject('The kernel log is restricted on this server') : new Promise((r) => setTimeout(() => r(late), 2000))), logs(5));
    await page.clock.runFor(2500); // a tick asks journald again, answered 2 s later
    await page.getByRole('button', { name: 'dmesg' }).click();
    expect(await page.locator('[data-log-row]').count()).toBe(0);
    await expect.poll(() => page.locator('[data-load-error]').innerText()).toBe('The kernel log is restricted on this server');
    await page.clock.runFor(2000); // journald's late answer arrives and is dropped
    expect(await page.locator('[data-log-row]').count()).toBe(0);
    expect(await page.locator('[data-log-footer]').innerText()).toBe('Streaming stopped: no events read from dmesg\nAuto-refresh every 2.5s');
    expect(await page.locator('[data-log-toggle]').innerText()).toBe('Stopped');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTitle('Export to .txt').click()]);
    expect(readFileSync((await download.path())!, 'utf8')).toBe('');

    // Paused, the footer says so; a failure while lines are held marks them as the last ones read.
    await page.evaluate((v) => (window as unknown as Fake).__fakeBridge.answer('get_logs', { value: v }), logs(2));
    await page.getByRole('button', { name: 'journald' }).click();
    await expect.poll(() => page.locator('[data-log-row]').count()).toBe(2);
    expect(await page.locator('[data-log-toggle]').innerText()).toBe('Streaming');
    await page.getByTitle('Pause Live Tail').click();
    await expect.poll(() => page.locator('[data-log-footer]').innerText()).toBe('Paused: 2 events from journald\nAuto-refresh paused');
    expect(await page.locator('[data-log-toggle]').innerText()).toBe('Paused');
    await page.getByTitle('Resume Live Tail').click();
    await page.evaluate(() => (window as unknown as Fake).__fakeBridge.answer('get_logs', { error: 'ssh: connect to host 192.0.2.1 port 22: Connection refused' }));
    await page.clock.runFor(2500);
    await expect.poll(() => page.locator('[data-log-footer] span').first().innerText()).toBe('Streaming stopped: the last 2 events read from journald');
    expect(await page.locator('[data-log-toggle]').innerText()).toBe('Stopped');
    await context.close();
  });

  it('logs: another server\'s late lines never show; right-to-left controls in messages are marked', async () => {
    const RLO = '\u202E';
    const { page, context } = await open('logs', { get_logs: { value: logs(1, [{ id: 'r', timestamp: '2026-12-17T07:59:00.123Z', level: 'WARN', unit: 'u', message: `upload ${RLO}gnp.exe` }]) } });
    await expect.poll(() => page.locator('[data-message]').last().innerText()).toBe('upload ⟨U+202E⟩gnp.exe');
    await page.getByPlaceholder('Filter logs or regex...').fill('gnp');
    await expect.poll(() => page.locator('mark').allInnerTexts()).toEqual(['gnp']);
    await page.evaluate((late) => (window as unknown as Fake).__fakeBridge.answer('get_logs', (args: Record<string, unknown>) =>
      args.serverId === 'srv-1' ? new Promise((r) => setTimeout(() => r(late), 2000)) : []), logs(4));
    await page.clock.runFor(2500);
    await page.evaluate(() => (window as unknown as { __harness: { setServer(i: string, n: string): void } }).__harness.setServer('srv-2', 'web'));
    expect(await page.locator('[data-log-row]').count()).toBe(0);
    await page.clock.runFor(2000);
    expect(await page.locator('[data-log-row]').count()).toBe(0);
    await context.close();
  });

  it('services: the first server\'s list, message and journal never show under the second', async () => {
    const { page, context } = await open('services', {
      get_services: { value: UNITS },
      manage_service: { value: 'Service ssh.service restart successful.' },
      get_logs: { value: logs(2) },
    });
    await expect.poll(() => page.locator('tr[data-unit]').count()).toBe(3);
    await page.getByRole('button', { name: 'Restart Service' }).click();
    await expect.poll(() => page.locator('[data-action-message]').count()).toBe(1);
    await page.evaluate(() => (window as unknown as Fake).__fakeBridge.answer('get_services', (args: Record<string, unknown>) =>
      args.serverId === 'srv-1' ? new Promise((r) => setTimeout(() => r([{ name: 'late.service', load: 'loaded', active: 'active', sub: 'running', description: 'old' }]), 2000)) : []));
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.evaluate(() => (window as unknown as { __harness: { setServer(i: string, n: string): void } }).__harness.setServer('srv-2', 'web'));
    expect(await page.locator('tr[data-unit]').count()).toBe(0);
    expect(await page.locator('[data-action-message]').count()).toBe(0);
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByText('No matching services found').count()).toBe(1);
    expect(await page.locator('tr[data-unit]').count()).toBe(0);
    await context.close();
  });

  it('processes: after a switch no row and no signal dialog of the first server remains', async () => {
    const { page, context } = await open('processes', { get_processes: { value: procs(3) } });
    const rows = page.locator('tr[data-pid]');
    await expect.poll(() => rows.count()).toBe(3);
    await rows.first().getByRole('button', { name: 'Stop' }).click();
    expect(await page.getByRole('dialog').count()).toBe(1);
    await page.evaluate(() => (window as unknown as Fake).__fakeBridge.answer('get_processes', () => new Promise((r) => setTimeout(() => r([]), 1000))));
    await page.evaluate(() => (window as unknown as { __harness: { setServer(i: string, n: string): void } }).__harness.setServer('srv-2', 'web'));
    expect(await rows.count()).toBe(0);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.clock.runFor(1000);
    await expect.poll(() => page.locator('[data-footer-count]').innerText()).toBe('Showing 0 of 0 processes');
    await context.close();
  });

  it('monitoring: a failed request says collecting stopped, over the last figures and in the empty charts', async () => {
    const { page, context } = await open('monitoring', { get_live_metrics: { error: 'ssh: connect to host 192.0.2.1 port 22: Connection refused' } });
    await expect.poll(() => page.locator('[data-monitoring-error]').innerText()).toBe('Collecting stopped: ssh: connect to host 192.0.2.1 port 22: Connection refused');
    expect(await page.getByText('Collecting real-time metrics...').count()).toBe(0);
    expect(await page.getByText('Collecting stopped: the server did not answer').count()).toBe(4);
    await context.close();
  });
});

describe('log badges', () => {
  // WCAG contrast of each level badge's text against what is behind it (its tint over the pane), both themes.
  const contrasts = (page: Page) => page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const paint = (...fills: string[]) => {
      for (const f of fills) { ctx.fillStyle = f; ctx.fillRect(0, 0, 1, 1); }
      return [...ctx.getImageData(0, 0, 1, 1).data].slice(0, 3);
    };
    const lum = (rgb: number[]) => rgb.map((c) => c / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
    const pane = getComputedStyle(document.querySelector('[data-log-pane]')!).backgroundColor;
    return Object.fromEntries([...document.querySelectorAll('[data-log-row]')].map((row) => {
      const badge = row.children[1] as HTMLElement;
      const style = getComputedStyle(badge);
      const back = paint(pane, style.backgroundColor);
      const fore = paint(pane, style.backgroundColor, style.color);
      const [a, b] = [lum(fore), lum(back)].sort((x, y) => y - x);
      return [badge.textContent, Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100];
    }));
  });

  it('every level badge reads at 4.5:1 or more in the light and the dark theme', async () => {
    const { page, context } = await open('logs', { get_logs: { value: logs(5) } });
    await expect.poll(() => page.locator('[data-log-row]').count()).toBe(5);
    for (const dark of [false, true]) {
      await page.evaluate((d) => document.documentElement.classList.toggle('dark', d), dark);
      const found = await contrasts(page);
      expect(Object.keys(found).sort()).toEqual(['CRIT', 'DEBUG', 'ERROR', 'INFO', 'WARN']);
      for (const [level, ratio] of Object.entries(found)) expect(ratio, `${level} in the ${dark ? 'dark' : 'light'} theme`).toBeGreaterThanOrEqual(4.5);
    }
    await context.close();
  });
});
