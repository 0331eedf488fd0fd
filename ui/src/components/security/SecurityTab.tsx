import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { SecurityView } from './SecurityView';

export function SecurityTab({ server, onChangePassword }: WorkspaceTabViewProps) {
  return <SecurityView server={server} onChangePassword={onChangePassword} />;
}
