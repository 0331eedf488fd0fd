import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { DEFAULT_SETTINGS } from '../../lib/preview/data';
import { TerminalWorkspace } from './TerminalWorkspace';

// The server workspace's Console tab: the terminal with the built-in preferences, whatever the user stored.
// A new server starts a new workspace, so its sessions are new ones.
export function ConsoleTab({ server, onSelectTab }: WorkspaceTabViewProps) {
  return (
    <TerminalWorkspace
      key={server.id}
      server={server}
      settings={DEFAULT_SETTINGS}
      onDisconnect={() => onSelectTab('overview')}
    />
  );
}
