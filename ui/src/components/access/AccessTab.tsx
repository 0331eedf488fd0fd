import type { WorkspaceTabViewProps } from '../workspace/tabViews';
import { AccessHistoryView } from './AccessHistoryView';

export function AccessTab({ server }: WorkspaceTabViewProps) {
  return <AccessHistoryView server={server} />;
}
