// The views that fill the server workspace's tabs. Each view folder exports one adapter with these props; a tab
// whose entry is null shows a one-line "not available yet" text instead of an empty area.
import type { ComponentType } from 'react';
import { ConsoleTab } from '../terminal/ConsoleTab';
import type { LiveMetrics, ServerConfig, ServerStatus, SystemInfo } from '../../lib/types';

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

export type WorkspaceTabView = ComponentType<WorkspaceTabViewProps> | null;

export const tabViews: Record<string, WorkspaceTabView> = {
  monitoring: null,
  processes: null,
  files: null,
  services: null,
  networking: null,
  logs: null,
  security: null,
  'access-history': null,
  console: ConsoleTab,
  rdp: null,
};
