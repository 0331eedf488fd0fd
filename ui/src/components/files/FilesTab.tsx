import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { FileBrowser } from './FileBrowser';

export function FilesTab({ server }: WorkspaceTabViewProps) {
  return <FileBrowser server={server} />;
}
