import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { AccessHistoryView } from './AccessHistoryView';

export function AccessTab({ server }: WorkspaceTabViewProps) {
  return <AccessHistoryView server={server} />;
}
