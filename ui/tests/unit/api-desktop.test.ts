import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridgeControl } from '../support/fakeBridge';
import type { Api } from '../../src/lib/api';
import type { ServerConfig } from '../../src/lib/types';

let fake: FakeBridgeControl;
let api: Api;
let isDesktopShell: boolean;

beforeEach(async () => {
  vi.resetModules();
  fake = installFakeBridge(window);
  ({ api, isDesktopShell } = await import('../../src/lib/api'));
});

afterEach(() => removeFakeBridge(window));

const server: ServerConfig = {
  id: 's1', name: 'web', host: '10.0.0.5', port: 22, username: 'ubuntu', auth_type: 'agent',
  pinned: false, created_at: '2025-01-31T09:05:00.000Z', key_path: undefined,
};
const settings = {
  theme: 'dark', density: 'compact', font_size: 13, skip_launch_animation: false, reduce_motion: true,
  prewarm_pinned_servers: true, terminal_font: 'JetBrains Mono', terminal_font_size: 13,
  terminal_scrollback: 10000, terminal_safety_mode: true, metrics_refresh_interval_ms: 2000, metrics_retention_days: 30,
};

type Case = [string, (a: Api) => Promise<unknown>, string, Record<string, unknown>];

// Every method, with the defaults and empty-text-to-null conversions the native side relies on.
const cases: Case[] = [
  ['ping', (a) => a.ping(), 'ping', {}],
  ['getServers', (a) => a.getServers(), 'get_servers', {}],
  ['saveServer drops undefined fields', (a) => a.saveServer(server), 'save_server',
    { server: { id: 's1', name: 'web', host: '10.0.0.5', port: 22, username: 'ubuntu', auth_type: 'agent',
      pinned: false, created_at: '2025-01-31T09:05:00.000Z' } }],
  ['deleteServer', (a) => a.deleteServer('s1'), 'delete_server', { id: 's1' }],
  ['getAppSettings', (a) => a.getAppSettings(), 'get_app_settings', {}],
  ['updateAppSettings', (a) => a.updateAppSettings(settings), 'update_app_settings', { settings }],
  ['storeSecret', (a) => a.storeSecret('server_s1_pwd', 'pw'), 'store_secret', { keyRef: 'server_s1_pwd', secret: 'pw' }],
  ['hasSecret', (a) => a.hasSecret('server_s1_pwd'), 'has_secret', { keyRef: 'server_s1_pwd' }],
  ['deleteSecret', (a) => a.deleteSecret('server_s1_pwd'), 'delete_secret', { keyRef: 'server_s1_pwd' }],
  ['listKnownHosts', (a) => a.listKnownHosts(), 'list_known_hosts', {}],
  ['trustHostKey', (a) => a.trustHostKey('h', 2222, 'ssh-ed25519', 'SHA256:x'), 'trust_host_key',
    { host: 'h', port: 2222, keyType: 'ssh-ed25519', fingerprint: 'SHA256:x' }],
  ['removeKnownHost', (a) => a.removeKnownHost('h', 22), 'remove_known_host', { host: 'h', port: 22 }],
  ['discoverSshKeys', (a) => a.discoverSshKeys(), 'discover_ssh_keys', {}],
  ['generateSshKey without passphrase', (a) => a.generateSshKey('k', 'me@h'), 'generate_ssh_key',
    { filename: 'k', comment: 'me@h', passphrase: null }],
  ['generateSshKey empty comment kept, empty passphrase null', (a) => a.generateSshKey('k', '', ''), 'generate_ssh_key',
    { filename: 'k', comment: '', passphrase: null }],
  ['generateSshKey with passphrase', (a) => a.generateSshKey('k', 'c', 'pp'), 'generate_ssh_key',
    { filename: 'k', comment: 'c', passphrase: 'pp' }],
  ['testSshConnection empties and absent id', (a) => a.testSshConnection('h', 22, 'root', 'private_key', '', ''),
    'test_ssh_connection',
    { host: 'h', port: 22, username: 'root', authType: 'private_key', keyPath: null, password: null, serverId: null }],
  ['testSshConnection full', (a) => a.testSshConnection('h', 2200, 'u', 'password', '~/.ssh/id', 'pw', 's1'),
    'test_ssh_connection',
    { host: 'h', port: 2200, username: 'u', authType: 'password', keyPath: '~/.ssh/id', password: 'pw', serverId: 's1' }],
  ['testSshConnection empty server id', (a) => a.testSshConnection('h', 22, 'u', 'agent', undefined, undefined, ''),
    'test_ssh_connection',
    { host: 'h', port: 22, username: 'u', authType: 'agent', keyPath: null, password: null, serverId: null }],
  ['createPtySession', (a) => a.createPtySession('tab-1', 's1', 80, 24, 'bash'), 'create_pty_session',
    { tabId: 'tab-1', serverId: 's1', cols: 80, rows: 24, title: 'bash' }],
  ['sendTerminalInput', (a) => a.sendTerminalInput('tab-1', '\x1b[A'), 'write_pty_input', { tabId: 'tab-1', data: '\x1b[A' }],
  ['closePtySession', (a) => a.closePtySession('tab-1'), 'close_pty_session', { tabId: 'tab-1' }],
  ['resizePtySession', (a) => a.resizePtySession('tab-1', 100, 30), 'resize_pty_session', { tabId: 'tab-1', cols: 100, rows: 30 }],
  ['checkTerminalSafety', (a) => a.checkTerminalSafety('rm -rf /'), 'check_terminal_safety', { command: 'rm -rf /' }],
  ['getLiveMetrics', (a) => a.getLiveMetrics('s1'), 'get_live_metrics', { serverId: 's1' }],
  ['queryMetricsHistory default limit', (a) => a.queryMetricsHistory('s1'), 'query_metrics_history', { serverId: 's1', limit: 60 }],
  ['queryMetricsHistory limit', (a) => a.queryMetricsHistory('s1', 5), 'query_metrics_history', { serverId: 's1', limit: 5 }],
  ['getProcesses', (a) => a.getProcesses('s1'), 'get_processes', { serverId: 's1' }],
  ['killProcess defaults', (a) => a.killProcess('s1', 42), 'kill_process', { serverId: 's1', pid: 42, signal: 15, force: false }],
  ['killProcess forced', (a) => a.killProcess('s1', 1, 9, true), 'kill_process', { serverId: 's1', pid: 1, signal: 9, force: true }],
  ['getLogSources', (a) => a.getLogSources(), 'get_log_sources', {}],
  ['getLogs server id alone', (a) => a.getLogs('s1'), 'get_logs',
    { serverId: 's1', source: 'journald', limit: 100, filterLevel: null, search: null }],
  ['getLogs empty texts', (a) => a.getLogs('s1', 'syslog', 200, '', ''), 'get_logs',
    { serverId: 's1', source: 'syslog', limit: 200, filterLevel: null, search: null }],
  ['getLogs blank search kept', (a) => a.getLogs('s1', 'nginx.service', 100, 'ERROR', ' '), 'get_logs',
    { serverId: 's1', source: 'nginx.service', limit: 100, filterLevel: 'ERROR', search: ' ' }],
  ['getAccessHistory default limit', (a) => a.getAccessHistory('s1'), 'get_access_history', { serverId: 's1', limit: 50 }],
  ['getAccessHistory limit', (a) => a.getAccessHistory('s1', 100), 'get_access_history', { serverId: 's1', limit: 100 }],
  ['getSecurityAudit', (a) => a.getSecurityAudit('s1'), 'get_security_audit', { serverId: 's1' }],
  ['execSshCommand no cwd', (a) => a.execSshCommand('s1', 'ls'), 'exec_ssh_command', { serverId: 's1', command: 'ls', cwd: null }],
  ['execSshCommand empty cwd', (a) => a.execSshCommand('s1', 'ls', ''), 'exec_ssh_command', { serverId: 's1', command: 'ls', cwd: null }],
  ['execSshCommand cwd', (a) => a.execSshCommand('s1', 'ls', '/tmp'), 'exec_ssh_command', { serverId: 's1', command: 'ls', cwd: '/tmp' }],
  ['getSystemInfo', (a) => a.getSystemInfo('s1'), 'get_system_info', { serverId: 's1' }],
  ['rebootServer', (a) => a.rebootServer('s1'), 'reboot_server', { serverId: 's1' }],
  ['stopServer', (a) => a.stopServer('s1'), 'stop_server', { serverId: 's1' }],
  ['getServices', (a) => a.getServices('s1'), 'get_services', { serverId: 's1' }],
  ['manageService', (a) => a.manageService('s1', 'nginx.service', 'restart'), 'manage_service',
    { serverId: 's1', serviceName: 'nginx.service', action: 'restart' }],
  ['listDirectory', (a) => a.listDirectory('s1', '/etc'), 'list_directory', { serverId: 's1', dirPath: '/etc' }],
  ['readFileContent', (a) => a.readFileContent('s1', '/etc/hosts'), 'read_file_content', { serverId: 's1', filePath: '/etc/hosts' }],
  ['saveFileContent', (a) => a.saveFileContent('s1', '/a', 'x\n'), 'save_file_content', { serverId: 's1', filePath: '/a', content: 'x\n' }],
  ['uploadFileContent', (a) => a.uploadFileContent('s1', '/a.txt', 'aGk='), 'upload_file_content',
    { serverId: 's1', remotePath: '/a.txt', base64Data: 'aGk=' }],
  ['changeServerPassword minimal', (a) => a.changeServerPassword('s1', 'ubuntu', 'new'), 'change_server_password',
    { serverId: 's1', targetUsername: 'ubuntu', currentPassword: null, newPassword: 'new', updateSavedCredentials: true }],
  ['changeServerPassword full', (a) => a.changeServerPassword('s1', 'ubuntu', 'new', 'old', false), 'change_server_password',
    { serverId: 's1', targetUsername: 'ubuntu', currentPassword: 'old', newPassword: 'new', updateSavedCredentials: false }],
  ['changeServerPassword empty current', (a) => a.changeServerPassword('s1', 'ubuntu', 'new', ''), 'change_server_password',
    { serverId: 's1', targetUsername: 'ubuntu', currentPassword: null, newPassword: 'new', updateSavedCredentials: true }],
  ['fileAction without dest', (a) => a.fileAction('s1', 'delete', '/tmp/x'), 'file_action',
    { serverId: 's1', action: 'delete', path: '/tmp/x', dest: null }],
  ['fileAction empty dest', (a) => a.fileAction('s1', 'archive', '/tmp/x', ''), 'file_action',
    { serverId: 's1', action: 'archive', path: '/tmp/x', dest: null }],
  ['fileAction dest', (a) => a.fileAction('s1', 'move', '/tmp/x', '/tmp/y'), 'file_action',
    { serverId: 's1', action: 'move', path: '/tmp/x', dest: '/tmp/y' }],
  ['getNetworkOverview', (a) => a.getNetworkOverview('s1'), 'get_network_overview', { serverId: 's1' }],
  ['runNetworkDiagnostic', (a) => a.runNetworkDiagnostic('s1', 'ping', '1.1.1.1'), 'run_network_diagnostic',
    { serverId: 's1', tool: 'ping', target: '1.1.1.1' }],
];

describe('command client inside the desktop shell', () => {
  it('is fixed as desktop when the bridge was there at load', () => {
    expect(isDesktopShell).toBe(true);
  });

  it.each(cases)('%s', async (_name, call, cmd, args) => {
    fake.answer(cmd, { value: 'answer' });
    await expect(call(api)).resolves.toBe('answer');
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it('covers every command method', () => {
    const methods = Object.keys(api).filter((m) => !m.startsWith('listen'));
    const covered = new Set(cases.map(([name]) => name.split(' ')[0]));
    expect(methods.length).toBe(42);
    expect(methods.filter((m) => !covered.has(m))).toEqual([]);
  });

  it('hands a rejection on as exactly the shell text', async () => {
    fake.answer('get_live_metrics', { error: 'Server not found' });
    const error = await api.getLiveMetrics('nope').then(() => 'resolved', (e: unknown) => e);
    expect(error).toBe('Server not found');
  });

  it('resolves a command that answers nothing with null and keeps the native result untouched', async () => {
    fake.answer('get_app_settings', { value: { theme: 'light' } });
    await expect(api.saveServer(server)).resolves.toBeNull();
    await expect(api.getAppSettings()).resolves.toEqual({ theme: 'light' });
  });

  it('never notices a bridge that goes away after load', async () => {
    removeFakeBridge(window);
    await expect(api.ping()).rejects.toBeTypeOf('string');
  });
});

describe('terminal output subscriptions through the event module', () => {
  it('gives every subscription every event and stopping one leaves the other', async () => {
    const first: string[] = [];
    const second: string[] = [];
    const stopFirst = await api.listenTerminalOutput((tab, data) => first.push(`${tab}:${data}`));
    await api.listenTerminalOutput((tab, data) => second.push(`${tab}:${data}`));

    const listens = fake.calls.filter((c) => c.cmd === 'plugin:event|listen');
    expect(listens).toHaveLength(2);
    expect(listens[0].args).toEqual({ event: 'terminal-output', target: null, handler: expect.any(Number) });

    fake.emit('terminal-output', { tab_id: 'tab-1', data: 'a\x1b[0m' });
    fake.emit('terminal-output', { tab_id: 'tab-2', data: 'b' });
    await stopFirst();
    fake.emit('terminal-output', { tab_id: 'tab-1', data: 'c' });

    expect(first).toEqual(['tab-1:a\x1b[0m', 'tab-2:b']);
    expect(second).toEqual(['tab-1:a\x1b[0m', 'tab-2:b', 'tab-1:c']);
    expect(fake.calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'terminal-output', eventId: 1 } });
    expect(fake.listenerCount('terminal-output')).toBe(1);
    expect(fake.callbackCount()).toBe(1);
  });

  it('a throwing callback does not stop the other subscription', async () => {
    const seen: string[] = [];
    await api.listenTerminalOutput(() => {
      throw new Error('pane broke');
    });
    await api.listenTerminalOutput((_tab, data) => seen.push(data));
    fake.emit('terminal-output', { tab_id: 'tab-1', data: 'x' });
    expect(seen).toEqual(['x']);
  });

  it('rejects when the shell refuses the listener and leaves no callback behind', async () => {
    // The fake grants every listen itself, so wrap it with one that refuses.
    const bridge = window.__KESTRUNE_BRIDGE__!;
    const original = bridge.invoke;
    const failing = { ...bridge, invoke: (cmd: string, args: Record<string, unknown>) =>
      cmd === 'plugin:event|listen' ? Promise.reject('plugin:event|listen not allowed by the grant') : original(cmd, args) };
    Object.defineProperty(window, '__KESTRUNE_BRIDGE__', { value: failing, configurable: true });
    await expect(api.listenTerminalOutput(() => {})).rejects.toBe('plugin:event|listen not allowed by the grant');
    expect(fake.callbackCount()).toBe(0);
  });
});
