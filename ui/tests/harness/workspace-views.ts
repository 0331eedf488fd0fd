// Test page: one workspace tab view, chosen by the query (?view=files|networking|security|access-history|rdp),
// mounted the way the workspace mounts it. The fake page bridge, when a test installs one, answers its commands.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import '../../src/styles/index.css';
import { tabViews } from '../../src/components/workspace/tabViews';
import type { ServerConfig } from '../../src/lib/types';

const q = new URLSearchParams(location.search);
const key = q.get('view') ?? 'files';
const server: ServerConfig = {
  id: q.get('id') ?? 'srv-1',
  name: q.get('name') ?? 'web-01',
  host: q.get('host') ?? '192.0.2.10',
  port: Number(q.get('port') ?? 22),
  username: q.get('user') ?? 'alice',
  auth_type: 'agent',
  key_path: null,
  group_name: null,
  color_tag: null,
  pinned: false,
  os_type: null,
  created_at: '2026-01-01T00:00:00Z',
  last_accessed_at: null,
};
const View = tabViews[key];
const passwordRequests: number[] = [];
const root = createRoot(document.getElementById('root')!);
const frame = (child: ReturnType<typeof createElement>) =>
  key === 'files' ? createElement('div', { style: { height: 750 } }, child) : child;
if (View) {
  root.render(
    frame(
      createElement(View, {
        server,
        status: 'connected',
        sysInfo: null,
        metrics: null,
        onChangePassword: () => passwordRequests.push(Date.now()),
        onSelectTab: () => undefined,
      }),
    ),
  );
}
Object.assign(window, { __views: { passwordRequests } });
