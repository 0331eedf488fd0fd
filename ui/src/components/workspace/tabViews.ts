// The views that fill the server workspace's tabs. Each view folder exports one adapter with these props; a tab
// whose entry is null shows a one-line "not available yet" text instead of an empty area.
import type { ComponentType } from 'react';
import type { LiveMetrics, ServerConfig, ServerStatus, SystemInfo } from '../../lib/types';
import { MonitoringTab } from '../monitoring';
import { ProcessesTab } from '../processes';
import { LogsTab } from '../logs';
import { ServicesTab } from '../services';
import { AccessTab } from '../access/AccessTab';
import { FilesTab } from '../files/FilesTab';
import { NetworkTab } from '../network/NetworkTab';
import { RdpTab } from '../rdp/RdpTab';
import { SecurityTab } from '../security/SecurityTab';
import { ConsoleTab } from '../terminal/ConsoleTab';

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
  monitoring: MonitoringTab,
  processes: ProcessesTab,
  files: FilesTab,
  services: ServicesTab,
  networking: NetworkTab,
  logs: LogsTab,
  security: SecurityTab,
  'access-history': AccessTab,
  console: ConsoleTab,
  rdp: RdpTab,
};
