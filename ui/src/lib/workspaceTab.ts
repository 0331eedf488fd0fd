import type { LiveMetrics, ServerConfig, ServerStatus, SystemInfo } from './types';

// What the server workspace hands every tab view it mounts.
export interface WorkspaceTabViewProps {
  server: ServerConfig;
  status: ServerStatus;
  sysInfo: SystemInfo | null;
  metrics: LiveMetrics | null;
  // Opens the workspace's remote password dialog.
  onChangePassword: () => void;
  // Selects another tab of the workspace (the console's "Disconnect" goes back to the Overview).
  onSelectTab: (key: string) => void;
}
