// Page-lifetime state of browser preview mode: output listeners, scripted terminal tabs and secrets.
export type TerminalOutputCallback = (tabId: string, data: string) => void;
// A session's shell started ("started"), or the session ended before it did ("failed", with why).
export type TerminalSessionCallback = (tabId: string, state: 'started' | 'failed', reason: string | null) => void;

export interface PreviewTerminalState {
  tabId: string;
  serverId: string;
  cols: number;
  rows: number;
  buffer: string;
  cursorPos: number;
  history: string[];
  historyIdx: number;
  prompt: string;
}

export const previewListeners = new Set<TerminalOutputCallback>();
export const previewSessionListeners = new Set<TerminalSessionCallback>();
export const previewSessions = new Map<string, PreviewTerminalState>();
export const previewSecrets = new Map<string, string>();

export function emitPreviewOutput(tabId: string, text: string): void {
  for (const listener of [...previewListeners]) {
    try {
      listener(tabId, text);
    } catch {
      // one broken pane must not starve the others
    }
  }
}

export function emitPreviewSession(tabId: string, state: 'started' | 'failed', reason: string | null = null): void {
  for (const listener of [...previewSessionListeners]) {
    try {
      listener(tabId, state, reason);
    } catch {
      // as above
    }
  }
}
