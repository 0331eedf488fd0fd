// Formatters, rules and record building of the server workspace, its details tab, the password dialog and the
// settings view; the dialogs and the view rendered against the fake page bridge.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from '../support/fakeBridge';
import { failureKind, fixed, formatBytes, formatUptime } from '../../src/components/workspace/format';
import { formatStorageSize, formatUptimeCompact, sshCommand } from '../../src/components/details/format';
import { canSubmitPassword, passwordStrength } from '../../src/components/dialogs/passwordRules';
import { credentialsFormFor, credentialsRecord, storesPassword } from '../../src/components/workspace/credentials';
import { overviewFigures } from '../../src/components/workspace/OverviewTab';
import { checkNumber, FONT_SIZE_RULE, SCROLLBACK_RULE } from '../../src/components/settings/SettingsView';
import { buildConfigBundle, parseConfigBundle } from '../../src/app/configBundle';
import type { AppSettings, LiveMetrics, ServerConfig, SystemInfo } from '../../src/lib/types';

const server = (extra: Partial<ServerConfig> = {}): ServerConfig => ({
  id: 's1', name: 'web-1', host: 'web1.example.test', port: 22, username: 'ubuntu', auth_type: 'password',
  pinned: false, created_at: '2025-01-31T09:05:00.000Z', ...extra,
});
const SETTINGS: AppSettings = {
  theme: 'system', density: 'comfortable', font_size: 15, skip_launch_animation: false, reduce_motion: true,
  prewarm_pinned_servers: false, terminal_font: 'Fira Code', terminal_font_size: 13, terminal_scrollback: 10000,
  terminal_safety_mode: true, metrics_refresh_interval_ms: 5000, metrics_retention_days: 9,
};

describe('formatters', () => {
  it.each([
    [undefined, '—'], [0, '—'], [59, '0 minutes'], [3600, '1 hours, 0 minutes'], [90061, '1 days, 1 hours'],
    [7322, '2 hours, 2 minutes'],
  ])('formatUptime(%j) = %s', (seconds, text) => expect(formatUptime(seconds)).toBe(text));

  it.each([
    [512, '0.5 KiB'], [1048575, '1024.0 KiB'], [1048576, '1 MiB'], [1572864, '2 MiB'], [1073741824, '1.0 GiB'],
    [65942126592, '61.4 GiB'], [1099511627776, '1.0 TiB'], [0, '0 GiB'], [undefined, '0 GiB'],
  ])('formatBytes(%j) = %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [8589934592, '8 GiB'], [107374182400, '100 GiB'], [1536, '1.5 KiB'], [1000, '1000 B'], [1048575, '1024 KiB'],
    [0, '0 B'], [1, '1 B'], [1024 ** 5 * 3, '3 PiB'], [1024 ** 6, '1024 PiB'],
  ])('formatStorageSize(%j) = %s', (bytes, text) => expect(formatStorageSize(bytes)).toBe(text));

  it.each([
    [86400, '1d 0h 0m 0s'], [3600, '1h 0m 0s'], [61, '1m 1s'], [59, '59s'], [0, '—'], [undefined, '—'], [-5, '—'],
  ])('formatUptimeCompact(%j) = %s', (seconds, text) => expect(formatUptimeCompact(seconds)).toBe(text));

  it.each([
    [0.25, 1, '0.3'], [1.005, 2, '1.01'], [0.5, 0, '1'], [2.5, 0, '3'], [99.95, 1, '100.0'], [0, 1, '0.0'],
  ])('fixed(%j, %j) rounds halves up: %s', (value, decimals, text) => expect(fixed(value, decimals)).toBe(text));

  it.each([
    [{ port: 22 }, 'ssh ubuntu@web1.example.test'],
    [{ port: 2222, key_path: '~/.ssh/id_ed25519' }, 'ssh ubuntu@web1.example.test -p 2222 -i ~/.ssh/id_ed25519'],
    [{ port: 22, key_path: '' }, 'ssh ubuntu@web1.example.test'],
    [{ port: 22, key_path: '/k', auth_type: 'agent' as const }, 'ssh ubuntu@web1.example.test -i /k'],
  ])('the ssh command of %j', (extra, command) => expect(sshCommand(server(extra))).toBe(command));
});

describe('overview figures', () => {
  const metrics = (extra: Partial<LiveMetrics> = {}): LiveMetrics => ({
    timestamp: '', cpu_percent: 0.2, ram_used_bytes: 1073741824, ram_total_bytes: 4294967296, ram_percent: 25,
    disk_used_bytes: 0, disk_total_bytes: 0, disk_percent: 0, net_rx_bytes_per_sec: 0, net_tx_bytes_per_sec: 0,
    load_avg_1m: 0, load_avg_5m: 0, load_avg_15m: 0, ...extra,
  });
  const info = (extra: Partial<SystemInfo> = {}): SystemInfo => ({
    hostname: 'h', os_name: 'Debian GNU/Linux', os_version: '12', kernel: '6.1.0', arch: 'x86_64', uptime_seconds: 3600,
    cpu_model: '', cpu_cores: 0, ram_total_bytes: 0, disk_total_bytes: 107374182400, disk_used_bytes: 53687091200,
    ...extra,
  });

  it('a CPU load of 0.2 percent reads 0.2% with a bar 1 percent wide; a missing model falls back, missing cores read a dash', () => {
    const f = overviewFigures(metrics(), info());
    expect(f.cpu).toEqual({ cores: '—', used: '0.2%', bar: 1, model: 'CPU', modelTitle: 'Generic CPU' });
    expect(overviewFigures(metrics(), info({ cpu_cores: 4 })).cpu.cores).toBe('4 Cores');
    expect(f.ram).toEqual({ total: '4.0 GiB', used: '1.0 GiB', available: '3.0 GiB', usage: '25%', bar: 25 });
  });

  it('a sample without disk figures takes them from the system description, bar and usage alike', () => {
    const f = overviewFigures(metrics(), info());
    expect(f.disk).toEqual({ total: '100.0 GiB', used: '50.0 GiB', available: '50.0 GiB', usage: '50%', bar: 50 });
  });

  it('disk space available and its share are what df reports when the server gives them (reserved blocks left out)', () => {
    const GIB = 1073741824;
    // df -h /: 98G size, 21G used, 76G available, 22% (reserved blocks belong to neither).
    const sample = metrics({ disk_total_bytes: 98 * GIB, disk_used_bytes: 21 * GIB, disk_available_bytes: 76 * GIB, disk_percent: 22 });
    expect(overviewFigures(sample, info()).disk).toEqual({ total: '98.0 GiB', used: '21.0 GiB', available: '76.0 GiB', usage: '22%', bar: 22 });
    // Only the description gave them: the share is df's, rounded up as df does.
    const described = info({ disk_total_bytes: 98 * GIB, disk_used_bytes: 21 * GIB, disk_available_bytes: 76 * GIB });
    expect(overviewFigures(null, described).disk).toEqual({ total: '98.0 GiB', used: '21.0 GiB', available: '76.0 GiB', usage: '22%', bar: 22 });
    // An older answer without the field keeps the figure from total and used.
    expect(overviewFigures(metrics({ disk_total_bytes: 98 * GIB, disk_used_bytes: 21 * GIB, disk_percent: 21.4 }), info()).disk.available).toBe('77.0 GiB');
  });

  it('without any answer every figure is a dash, cores and system included', () => {
    const f = overviewFigures(null, null);
    expect(f).toEqual({
      cpu: { cores: '—', used: '—', bar: 0, model: '—', modelTitle: 'Not read yet' },
      ram: { total: '—', used: '—', available: '—', usage: '—', bar: 0 },
      disk: { total: '—', used: '—', available: '—', usage: '—', bar: 0 },
      system: { os: '—', kernel: '—', arch: '—', uptime: '—' },
    });
    // The system description alone gives the disk figures and a bar from them.
    expect(overviewFigures(null, info()).disk).toEqual({
      total: '100.0 GiB', used: '50.0 GiB', available: '50.0 GiB', usage: '50%', bar: 50,
    });
  });
});

describe('password rules', () => {
  it.each([
    ['', 0, 'Empty'], ['abcdefgh', 1, 'Weak'], ['Abcdefgh1', 2, 'Medium'], ['Abcdefgh1!', 3, 'Strong'],
    ['Abcdefghijk1!', 4, 'Very Strong'], ['Abcde1!', 2, 'Medium'], ['é', 1, 'Weak'],
  ])('strength of %j is %i (%s)', (password, score, label) => {
    expect(passwordStrength(password)).toMatchObject({ score, label });
  });

  it.each([
    [{ username: 'root', newPassword: 'abc', confirmation: 'abc' }, false],
    [{ username: 'root', newPassword: 'abcd', confirmation: 'abcd' }, true],
    [{ username: 'root', newPassword: 'abcd', confirmation: 'abce' }, false],
    [{ username: '   ', newPassword: 'abcd', confirmation: 'abcd' }, false],
    [{ username: ' root ', newPassword: 'abcd', confirmation: 'abcd' }, true],
    [{ username: 'root', newPassword: '😀😀', confirmation: '😀😀' }, true],
  ])('can submit %j: %s', (form, expected) => {
    expect(canSubmitPassword({ ...form, submitting: false })).toBe(expected);
    expect(canSubmitPassword({ ...form, submitting: true })).toBe(false);
  });
});

describe('credentials records', () => {
  it.each([
    ['password with a typed password', { auth_type: 'password', key_path: '/old' }, 'password', 'pw', true, undefined],
    ['password left empty drops the key path', { auth_type: 'private_key', key_path: '/old' }, 'password', '', false, undefined],
    ['a key login keeps the typed path, even empty', { auth_type: 'password' }, 'private_key', '', false, ''],
    ['agent keeps its method and loses the key path', { auth_type: 'agent', key_path: '/k' }, 'agent', 'typed', false, undefined],
  ] as const)('%s', (_name, start, method, password, stores, keyPath) => {
    const s = server(start as Partial<ServerConfig>);
    const form = { ...credentialsFormFor(s), method, password, keyPath: keyPath ?? credentialsFormFor(s).keyPath };
    const record = credentialsRecord(s, form);
    expect(storesPassword(form)).toBe(stores);
    expect(record.auth_type).toBe(method);
    expect('key_path' in record ? record.key_path : undefined).toBe(keyPath);
    expect(record.id).toBe(s.id);
  });

  it('fills the form from the server, with the default key path', () => {
    expect(credentialsFormFor(server({ auth_type: 'agent' }))).toEqual({ method: 'agent', password: '', keyPath: '~/.ssh/id_rsa' });
  });
});

describe('what a failure says of the server', () => {
  it.each([
    ['ssh: connect to host 10.0.0.1 port 22: Connection refused', 'unreachable'],
    ['ssh: connect to host 10.0.0.1 port 22: Connection timed out', 'unreachable'],
    ['ssh: connect to host 10.0.0.1 port 22: No route to host', 'unreachable'],
    ['ssh: Could not resolve hostname nope.invalid: Name or service not known', 'unreachable'],
    ['kex_exchange_identification: Connection closed by remote host', 'unreachable'],
    ['ubuntu@10.0.0.1: Permission denied (publickey,password).', 'auth'],
    ['Received disconnect from 10.0.0.1 port 22:2: Too many authentication failures', 'auth'],
    ['This account is currently not available.', 'other'],
    ['', 'other'],
  ])('%j is %s', (text, kind) => {
    expect(failureKind(text)).toBe(kind);
  });
});

describe('settings numbers and the configuration file', () => {
  it.each([
    ['9', FONT_SIZE_RULE, 9], ['24', FONT_SIZE_RULE, 24], [' 13 ', FONT_SIZE_RULE, 13],
    ['99', FONT_SIZE_RULE, null], ['8', FONT_SIZE_RULE, null], ['0', FONT_SIZE_RULE, null], ['-1', FONT_SIZE_RULE, null],
    ['1000', FONT_SIZE_RULE, null], ['abc', FONT_SIZE_RULE, null], ['', FONT_SIZE_RULE, null], ['13.5', FONT_SIZE_RULE, null],
    ['1e1', FONT_SIZE_RULE, null],
    ['0', SCROLLBACK_RULE, 0], ['100000', SCROLLBACK_RULE, 100000], ['100001', SCROLLBACK_RULE, null],
    ['-5', SCROLLBACK_RULE, null], ['1000000000', SCROLLBACK_RULE, null], ['', SCROLLBACK_RULE, null],
  ])('field text %j: %#', (text, rule, value) => {
    expect(checkNumber(text, rule)).toEqual(value === null ? { error: rule.message } : { value });
  });

  it('a field the browser could not read as a number is refused', () => {
    expect(checkNumber('', FONT_SIZE_RULE, true)).toEqual({ error: FONT_SIZE_RULE.message });
  });

  it('keeps only record fields and refuses what it cannot save', () => {
    const text = buildConfigBundle([{ ...server(), secret: 'x' } as ServerConfig], { ...SETTINGS, extra: 1 } as AppSettings);
    expect(text).not.toContain('secret');
    const parsed = parseConfigBundle(text);
    expect(parsed).toEqual({
      ok: true,
      servers: [{ ...server(), key_path: null, group_name: null, color_tag: null, os_type: null, last_accessed_at: null }],
      settings: SETTINGS,
    });
    const bundle = JSON.parse(text);
    const refuse = (change: (b: Record<string, any>) => void) => {
      const copy = JSON.parse(JSON.stringify(bundle));
      change(copy);
      const r = parseConfigBundle(JSON.stringify(copy));
      return r.ok ? 'accepted' : r.reason;
    };
    expect(refuse((b) => (b.format = 'other'))).toBe('the file is not a Kestrune Console configuration export');
    expect(refuse((b) => (b.version = 2))).toBe('version 2 is not supported');
    expect(refuse((b) => (b.servers[0].auth_type = 'kerberos'))).toMatch(/^server 1 has a login method/);
    expect(refuse((b) => b.servers.push(b.servers[0]))).toBe('server 2 repeats the id s1');
    expect(refuse((b) => (b.settings.terminal_scrollback = -5))).toBe('the setting terminal_scrollback is not a whole number of 0 or more');
    expect(refuse((b) => delete b.settings)).toBe('the settings are missing');
  });
});

// Components against the fake bridge.
let fake: FakeBridgeControl;

beforeEach(() => {
  vi.resetModules();
  fake = installFakeBridge(window, { has_secret: { value: true } });
});

afterEach(() => {
  cleanup();
  removeFakeBridge(window);
  vi.useRealTimers();
});

describe('password dialog', () => {
  async function dialog(onPasswordChanged = vi.fn()) {
    const { ChangePasswordDialog } = await import('../../src/components/dialogs/ChangePasswordDialog');
    render(<ChangePasswordDialog open server={server()} onOpenChange={() => undefined} onPasswordChanged={onPasswordChanged} />);
    await screen.findByText('✓ Available in vault');
    return onPasswordChanged;
  }
  const typeIn = (id: string, value: string) => fireEvent.change(document.getElementById(id)!, { target: { value } });
  const submit = () => screen.getByRole('button', { name: 'Change Password' });

  it('another account hides the checkbox and sends no update; blanks are trimmed; an empty current password is none', async () => {
    fake.answer('change_server_password', { value: '' });
    const changed = await dialog();
    typeIn('pw-username', '  deploy  ');
    expect(screen.queryByText('Automatically update saved credentials in Kestrune Console')).toBeNull();
    typeIn('pw-new', 'abc');
    typeIn('pw-confirm', 'abc');
    expect((submit() as HTMLButtonElement).disabled).toBe(true);
    typeIn('pw-new', 'abcd');
    expect(screen.getByText('Passwords do not match')).toBeTruthy();
    typeIn('pw-confirm', 'abcd');
    expect(screen.queryByText('Passwords do not match')).toBeNull();
    expect((submit() as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(submit());
    await screen.findByText('Password Changed Successfully');
    expect(fake.calls.at(-1)).toEqual({
      cmd: 'change_server_password',
      args: { serverId: 's1', targetUsername: 'deploy', currentPassword: null, newPassword: 'abcd', updateSavedCredentials: false },
    });
    // An empty answer gets the fixed success text; the fields empty; "Done" closes.
    expect(screen.getByTestId('password-success').textContent).toBe('Password successfully updated on the remote server.');
    expect(changed).toHaveBeenCalledTimes(1);
    for (const id of ['pw-current', 'pw-new', 'pw-confirm']) expect((document.getElementById(id) as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('button', { name: 'Done' })).toBeTruthy();
    expect((submit() as HTMLButtonElement).disabled).toBe(true);
  });

  it('the server account keeps the checkbox and its flag; a failure shows the command text and keeps the fields', async () => {
    fake.answer('change_server_password', { error: 'Remote password update failed: passwd: Authentication token manipulation error' });
    await dialog();
    expect(screen.getByText('Automatically update saved credentials in Kestrune Console')).toBeTruthy();
    typeIn('pw-current', 'old');
    typeIn('pw-new', 'Newpass1');
    typeIn('pw-confirm', 'Newpass1');
    fireEvent.click(submit());
    await screen.findByText('Failed to change password');
    expect(screen.getByTestId('password-error').textContent).toBe(
      'Remote password update failed: passwd: Authentication token manipulation error',
    );
    expect(fake.calls.at(-1)!.args).toMatchObject({ targetUsername: 'ubuntu', currentPassword: 'old', updateSavedCredentials: true });
    expect((document.getElementById('pw-new') as HTMLInputElement).value).toBe('Newpass1');
    // No text the dialog builds carries a password.
    expect(document.body.textContent).not.toContain('Newpass1');
  });
});

describe('settings view', () => {
  async function view(onSaveSettings: (s: AppSettings) => Promise<unknown>) {
    const { SettingsView } = await import('../../src/components/settings/SettingsView');
    render(
      <SettingsView settings={SETTINGS} onSaveSettings={onSaveSettings} onExportData={() => undefined}
        onImportData={() => undefined} onClearData={() => undefined} />,
    );
  }

  it('every change sends the whole record with the hidden fields unchanged; the mark goes 1500 ms after the first change', async () => {
    vi.useFakeTimers();
    const saved: AppSettings[] = [];
    await view((s) => {
      saved.push(s);
      return Promise.resolve(null);
    });
    fireEvent.click(screen.getByText('Compact'));
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.change(screen.getByLabelText('Font Size (px)'), { target: { value: '18' } });
    fireEvent.blur(screen.getByLabelText('Font Size (px)'));
    fireEvent.click(screen.getByLabelText('Reduce motion (instant transitions)'));
    expect(saved).toEqual([
      { ...SETTINGS, density: 'compact' },
      { ...SETTINGS, density: 'compact', terminal_font_size: 18 },
      { ...SETTINGS, density: 'compact', terminal_font_size: 18, reduce_motion: false },
    ]);
    expect(screen.getByText('Preferences Saved')).toBeTruthy();
    act(() => vi.advanceTimersByTime(500));
    expect(screen.queryByText('Preferences Saved')).toBeNull();
  });

  it('a number out of range is refused in the view with its reason and sends nothing; a good one clears it', async () => {
    const saved: AppSettings[] = [];
    await view((s) => {
      saved.push(s);
      return Promise.resolve(null);
    });
    const size = screen.getByLabelText('Font Size (px)');
    // Typed key by key: the valid "9" on the way to "99" is never stored.
    for (const bad of ['9', '99', '0', '-1', '1000', '']) {
      fireEvent.change(size, { target: { value: bad } });
      if (bad === '9') continue;
      expect(screen.getByRole('alert').textContent).toBe('Font size must be a whole number from 9 to 24 px. Not saved.');
      expect(size.getAttribute('aria-invalid')).toBe('true');
    }
    fireEvent.blur(size);
    fireEvent.change(screen.getByLabelText('Scrollback Lines'), { target: { value: '1000000000' } });
    expect(screen.getAllByRole('alert').map((a) => a.textContent)).toContain(
      'Scrollback must be a whole number from 0 to 100000 lines (0 keeps the default of 10000). Not saved.');
    expect(saved).toEqual([]);
    expect(screen.queryByText('Preferences Saved')).toBeNull();
    fireEvent.change(size, { target: { value: '20' } });
    expect(saved).toEqual([]);
    fireEvent.keyDown(size, { key: 'Enter' });
    expect(saved).toEqual([{ ...SETTINGS, terminal_font_size: 20 }]);
    expect(size.getAttribute('aria-invalid')).toBe('false');
    // A good number typed just before the view goes away is kept.
    fireEvent.change(size, { target: { value: '21' } });
    cleanup();
    expect(saved.at(-1)).toEqual({ ...SETTINGS, terminal_font_size: 21 });
  });
});
