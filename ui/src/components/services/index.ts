import { createElement } from 'react';
import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { ServicesView } from './ServicesView';

export { ServicesView } from './ServicesView';

export function ServicesTab({ server }: WorkspaceTabViewProps) {
  return createElement(ServicesView, { server });
}
