import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { openPage } from '../support/chromium';
import { DIST as dist, servePages } from '../support/pages';
import { fakeBridgeScript } from '../support/fakeBridge';

const site = servePages({ page: 'index.html', testPage: 'theme.html' });

const hexTable = (table: Record<string, string>) =>
  Object.fromEntries(Object.entries(table).map(([k, hex]) => [k, `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`]));

const LIGHT: Record<string, string> = hexTable({
  '--bg-app': '#f6f6f4', '--bg-surface': '#ffffff', '--bg-elevated': '#ffffff', '--bg-sidebar': '#efefec',
  '--border-subtle': '#e3e3df', '--border-strong': '#cfcfca', '--text-primary': '#1c1f23', '--text-secondary': '#4b5563',
  '--text-muted': '#7a818c', '--accent': '#1f3552', '--accent-hover': '#16263b', '--status-ok': '#3f7d58',
  '--status-warn': '#b7791f', '--status-crit': '#b04a45', '--status-idle': '#8a9099',
});
const DARK: Record<string, string> = hexTable({
  '--bg-app': '#16181b', '--bg-surface': '#1d2024', '--bg-elevated': '#23272c', '--bg-sidebar': '#131518',
  '--border-subtle': '#2a2e34', '--border-strong': '#3a3f46', '--text-primary': '#e7e8ea', '--text-secondary': '#a3a9b2',
  '--text-muted': '#7b828c', '--accent': '#6f8db3', '--accent-hover': '#85a3c9', '--status-ok': '#5fa37a',
  '--status-warn': '#d19a3e', '--status-crit': '#d2706b', '--status-idle': '#6b727c',
});
// Reads the tokens, and resolves every palette probe of the page (if any) against its token: text and border at
// full strength (border at 50 %), background at 15 %, as the browser computes the token's colour.
async function readTheme(page: import('playwright-core').Page) {
  return page.evaluate(() => {
    const probe = document.createElement('i');
    document.body.appendChild(probe);
    const resolve = (value: string) => {
      probe.style.color = value;
      return getComputedStyle(probe).color;
    };
    const root = getComputedStyle(document.documentElement);
    const names = ['--bg-app', '--bg-surface', '--bg-elevated', '--bg-sidebar', '--border-subtle', '--border-strong',
      '--text-primary', '--text-secondary', '--text-muted', '--accent', '--accent-hover', '--status-ok',
      '--status-warn', '--status-crit', '--status-idle'];
    const tokens: Record<string, string> = {};
    for (const name of names) tokens[name] = root.getPropertyValue(name).trim() ? resolve(`var(${name})`) : 'missing';
    const words: Record<string, string> = {};
    const mismatches: string[] = [];
    for (const el of document.querySelectorAll<HTMLElement>('[data-word]')) {
      const { word, token } = el.dataset as { word: string; token: string };
      const cs = getComputedStyle(el);
      const at = (pct: number) => resolve(`color-mix(in srgb, var(${token}) ${pct}%, transparent)`);
      const want = { color: at(100), border: at(50), background: at(15), fill: at(100), ring: at(100) };
      const got = {
        color: resolve(cs.color), border: resolve(cs.borderTopColor), background: resolve(cs.backgroundColor),
        fill: resolve(cs.fill), ring: resolve(cs.getPropertyValue('--tw-ring-color')),
      };
      for (const key of Object.keys(want) as Array<keyof typeof want>) {
        if (got[key] !== want[key]) mismatches.push(`${word} ${key}: ${got[key]} vs ${want[key]}`);
      }
      words[word] = got.color.replace(/^color\(srgb ([\d.]+) ([\d.]+) ([\d.]+)\)$/, (_m, r, g, b) =>
        `rgb(${[r, g, b].map((v: string) => Math.round(Number(v) * 255)).join(', ')})`);
    }
    const plain = document.createElement('div');
    plain.className = 'border text-caption';
    plain.textContent = 'x';
    document.body.appendChild(plain);
    const ps = getComputedStyle(plain);
    const extra = {
      defaultBorder: ps.borderTopColor,
      caption: `${ps.fontSize}/${ps.lineHeight}/${ps.fontWeight}`,
      bodyBackground: getComputedStyle(document.body).backgroundColor,
      bodyFont: getComputedStyle(document.body).fontFamily,
      htmlBackground: getComputedStyle(document.documentElement).backgroundColor,
    };
    plain.remove();
    probe.remove();
    return { tokens, words, mismatches, extra };
  });
}

describe('built page in preview mode', () => {
  it('serves the page document with its nonce and loads without any policy violation or error', async () => {
    const { page, problems, context } = await openPage(site.browser, { colorScheme: 'dark' });
    const response = await page.goto(`${site.page.url}/`);
    const html = await response!.text();
    const nonce = site.page.nonces.at(-1)!;
    expect(html).toContain(`<style nonce="${nonce}">`);
    expect(response!.headers()['content-security-policy']).toContain(`'nonce-${nonce}'`);
    await page.waitForSelector('[data-testid="app-root"]');
    expect(await page.evaluate(() => document.documentElement.className)).toBe('dark');
    expect(await page.evaluate(() => document.getElementById('root')!.parentElement === document.body)).toBe(true);
    await page.evaluate(() => document.fonts.ready);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('flips every token when html.dark goes away, except the fixed reset colours', async () => {
    const { page, problems, context } = await openPage(site.browser, { colorScheme: 'dark' });
    await page.goto(`${site.page.url}/`);
    await page.waitForSelector('[data-testid="app-root"]');

    const dark = await readTheme(page);
    expect(dark.tokens).toEqual(DARK);
    expect(dark.extra).toMatchObject({
      defaultBorder: 'rgb(229, 231, 235)',
      caption: '11px/15px/400',
      bodyBackground: 'rgb(22, 24, 27)',
      htmlBackground: 'rgb(22, 24, 27)',
    });
    expect(dark.extra.bodyFont.startsWith('Inter')).toBe(true);

    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    const light = await readTheme(page);
    expect(light.tokens).toEqual(LIGHT);
    expect(light.extra).toMatchObject({
      defaultBorder: 'rgb(229, 231, 235)',
      caption: '11px/15px/400',
      bodyBackground: 'rgb(246, 246, 244)',
      // The pre-paint style keeps html dark until the root paints over it.
      htmlBackground: 'rgb(22, 24, 27)',
    });
    expect(problems).toEqual([]);
    await context.close();
  });

  it('resolves every palette word, with opacity suffixes, to its token in both themes', async () => {
    const { page, problems, context } = await openPage(site.browser);
    await page.goto(`${site.testPages.url}/theme.html`);
    await page.waitForSelector('[data-word="status-idle"]');
    const dark = await readTheme(page);
    expect(Object.keys(dark.words)).toHaveLength(18);
    expect(dark.mismatches).toEqual([]);
    expect(dark.words).toMatchObject({ accent: 'rgb(111, 141, 179)', 'status-danger': 'rgb(210, 112, 107)' });

    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    const light = await readTheme(page);
    expect(light.mismatches).toEqual([]);
    expect(light.words).toMatchObject({ accent: 'rgb(31, 53, 82)', 'status-danger': 'rgb(176, 74, 69)' });
    for (const word of Object.keys(dark.words)) expect(light.words[word]).not.toBe(dark.words[word]);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('draws the terminal cursor outlined and steady without focus, blinking with it, in fixed colours; 6 px scrollbars', async () => {
    const { page, problems, context } = await openPage(site.browser);
    await page.goto(`${site.testPages.url}/theme.html`);
    await page.waitForSelector('[data-cursor-probe="focused"]');
    const read = () =>
      page.evaluate(() => {
        const look = (which: string) => {
          const cs = getComputedStyle(document.querySelector(`[data-cursor-probe="${which}"] .xterm-cursor`)!);
          return {
            animation: `${cs.animationName} ${cs.animationDuration} ${cs.animationTimingFunction} ${cs.animationIterationCount}`,
            opacity: cs.opacity, outline: `${cs.outlineWidth} ${cs.outlineStyle} ${cs.outlineColor} ${cs.outlineOffset}`,
            background: cs.backgroundColor, color: cs.color, display: cs.display, sizing: cs.boxSizing,
          };
        };
        const scroller = document.querySelector<HTMLElement>('[data-scroller]')!;
        return {
          unfocused: look('unfocused'),
          focused: look('focused'),
          scrollbar: [scroller.offsetWidth - scroller.clientWidth, scroller.offsetHeight - scroller.clientHeight],
        };
      });
    const dark = await read();
    expect(dark.unfocused).toMatchObject({
      animation: 'none 0s ease 1', opacity: '0.9', outline: '2px solid rgb(56, 189, 248) -1px',
      background: 'rgba(56, 189, 248, 0.45)', color: 'rgb(248, 250, 252)', display: 'inline-block', sizing: 'border-box',
    });
    expect(dark.focused).toMatchObject({
      animation: 'kestrune-cursor-blink 1s cubic-bezier(1, 0, 0, 1) infinite',
      background: 'rgb(56, 189, 248)', color: 'rgb(15, 23, 42)',
    });
    expect(dark.scrollbar).toEqual([6, 6]);
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    expect(await read()).toEqual(dark);
    expect(problems).toEqual([]);
    await context.close();
  });

  it.each([
    ['preview storage default', 1000, null],
    ['preview storage reduce_motion', 500, { reduce_motion: true }],
  ])('launch screen (%s) completes at %d ms', async (_name, total, stored) => {
    const { page, problems, context } = await openPage(site.browser);
    if (stored) {
      await page.addInitScript((value) => localStorage.setItem('vl_settings', value), JSON.stringify(stored));
    }
    await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
    // Pause a little after the install time: pausing at it exactly can land in the clock's past.
    await page.clock.pauseAt(new Date('2026-03-01T12:00:05Z'));
    await page.goto(`${site.page.url}/`);
    const launch = page.getByRole('status', { name: 'Application loading' });
    await launch.waitFor();
    await expect.poll(() => launch.textContent()).toContain('Opening local workspace...');
    const bar = await launch.locator('.bg-accent').evaluate((fill) => {
      const r = fill.getBoundingClientRect();
      const track = fill.parentElement!.getBoundingClientRect();
      return [r.width, r.height, track.width, track.height];
    });
    expect(bar).toEqual([36, 2, 144, 2]);
    await page.clock.runFor(total - 1);
    expect(await launch.count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => launch.count(), { timeout: 2000 }).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('takes launch settings through the page bridge inside the shell: reduced motion completes at 500 ms', async () => {
    const { page, problems, context } = await openPage(site.browser);
    await page.addInitScript({ content: fakeBridgeScript({ get_app_settings: { value: { reduce_motion: true } } }) });
    await page.clock.install({ time: new Date('2026-03-01T12:00:00Z') });
    // Pause a little after the install time: pausing at it exactly can land in the clock's past.
    await page.clock.pauseAt(new Date('2026-03-01T12:00:05Z'));
    await page.goto(`${site.page.url}/`);
    const launch = page.getByRole('status', { name: 'Application loading' });
    await launch.waitFor();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __fakeBridge: { calls: unknown[] } }).__fakeBridge.calls))
      .toEqual([{ cmd: 'get_app_settings', args: {} }, { cmd: 'get_servers', args: {} }]);
    await page.clock.runFor(499);
    expect(await launch.count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(() => launch.count(), { timeout: 2000 }).toBe(0);
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('build output', () => {
  it('holds one script module, one event module, one style sheet, the icon and 83 font files', () => {
    const assets = readdirSync(join(dist, 'assets'));
    const named = (re: RegExp) => assets.filter((f) => re.test(f));
    expect(named(/^index-[\w-]{8}\.js$/)).toHaveLength(1);
    expect(named(/^event-[\w-]{8}\.js$/)).toHaveLength(1);
    expect(named(/^index-[\w-]{8}\.css$/)).toHaveLength(1);
    expect(named(/^inter-[a-z-]+-[4-7]00-normal-[\w-]{8}\.woff2?$/)).toHaveLength(56);
    expect(named(/^jetbrains-mono-[a-z-]+-[457]00-normal-[\w-]{8}\.woff2?$/)).toHaveLength(27);
    expect(assets).toHaveLength(86);
    const png = readFileSync(join(dist, 'favicon.png'));
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([32, 32, 8, 6]);
    const css = readFileSync(join(dist, 'assets', named(/^index-.*\.css$/)[0]), 'utf8');
    expect(css).toContain('@keyframes kestrune-cursor-blink');
    expect(css.match(/url\(data:font\/woff2;base64/g)?.length).toBe(6); // cyrillic-ext and vietnamese, three weights
    expect(css.match(/url\(data:font\/woff;base64/g)?.length).toBe(3); // cyrillic-ext, three weights
  });

  it('writes the head in the fixed order with the nonce placeholder', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8');
    const order = [
      '<html lang="en" class="dark">', '<meta charset="UTF-8" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '<link rel="icon" type="image/png" href="/favicon.png" />', '<title>Kestrune Console</title>',
      '<style nonce="__KC_STYLE_NONCE__">', '<script type="module" crossorigin src="/assets/index-',
      '<link rel="stylesheet" crossorigin href="/assets/index-', '<body>', '<div id="root"></div>', '</body>',
    ].map((part) => html.indexOf(part));
    expect(order.every((at) => at >= 0)).toBe(true);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    expect(html).toContain('-webkit-user-select:none;-moz-user-select:none;-ms-user-select:none;user-select:none');
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });
});
