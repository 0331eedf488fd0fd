/*
 * A stand-in for the desktop shell's page bridge, for Vitest (call installFakeBridge(window)) and for Playwright
 * (page.addInitScript(installFakeBridge, answers), then drive it through window.__fakeBridge in page.evaluate).
 * It records every invocation as the shell would receive it (JSON round trip: undefined keys vanish), answers from
 * a script of values or plain-text rejections, and delivers events to listeners registered through the event module.
 * The function must stay self-contained: Playwright sends its source text into the page.
 */

export type FakeAnswer =
  | { value: unknown; delayMs?: number }
  | { error: string; delayMs?: number }
  | ((args: Record<string, unknown>) => unknown);

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface FakeBridgeControl {
  calls: FakeCall[];
  answer(cmd: string, answer: FakeAnswer): void;
  emit(event: string, payload: unknown): number;
  listenerCount(event: string): number;
  callbackCount(): number;
  clear(): void;
}

export function installFakeBridge(target: object, answers: Record<string, FakeAnswer> = {}): FakeBridgeControl {
  const calls: FakeCall[] = [];
  const script = new Map<string, FakeAnswer>(Object.entries(answers ?? {}));
  const callbacks = new Map<number, { fn: (message: unknown) => void; once: boolean }>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextEvent = 1;

  const settle = (answer: FakeAnswer | undefined, args: Record<string, unknown>): Promise<unknown> => {
    if (answer === undefined) return Promise.resolve(null);
    if (typeof answer === 'function') {
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(typeof error === 'string' ? error : String((error as Error).message ?? error));
      }
    }
    const delay = answer.delayMs ?? 0;
    return new Promise((resolve, reject) => {
      const finish = () => ('error' in answer ? reject(answer.error) : resolve(answer.value ?? null));
      if (delay > 0) setTimeout(finish, delay);
      else finish();
    });
  };

  const bridge = {
    invoke(cmd: string, args: Record<string, unknown>) {
      const sent = JSON.parse(JSON.stringify(args === undefined ? {} : args)) as Record<string, unknown>;
      calls.push({ cmd, args: sent });
      if (cmd === 'plugin:event|listen') {
        const id = nextEvent++;
        listeners.set(id, { event: String(sent.event), handler: Number(sent.handler) });
        return Promise.resolve(id);
      }
      if (cmd === 'plugin:event|unlisten') {
        listeners.delete(Number(sent.eventId));
        return Promise.resolve(null);
      }
      return settle(script.get(cmd), sent);
    },
    registerCallback(fn: (message: unknown) => void, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    dispatch(id: number, message: unknown) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(message);
    },
  };

  const control: FakeBridgeControl = {
    calls,
    answer(cmd, answer) {
      script.set(cmd, answer);
    },
    // Delivers like the shell: one dispatch per listener; a throwing page handler does not stop the others.
    emit(event, payload) {
      let delivered = 0;
      for (const [id, listener] of [...listeners]) {
        if (listener.event !== event) continue;
        delivered++;
        try {
          bridge.dispatch(listener.handler, { event, id, payload: JSON.parse(JSON.stringify(payload)) });
        } catch {
          // an exception in one page handler stays inside its own dispatch
        }
      }
      return delivered;
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    callbackCount() {
      return callbacks.size;
    },
    clear() {
      calls.length = 0;
    },
  };

  Object.defineProperty(target, '__KESTRUNE_BRIDGE__', { value: Object.freeze(bridge), configurable: true });
  Object.defineProperty(target, '__fakeBridge', { value: control, configurable: true });
  return control;
}

export function removeFakeBridge(target: object): void {
  delete (target as Record<string, unknown>).__KESTRUNE_BRIDGE__;
  delete (target as Record<string, unknown>).__fakeBridge;
}

// Init-script text for Playwright: page.addInitScript({ content: fakeBridgeScript(answers) }).
export function fakeBridgeScript(answers: Record<string, Exclude<FakeAnswer, (args: never) => unknown>> = {}): string {
  return `(${installFakeBridge.toString()})(window, ${JSON.stringify(answers)});`;
}
