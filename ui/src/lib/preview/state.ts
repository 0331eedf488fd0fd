// Page-lifetime state of browser preview mode: output listeners, scripted terminal tabs and secrets.
export type TerminalOutputCallback = (tabId: string, data: string) => void;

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
