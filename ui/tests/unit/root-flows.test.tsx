// The root's handling of what the views and dialogs report, with the views in their slots replaced by probes
// that expose the callbacks the root hands them; commands go through the fake page bridge.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from '../support/fakeBridge';
import type { ServerConfig } from '../../src/lib/types';

vi.mock('../../src/app/slots', () => {
  const report = (name: string, fn: () => void) => (
    <button type="button" data-probe={name} onClick={fn}>
      {name}
    </button>
  );
  return {
    ServerWorkspaceSlot: (p: { server: ServerConfig; status: string; onServerUpdated: (s: ServerConfig) => void; onServerDeleted: (id: string) => void; onBack: () => void; onOpenConsole: () => void }) => (
      <div data-slot="server-workspace" data-server-id={p.server.id} data-status={p.status}>
        {report('ws-rename', () => p.onServerUpdated({ ...p.server, name: `${p.server.name}-renamed` }))}
        {report('ws-delete', () => p.onServerDeleted(p.server.id))}
        {report('ws-console', p.onOpenConsole)}
      </div>
    ),
    TerminalSlot: (p: { server: ServerConfig; onDisconnect: () => void }) => (
      <div data-slot="terminal" data-server-id={p.server.id}>{report('term-disconnect', p.onDisconnect)}</div>
    ),
    SettingsSlot: (p: { settings: Record<string, unknown>; onSaveSettings: (s: unknown) => Promise<unknown>; onClearData: () => void; onExportData: () => void; onImportData: () => void }) => (
      <div data-slot="settings" data-density={String(p.settings.density)}>
        {report('save-compact', () => {
          saved = p.onSaveSettings({ ...p.settings, density: 'compact' });
        })}
        {report('clear', p.onClearData)}
        {report('export', p.onExportData)}
        {report('import', p.onImportData)}
      </div>
    ),
    AddServerWizardSlot: (p: { open: boolean; onOpenChange: (o: boolean) => void; onServerAdded: (s: ServerConfig) => void }) => (
      <div data-slot="wizard" data-open={String(p.open)}>
        {report('wizard-add', () => {
          p.onOpenChange(false);
          p.onServerAdded(newServer);
        })}
      </div>
    ),
    EditServerDialogSlot: (p: { server: ServerConfig; onServerUpdated: (s: ServerConfig) => void; onServerDeleted: (id: string) => void; onOpenChange: (o: boolean) => void }) => (
      <div data-slot="edit" data-server-id={p.server.id}>
        {report('edit-delete', () => p.onServerDeleted(p.server.id))}
        {report('edit-pin', () => p.onServerUpdated({ ...p.server, pinned: true }))}
      </div>
    ),
  };
});

const srv = (id: string, name: string, extra: Partial<ServerConfig> = {}): ServerConfig => ({
  id, name, host: `${id}.example.test`, port: 22, username: 'ubuntu', auth_type: 'agent', pinned: false,
  created_at: '2025-01-31T09:05:00.000Z', ...extra,
});
const newServer = srv('n', 'newcomer');
let saved: Promise<unknown> | undefined;
const SETTINGS = {
  theme: 'dark', density: 'comfortable', font_size: 13, skip_launch_animation: true, reduce_motion: false,
  prewarm_pinned_servers: true, terminal_font: 'JetBrains Mono', terminal_font_size: 13, terminal_scrollback: 10000,
  terminal_safety_mode: true, metrics_refresh_interval_ms: 2000, metrics_retention_days: 30,
};

let fake: FakeBridgeControl;
let AppRoot: ComponentType;

beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  fake = installFakeBridge(window, {
    get_app_settings: { value: SETTINGS },
    get_servers: { value: [srv('a', 'alpha'), srv('b', 'beta')] },
    get_live_metrics: { value: { cpu_percent: 1, ram_percent: 2, disk_percent: 3 } },
    get_system_info: { value: { os_name: 'Debian', os_version: '12', cpu_cores: 2 } },
  });
  ({ AppRoot } = await import('../../src/app/AppRoot'));
});

afterEach(() => {
  cleanup();
  removeFakeBridge(window);
});

const commands = () => fake.calls.map((c) => (c.args.serverId ? `${c.cmd} ${c.args.serverId}` : c.cmd));
const probe = (name: string) => fireEvent.click(document.querySelector(`[data-probe="${name}"]`)!);
const view = () => document.querySelector('[data-view]')!.getAttribute('data-view');

async function mount() {
  render(<AppRoot />);
  await screen.findByText('2 configured servers');
  await vi.waitFor(() => expect(commands()).toHaveLength(6)); // settings, servers, one sweep over two servers
  fake.clear();
}

describe('reports to the root', () => {
  it('a new server is saved, remembered, appended, selected and swept with the whole list', async () => {
    await mount();
    probe('wizard-add');
    await screen.findAllByText('newcomer');
    expect(fake.calls[0]).toEqual({ cmd: 'save_server', args: { server: newServer } });
    await vi.waitFor(() =>
      expect(commands().slice(1)).toEqual(['a', 'b', 'n'].flatMap((id) => [`get_live_metrics ${id}`, `get_system_info ${id}`])),
    );
    expect(localStorage.getItem('vl_last_selected_server')).toBe('n');
    expect(view()).toBe('server-detail');
    expect(document.querySelector('[data-slot="server-workspace"]')!.getAttribute('data-server-id')).toBe('n');
    expect(document.querySelector('[data-slot="wizard"]')!.getAttribute('data-open')).toBe('false');
  });

  it('a new server whose save fails changes nothing, and the failure is told', async () => {
    await mount();
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    fake.answer('save_server', { error: 'database is locked' });
    probe('wizard-add');
    await vi.waitFor(() => expect(alert).toHaveBeenCalledWith('Failed to add server: database is locked'));
    expect(commands()).toEqual(['save_server']);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(commands()).toEqual(['save_server']);
    expect(screen.queryByText('newcomer')).toBeNull();
    expect(localStorage.getItem('vl_last_selected_server')).toBeNull();
    expect(view()).toBe('dashboard');
  });

  it('workspace edits replace the entry in place and sweep that server; a workspace delete goes back to the fleet', async () => {
    await mount();
    fireEvent.click(screen.getAllByRole('button', { name: 'Details' })[0]);
    probe('ws-rename');
    await screen.findAllByText('alpha-renamed');
    await vi.waitFor(() => expect(commands()).toEqual(['get_live_metrics a', 'get_system_info a']));
    expect([...document.querySelectorAll('aside li button')].map((b) => b.getAttribute('title'))).toEqual([
      'alpha-renamed (a.example.test)', 'beta (b.example.test)',
    ]);
    probe('ws-delete');
    expect(view()).toBe('dashboard');
    expect(await screen.findByText('1 configured server')).toBeTruthy();
  });

  it('deleting from the edit dialog clears the selection only when it was the selected server', async () => {
    await mount();
    const editOpen = () => document.querySelector('[data-slot="edit"]')?.getAttribute('data-server-id') ?? null;
    const jumpTo = async (name: string) => {
      fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
      fireEvent.click(await screen.findByRole('option', { name: new RegExp(`^${name}`) }));
    };
    // Edit alpha, then select beta through the palette while the dialog is open: deleting alpha keeps beta.
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit Server Details' })[0]);
    expect(editOpen()).toBe('a');
    await jumpTo('beta');
    expect(view()).toBe('server-detail');
    probe('edit-delete');
    expect(editOpen()).toBeNull();
    expect(view()).toBe('server-detail');
    expect(document.querySelector('[data-slot="server-workspace"]')!.getAttribute('data-server-id')).toBe('b');
    expect([...document.querySelectorAll('aside li button')].map((b) => b.getAttribute('title'))).toEqual([
      'beta (b.example.test)',
    ]);

    // Back on the fleet, edit beta and select it too: deleting it returns to the (now empty) dashboard.
    fireEvent.click(screen.getAllByRole('button', { name: 'Dashboard' })[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Edit Server Details' }));
    await jumpTo('beta');
    probe('edit-delete');
    expect(view()).toBe('dashboard');
    expect(await screen.findByText('Add Your First Server')).toBeTruthy();
  });

  it('an update from the edit dialog replaces the entry, sweeps that server and closes the dialog', async () => {
    await mount();
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit Server Details' })[1]);
    probe('edit-pin');
    expect(document.querySelector('[data-slot="edit"]')).toBeNull();
    await vi.waitFor(() => expect(commands()).toEqual(['get_live_metrics b', 'get_system_info b']));
    expect(document.querySelectorAll('[data-server-card="b"] svg.lucide-star').length).toBe(1);
  });

  it('settings are applied at once and saved without waiting; clearing asks first and empties the fleet in memory', async () => {
    await mount();
    fireEvent.click(screen.getAllByRole('button', { name: 'Settings' })[0]);
    expect(view()).toBe('settings');
    probe('save-compact');
    expect((document.querySelector('[data-view]') as HTMLElement).style.fontSize).toBe('11px');
    expect(await saved).toBeNull();
    expect(fake.calls).toEqual([{ cmd: 'update_app_settings', args: { settings: { ...SETTINGS, density: 'compact' } } }]);

    // Export reads what is stored, not the list in memory; import starts with a file picker and saves nothing
    // until a file is chosen.
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    const picked = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => undefined);
    fake.clear();
    probe('export');
    await vi.waitFor(() => expect(fake.calls.map((c) => c.cmd)).toEqual(['get_servers', 'get_app_settings']));
    probe('import');
    expect(picked).toHaveBeenCalledTimes(1);
    expect(document.querySelector('input[type="file"][data-config-picker]')).not.toBeNull();
    picked.mockRestore();
    alert.mockClear();
    fake.clear();

    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    probe('clear');
    expect(view()).toBe('settings');
    expect(screen.getByTestId('online-count').textContent).toBe('2/2 online');
    probe('clear');
    expect(confirm.mock.calls).toEqual([['Are you sure you want to clear local cache?'], ['Are you sure you want to clear local cache?']]);
    expect(view()).toBe('dashboard');
    expect(await screen.findByText('Add Your First Server')).toBeTruthy();
    expect(fake.calls.map((c) => c.cmd)).toEqual([]);
  });

  it('Escape closes sheet and palette together, then the palette, then the wizard; "?" and Ctrl+N', async () => {
    await mount();
    const wizardOpen = () => document.querySelector('[data-slot="wizard"]')!.getAttribute('data-open');
    const sheet = () => document.querySelector('[role="dialog"][aria-label="Keyboard Shortcuts Cheat Sheet"]');
    fireEvent.keyDown(document.body, { key: '?', ctrlKey: true });
    expect(sheet()).toBeNull();
    fireEvent.keyDown(document.body, { key: '?' });
    expect(sheet()).not.toBeNull();
    fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
    expect(wizardOpen()).toBe('true');
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(screen.getByPlaceholderText('Type a command or search servers...')).toBeTruthy();

    const palette = () => screen.queryByPlaceholderText('Type a command or search servers...');
    // Sheet and palette open: one Escape closes both, the sheet through the root and the palette through its own.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(sheet()).toBeNull();
    await vi.waitFor(() => expect(palette()).toBeNull());
    expect(wizardOpen()).toBe('true');
    fireEvent.keyDown(window, { key: 'K', ctrlKey: true });
    expect(palette()).not.toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    await vi.waitFor(() => expect(palette()).toBeNull());
    expect(wizardOpen()).toBe('true');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(wizardOpen()).toBe('false');
  });

  it('the console button opens the terminal on its server without remembering it; disconnect returns to the fleet', async () => {
    await mount();
    fireEvent.click(screen.getAllByRole('button', { name: 'Console' })[1]);
    expect(view()).toBe('terminal');
    expect(document.querySelector('[data-slot="terminal"]')!.getAttribute('data-server-id')).toBe('b');
    expect(localStorage.getItem('vl_last_selected_server')).toBeNull();
    probe('term-disconnect');
    expect(await screen.findByText('2 configured servers')).toBeTruthy();
  });

  it.each([
    ['the workspace of beta', 'b', ['beta']],
    ['the terminal of beta', 'b', ['beta', 'Terminal']],
    ['the dashboard after beta', 'a', ['beta', 'Dashboard']],
    ['the settings after beta', 'a', ['beta', 'Settings']],
    ['the dashboard', 'a', []],
  ])('the sidebar\'s Terminal from %s opens on server %s', async (_from, id, clicks) => {
    await mount();
    const sidebar = (label: string) => document.querySelector<HTMLElement>(`aside button[title^="${label}"]`)!;
    for (const label of clicks) fireEvent.click(sidebar(label));
    fireEvent.click(sidebar('Terminal'));
    expect(view()).toBe('terminal');
    expect(document.querySelector('[data-slot="terminal"]')!.getAttribute('data-server-id')).toBe(id);
  });
});
