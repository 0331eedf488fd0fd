// The server workspace and the settings view in Debian's chromium on the built page, behind the fake page bridge,
// with the page clock under the test's control.
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage, type WatchedPage } from '../support/chromium';
import { servePages } from '../support/pages';
import { srv } from '../support/records';
import { installFakeBridge } from '../support/fakeBridge';
import type { ServerConfig } from '../../src/lib/types';

const START = new Date('2026-03-01T12:00:00Z');
const PAUSED = new Date(START.getTime() + 5000);

const site = servePages({ page: 'index.html' });

const SETTINGS = {
  theme: 'dark', density: 'comfortable', font_size: 14, skip_launch_animation: true, reduce_motion: false,
  prewarm_pinned_servers: false, terminal_font: 'Fira Code', terminal_font_size: 13, terminal_scrollback: 10000,
  terminal_safety_mode: true, metrics_refresh_interval_ms: 3000, metrics_retention_days: 7,
};
const METRICS = {
  timestamp: '2026-03-01T12:00:00Z', cpu_percent: 12.5, ram_used_bytes: 2147483648, ram_total_bytes: 8589934592,
  ram_percent: 25, swap_used_bytes: 0, swap_total_bytes: 0, disk_used_bytes: 10737418240,
  disk_total_bytes: 107374182400, disk_percent: 10, net_rx_bytes_per_sec: 0, net_tx_bytes_per_sec: 0,
  load_avg_1m: 0.5, load_avg_5m: 0.25, load_avg_15m: 0.125, process_count: 100,
};
const LINUX = {
  hostname: 'web-1', os_name: 'Debian GNU/Linux', os_version: '12', kernel: '6.1.0-18-amd64', arch: 'x86_64',
  uptime_seconds: 90061, cpu_model: 'AMD EPYC', cpu_cores: 4, ram_total_bytes: 8589934592,
  disk_total_bytes: 107374182400, disk_used_bytes: 10737418240, primary_ip: '10.0.0.1',
};

type Bridge = Record<string, unknown>;

const baseBridge = (extra: Bridge = {}): Bridge => ({
  get_app_settings: { value: SETTINGS },
  get_servers: { value: [srv('a', 'alpha-web')] },
  get_live_metrics: { value: METRICS },
  get_system_info: { value: LINUX },
  has_secret: { value: false },
  ...extra,
});

// Opens the page behind the fake bridge with a paused clock; a remembered selection opens its workspace.
async function start(bridge: Bridge, selected: string | null = 'a'): Promise<WatchedPage> {
  const watched = await openPage(site.browser);
  const { page } = watched;
  await page.addInitScript({ content: `(${installFakeBridge.toString()})(window, ${JSON.stringify(bridge)});` });
  if (selected) {
    await page.addInitScript((id) => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('vl_last_selected_server', id);
      }
    }, selected);
  }
  await page.clock.install({ time: START });
  await page.clock.pauseAt(PAUSED);
  await page.goto(`${site.page.url}/`);
  return watched;
}

const cmds = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fakeBridge: { calls: Array<{ cmd: string }> } }).__fakeBridge.calls.map((c) => c.cmd));
const clear = (page: Page) => page.evaluate(() => (window as unknown as { __fakeBridge: { clear(): void } }).__fakeBridge.clear());
const answer = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(
    ([c, v]) => (window as unknown as { __fakeBridge: { answer(c: string, a: unknown): void } }).__fakeBridge.answer(c as string, v),
    [cmd, value] as const,
  );
// Requests of the live poll alone: the full load and the root's sweep ask for the system information as well.
const polls = async (page: Page) => {
  const list = await cmds(page);
  return list.filter((c) => c === 'get_live_metrics').length - list.filter((c) => c === 'get_system_info').length;
};
const setHidden = (page: Page, hidden: boolean) =>
  page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { value: h, configurable: true });
    Object.defineProperty(document, 'visibilityState', { value: h ? 'hidden' : 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);

async function inWorkspace(page: Page) {
  await page.locator('[data-slot="server-workspace"][data-server-id="a"]').waitFor();
  await page.getByText('Connected · Live Telemetry').waitFor();
}

describe('live poll of the workspace', () => {
  it('sends nothing while the page is hidden; the first tick after it is shown polls', async () => {
    const { page, problems, context } = await start(baseBridge());
    await inWorkspace(page);
    await clear(page);
    await setHidden(page, true);
    await page.clock.runFor(4000);
    expect(await cmds(page)).toEqual([]);
    await setHidden(page, false);
    await page.clock.runFor(2000);
    expect(await cmds(page)).toEqual(['get_live_metrics']);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('a slow poll is not overlapped by the next ticks; the root sweep waits for its previous sweep too', async () => {
    const { page, problems, context } = await start(baseBridge());
    await inWorkspace(page);
    await answer(page, 'get_live_metrics', { value: METRICS, delayMs: 5000 });
    await answer(page, 'get_system_info', { value: LINUX, delayMs: 20_000 });
    await clear(page);
    await page.clock.runFor(2000);
    expect(await polls(page)).toBe(1);
    await page.clock.runFor(4000); // ticks at 4 s and 6 s find the first poll unanswered
    expect(await polls(page)).toBe(1);
    await page.clock.runFor(2000); // answered at 7 s; the tick at 8 s polls again, and the root sweeps
    expect(await polls(page)).toBe(2);
    expect((await cmds(page)).filter((c) => c === 'get_system_info')).toHaveLength(1);
    // The sweep that began at 8 s waits 20 s for the system information: the ticks at 16 s and 24 s are skipped.
    await page.clock.runFor(16_000);
    expect((await cmds(page)).filter((c) => c === 'get_system_info')).toHaveLength(1);
    await page.clock.runFor(8000); // it ended at 28 s; the tick at 32 s sweeps again
    expect((await cmds(page)).filter((c) => c === 'get_system_info')).toHaveLength(2);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('a refused poll reads as unreachable and marks the last figures stale; the next success clears both', async () => {
    const { page, problems, context } = await start(baseBridge());
    await inWorkspace(page);
    const refused = 'ssh: connect to host 10.0.0.1 port 22: Connection refused';
    await answer(page, 'get_live_metrics', { error: refused });
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByTestId('connection-alert').textContent()).toBe(`SSH Connection Alert: ${refused}`);
    expect(await page.getByTestId('connection-state').textContent()).toBe('Server Unreachable');
    // The last figures stay, marked as such.
    expect(await page.locator('[data-card="cpu"] [data-row="Used"] span').last().textContent()).toBe('12.5%');
    expect(await page.getByTestId('stale-figures').textContent()).toMatch(/^Last known figures, from .+: the server has not answered since\.$/);
    expect(await page.locator('[data-stale]').count()).toBe(1);
    await answer(page, 'get_live_metrics', { value: { ...METRICS, cpu_percent: 0.2 } });
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByTestId('connection-alert').count()).toBe(0);
    expect(await page.getByTestId('connection-state').textContent()).toBe('Connected · Live Telemetry');
    expect(await page.getByTestId('stale-figures').count()).toBe(0);
    expect(await page.locator('[data-stale]').count()).toBe(0);
    expect(await page.locator('[data-card="cpu"] [data-row="Used"] span').last().textContent()).toBe('0.2%');
    expect(await page.locator('[data-card="cpu"] [data-bar-width]').getAttribute('data-bar-width')).toBe('1');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('a refused login asks for credentials', async () => {
    const { page, problems, context } = await start(baseBridge());
    await inWorkspace(page);
    const denied = 'ubuntu@10.0.0.1: Permission denied (publickey,password).';
    await answer(page, 'get_live_metrics', { error: denied });
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByTestId('connection-alert').textContent()).toBe(`SSH Connection Alert: ${denied}Update Credentials`);
    expect(await page.getByTestId('connection-state').textContent()).toBe('Disconnected / Auth Required');
    expect(problems).toEqual([]);
    await context.close();
  });

  it('a notice stays with the server it was given for', async () => {
    const { page, problems, context } = await start(
      baseBridge({ get_servers: { value: [srv('a', 'alpha-web'), srv('b', 'beta-db')] }, reboot_server: { error: 'reboot: refused' } }),
    );
    await inWorkspace(page);
    await page.getByRole('button', { name: 'Reboot' }).click();
    await page.getByRole('button', { name: 'Confirm Reboot' }).click();
    await expect.poll(() => page.getByTestId('workspace-notice').locator('span').textContent()).toBe('Failed to execute power action: reboot: refused');
    await page.locator('aside button[title="beta-db (10.0.0.2)"]').click();
    await page.locator('[data-slot="server-workspace"][data-server-id="b"]').waitFor();
    expect(await page.getByTestId('workspace-notice').count()).toBe(0);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows the Windows tab once the system information names Windows', async () => {
    const { page, problems, context } = await start(baseBridge());
    await inWorkspace(page);
    const tabs = () => page.locator('nav[aria-label="Server Tabs"] button').evaluateAll((b) => b.map((e) => (e as HTMLElement).dataset.tab));
    expect(await tabs()).not.toContain('rdp');
    await answer(page, 'get_system_info', { value: { ...LINUX, os_name: 'Windows Server 2022', os_version: '' } });
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(tabs).toContain('rdp');
    expect((await tabs()).slice(-2)).toEqual(['rdp', 'details']);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('a failed power action shows the failure text in the notice bar', async () => {
    const { page, problems, context } = await start(
      baseBridge({ reboot_server: { error: 'reboot: refused by the test server' } }),
    );
    await inWorkspace(page);
    await page.getByRole('button', { name: 'Reboot' }).click();
    await page.getByText('Reboot Server?').waitFor();
    await page.getByRole('button', { name: 'Confirm Reboot' }).click();
    await expect.poll(() => page.getByTestId('workspace-notice').locator('span').textContent()).toBe(
      'Failed to execute power action: reboot: refused by the test server',
    );
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('credentials panel', () => {
  it('an agent login marks neither choice and saves without a key path; Escape does not close it; a failure stays in it', async () => {
    const agent = srv('a', 'alpha-web', { auth_type: 'agent', key_path: '~/.ssh/id_ed25519' });
    const { page, problems, context } = await start(baseBridge({
      get_servers: { value: [agent] }, save_server: { error: 'database is locked' },
    }));
    await inWorkspace(page);
    await page.getByRole('button', { name: 'Credentials' }).first().click();
    const panel = page.getByTestId('credentials-panel');
    await panel.waitFor();
    expect(await panel.getByRole('button', { name: 'Password', exact: true }).getAttribute('aria-pressed')).toBe('false');
    expect(await panel.getByRole('button', { name: 'Private Key File' }).getAttribute('aria-pressed')).toBe('false');
    expect(await panel.getByLabel('Private Key Path (.pem / id_rsa)').inputValue()).toBe('~/.ssh/id_ed25519');
    await page.keyboard.press('Escape');
    expect(await panel.count()).toBe(1);
    // Tab stays inside the panel.
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      expect(await panel.evaluate((p) => p.contains(document.activeElement))).toBe(true);
    }
    await panel.getByRole('button', { name: 'Save Credentials' }).click();
    await expect.poll(() => page.getByTestId('workspace-notice').locator('span').textContent()).toBe(
      'Failed to save credentials: database is locked',
    );
    expect(await panel.count()).toBe(1);
    await answer(page, 'save_server', { value: null });
    await panel.getByRole('button', { name: 'Save Credentials' }).click();
    await expect.poll(() => page.getByTestId('workspace-notice').locator('span').textContent()).toBe(
      'SSH credentials updated and saved securely.',
    );
    expect(await panel.count()).toBe(0);
    const saves = await page.evaluate(() =>
      (window as unknown as { __fakeBridge: { calls: Array<{ cmd: string; args: Record<string, unknown> }> } }).__fakeBridge.calls
        .filter((c) => c.cmd === 'save_server' || c.cmd === 'store_secret').map((c) => c.args));
    const { key_path: _dropped, ...withoutKey } = agent;
    expect(saves).toEqual([{ server: withoutKey }, { server: withoutKey }]);
    expect(problems).toEqual([]);
    await context.close();
  });
});

describe('settings view', () => {
  it('a number out of range is refused in the view; a failed save shows its failure; a later good save shows "Preferences Saved"', async () => {
    const refusal = 'database is locked';
    const { page, problems, context } = await start(
      baseBridge({ update_app_settings: { error: refusal }, get_servers: { value: [] } }), null,
    );
    await page.getByRole('button', { name: 'Settings' }).first().click();
    const field = page.getByLabel('Scrollback Lines');
    const sent = () => page.evaluate(() =>
      (window as unknown as { __fakeBridge: { calls: Array<{ cmd: string; args: { settings?: unknown } }> } }).__fakeBridge.calls
        .filter((c) => c.cmd === 'update_app_settings').map((c) => c.args.settings));
    // The raw refusal of the bridge ("invalid value: integer `-5`, expected u32") never comes up: the view says why.
    await field.fill('-5');
    expect(await page.getByTestId('settings-scrollback-error').textContent()).toBe(
      'Scrollback must be a whole number from 0 to 100000 lines (0 keeps the default of 10000). Not saved.');
    expect(await field.inputValue()).toBe('-5');
    expect(await sent()).toEqual([]);
    await field.fill('500');
    await field.press('Enter');
    await expect.poll(() => page.getByTestId('settings-indicator').textContent()).toBe(`Preferences not saved: ${refusal}`);
    // The hidden fields go back as they came.
    expect((await sent()).at(-1)).toEqual({ ...SETTINGS, terminal_scrollback: 500 });
    await answer(page, 'update_app_settings', { value: null });
    await field.fill('0');
    await field.blur();
    await expect.poll(() => page.getByTestId('settings-indicator').textContent()).toBe('Preferences Saved');
    await page.clock.runFor(1500);
    await expect.poll(() => page.getByTestId('settings-indicator').count()).toBe(0);
    expect(problems.filter((p) => !p.includes(refusal))).toEqual([]);
    await context.close();
  });

  it('export then import round-trips the servers and the settings, and a bad file is refused', async () => {
    const fleet = [
      srv('a', 'alpha-web', { auth_type: 'password' }),
      srv('b', 'beta "db"', { pinned: true, auth_type: 'private_key', key_path: '~/.ssh/id_ed25519', group_name: 'prod', color_tag: '#ff0000' }),
    ];
    const first = await start(baseBridge({ get_servers: { value: fleet } }), null);
    const dialogs: string[] = [];
    await first.page.getByRole('button', { name: 'Settings' }).first().click();
    const [download] = await Promise.all([
      first.page.waitForEvent('download'),
      first.page.getByRole('button', { name: 'Export Configuration' }).click(),
    ]);
    const file = await download.path();
    const exported = readFileSync(file, 'utf8');
    expect(download.suggestedFilename()).toBe('kestrune-console-configuration.json');
    expect(exported).not.toMatch(/pwd|secret|password"\s*:/i);
    await first.context.close();

    // A fresh installation: the welcome screen's import takes the same road.
    const second = await start(baseBridge({ get_servers: { value: [] }, save_server: { value: null }, update_app_settings: { value: null } }), null);
    const { page } = second;
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.accept();
    });
    await page.getByRole('button', { name: 'Import Configuration' }).waitFor();
    const pick = async (name: string, content: string) => {
      const [chooser] = await Promise.all([
        page.waitForEvent('filechooser'),
        page.getByRole('button', { name: 'Import Configuration' }).first().click(),
      ]);
      await chooser.setFiles({ name, mimeType: 'application/json', buffer: Buffer.from(content) });
    };
    await pick('broken.json', '{"format": "kestrune-console-configuration", "version": 1, "servers": [{"id": "x"}]');
    await expect.poll(() => dialogs).toEqual(['Import refused: the file is not JSON.']);
    await pick('bad-port.json', exported.replace('"port": 22', '"port": 70000'));
    await expect.poll(() => dialogs.length).toBe(2);
    expect(dialogs[1]).toBe('Import refused: server 1 has a port that is not a whole number from 1 to 65535.');
    expect(await cmds(page)).not.toContain('save_server');

    await pick('kestrune-console-configuration.json', exported);
    await expect.poll(() => dialogs.length).toBe(3);
    expect(dialogs[2]).toBe('Imported 2 servers and the settings.');
    const saved = await page.evaluate(() =>
      (window as unknown as { __fakeBridge: { calls: Array<{ cmd: string; args: Record<string, unknown> }> } }).__fakeBridge.calls
        .filter((c) => c.cmd === 'save_server' || c.cmd === 'update_app_settings').map((c) => c.args));
    const record = (s: ServerConfig) => ({
      key_path: null, group_name: null, color_tag: null, os_type: null, last_accessed_at: null, ...s,
    });
    expect(saved).toEqual([{ server: record(fleet[0]) }, { server: record(fleet[1]) }, { settings: SETTINGS }]);
    // The imported servers are listed at once.
    await page.getByText('2 configured servers').waitFor();
    expect(second.problems).toEqual([]);
    await second.context.close();
  });
});
