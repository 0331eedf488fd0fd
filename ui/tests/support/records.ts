import type { ServerConfig } from '../../src/lib/types';

// A saved server for the browser tests: a one-letter id gives host 10.0.0.<its place in the alphabet>.
export const srv = (id: string, name: string, extra: Partial<ServerConfig> = {}): ServerConfig => ({
  id, name, host: `10.0.0.${id.charCodeAt(0) - 96}`, port: 22, username: 'ubuntu', auth_type: 'agent', pinned: false,
  created_at: '2025-01-31T09:05:00.000Z', ...extra,
});
