import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../lib/api';
import type { LiveMetrics, SystemInfo } from '../../lib/types';
import { applyProbe } from '../../app/fleetStore';
import { failureText } from './format';

export const LIVE_POLL_MS = 2000;

export interface ServerLive {
  metrics: LiveMetrics | null;
  sysInfo: SystemInfo | null;
  busy: boolean;
  connected: boolean;
  errorText: string | null;
  fullLoad: () => void;
}

function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.hidden === true;
}

// The live figures of one server: a full load on entry and on demand, and a poll of the live sample every two
// seconds. A tick is skipped while the page is hidden or while the previous poll is still unanswered, so slow
// answers never pile up requests. Answers for another server, or after leaving, are dropped.
export function useServerLive(serverId: string): ServerLive {
  const [metrics, setMetrics] = useState<LiveMetrics | null>(null);
  const [sysInfo, setSysInfo] = useState<SystemInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [connected, setConnected] = useState(false);
  const [errorText, setErrorText] = useState<string | null>(null);

  // The id whose answers still count; null once the workspace has gone.
  const current = useRef<string | null>(serverId);
  // Full loads still running for the current id; busy while any is.
  const loading = useRef(0);

  const fullLoad = useCallback(() => {
    const id = current.current;
    if (id === null) return;
    loading.current += 1;
    setBusy(true);
    const settle = () => {
      loading.current -= 1;
      if (loading.current === 0) setBusy(false);
    };
    Promise.all([api.getLiveMetrics(id), api.getSystemInfo(id)]).then(
      ([sample, info]) => {
        // A full load is a check of the server as the sweep's is: the sidebar and the cards learn from it too.
        applyProbe(id, { ok: true, metrics: sample, info });
        if (current.current !== id) return;
        setMetrics(sample);
        setSysInfo(info);
        setConnected(true);
        setErrorText(null);
        settle();
      },
      (error: unknown) => {
        applyProbe(id, { ok: false });
        if (current.current !== id) return;
        setConnected(false);
        setErrorText(failureText(error, 'Connection failed'));
        console.error('Failed to load live server details:', error);
        settle();
      },
    );
  }, []);

  useEffect(() => {
    current.current = serverId;
    setMetrics(null);
    setSysInfo(null);
    setConnected(false);
    setErrorText(null);
    fullLoad();

    let waiting = false;
    const timer = setInterval(() => {
      if (waiting || pageHidden()) return;
      waiting = true;
      api.getLiveMetrics(serverId).then(
        (sample) => {
          waiting = false;
          if (current.current !== serverId) return;
          setMetrics(sample);
          setConnected(true);
          setErrorText(null);
        },
        (error: unknown) => {
          waiting = false;
          if (current.current !== serverId) return;
          setConnected(false);
          setErrorText(failureText(error, 'Connection failed'));
        },
      );
    }, LIVE_POLL_MS);

    return () => {
      clearInterval(timer);
      current.current = null;
      loading.current = 0;
      setBusy(false);
    };
  }, [serverId, fullLoad]);

  return { metrics, sysInfo, busy, connected, errorText, fullLoad };
}
