import type { WorkspaceTabViewProps } from '../workspace/tabViews';
import { FileBrowser } from './FileBrowser';

export function FilesTab({ server }: WorkspaceTabViewProps) {
  return <FileBrowser server={server} />;
}
