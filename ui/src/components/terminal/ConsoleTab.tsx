import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { DEFAULT_SETTINGS } from '../../lib/preview/data';
import { TerminalWorkspace } from './TerminalWorkspace';

export interface ConsoleTabProps extends WorkspaceTabViewProps {
  // False while the workspace shows another tab: the sessions stay, but no pane takes the keyboard.
  shown?: boolean;
}

// The server workspace's Console tab: the terminal with the built-in preferences, whatever the user stored.
// A new server starts a new workspace, so its sessions are new ones.
export function ConsoleTab({ server, onSelectTab, shown = true }: ConsoleTabProps) {
  return (
    <TerminalWorkspace
      key={server.id}
      server={server}
      settings={DEFAULT_SETTINGS}
      shown={shown}
      onDisconnect={() => onSelectTab('overview')}
    />
  );
}
