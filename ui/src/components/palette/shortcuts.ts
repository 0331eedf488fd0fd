export type ShortcutCategory = 'global' | 'terminal';

export interface Shortcut {
  keys: string[];
  description: string;
  category: ShortcutCategory;
}

// The keys the application binds, in the form they take on this system, and no others. While a terminal has
// the focus every key goes to the remote program (Ctrl+K there is the shell's kill-line), except Ctrl+Shift+K.
export const shortcutList: Shortcut[] = [
  { keys: ['Ctrl', 'K'], description: 'Open Global Command Palette (outside a terminal)', category: 'global' },
  { keys: ['Ctrl', 'Shift', 'K'], description: 'Open Global Command Palette (anywhere)', category: 'global' },
  { keys: ['?'], description: 'Show Keyboard Shortcuts Cheat Sheet', category: 'global' },
  { keys: ['Ctrl', ','], description: 'Open App Settings', category: 'global' },
  { keys: ['Ctrl', 'N'], description: 'Add New Server Wizard', category: 'global' },
  { keys: ['Esc'], description: 'Close Active Dialog', category: 'global' },
  {
    keys: ['Ctrl', 'Shift', 'K'],
    description: 'Leave a Terminal for the Command Palette (all other keys go to the remote program)',
    category: 'terminal',
  },
];

export const shortcutGroups: Array<{ category: ShortcutCategory; label: string }> = [
  { category: 'global', label: 'Global Navigation' },
  { category: 'terminal', label: 'Terminal Console' },
];

export function shortcutMatches(entry: Shortcut, search: string): boolean {
  const needle = search.toLowerCase();
  return entry.description.toLowerCase().includes(needle) || entry.keys.some((k) => k.toLowerCase().includes(needle));
}

export function serverMatches(server: { name: string; host: string }, query: string): boolean {
  const needle = query.toLowerCase();
  return server.name.toLowerCase().includes(needle) || server.host.toLowerCase().includes(needle);
}
