import { useEffect, useRef, useState } from 'react';
import { useResetOnServerChange, useSerialRequest } from '../lib/serialRequest';

// Loads one server's report on mount, when the server changes and on demand, one request at a time. A change of
// server empties what was shown (`onServerChange` empties the caller's own state too) and drops the answer still
// due for the old server. A failed load keeps what was shown before; `fail` turns the rejection into the text to
// show, or logs it and returns nothing. `load` settles once its answer has been applied.
export function useLoad<T>(
  serverId: string,
  fetch: (serverId: string) => Promise<T>,
  fail: (error: unknown) => string | void,
  onServerChange?: () => void,
) {
  // Each answer is kept with the server it belongs to, and shown only while that server is: a render for a new
  // server never shows the old one's report, not even for the moment before the effects run.
  const [answer, setAnswer] = useState<{ id: string; value: T } | null>(null);
  const [failure, setFailure] = useState<{ id: string; text: string } | null>(null);
  const [loading, setLoading] = useState(true);
  const shown = useRef(serverId);
  shown.current = serverId;

  const request = useSerialRequest(
    () => {
      const id = shown.current;
      setLoading(true);
      setFailure(null);
      return fetch(id).then((value) => ({ id, value }));
    },
    (got) => {
      setAnswer(got);
      setLoading(false);
    },
    (e) => {
      const text = fail(e);
      setFailure(typeof text === 'string' ? { id: shown.current, text } : null);
      setLoading(false);
    },
  );

  useEffect(() => {
    void request.now();
  }, [request]);

  useResetOnServerChange(serverId, request, () => {
    setAnswer(null);
    setFailure(null);
    onServerChange?.();
  });

  const value = answer !== null && answer.id === serverId ? answer.value : null;
  const error = failure !== null && failure.id === serverId ? failure.text : null;
  return { value, loading, error, load: request.now };
}
