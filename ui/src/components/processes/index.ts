import { createElement } from 'react';
import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { ProcessView } from './ProcessView';

export { ProcessView } from './ProcessView';

export function ProcessesTab({ server }: WorkspaceTabViewProps) {
  return createElement(ProcessView, { server });
}
