import type { WorkspaceTabViewProps } from '../workspace/tabViews';
import { SecurityView } from './SecurityView';

export function SecurityTab({ server, onChangePassword }: WorkspaceTabViewProps) {
  return <SecurityView server={server} onChangePassword={onChangePassword} />;
}
