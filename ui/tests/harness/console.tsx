// Test page: the terminal workspace as the application mounts it, remounted on demand.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import '@xterm/xterm/css/xterm.css';
import '../../src/styles/index.css';
import { TerminalWorkspace } from '../../src/components/terminal/TerminalWorkspace';
import { DEFAULT_SETTINGS } from '../../src/lib/preview/data';
import type { AppSettings, ServerConfig } from '../../src/lib/types';

const server: ServerConfig = {
  id: 'srv-1', name: 'web', host: 'web.example.test', port: 22, username: 'ops', auth_type: 'private_key',
  pinned: false, created_at: '2025-01-31T09:05:00.000Z',
};
const root = createRoot(document.getElementById('root')!);
let mounts = 0;
let disconnects = 0;
let settings: AppSettings = DEFAULT_SETTINGS;

function render() {
  flushSync(() =>
    root.render(<TerminalWorkspace key={mounts} server={server} settings={settings} onDisconnect={() => disconnects++} />),
  );
}

function mount() {
  mounts++;
  render();
}

function terminal(tabId: string) {
  const area = document.querySelector(`[data-tab-id="${tabId}"] [data-testid="terminal-area"]`) as
    | (HTMLElement & { kcTerminal?: import('@xterm/xterm').Terminal })
    | null;
  return area?.kcTerminal ?? null;
}

Object.assign(window, {
  __console: {
    mount,
    unmount: () => flushSync(() => root.render(null)),
    // Saved settings reaching the mounted workspace, as the terminal view hands them on.
    setSettings(change: Partial<AppSettings>) {
      settings = { ...settings, ...change };
      render();
    },
    disconnects: () => disconnects,
    lines(tabId: string) {
      const t = terminal(tabId);
      if (!t) return null;
      const out: string[] = [];
      for (let i = 0; i < t.buffer.active.length; i++) out.push(t.buffer.active.getLine(i)?.translateToString(true) ?? '');
      return out.join('\n');
    },
    flush: (tabId: string) => new Promise<void>((resolve) => (terminal(tabId) ? terminal(tabId)!.write('', resolve) : resolve())),
  },
});
mount();
