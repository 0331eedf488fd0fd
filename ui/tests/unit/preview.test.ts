import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Api } from '../../src/lib/api';
import { installFakeBridge, removeFakeBridge } from '../support/fakeBridge';
import type { ServerConfig } from '../../src/lib/types';

let api: Api;

async function loadPage() {
  vi.resetModules();
  const mod = await import('../../src/lib/api');
  api = mod.api;
  return mod;
}

beforeEach(async () => {
  localStorage.clear();
  await loadPage();
});

afterEach(() => {
  vi.useRealTimers();
});

const server = (id: string, name = id, username = 'ubuntu'): ServerConfig => ({
  id, name, host: `${id}.example`, port: 22, username, auth_type: 'agent', pinned: false,
  created_at: '2025-01-31T09:05:00.000Z',
});

describe('browser preview answers', () => {
  it('runs without the bridge and answers the fixed texts', async () => {
    const mod = await loadPage();
    expect(mod.isDesktopShell).toBe(false);
    expect(await api.ping()).toBe('pong (mock)');
    expect(await api.rebootServer('x')).toBe('Reboot command sent (mock)');
    expect(await api.stopServer('x')).toBe('Shutdown signal sent (mock)');
    expect(await api.manageService('x', 'n', 'start')).toBe('Service action executed (mock)');
    expect(await api.saveFileContent('x', '/a', '')).toBe('File saved (mock)');
    expect(await api.uploadFileContent('x', '/a', '')).toBe('File uploaded successfully (mock)');
    expect(await api.fileAction('x', 'delete', '/a')).toBe('File action completed (mock)');
    expect(await api.runNetworkDiagnostic('x', 'dig', 'example.org')).toBe('[Diagnostic result for dig example.org]');
    expect(await api.createPtySession('t', 'x', 80, 24, 'bash')).toBeNull();
    for (const empty of [api.listKnownHosts(), api.queryMetricsHistory('x'), api.getServices('x'), api.listDirectory('x', '/')]) {
      expect(await empty).toEqual([]);
    }
    expect(await api.readFileContent('x', '/a')).toBe('');
  });

  it('never touches a bridge that appears after the page loaded', async () => {
    const fake = installFakeBridge(window);
    try {
      expect(await api.ping()).toBe('pong (mock)');
      await api.listenTerminalOutput(() => {});
      await api.trustHostKey('h', 22, 't', 'f');
      await api.createPtySession('t', 'x', 80, 24, 'bash');
      expect(fake.calls).toEqual([]);
    } finally {
      removeFakeBridge(window);
    }
  });

  it('saves servers in first-saved order, replacing in place, and deletes by id', async () => {
    await api.saveServer(server('a'));
    await api.saveServer(server('b'));
    await api.saveServer({ ...server('a'), name: 'renamed' });
    expect((await api.getServers()).map((s) => `${s.id}:${s.name}`)).toEqual(['a:renamed', 'b:b']);
    await api.deleteServer('a');
    await api.deleteServer('missing');
    expect((await api.getServers()).map((s) => s.id)).toEqual(['b']);
    expect(JSON.parse(localStorage.getItem('vl_servers')!)).toHaveLength(1);
  });

  it('treats invalid stored JSON as absent', async () => {
    localStorage.setItem('vl_servers', '{not json');
    localStorage.setItem('vl_settings', 'nope');
    expect(await api.getServers()).toEqual([]);
    expect((await api.getAppSettings()).terminal_scrollback).toBe(10000);
    localStorage.setItem('vl_servers', '{"id":"x"}');
    localStorage.setItem('vl_settings', 'null');
    expect(await api.getServers()).toEqual([]);
    expect((await api.getAppSettings()).terminal_scrollback).toBe(10000);
    await api.saveServer(server('only'));
    expect((await api.getServers()).map((s) => s.id)).toEqual(['only']);
  });

  it('answers default settings, then the saved object exactly as stored', async () => {
    expect(await api.getAppSettings()).toEqual({
      theme: 'system', density: 'comfortable', font_size: 13, skip_launch_animation: false, reduce_motion: false,
      prewarm_pinned_servers: true, terminal_font: 'JetBrains Mono', terminal_font_size: 13, terminal_scrollback: 10000,
      terminal_safety_mode: true, metrics_refresh_interval_ms: 2000, metrics_retention_days: 30,
    });
    const partial = { theme: 'light', density: 'compact' } as never;
    await api.updateAppSettings(partial);
    expect(await api.getAppSettings()).toEqual({ theme: 'light', density: 'compact' });
  });

  it('keeps secrets in memory only: gone after a reload while servers stay', async () => {
    await api.saveServer(server('a'));
    await api.storeSecret('server_a_pwd', 'pw');
    await api.storeSecret('server_b_pwd', '');
    expect(await api.hasSecret('server_a_pwd')).toBe(true);
    expect(await api.hasSecret('server_b_pwd')).toBe(false);
    expect(JSON.stringify({ ...localStorage })).not.toContain('pw"');
    await loadPage();
    expect(await api.hasSecret('server_a_pwd')).toBe(false);
    expect((await api.getServers()).map((s) => s.id)).toEqual(['a']);
  });

  it('changes a password and stores it only when asked to', async () => {
    expect(await api.changeServerPassword('a', 'ubuntu', 'n3w', undefined, false)).toBe(
      "Password for user 'ubuntu' was successfully changed on the remote server.",
    );
    expect(await api.hasSecret('server_a_pwd')).toBe(false);
    await api.changeServerPassword('a', 'ubuntu', 'n3w');
    expect(await api.hasSecret('server_a_pwd')).toBe(true);
  });

  it.each([
    [2, false, 'reject'],
    [1, false, 'reject'],
    [2, true, 'Sent signal 15 to PID 2'],
    [3, false, 'Sent signal 15 to PID 3'],
  ])('kill guard: pid %s force %s', async (pid, force, expected) => {
    const result = api.killProcess('x', pid, undefined, force);
    if (expected === 'reject') {
      const error = await result.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(Error);
      expect((error as Error).message).toBe(`Safety Guard: Refusing to kill PID ${pid} without override.`);
    } else {
      expect(await result).toBe(expected);
    }
  });

  it.each([
    [['journald'], ['log-1', 'log-2', 'log-3', 'log-4', 'log-5', 'log-6', 'log-7', 'log-8', 'log-9']],
    [['journald', 100, undefined, 'ssh'], ['log-1', 'log-2', 'log-8']],
    [['journald', 100, undefined, 'SSH'], ['log-1', 'log-2', 'log-8']],
    [['journald', 100, 'ERROR'], ['log-6']],
    [['journald', 100, 'error'], []],
    [['journald', 100, 'ALL', '   '], ['log-1', 'log-2', 'log-3', 'log-4', 'log-5', 'log-6', 'log-7', 'log-8', 'log-9']],
    [['journald', 3], ['log-1', 'log-2', 'log-3']],
    [['journald', 1, 'WARN', 'kernel'], ['log-5']],
  ] as Array<[[string, number?, string?, string?], string[]]>)('logs %j', async (args, ids) => {
    const items = await api.getLogs('x', ...args);
    expect(items.map((i) => i.id)).toEqual(ids);
  });

  it('stamps logs and access records back from now and leaves duration out where there is none', async () => {
    vi.useFakeTimers({ now: Date.parse('2026-03-01T12:00:00.000Z') });
    const logs = await api.getLogs('x', 'syslog');
    expect(logs[0]).toMatchObject({ timestamp: '2026-03-01T11:58:30.000Z', source: 'syslog', unit: 'systemd[1]' });
    const access = await api.getAccessHistory('x', 1);
    expect(access).toHaveLength(6);
    expect(access[0]).toMatchObject({ id: 'acc-1', timestamp: '2026-03-01T11:48:00.000Z', duration_seconds: 720 });
    expect('duration_seconds' in access[1]).toBe(false);
    expect(access[5].timestamp).toBe('2026-02-28T22:00:00.000Z');
  });

  it('moves metrics and processes with the clock, the same for the same instant', async () => {
    vi.useFakeTimers({ now: 0 });
    const m0 = await api.getLiveMetrics('x');
    expect(m0).toMatchObject({ cpu_percent: 24.2, ram_used_bytes: 4_120_000_000, load_avg_1m: 0.82, process_count: 148 });
    expect(m0.ram_percent).toBeCloseTo((4_120_000_000 / 8589934592) * 100, 10);
    vi.setSystemTime(Math.PI * 1000); // w = 5
    const m1 = await api.getLiveMetrics('x');
    expect(m1.cpu_percent).toBeCloseTo(29.2, 5);
    expect(m1.net_rx_bytes_per_sec).toBeCloseTo(17_400_000, 0);
    expect(await api.getLiveMetrics('x')).toEqual(m1);

    vi.setSystemTime(0);
    const procs = await api.getProcesses('x');
    expect(procs.map((p) => p.pid)).toEqual([1, 2, 412, 589, 842, 1024, 1450, 1890, 2450, 3120, 4890, 4912]);
    expect(procs[5].cpu_percent).toBeCloseTo(4.2, 10); // 1.2 + cos(0) * 3
    expect(procs[9].cpu_percent).toBeCloseTo(14.6, 10);
  });

  it.each([
    ['clear', '~', '\x1b[2J\x1b[H', '~'],
    ['  cd /var/log ', '~', '', '/var/log'],
    ['cd ..', '~', '', '~/..'],
    ['cd logs', '/var', '', '/var/logs'],
    ['pwd', '', '~\n', '~'],
    ['ls -la', '~', 'bin  boot  dev  etc  home  lib  lib64  media  mnt  opt  proc  root  run  sbin  srv  sys  tmp  usr  var\n', '~'],
    ['uptime', '~', ' 22:50:14 up 14 days,  6:12,  2 users,  load average: 0.24, 0.31, 0.28\n', '~'],
    [' whoami ', '~', '[mock remote execution:  whoami ]\n', '~'],
  ])('exec %j in %j', async (command, cwd, stdout, newCwd) => {
    expect(await api.execSshCommand('x', command, cwd)).toEqual({ stdout, stderr: '', exit_code: 0, cwd: newCwd });
  });

  it.each([
    ['rm -rf /', true],
    ['  rm -rf /home ', true],
    ['rm -r /', false],
    ['reboot', true],
    ['reboot now', false],
    ['mkfs.ext4 /dev/sda1', true],
    ['dd if=/dev/zero of=/dev/sda', true],
    ['dd if=a of=b', false],
  ])('safety check %j', async (command, destructive) => {
    const check = await api.checkTerminalSafety(command);
    if (destructive) {
      expect(check).toEqual({ is_destructive: true, pattern: command.trim(), explanation: 'Potentially destructive action detected.' });
    } else {
      expect(check).toEqual({ is_destructive: false });
    }
  });

  it('answers keys, connection test, system info, audit and network shapes', async () => {
    const [key] = await api.discoverSshKeys();
    expect(key.fingerprint).toMatch(/^SHA256:[A-Za-z0-9]{43}$/);
    const [generated, line] = await api.generateSshKey('id_ed25519_vl_1234', 'me@host', 'pp');
    expect(generated).toMatchObject({ path: '~/.ssh/id_ed25519_vl_1234', has_passphrase: true });
    expect(generated.fingerprint).toMatch(/^SHA256:[A-Za-z0-9]{32}$/);
    expect(line).toMatch(/^ssh-ed25519 [A-Za-z0-9+/]{54} me@host\n$/);
    expect((await api.generateSshKey('k', 'c', ''))[0].has_passphrase).toBe(false);

    const test = await api.testSshConnection('db.local', 2222, 'admin', 'password', '', 'pw');
    expect(test.steps.map((s) => [s.step, s.message, s.timestamp_ms])).toEqual([
      ['dns', 'Resolved `db.local` -> 203.0.113.20', 10],
      ['tcp', 'Connected to TCP port 2222 (48 ms)', 58],
      ['banner', 'SSH Protocol banner: SSH-2.0-OpenSSH_9.6p1', 95],
      ['auth', 'Credentials accepted for `admin`', 140],
      ['system_info', 'Ubuntu 26.04 LTS (x86_64) · 4 cores · 8 GiB RAM', 190],
    ]);
    expect(test).toMatchObject({ success: true, host_key_verification: 'Trusted', system_info: { hostname: 'db.local', os_version: '26.04 LTS' } });
    expect(await api.hasSecret('server_temp-test_pwd')).toBe(false);
    expect(await api.getSystemInfo('x')).toMatchObject({ hostname: 'production-srv-01', os_version: '24.04 LTS' });

    const audit = await api.getSecurityAudit('x');
    expect(audit.checks.map((c) => `${c.id}:${c.status}`)).toEqual([
      'ssh_root_login:pass', 'ssh_password_auth:pass', 'firewall_status:pass', 'ssh_port:warn', 'unattended_upgrades:pass',
    ]);
    expect('recommendation' in audit.checks[0]).toBe(false);
    expect(audit.listening_ports.map((p) => `${p.port}/${p.is_public}`)).toEqual(['22/true', '80/true', '443/true', '5432/false', '6379/false']);
    expect((await api.getNetworkOverview('x')).firewall).toBe('Status: active\n22/tcp ALLOW Anywhere\n80/tcp ALLOW Anywhere');
    expect(await api.getLogSources()).toEqual(['journald', 'auth.log', 'syslog', 'nginx_access', 'nginx_error', 'dmesg']);
  });
});

describe('previewStorage', () => {
  it('falls back to memory when every storage access throws, and the values die with the page', async () => {
    const boom = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    const spies = [
      vi.spyOn(Storage.prototype, 'getItem').mockImplementation(boom),
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(boom),
      vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(boom),
    ];
    const { previewStorage } = await loadPage();
    expect(previewStorage.read('k')).toBeNull();
    previewStorage.write('k', 'v');
    expect(previewStorage.read('k')).toBe('v');
    await api.saveServer(server('a'));
    expect((await api.getServers()).map((s) => s.id)).toEqual(['a']);
    previewStorage.remove('k');
    expect(previewStorage.read('k')).toBeNull();

    const reloaded = await loadPage();
    expect(reloaded.previewStorage.read('vl_servers')).toBeNull();
    spies.forEach((s) => s.mockRestore());
  });

  it('falls back to memory when the storage object itself cannot be reached', async () => {
    const descriptor = Object.getOwnPropertyDescriptor(window, 'localStorage')!;
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('blocked', 'SecurityError');
      },
    });
    try {
      const { previewStorage } = await loadPage();
      previewStorage.write('vl_settings', '{"theme":"light"}');
      expect((await api.getAppSettings()).theme).toBe('light');
      previewStorage.remove('vl_settings');
      expect((await api.getAppSettings()).theme).toBe('system');
    } finally {
      Object.defineProperty(window, 'localStorage', descriptor);
    }
  });

  it('reads browser storage first and only falls back per operation', async () => {
    const { previewStorage } = await loadPage();
    localStorage.setItem('k', 'stored');
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    previewStorage.write('k', 'memory');
    spy.mockRestore();
    expect(previewStorage.read('k')).toBe('stored');
  });
});
