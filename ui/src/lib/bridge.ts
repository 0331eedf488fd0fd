/*
 * Page bridge contract (the desktop shell injects it; the page only uses it):
 *
 *   window.__KESTRUNE_BRIDGE__   frozen object, defined at document start, before the page's module script runs
 *     .invoke(cmd: string, args: object): Promise<unknown>
 *         sends JSON {"cmd": cmd, "args": args} (undefined keys dropped, null kept); resolves with the command's
 *         JSON result (null when it answers nothing); rejects with the error as a plain string, never an Error.
 *     .registerCallback(fn: (message: unknown) => void, once?: boolean): number    returns the callback id
 *     .unregisterCallback(id: number): void
 *     .dispatch(id: number, message: unknown): void      the shell calls this to deliver a message to a callback
 *
 *   Events: invoke("plugin:event|listen", {event, target, handler}) with target null (any window) or a window
 *   label and handler = a callback id; resolves with the numeric event id. Each emitted event reaches the callback
 *   as {event, id, payload}; for "terminal-output" payload is {tab_id, data}.
 *   invoke("plugin:event|unlisten", {event, eventId}) drops the listener.
 */

export interface PageBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(fn: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  dispatch?(id: number, message: unknown): void;
}

export const BRIDGE_GLOBAL = '__KESTRUNE_BRIDGE__';

declare global {
  interface Window {
    __KESTRUNE_BRIDGE__?: PageBridge;
  }
}

export function pageBridge(): PageBridge | undefined {
  return typeof window === 'undefined' ? undefined : window[BRIDGE_GLOBAL];
}

// Hands the bridge's promise back unchanged: rejections stay the shell's plain texts.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = pageBridge();
  if (!bridge) return Promise.reject('The desktop shell bridge is not available');
  return bridge.invoke(cmd, args) as Promise<T>;
}

export function transformCallback(fn: (message: unknown) => void, once = false): number {
  const bridge = pageBridge();
  if (!bridge) throw new Error('The desktop shell bridge is not available');
  return bridge.registerCallback(fn, once);
}

export function unregisterCallback(id: number): void {
  pageBridge()?.unregisterCallback(id);
}
