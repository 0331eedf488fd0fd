import { useCallback, useEffect, useState } from 'react';

// Loads one server's report on mount, when the server changes and on demand. A failed load keeps what was
// shown before; `fail` turns the rejection into the text to show, or logs it and returns nothing.
export function useLoad<T>(serverId: string, fetch: (serverId: string) => Promise<T>, fail: (error: unknown) => string | void) {
  const [value, setValue] = useState<T | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      setValue(await fetch(serverId));
    } catch (e) {
      setError(fail(e) ?? null);
    } finally {
      setLoading(false);
    }
    // The fetch and fail callbacks are fixed per view; only the server decides what to load.
  }, [serverId]);

  useEffect(() => {
    void load();
  }, [load]);

  return { value, loading, error, load };
}
