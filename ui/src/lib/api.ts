// The front end's only road to the native side: one method per command, answered from demonstration data
// when the page runs outside the desktop shell.
import { invoke, pageBridge } from './bridge';
import { previewStorage } from './storage';
import * as demo from './preview/data';
import {
  previewListeners,
  previewSecrets,
  previewSessionListeners,
  previewSessions,
  type TerminalOutputCallback,
  type TerminalSessionCallback,
} from './preview/state';
import { createPreviewTerminal, feedPreviewTerminal } from './preview/terminal';
import type {
  AccessRecord,
  AppSettings,
  AuthType,
  CommandSafetyCheck,
  ConnectionTestResult,
  DiscoveredKey,
  FileEntryItem,
  KnownHostEntry,
  LiveMetrics,
  LogItem,
  NetworkOverviewReport,
  ProcessItem,
  SecurityAuditReport,
  ServerConfig,
  ServiceUnitItem,
  SshExecResult,
  SystemInfo,
  TerminalTabInfo,
} from './types';

// Decided once: a bridge that appears later is not noticed.
export const isDesktopShell: boolean = typeof window !== 'undefined' && pageBridge() != null;

export const SERVERS_KEY = 'vl_servers';
export const SETTINGS_KEY = 'vl_settings';

export type StopListening = () => Promise<void> | void;

const orNull = (value: string | null | undefined): string | null =>
  value === undefined || value === null || value === '' ? null : value;

function readJson<T>(key: string): T | undefined {
  const raw = previewStorage.read(key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw) as T;
  } catch {
    return undefined;
  }
}

function previewServers(): ServerConfig[] {
  const list = readJson<unknown>(SERVERS_KEY);
  return Array.isArray(list) ? (list as ServerConfig[]) : [];
}

function previewExec(command: string, cwd?: string | null): Promise<SshExecResult> {
  return Promise.resolve(demo.execCommand(command, cwd));
}

const done = (): Promise<null> => Promise.resolve(null);

export const api = {
  ping(): Promise<string> {
    if (isDesktopShell) return invoke('ping');
    return Promise.resolve('pong (mock)');
  },

  getServers(): Promise<ServerConfig[]> {
    if (isDesktopShell) return invoke('get_servers');
    return Promise.resolve(previewServers());
  },

  saveServer(server: ServerConfig): Promise<null> {
    if (isDesktopShell) return invoke('save_server', { server });
    const list = previewServers();
    const at = list.findIndex((s) => s.id === server.id);
    if (at >= 0) list[at] = server;
    else list.push(server);
    previewStorage.write(SERVERS_KEY, JSON.stringify(list));
    return done();
  },

  deleteServer(id: string): Promise<null> {
    if (isDesktopShell) return invoke('delete_server', { id });
    previewStorage.write(SERVERS_KEY, JSON.stringify(previewServers().filter((s) => s.id !== id)));
    return done();
  },

  getAppSettings(): Promise<AppSettings> {
    if (isDesktopShell) return invoke('get_app_settings');
    // Any stored object is answered as it stands; what is not an object counts as absent.
    const stored = readJson<unknown>(SETTINGS_KEY);
    const usable = typeof stored === 'object' && stored !== null && !Array.isArray(stored);
    return Promise.resolve(usable ? (stored as AppSettings) : { ...demo.DEFAULT_SETTINGS });
  },

  updateAppSettings(settings: AppSettings): Promise<null> {
    if (isDesktopShell) return invoke('update_app_settings', { settings });
    previewStorage.write(SETTINGS_KEY, JSON.stringify(settings));
    return done();
  },

  storeSecret(keyRef: string, secret: string): Promise<null> {
    if (isDesktopShell) return invoke('store_secret', { keyRef, secret });
    previewSecrets.set(keyRef, secret);
    return done();
  },

  hasSecret(keyRef: string): Promise<boolean> {
    if (isDesktopShell) return invoke('has_secret', { keyRef });
    const secret = previewSecrets.get(keyRef);
    return Promise.resolve(secret !== undefined && secret !== '');
  },

  deleteSecret(keyRef: string): Promise<null> {
    if (isDesktopShell) return invoke('delete_secret', { keyRef });
    previewSecrets.delete(keyRef);
    return done();
  },

  listKnownHosts(): Promise<KnownHostEntry[]> {
    if (isDesktopShell) return invoke('list_known_hosts');
    return Promise.resolve([]);
  },

  trustHostKey(host: string, port: number, keyType: string, fingerprint: string): Promise<null> {
    if (isDesktopShell) return invoke('trust_host_key', { host, port, keyType, fingerprint });
    return done();
  },

  removeKnownHost(host: string, port: number): Promise<null> {
    if (isDesktopShell) return invoke('remove_known_host', { host, port });
    return done();
  },

  discoverSshKeys(): Promise<DiscoveredKey[]> {
    if (isDesktopShell) return invoke('discover_ssh_keys');
    return Promise.resolve(demo.discoveredKeys());
  },

  generateSshKey(filename: string, comment: string, passphrase?: string | null): Promise<[DiscoveredKey, string]> {
    if (isDesktopShell) return invoke('generate_ssh_key', { filename, comment, passphrase: orNull(passphrase) });
    return Promise.resolve(demo.generatedKey(filename, comment, passphrase));
  },

  testSshConnection(
    host: string, port: number, username: string, authType: AuthType,
    keyPath?: string | null, password?: string | null, serverId?: string | null,
  ): Promise<ConnectionTestResult> {
    if (isDesktopShell) {
      return invoke('test_ssh_connection', {
        host, port, username, authType,
        keyPath: orNull(keyPath), password: orNull(password), serverId: orNull(serverId),
      });
    }
    return Promise.resolve(demo.connectionTest(host, port, username));
  },

  async listenTerminalOutput(callback: TerminalOutputCallback): Promise<StopListening> {
    if (isDesktopShell) {
      const { listen } = await import('./event');
      return listen<{ tab_id: string; data: string }>('terminal-output', (event) => {
        callback(event.payload.tab_id, event.payload.data);
      });
    }
    // A wrapper, so the same callback subscribed twice stays two independent subscriptions.
    const entry: TerminalOutputCallback = (tabId, data) => callback(tabId, data);
    previewListeners.add(entry);
    return () => {
      previewListeners.delete(entry);
    };
  },

  // When a session's shell has started (its login went through), or that the session ended before it did.
  async listenTerminalSession(callback: TerminalSessionCallback): Promise<StopListening> {
    if (isDesktopShell) {
      const { listen } = await import('./event');
      return listen<{ tab_id: string; state: string; reason?: string | null }>('terminal-session', (event) => {
        const { tab_id, state, reason } = event.payload;
        if (state === 'started' || state === 'failed') callback(tab_id, state, reason ?? null);
      });
    }
    const entry: TerminalSessionCallback = (tabId, state, reason) => callback(tabId, state, reason);
    previewSessionListeners.add(entry);
    return () => {
      previewSessionListeners.delete(entry);
    };
  },

  createPtySession(tabId: string, serverId: string, cols: number, rows: number, title: string): Promise<TerminalTabInfo | null> {
    if (isDesktopShell) return invoke('create_pty_session', { tabId, serverId, cols, rows, title });
    createPreviewTerminal(tabId, serverId, cols, rows, previewServers());
    return done();
  },

  sendTerminalInput(tabId: string, data: string): Promise<null> {
    if (isDesktopShell) return invoke('write_pty_input', { tabId, data });
    const state = previewSessions.get(tabId);
    if (state) feedPreviewTerminal(state, data, (serverId, command) => api.execSshCommand(serverId, command));
    return done();
  },

  closePtySession(tabId: string): Promise<null> {
    if (isDesktopShell) return invoke('close_pty_session', { tabId });
    previewSessions.delete(tabId);
    return done();
  },

  resizePtySession(tabId: string, cols: number, rows: number): Promise<null> {
    if (isDesktopShell) return invoke('resize_pty_session', { tabId, cols, rows });
    const state = previewSessions.get(tabId);
    if (state) {
      state.cols = cols;
      state.rows = rows;
    }
    return done();
  },

  checkTerminalSafety(command: string): Promise<CommandSafetyCheck> {
    if (isDesktopShell) return invoke('check_terminal_safety', { command });
    return Promise.resolve(demo.safetyCheck(command));
  },

  getLiveMetrics(serverId: string): Promise<LiveMetrics> {
    if (isDesktopShell) return invoke('get_live_metrics', { serverId });
    return Promise.resolve(demo.liveMetrics(Date.now()));
  },

  queryMetricsHistory(serverId: string, limit: number = 60): Promise<LiveMetrics[]> {
    if (isDesktopShell) return invoke('query_metrics_history', { serverId, limit });
    return Promise.resolve([]);
  },

  getProcesses(serverId: string): Promise<ProcessItem[]> {
    if (isDesktopShell) return invoke('get_processes', { serverId });
    return Promise.resolve(demo.processes(Date.now()));
  },

  killProcess(serverId: string, pid: number, signal: number = 15, force: boolean = false): Promise<string> {
    if (isDesktopShell) return invoke('kill_process', { serverId, pid, signal, force });
    if (pid <= 2 && !force) {
      return Promise.reject(new Error(`Safety Guard: Refusing to kill PID ${pid} without override.`));
    }
    return Promise.resolve(`Sent signal ${signal} to PID ${pid}`);
  },

  getLogSources(): Promise<string[]> {
    if (isDesktopShell) return invoke('get_log_sources');
    return Promise.resolve([...demo.LOG_SOURCES]);
  },

  getLogs(
    serverId: string, source: string = 'journald', limit: number = 100,
    filterLevel?: string | null, search?: string | null,
  ): Promise<LogItem[]> {
    if (isDesktopShell) {
      return invoke('get_logs', { serverId, source, limit, filterLevel: orNull(filterLevel), search: orNull(search) });
    }
    return Promise.resolve(demo.logs(Date.now(), source, limit, filterLevel, search));
  },

  getAccessHistory(serverId: string, limit: number = 50): Promise<AccessRecord[]> {
    if (isDesktopShell) return invoke('get_access_history', { serverId, limit });
    return Promise.resolve(demo.accessHistory(Date.now()));
  },

  getSecurityAudit(serverId: string): Promise<SecurityAuditReport> {
    if (isDesktopShell) return invoke('get_security_audit', { serverId });
    return Promise.resolve(demo.securityAudit(Date.now()));
  },

  execSshCommand(serverId: string, command: string, cwd?: string | null): Promise<SshExecResult> {
    if (isDesktopShell) return invoke('exec_ssh_command', { serverId, command, cwd: orNull(cwd) });
    return previewExec(command, cwd);
  },

  getSystemInfo(serverId: string): Promise<SystemInfo> {
    if (isDesktopShell) return invoke('get_system_info', { serverId });
    return Promise.resolve(demo.systemInfo());
  },

  rebootServer(serverId: string): Promise<string> {
    if (isDesktopShell) return invoke('reboot_server', { serverId });
    return Promise.resolve('Reboot command sent (mock)');
  },

  stopServer(serverId: string): Promise<string> {
    if (isDesktopShell) return invoke('stop_server', { serverId });
    return Promise.resolve('Shutdown signal sent (mock)');
  },

  getServices(serverId: string): Promise<ServiceUnitItem[]> {
    if (isDesktopShell) return invoke('get_services', { serverId });
    return Promise.resolve([]);
  },

  manageService(serverId: string, serviceName: string, action: string): Promise<string> {
    if (isDesktopShell) return invoke('manage_service', { serverId, serviceName, action });
    return Promise.resolve('Service action executed (mock)');
  },

  listDirectory(serverId: string, dirPath: string): Promise<FileEntryItem[]> {
    if (isDesktopShell) return invoke('list_directory', { serverId, dirPath });
    return Promise.resolve([]);
  },

  readFileContent(serverId: string, filePath: string): Promise<string> {
    if (isDesktopShell) return invoke('read_file_content', { serverId, filePath });
    return Promise.resolve('');
  },

  saveFileContent(serverId: string, filePath: string, content: string): Promise<string> {
    if (isDesktopShell) return invoke('save_file_content', { serverId, filePath, content });
    return Promise.resolve('File saved (mock)');
  },

  uploadFileContent(serverId: string, remotePath: string, base64Data: string): Promise<string> {
    if (isDesktopShell) return invoke('upload_file_content', { serverId, remotePath, base64Data });
    return Promise.resolve('File uploaded successfully (mock)');
  },

  changeServerPassword(
    serverId: string, targetUsername: string, newPassword: string,
    currentPassword?: string | null, updateSavedCredentials: boolean = true,
  ): Promise<string> {
    if (isDesktopShell) {
      return invoke('change_server_password', {
        serverId, targetUsername, currentPassword: orNull(currentPassword), newPassword, updateSavedCredentials,
      });
    }
    const stored = updateSavedCredentials === true ? api.storeSecret(`server_${serverId}_pwd`, newPassword) : done();
    return stored.then(() => `Password for user '${targetUsername}' was successfully changed on the remote server.`);
  },

  fileAction(serverId: string, action: string, path: string, dest?: string | null): Promise<string> {
    if (isDesktopShell) return invoke('file_action', { serverId, action, path, dest: orNull(dest) });
    return Promise.resolve('File action completed (mock)');
  },

  getNetworkOverview(serverId: string): Promise<NetworkOverviewReport> {
    if (isDesktopShell) return invoke('get_network_overview', { serverId });
    return Promise.resolve(demo.networkOverview());
  },

  runNetworkDiagnostic(serverId: string, tool: string, target: string): Promise<string> {
    if (isDesktopShell) return invoke('run_network_diagnostic', { serverId, tool, target });
    return Promise.resolve(`[Diagnostic result for ${tool} ${target}]`);
  },
};

export type Api = typeof api;
export { previewStorage };
