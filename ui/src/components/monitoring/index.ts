import { createElement } from 'react';
import type { WorkspaceTabViewProps } from '../../lib/workspaceTab';
import { MonitoringView } from './MonitoringView';

export { MonitoringView } from './MonitoringView';
export { MetricsChart } from './MetricsChart';

export function MonitoringTab({ server }: WorkspaceTabViewProps) {
  return createElement(MonitoringView, { server });
}
