import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { NetworkView } from './NetworkView';

export function NetworkTab({ server }: WorkspaceTabViewProps) {
  return <NetworkView server={server} />;
}
