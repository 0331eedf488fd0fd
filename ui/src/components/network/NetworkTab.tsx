import type { WorkspaceTabViewProps } from '../workspace/tabViews';
import { NetworkView } from './NetworkView';

export function NetworkTab({ server }: WorkspaceTabViewProps) {
  return <NetworkView server={server} />;
}
