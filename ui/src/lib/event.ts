// The shell's page-side event interface; loaded on first use, so it builds as its own event-<hash>.js module.
import { invoke, transformCallback, unregisterCallback } from './bridge';

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  // A window label; absent means any window.
  target?: string;
}

// The shell's own window, web-view and drag-and-drop events.
export const ShellEventName = {
  WINDOW_RESIZED: 'shell://resize',
  WINDOW_MOVED: 'shell://move',
  WINDOW_CLOSE_REQUESTED: 'shell://close-requested',
  WINDOW_DESTROYED: 'shell://destroyed',
  WINDOW_FOCUS: 'shell://focus',
  WINDOW_BLUR: 'shell://blur',
  WINDOW_SCALE_FACTOR_CHANGED: 'shell://scale-change',
  WINDOW_THEME_CHANGED: 'shell://theme-changed',
  WINDOW_CREATED: 'shell://window-created',
  WEBVIEW_CREATED: 'shell://webview-created',
  DRAG_ENTER: 'shell://drag-enter',
  DRAG_OVER: 'shell://drag-over',
  DRAG_DROP: 'shell://drag-drop',
  DRAG_LEAVE: 'shell://drag-leave',
} as const;

export async function listen<T>(event: string, handler: EventCallback<T>, options: ListenOptions = {}): Promise<UnlistenFn> {
  const handlerId = transformCallback((message) => handler(message as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: options.target ?? null, handler: handlerId });
  } catch (error) {
    unregisterCallback(handlerId);
    throw error;
  }
  return async () => {
    unregisterCallback(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}
