// The views that fill the server workspace's tabs: every tab but the Overview and the Details, which the workspace
// draws itself from its own state.
import { memo, type ComponentType } from 'react';
import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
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
import type { ServerTabKey } from './serverTabs';

export type WorkspaceTabView = ComponentType<WorkspaceTabViewProps>;

// Each memoised: a render of the workspace for something else (a fleet probe's answer) leaves the view alone.
export const tabViews: Readonly<Record<string, WorkspaceTabView>> = {
  monitoring: memo(MonitoringTab),
  processes: memo(ProcessesTab),
  files: memo(FilesTab),
  services: memo(ServicesTab),
  networking: memo(NetworkTab),
  logs: memo(LogsTab),
  security: memo(SecurityTab),
  'access-history': memo(AccessTab),
  console: memo(ConsoleTab),
  rdp: memo(RdpTab),
} satisfies Record<Exclude<ServerTabKey, 'overview' | 'details'>, WorkspaceTabView>;
