import {
  Cpu, FileText, Folder, Info, LayoutDashboard, ListTree, Monitor, Network, RotateCcwClock, Server, Shield,
  SquareTerminal, type LucideIcon,
} from 'lucide-react';
import type { ServerConfig, SystemInfo } from '../../lib/types';

export type ServerTabKey =
  | 'overview' | 'monitoring' | 'processes' | 'files' | 'services' | 'networking' | 'logs' | 'security'
  | 'access-history' | 'console' | 'rdp' | 'details';

export interface ServerTab {
  key: ServerTabKey;
  label: string;
  icon: LucideIcon;
  windowsOnly?: boolean;
}

export const serverTabs: readonly ServerTab[] = [
  { key: 'overview', label: 'Overview', icon: LayoutDashboard },
  { key: 'monitoring', label: 'Monitoring', icon: Cpu },
  { key: 'processes', label: 'Processes', icon: ListTree },
  { key: 'files', label: 'Files', icon: Folder },
  { key: 'services', label: 'Services', icon: Server },
  { key: 'networking', label: 'Networking', icon: Network },
  { key: 'logs', label: 'Logs', icon: FileText },
  { key: 'security', label: 'Security', icon: Shield },
  { key: 'access-history', label: 'Access History', icon: RotateCcwClock },
  { key: 'console', label: 'Console', icon: SquareTerminal },
  { key: 'rdp', label: 'Windows GUI (RDP)', icon: Monitor, windowsOnly: true },
  { key: 'details', label: 'Details', icon: Info },
];

export function visibleTabs(isWindows: boolean): ServerTab[] {
  return serverTabs.filter((tab) => !tab.windowsOnly || isWindows);
}

export function isWindowsServer(server: ServerConfig, sysInfo: SystemInfo | null | undefined): boolean {
  if (server.os_type === 'windows') return true;
  const name = sysInfo?.os_name;
  return typeof name === 'string' && name.toLowerCase().includes('windows');
}

// Tabs whose view is drawn in a frame as high as the window leaves it, and the one whose frame only has a minimum.
export const fixedFrameTabs: ReadonlySet<string> = new Set(['files', 'services', 'console']);
export const minFrameTabs: ReadonlySet<string> = new Set(['networking']);
