export type ShortcutCategory = 'global' | 'tabs' | 'terminal' | 'monitoring';

export interface Shortcut {
  keys: string[];
  description: string;
  category: ShortcutCategory;
}

// A reference card: only ⌘K, "?", ⌘",", ⌘N and Esc are bound anywhere in the application.
export const shortcutList: Shortcut[] = [
  { keys: ['⌘', 'K'], description: 'Open Global Command Palette', category: 'global' },
  { keys: ['?'], description: 'Show Keyboard Shortcuts Cheat Sheet', category: 'global' },
  { keys: ['⌘', ','], description: 'Open App Settings', category: 'global' },
  { keys: ['⌘', 'N'], description: 'Add New Server Wizard', category: 'global' },
  { keys: ['Esc'], description: 'Close Active Modal / Back to Fleet', category: 'global' },
  { keys: ['⌘', '1'], description: 'Switch to Server Overview', category: 'tabs' },
  { keys: ['⌘', '2'], description: 'Switch to Live Monitoring', category: 'tabs' },
  { keys: ['⌘', '3'], description: 'Switch to Process Manager', category: 'tabs' },
  { keys: ['⌘', '4'], description: 'Switch to Server Logs', category: 'tabs' },
  { keys: ['⌘', '5'], description: 'Switch to Security Audit', category: 'tabs' },
  { keys: ['⌘', '6'], description: 'Switch to Access History', category: 'tabs' },
  { keys: ['⌘', '7'], description: 'Switch to Interactive Console', category: 'tabs' },
  { keys: ['⌘', '8'], description: 'Switch to Server Details', category: 'tabs' },
  { keys: ['⌘', 'T'], description: 'Create New Terminal Session Tab', category: 'terminal' },
  { keys: ['⌘', 'W'], description: 'Close Active Terminal Tab', category: 'terminal' },
  { keys: ['⌘', '\\'], description: 'Split Terminal Vertically', category: 'terminal' },
  { keys: ['⌘', '-'], description: 'Split Terminal Horizontally', category: 'terminal' },
  { keys: ['⌘', 'K'], description: 'Clear Terminal Screen Buffer', category: 'terminal' },
  { keys: ['Space'], description: 'Pause / Resume Live Streaming', category: 'monitoring' },
  { keys: ['⌘', 'F'], description: 'Focus Search / Filter Input', category: 'monitoring' },
  { keys: ['R'], description: 'Trigger Manual Telemetry Refresh', category: 'monitoring' },
];

export const shortcutGroups: Array<{ category: ShortcutCategory; label: string }> = [
  { category: 'global', label: 'Global Navigation' },
  { category: 'tabs', label: 'Server Navigation (⌘1-⌘8)' },
  { category: 'terminal', label: 'Terminal Console' },
  { category: 'monitoring', label: 'Monitoring & Logs' },
];

export function shortcutMatches(entry: Shortcut, search: string): boolean {
  const needle = search.toLowerCase();
  return entry.description.toLowerCase().includes(needle) || entry.keys.some((k) => k.toLowerCase().includes(needle));
}

export function serverMatches(server: { name: string; host: string }, query: string): boolean {
  const needle = query.toLowerCase();
  return server.name.toLowerCase().includes(needle) || server.host.toLowerCase().includes(needle);
}
