// The application root, its frame and overlays in Debian's chromium, on the built page: in preview mode and
// behind a fake page bridge, with the page clock under the test's control.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, type WatchedPage } from '../support/chromium';
import { servePages } from '../support/pages';
import { srv } from '../support/records';
import { installFakeBridge } from '../support/fakeBridge';
import { liveMetrics, systemInfo } from '../../src/lib/preview/data';

const START = new Date('2026-03-01T12:00:00Z');
// Paused a little after the install time, so the pause never lies in the page clock's past.
const PAUSED = new Date(START.getTime() + 5000);

const site = servePages({ page: 'index.html' });

const SKIP_LAUNCH = {
  theme: 'system', density: 'comfortable', font_size: 13, skip_launch_animation: true, reduce_motion: false,
  prewarm_pinned_servers: true, terminal_font: 'JetBrains Mono', terminal_font_size: 13, terminal_scrollback: 10000,
  terminal_safety_mode: true, metrics_refresh_interval_ms: 2000, metrics_retention_days: 30,
};

const FLEET = [srv('a', 'alpha-web'), srv('b', 'beta-db', { pinned: true }), srv('c', 'gamma-cache')];

interface Setup {
  bridge?: Record<string, unknown>; // fixed answers of the fake bridge (desktop path); none = preview mode
  storage?: Record<string, string>;
  colorScheme?: 'light' | 'dark';
  before?: (page: Page) => Promise<unknown>;
}

// Opens the page with a paused clock at PAUSED, optionally behind the fake bridge and with seeded storage.
async function start({ bridge, storage, colorScheme, before }: Setup = {}): Promise<WatchedPage> {
  const watched = await openPage(site.browser, colorScheme ? { colorScheme } : {});
  const { page } = watched;
  if (bridge) await page.addInitScript({ content: `(${installFakeBridge.toString()})(window, ${JSON.stringify(bridge)});` });
  if (storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('seeded')) return;
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  if (before) await before(page);
  await page.clock.install({ time: START });
  await page.clock.pauseAt(PAUSED);
  await page.goto(`${site.page.url}/`);
  return watched;
}

const calls = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __fakeBridge: { calls: Array<{ cmd: string; args: { serverId?: string } }> } }).__fakeBridge.calls
      // The terminal view's own session commands are not part of the root's sweeps.
      .filter((c) => !/pty_|^plugin:event/.test(c.cmd))
      .map((c) => (c.args.serverId ? `${c.cmd} ${c.args.serverId}` : c.cmd)),
  );
const sweep = (...ids: string[]) => ids.flatMap((id) => [`get_live_metrics ${id}`, `get_system_info ${id}`]);
const onlineText = (page: Page) => page.getByTestId('online-count').textContent();
const badge = (page: Page, id: string) =>
  page.locator(`[data-server-card="${id}"] [role="status"]`).getAttribute('aria-label');
const figures = (page: Page, id: string) =>
  page.locator(`[data-server-card="${id}"] [data-figure] span:last-child`).allTextContents();

const METRICS = { timestamp: '2026-03-01T12:00:00Z', cpu_percent: 12.5, ram_percent: 40.2, disk_percent: 99.5 };
const INFO = { os_name: 'Debian GNU/Linux', os_version: '12', cpu_cores: 8 };

describe('application root', () => {
  it('with nothing saved shows the welcome screen and never sweeps', async () => {
    const { page, problems, context } = await start({
      bridge: { get_app_settings: { value: SKIP_LAUNCH }, get_servers: { value: [] } },
    });
    await page.getByRole('button', { name: 'Add Your First Server' }).waitFor();
    expect(await page.getByText('Zero registration, sign-up, or external cloud dependencies.').count()).toBe(1);
    expect(await onlineText(page)).toBe('0/0 online');
    await page.clock.runFor(40_000);
    expect(await calls(page)).toEqual(['get_app_settings', 'get_servers']);
    // The terminal view has nothing to connect to.
    await page.getByRole('button', { name: 'Terminal', exact: true }).click();
    await page.getByText('No servers configured yet. Add your first server to launch a real SSH terminal.').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows the welcome screen on a fresh preview storage, and the demonstration figures once servers exist', async () => {
    const fresh = await start();
    await fresh.page.clock.runFor(1000); // the launch screen
    await fresh.page.getByRole('heading', { name: 'Kestrune Console' }).waitFor();
    expect(await fresh.page.getByText('No servers added').count()).toBe(1);
    expect(fresh.problems).toEqual([]);
    await fresh.context.close();

    const { page, problems, context } = await start({
      storage: { vl_servers: JSON.stringify(FLEET), vl_settings: JSON.stringify(SKIP_LAUNCH) },
    });
    // The stored pinned server is selected at start, which hides the fleet; back to the dashboard clears it.
    await page.getByTitle('beta-db (10.0.0.2)').waitFor();
    expect(await page.getByTestId('header-active-server').textContent()).toBe('beta-db(10.0.0.2)');
    await page.getByRole('button', { name: 'Dashboard' }).click();
    await page.getByText('3 configured servers').waitFor();
    const sample = liveMetrics(PAUSED.getTime());
    const pct = (v: number) => `${Math.floor(v + 0.5)}%`;
    await expect.poll(() => figures(page, 'c')).toEqual([pct(sample.cpu_percent), pct(sample.ram_percent), '61%']);
    const info = systemInfo();
    expect(await page.locator('[data-server-card="a"]').textContent()).toContain(
      `${info.os_name} ${info.os_version} · ${info.cpu_cores} vCPU`,
    );
    expect(await onlineText(page)).toBe('3/3 online');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('sweeps serially every 8000 ms, not while the terminal view is open, and again 8000 ms after leaving it', async () => {
    const { page, problems, context } = await start({
      bridge: {
        get_app_settings: { value: SKIP_LAUNCH },
        get_servers: { value: [FLEET[0], FLEET[2]] },
        get_live_metrics: { value: METRICS },
        get_system_info: { value: INFO },
      },
    });
    await page.getByText('2 configured servers').waitFor();
    await expect.poll(() => calls(page)).toEqual(['get_app_settings', 'get_servers', ...sweep('a', 'c')]);
    await expect.poll(() => figures(page, 'a')).toEqual(['13%', '40%', '100%']);
    expect(await page.locator('[data-server-card="c"]').textContent()).toContain('Debian GNU/Linux 12 · 8 vCPU');

    await page.clock.runFor(7999);
    expect((await calls(page)).length).toBe(6);
    await page.clock.runFor(1);
    await expect.poll(() => calls(page)).toEqual(['get_app_settings', 'get_servers', ...sweep('a', 'c', 'a', 'c')]);

    await page.getByRole('button', { name: 'Terminal', exact: true }).click();
    await page.locator('[data-view="terminal"]').waitFor();
    await page.clock.runFor(40_000);
    expect((await calls(page)).length).toBe(10);

    await page.getByRole('button', { name: 'Dashboard' }).click();
    await page.clock.runFor(7999);
    expect((await calls(page)).length).toBe(10);
    await page.clock.runFor(1);
    await expect.poll(async () => (await calls(page)).length).toBe(14);

    // The fleet's Refresh starts a sweep of its own.
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(async () => (await calls(page)).slice(14)).toEqual(sweep('a', 'c'));
    expect(problems).toEqual([]);
    await context.close();
  });

  it('reads "Checking…" and counts no server online until its probe answers; metrics without system information is offline', async () => {
    const { page, problems, context } = await start({
      bridge: {
        get_app_settings: { value: SKIP_LAUNCH },
        get_servers: { value: [FLEET[0], FLEET[1]] },
        get_live_metrics: { value: METRICS, delayMs: 3000 },
      },
      before: (p) =>
        p.addInitScript((info) => {
          const fake = (window as unknown as { __fakeBridge: { answer(cmd: string, fn: (a: { serverId: string }) => unknown): void } }).__fakeBridge;
          fake.answer('get_system_info', (args) => {
            if (args.serverId === 'b') throw 'ssh: connect to host 10.0.0.2 port 22: Connection refused';
            return info;
          });
        }, INFO),
    });
    await page.getByTitle('beta-db (10.0.0.2)').waitFor();
    await page.getByRole('button', { name: 'Dashboard' }).click();
    expect(await onlineText(page)).toBe('0/2 online');
    expect(await page.getByTestId('checking-count').textContent()).toBe('· 2 checking');
    expect(await badge(page, 'b')).toBe('Server status: Checking…');
    expect(await figures(page, 'b')).toEqual(['—', '—', '—']);
    // Serial: server b is asked only once server a has answered.
    expect(await calls(page)).toEqual(['get_app_settings', 'get_servers', ...sweep('a')]);
    await page.clock.runFor(3000); // server a answers
    await expect.poll(() => figures(page, 'a')).toEqual(['13%', '40%', '100%']);
    expect(await onlineText(page)).toBe('1/2 online');
    expect(await badge(page, 'b')).toBe('Server status: Checking…');
    await expect.poll(() => calls(page)).toEqual(['get_app_settings', 'get_servers', ...sweep('a', 'b')]);
    await page.clock.runFor(3000); // server b: metrics fine, system information failed
    await expect.poll(() => badge(page, 'b')).toBe('Server status: Offline');
    expect(await badge(page, 'a')).toBe('Server status: Connected');
    expect(await figures(page, 'b')).toEqual(['—', '—', '—']);
    expect(await onlineText(page)).toBe('1/2 online');
    expect(await page.getByTestId('checking-count').count()).toBe(0);
    expect(await page.getByTitle('Offline').count()).toBe(1);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('frame layout', () => {
  // Window width → header server name, search text, theme switch, fleet columns.
  it.each([
    [600, false, false, false, 1],
    [700, true, false, true, 1],
    [900, true, true, true, 2],
    [1280, true, true, true, 3],
  ])('at %d px wide: name %s, search text %s, theme switch %s, %d columns', async (width, name, search, themes, columns) => {
    const { page, problems, context } = await start({
      storage: { vl_servers: JSON.stringify(FLEET), vl_settings: JSON.stringify(SKIP_LAUNCH) },
    });
    await page.setViewportSize({ width, height: 800 });
    await page.getByTitle('beta-db (10.0.0.2)').waitFor();
    expect(await page.getByTestId('header-active-server').isVisible()).toBe(name);
    expect(await page.getByText('Search servers, commands...').isVisible()).toBe(search);
    expect(await page.getByRole('button', { name: 'System theme' }).isVisible()).toBe(themes);
    await page.getByRole('button', { name: 'Dashboard' }).click();
    const grid = page.locator('[data-server-card="a"]').locator('..');
    expect(await grid.evaluate((g) => getComputedStyle(g).gridTemplateColumns.split(' ').length)).toBe(columns);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('collapses the sidebar to dots, keeping tooltips and the add button', async () => {
    const { page, problems, context } = await start({
      storage: { vl_servers: JSON.stringify(FLEET), vl_settings: JSON.stringify(SKIP_LAUNCH) },
    });
    const aside = page.locator('aside');
    await page.getByTitle('alpha-web (10.0.0.1)').waitFor();
    expect(await aside.evaluate((a) => getComputedStyle(a).width)).toBe('224px');
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await expect.poll(() => aside.evaluate((a) => getComputedStyle(a).width)).toBe('56px');
    expect(await aside.getByText('alpha-web').count()).toBe(0);
    expect(await aside.getByTitle('alpha-web (10.0.0.1)').isVisible()).toBe(true);
    expect(await aside.getByRole('button', { name: 'Add Server' }).isVisible()).toBe(true);
    await page.getByRole('button', { name: 'Expand sidebar' }).click();
    await expect.poll(() => aside.evaluate((a) => getComputedStyle(a).width)).toBe('224px');
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('selection and settings at start', () => {
  it.each([
    ['a stored id that exists opens its workspace', 'c', 'gamma-cache(10.0.0.3)', 'server-detail'],
    ['a stale stored id selects the first pinned server and shows the fleet', 'gone', 'beta-db(10.0.0.2)', 'dashboard'],
  ])('restores %s', async (_name, stored, header, view) => {
    const { page, problems, context } = await start({
      storage: {
        vl_servers: JSON.stringify(FLEET), vl_settings: JSON.stringify(SKIP_LAUNCH), vl_last_selected_server: stored,
      },
    });
    await expect.poll(() => page.getByTestId('header-active-server').textContent()).toBe(header);
    await page.locator(`[data-view="${view}"]`).waitFor();
    // Never an empty main area: the workspace of the remembered server, or the fleet.
    if (view === 'server-detail') await page.locator(`[data-slot="server-workspace"][data-server-id="${stored}"]`).waitFor();
    else await page.getByText('3 configured servers').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('vl_last_selected_server'))).toBe(stored);
    expect(problems).toEqual([]);
    await context.close();
  });

  // An unknown theme never reaches the store: it stays "system" and the page keeps the document's dark class.
  it.each([
    ['light', 'dark', false, 'Light theme'],
    ['dark', 'light', true, 'Dark theme'],
    ['system', 'light', false, 'System theme'],
    ['no-such-theme', 'light', true, 'System theme'],
  ] as const)('stored theme %s under a %s system scheme → dark %s', async (theme, colorScheme, dark, pressed) => {
    const { page, problems, context } = await start({
      colorScheme,
      storage: { vl_settings: JSON.stringify({ ...SKIP_LAUNCH, theme }) },
    });
    await page.getByRole('button', { name: 'Add Your First Server' }).waitFor();
    await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(dark);
    expect(await page.getByRole('button', { name: pressed }).getAttribute('aria-pressed')).toBe('true');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('follows system scheme changes only while the theme is "system"', async () => {
    const { page, problems, context } = await start({ colorScheme: 'light', storage: { vl_settings: JSON.stringify(SKIP_LAUNCH) } });
    await page.getByRole('button', { name: 'Add Your First Server' }).waitFor();
    const dark = () => page.evaluate(() => document.documentElement.classList.contains('dark'));
    await expect.poll(dark).toBe(false);
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(dark).toBe(true);
    await page.getByRole('button', { name: 'Light theme' }).click();
    expect(await dark()).toBe(false);
    await page.emulateMedia({ colorScheme: 'light' });
    await page.emulateMedia({ colorScheme: 'dark' });
    await new Promise((r) => setTimeout(r, 200)); // media change events are not driven by the page clock
    expect(await dark()).toBe(false);
    await page.getByRole('button', { name: 'System theme' }).click();
    expect(await dark()).toBe(true);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('header theme switch changes the page only; compact density shrinks the base size', async () => {
    const stored = JSON.stringify({ ...SKIP_LAUNCH, theme: 'dark', density: 'compact' });
    const { page, problems, context } = await start({ storage: { vl_settings: stored } });
    await page.getByRole('button', { name: 'Add Your First Server' }).waitFor();
    expect(await page.locator('[data-view]').evaluate((el) => getComputedStyle(el).fontSize)).toBe('11px');
    expect(await page.getByRole('button', { name: 'Dark theme' }).getAttribute('aria-pressed')).toBe('true');
    await page.getByRole('button', { name: 'Light theme' }).click();
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false);
    expect(await page.getByRole('button', { name: 'Light theme' }).getAttribute('aria-pressed')).toBe('true');
    expect(await page.evaluate(() => localStorage.getItem('vl_settings'))).toBe(stored);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('interface density', () => {
  // Sizes of the fleet page that the density should change: the heading, the header, a sidebar entry, a card.
  async function measure(density: string) {
    const { page, problems, context } = await start({
      storage: { vl_servers: JSON.stringify(FLEET), vl_settings: JSON.stringify({ ...SKIP_LAUNCH, density }) },
    });
    await page.getByRole('heading', { name: 'Server Fleet' }).waitFor();
    const sizes = await page.evaluate(() => {
      const one = (css: string) => document.querySelector(css)!;
      return {
        heading: parseFloat(getComputedStyle(one('h1')).fontSize),
        cardTitle: parseFloat(getComputedStyle(one('[data-server-card] h2')).fontSize),
        header: one('header').getBoundingClientRect().height,
        entry: one('aside li button').getBoundingClientRect().height,
        card: one('[data-server-card]').getBoundingClientRect().height,
        cardPadding: parseFloat(getComputedStyle(one('[data-server-card]')).paddingTop),
      };
    });
    expect(problems).toEqual([]);
    await context.close();
    return sizes;
  }

  it('"Compact" draws the text smaller and the spacing tighter than "Comfortable"', async () => {
    const comfortable = await measure('comfortable');
    const compact = await measure('compact');
    expect(comfortable).toMatchObject({ heading: 20, cardTitle: 13, header: 40 });
    for (const key of Object.keys(comfortable) as Array<keyof typeof comfortable>) {
      expect(compact[key], key).toBeLessThan(comfortable[key]);
    }
  });
});

describe('shortcuts, palette and sheet', () => {
  const seeded = { vl_servers: JSON.stringify(FLEET), vl_settings: JSON.stringify(SKIP_LAUNCH) };
  const sheet = (page: Page) => page.getByRole('dialog', { name: 'Keyboard Shortcuts Cheat Sheet' });
  const palette = (page: Page) => page.getByPlaceholder('Type a command or search servers...');

  it('"?" toggles the sheet outside text fields only; Ctrl+K filters servers by name and jumps', async () => {
    const { page, problems, context } = await start({ storage: seeded });
    await page.getByTitle('alpha-web (10.0.0.1)').waitFor();

    await page.keyboard.press('Control+?');
    expect(await sheet(page).count()).toBe(0);
    await page.keyboard.press('?');
    await sheet(page).waitFor();
    // Typed into the sheet's own focused field it is a character.
    await page.keyboard.type('?');
    expect(await page.getByPlaceholder('Search shortcuts...').inputValue()).toBe('?');
    expect(await sheet(page).getByText('Show Keyboard Shortcuts Cheat Sheet').count()).toBe(1);
    await page.getByRole('button', { name: 'Close dialog' }).click();
    expect(await sheet(page).count()).toBe(0);

    await page.keyboard.press('Control+k');
    await palette(page).waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe(
      'Type a command or search servers...',
    );
    await page.keyboard.type('?');
    expect(await palette(page).inputValue()).toBe('?');
    expect(await sheet(page).count()).toBe(0);
    await palette(page).fill('GAMMA');
    const servers = page.locator('[data-section="Servers"] [role="option"]');
    expect(await servers.allTextContents()).toEqual(['gamma-cache10.0.0.3Jump to']);
    await palette(page).fill('no match at all');
    expect(await page.locator('[data-section="Servers"]').count()).toBe(0);
    expect(await page.locator('[data-section]').evaluateAll((s) => s.map((e) => e.getAttribute('data-section')))).toEqual([
      'Navigation', 'Theme',
    ]);
    await palette(page).fill('beta');
    await servers.first().click();
    expect(await palette(page).count()).toBe(0);
    await page.locator('[data-slot="server-workspace"][data-server-id="b"]').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('vl_last_selected_server'))).toBe('b');

    // Reopened, the palette still holds the last query.
    await page.keyboard.press('Control+K');
    expect(await palette(page).inputValue()).toBe('beta');
    await page.keyboard.press('Control+k');
    expect(await palette(page).count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('Ctrl+K over the sheet opens the palette too, and one Escape closes both', async () => {
    const { page, problems, context } = await start({ storage: seeded });
    await page.getByTitle('alpha-web (10.0.0.1)').waitFor();
    await page.keyboard.press('?');
    await sheet(page).waitFor();
    // Tab goes round the sheet's own controls and never reaches the page behind it.
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      expect(await sheet(page).evaluate((s) => s.contains(document.activeElement))).toBe(true);
    }
    await page.keyboard.press('Shift+Tab');
    expect(await sheet(page).evaluate((s) => s.contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Control+k');
    await palette(page).waitFor();
    // The palette lies above the sheet and has the focus.
    await expect
      .poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.placeholder))
      .toBe('Type a command or search servers...');
    const onTop = await page.evaluate(() => {
      const field = document.querySelector('input[placeholder="Type a command or search servers..."]')!;
      const box = field.getBoundingClientRect();
      return field.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
    });
    expect(onTop).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(async () => [await sheet(page).count(), await palette(page).count()]).toEqual([0, 0]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('palette navigation: terminal keeps the selection, settings and dashboard clear it; Ctrl+, opens settings', async () => {
    const { page, problems, context } = await start({ storage: seeded });
    await page.getByTitle('alpha-web (10.0.0.1)').click();
    await page.locator('[data-slot="server-workspace"][data-server-id="a"]').waitFor();
    // Ctrl+K outside a terminal; inside one only Ctrl+Shift+K leaves it for the palette.
    const go = async (entry: string, key = 'Control+k') => {
      await page.keyboard.press(key);
      await page.getByRole('option', { name: entry }).click();
    };
    await go('Open Terminal');
    await page.locator('[data-slot="terminal"][data-server-id="a"]').waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('.xterm') !== null)).toBe(true);
    await page.keyboard.press('Control+k');
    await page.keyboard.press('Control+,');
    await page.waitForTimeout(200);
    expect(await page.getByRole('option', { name: 'Open Settings' }).count()).toBe(0);
    expect(await page.locator('[data-slot="settings"]').count()).toBe(0);
    await go('Open Settings', 'Control+Shift+K');
    await page.locator('[data-slot="settings"]').waitFor();
    expect(await page.getByTestId('header-active-server').count()).toBe(0);
    await go('Go to Dashboard');
    await page.getByText('3 configured servers').waitFor();
    await page.keyboard.press('Control+,');
    await page.locator('[data-slot="settings"]').waitFor();
    // Without a selection the terminal opens on the first server.
    await go('Open Terminal');
    await page.locator('[data-slot="terminal"][data-server-id="a"]').waitFor();
    await go('Switch to Light Theme', 'Control+Shift+K');
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false);
    await go('Switch to Dark Theme', 'Control+Shift+K');
    expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('the header with long names', () => {
  const long = srv('a', `production-database-primary-${'x'.repeat(80)}`, {
    host: `very-long-host-name-${'h'.repeat(60)}.internal.example.test`,
  });
  it.each([1024, 1280])('at %i px keeps one line: name and host cut with their full text as tooltips', async (width) => {
    const { page, problems, context } = await start({
      storage: {
        vl_servers: JSON.stringify([long]), vl_settings: JSON.stringify(SKIP_LAUNCH), vl_last_selected_server: 'a',
      },
    });
    await page.setViewportSize({ width, height: 640 });
    await page.getByTestId('header-active-server').waitFor();
    const header = await page.evaluate(() => {
      const bar = document.querySelector('header')!;
      const one = (el: Element | null) => {
        const r = el!.getBoundingClientRect();
        return r.height <= 28 && (el as HTMLElement).scrollWidth <= (el as HTMLElement).clientWidth + 1;
      };
      const name = document.querySelector('[data-testid="header-active-server"] span[title]') as HTMLElement;
      const host = document.querySelectorAll('[data-testid="header-active-server"] span[title]')[1] as HTMLElement;
      const search = document.querySelector('button[title="Search or Jump (Ctrl+K; Ctrl+Shift+K in a terminal)"]')!;
      return {
        height: bar.getBoundingClientRect().height,
        overflow: bar.scrollWidth > bar.clientWidth,
        nameCut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
        nameTitle: name.title,
        hostTitle: host.title,
        searchOneLine: one(search),
        online: one(document.querySelector('[data-testid="online-count"]')),
      };
    });
    expect(header).toEqual({
      height: 40, overflow: false, nameCut: true, nameTitle: long.name, hostTitle: long.host, searchOneLine: true,
      online: true,
    });
    expect(problems).toEqual([]);
    await context.close();
  });
});
