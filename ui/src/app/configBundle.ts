// The configuration file that "Export Configuration" writes and "Import Configuration" reads: the saved servers
// and the settings, never a secret (passwords live only in the vault and are not part of these records).
import type { AppSettings, ServerConfig } from '../lib/types';

export const BUNDLE_FORMAT = 'kestrune-console-configuration';
export const BUNDLE_VERSION = 1;
export const BUNDLE_FILE_NAME = 'kestrune-console-configuration.json';

export interface ConfigBundle {
  format: typeof BUNDLE_FORMAT;
  version: typeof BUNDLE_VERSION;
  exported_at: string;
  servers: ServerConfig[];
  settings: AppSettings;
}

const SERVER_KEYS = [
  'id', 'name', 'host', 'port', 'username', 'auth_type', 'key_path', 'group_name', 'color_tag', 'pinned', 'os_type',
  'created_at', 'last_accessed_at',
] as const;

const SETTINGS_TEXT = ['theme', 'density', 'terminal_font'] as const;
const SETTINGS_FLAGS = ['skip_launch_animation', 'reduce_motion', 'prewarm_pinned_servers', 'terminal_safety_mode'] as const;
const SETTINGS_COUNTS = [
  'font_size', 'terminal_font_size', 'terminal_scrollback', 'metrics_refresh_interval_ms', 'metrics_retention_days',
] as const;

// Only the record fields are written, so nothing else that an object might carry leaves the application.
function serverRecord(server: ServerConfig): ServerConfig {
  const record: Record<string, unknown> = {};
  for (const key of SERVER_KEYS) record[key] = server[key] ?? (key === 'pinned' ? false : null);
  return record as unknown as ServerConfig;
}

function settingsRecord(settings: AppSettings): AppSettings {
  const record: Record<string, unknown> = {};
  for (const key of [...SETTINGS_TEXT, ...SETTINGS_FLAGS, ...SETTINGS_COUNTS]) record[key] = settings[key];
  return record as unknown as AppSettings;
}

export function buildConfigBundle(servers: readonly ServerConfig[], settings: AppSettings, now: Date = new Date()): string {
  const bundle: ConfigBundle = {
    format: BUNDLE_FORMAT,
    version: BUNDLE_VERSION,
    exported_at: now.toISOString(),
    servers: servers.map(serverRecord),
    settings: settingsRecord(settings),
  };
  return `${JSON.stringify(bundle, null, 2)}\n`;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isOptionalText = (value: unknown) => value === undefined || value === null || typeof value === 'string';
const isCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 0xffffffff;

function serverProblem(value: unknown): string | null {
  if (!isObject(value)) return 'is not an object';
  if (!isText(value.id) || value.id.trim() === '') return 'has no id';
  if (!isText(value.name) || value.name.trim() === '') return 'has no name';
  if (!isText(value.host) || value.host.trim() === '') return 'has no host';
  if (typeof value.port !== 'number' || !Number.isInteger(value.port) || value.port < 1 || value.port > 65535) {
    return 'has a port that is not a whole number from 1 to 65535';
  }
  if (!isText(value.username)) return 'has no user name';
  if (value.auth_type !== 'password' && value.auth_type !== 'private_key' && value.auth_type !== 'agent') {
    return 'has a login method other than "password", "private_key" or "agent"';
  }
  if (typeof value.pinned !== 'boolean') return 'has no pinned flag';
  if (!isText(value.created_at) || Number.isNaN(Date.parse(value.created_at))) return 'has no valid creation time';
  for (const key of ['key_path', 'group_name', 'color_tag', 'os_type', 'last_accessed_at']) {
    if (!isOptionalText(value[key])) return `has a ${key} that is not text`;
  }
  return null;
}

function settingsProblem(value: unknown): string | null {
  if (!isObject(value)) return 'the settings are missing';
  for (const key of SETTINGS_TEXT) if (!isText(value[key])) return `the setting ${key} is not text`;
  for (const key of SETTINGS_FLAGS) if (typeof value[key] !== 'boolean') return `the setting ${key} is not true or false`;
  for (const key of SETTINGS_COUNTS) if (!isCount(value[key])) return `the setting ${key} is not a whole number of 0 or more`;
  return null;
}

export type ParsedBundle = { ok: true; servers: ServerConfig[]; settings: AppSettings } | { ok: false; reason: string };

// Checks the whole file before anything is saved, so a refused file changes nothing.
export function parseConfigBundle(text: string): ParsedBundle {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return { ok: false, reason: 'the file is not JSON' };
  }
  if (!isObject(data) || data.format !== BUNDLE_FORMAT) {
    return { ok: false, reason: 'the file is not a Kestrune Console configuration export' };
  }
  if (data.version !== BUNDLE_VERSION) return { ok: false, reason: `version ${String(data.version)} is not supported` };
  if (!Array.isArray(data.servers)) return { ok: false, reason: 'the server list is missing' };
  const seen = new Set<string>();
  for (const [index, entry] of data.servers.entries()) {
    const problem = serverProblem(entry);
    if (problem) return { ok: false, reason: `server ${index + 1} ${problem}` };
    const id = (entry as ServerConfig).id;
    if (seen.has(id)) return { ok: false, reason: `server ${index + 1} repeats the id ${id}` };
    seen.add(id);
  }
  const problem = settingsProblem(data.settings);
  if (problem) return { ok: false, reason: problem };
  return {
    ok: true,
    servers: (data.servers as ServerConfig[]).map(serverRecord),
    settings: settingsRecord(data.settings as AppSettings),
  };
}

export interface BundleStore {
  saveServer(server: ServerConfig): Promise<unknown>;
  updateAppSettings(settings: AppSettings): Promise<unknown>;
}

export type ImportOutcome =
  | { ok: true; servers: ServerConfig[]; settings: AppSettings; message: string }
  | { ok: false; saved: ServerConfig[]; message: string };

const plural = (n: number) => (n === 1 ? '1 server' : `${n} servers`);

function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) return String((error as Error).message);
  return String(error);
}

// Saves each server (a server with a known id replaces the saved one) and then the settings, one after another.
export async function importConfigBundle(text: string, store: BundleStore): Promise<ImportOutcome> {
  const parsed = parseConfigBundle(text);
  if (!parsed.ok) return { ok: false, saved: [], message: `Import refused: ${parsed.reason}.` };
  const saved: ServerConfig[] = [];
  for (const server of parsed.servers) {
    try {
      await store.saveServer(server);
    } catch (error) {
      return {
        ok: false,
        saved,
        message: `Import stopped after ${plural(saved.length)}: saving "${server.name}" failed: ${failureText(error)}`,
      };
    }
    saved.push(server);
  }
  try {
    await store.updateAppSettings(parsed.settings);
  } catch (error) {
    return { ok: false, saved, message: `Imported ${plural(saved.length)}, but saving the settings failed: ${failureText(error)}` };
  }
  return {
    ok: true,
    servers: saved,
    settings: parsed.settings,
    message: `Imported ${plural(saved.length)} and the settings.`,
  };
}

// Lets the user pick one JSON file and reads it as text; null when the picker is closed without a file.
export function pickTextFile(accept = '.json,application/json'): Promise<{ name: string; text: string } | null> {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.hidden = true;
    input.dataset.configPicker = '';
    const done = () => input.remove();
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      done();
      if (!file) {
        resolve(null);
        return;
      }
      file.text().then((text) => resolve({ name: file.name, text }), reject);
    });
    input.addEventListener('cancel', () => {
      done();
      resolve(null);
    });
    document.body.appendChild(input);
    input.click();
  });
}
