import { createElement } from 'react';
import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { LogView } from './LogView';

export { LogView } from './LogView';

export function LogsTab({ server }: WorkspaceTabViewProps) {
  return createElement(LogView, { server });
}
