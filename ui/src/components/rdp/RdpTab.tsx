import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { WindowsDesktopView } from './WindowsDesktopView';

export function RdpTab({ server, sysInfo, metrics }: WorkspaceTabViewProps) {
  return <WindowsDesktopView server={server} sysInfo={sysInfo} metrics={metrics} />;
}
