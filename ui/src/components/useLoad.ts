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
  const [value, setValue] = useState<T | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef(serverId);
  shown.current = serverId;

  const request = useSerialRequest(
    () => {
      setLoading(true);
      setError(null);
      return fetch(shown.current);
    },
    (answer) => {
      setValue(answer);
      setLoading(false);
    },
    (e) => {
      setError(fail(e) ?? null);
      setLoading(false);
    },
  );

  useEffect(() => {
    void request.now();
  }, [request]);

  useResetOnServerChange(serverId, request, () => {
    setValue(null);
    setError(null);
    onServerChange?.();
  });

  return { value, loading, error, load: request.now };
}
