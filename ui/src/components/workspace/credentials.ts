import type { AuthType, ServerConfig } from '../../lib/types';

export const DEFAULT_KEY_PATH = '~/.ssh/id_rsa';

export const passwordRef = (serverId: string) => `server_${serverId}_pwd`;

export interface CredentialsForm {
  method: AuthType | string;
  password: string;
  keyPath: string;
}

export function credentialsFormFor(server: ServerConfig): CredentialsForm {
  return {
    method: server.auth_type || 'password',
    password: '',
    keyPath: server.key_path || DEFAULT_KEY_PATH,
  };
}

// The record a credentials save writes: the chosen login method, and the key path only for a key login (kept
// even when empty); every other login method drops the key path.
export function credentialsRecord(server: ServerConfig, form: CredentialsForm): ServerConfig {
  const record: ServerConfig = { ...server, auth_type: form.method as AuthType };
  if (form.method === 'private_key') record.key_path = form.keyPath;
  else delete record.key_path;
  return record;
}

// Whether the save stores a password in the vault first.
export function storesPassword(form: CredentialsForm): boolean {
  return form.method === 'password' && form.password.length > 0;
}
