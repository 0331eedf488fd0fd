import { useCallback, useEffect, useRef, type DependencyList } from 'react';

// One kind of request of a view, never more than one unanswered at a time: a timer tick while one is out is
// skipped, and an ask for fresh data (a changed filter, a button) is sent as soon as the one out settles.
// Answers are therefore taken in the order they were asked for. `reset` forgets the request that is out (its
// answer is dropped), for a change of server; unmounting drops every late answer.
export interface SerialRequest {
  // A timer tick: sent only when nothing is out.
  tick(): void;
  // Fresh data wanted now: sent at once, or right after the one that is out. Settles once the request that
  // serves this ask has been answered and applied (or dropped).
  now(): Promise<void>;
  // Drops the answer still due and asks at once.
  reset(): void;
}

export function useSerialRequest<T>(
  run: () => Promise<T>,
  take: (value: T) => void,
  fail: (error: unknown) => void,
): SerialRequest {
  const handlers = useRef({ run, take, fail });
  handlers.current = { run, take, fail };
  const state = useRef({ busy: false, again: false, generation: 0, alive: true, waiting: [] as Array<() => void> });

  const start = useCallback(() => {
    const s = state.current;
    s.busy = true;
    s.again = false;
    const served = s.waiting;
    s.waiting = [];
    const generation = s.generation;
    let promise: Promise<T>;
    try {
      promise = handlers.current.run();
    } catch (error) {
      promise = Promise.reject(error);
    }
    promise.then(
      (value) => {
        if (s.alive && generation === s.generation) handlers.current.take(value);
      },
      (error: unknown) => {
        if (s.alive && generation === s.generation) handlers.current.fail(error);
      },
    ).finally(() => {
      for (const settle of served) settle();
      if (generation !== s.generation) return;
      s.busy = false;
      if (s.again && s.alive) start();
    });
  }, []);

  useEffect(() => {
    const s = state.current;
    s.alive = true;
    return () => {
      s.alive = false;
      s.generation++;
      s.busy = false;
      s.again = false;
      for (const settle of s.waiting.splice(0)) settle();
    };
  }, []);

  const api = useRef<SerialRequest>({
    tick: () => {
      if (!state.current.busy && state.current.alive) start();
    },
    now: () =>
      new Promise<void>((settle) => {
        const s = state.current;
        if (!s.alive) {
          settle();
          return;
        }
        s.waiting.push(settle);
        if (s.busy) s.again = true;
        else start();
      }),
    reset: () => {
      if (!state.current.alive) return;
      state.current.generation++;
      start();
    },
  });
  return api.current;
}

// A change of server drops the answer still due for the old one and asks the new one at once; `onChange` runs
// first, to empty what belonged to the old server.
export function useResetOnServerChange(serverId: string, request: SerialRequest, onChange?: () => void) {
  const shown = useRef(serverId);
  const changed = useRef(onChange);
  changed.current = onChange;
  useEffect(() => {
    if (shown.current === serverId) return;
    shown.current = serverId;
    changed.current?.();
    request.reset();
  }, [serverId, request]);
}

// A live view's poll: asks at once on mount and whenever `restartOn` changes, then ticks every `everyMs` while
// `running` (each change starts the timer afresh). With `skipHidden`, no tick is sent while the page is hidden.
export function usePoll(request: SerialRequest, everyMs: number, running: boolean, restartOn: DependencyList, skipHidden = false) {
  useEffect(() => {
    void request.now();
    if (!running) return undefined;
    const timer = setInterval(() => {
      if (skipHidden && document.visibilityState === 'hidden') return;
      request.tick();
    }, everyMs);
    return () => clearInterval(timer);
    // The caller's list names what else restarts the poll.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request, everyMs, running, skipHidden, ...restartOn]);
}
