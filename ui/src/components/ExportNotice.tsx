// The line beside an export button that says where the exported file went, or why it did not.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, LoaderCircle, TriangleAlert } from 'lucide-react';
import { saveDownload } from '../lib/download';
import { errorText } from '../lib/format';
import { markText } from '../lib/visibleText';

type State =
  | { kind: 'saving'; name: string }
  | { kind: 'saved'; path: string }
  | { kind: 'browser'; name: string }
  | { kind: 'failed'; error: string };

// An export and what the user is told about it; only the latest export speaks.
export function useExport() {
  const [state, setState] = useState<State | null>(null);
  const latest = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const run = useCallback((text: string, name: string, type: string) => {
    const ticket = ++latest.current;
    const set = (next: State) => {
      if (live.current && ticket === latest.current) setState(next);
    };
    set({ kind: 'saving', name });
    saveDownload(text, name, type).then(
      (result) => set(result.saved ? { kind: 'saved', path: result.path } : { kind: 'browser', name: result.name }),
      (error: unknown) => set({ kind: 'failed', error: errorText(error) }),
    );
  }, []);
  return { state, run };
}

export function ExportNotice({ state }: { state: State | null }) {
  if (!state) return null;
  const base = 'flex min-w-0 items-center gap-1.5 text-caption';
  switch (state.kind) {
    case 'saving':
      return (
        <span role="status" data-testid="export-notice" className={`${base} text-muted`}>
          <LoaderCircle size={12} className="shrink-0 animate-spin" aria-hidden="true" />
          Saving {markText(state.name)}...
        </span>
      );
    case 'saved':
      return (
        <span role="status" data-testid="export-notice" data-path={state.path} className={`${base} text-secondary`}>
          <Check size={12} className="shrink-0 text-status-ok" aria-hidden="true" />
          <span className="allow-select truncate" title={markText(state.path)}>
            Saved to <span className="font-mono">{markText(state.path)}</span>
          </span>
        </span>
      );
    case 'browser':
      return (
        <span role="status" data-testid="export-notice" className={`${base} text-secondary`}>
          <Check size={12} className="shrink-0 text-status-ok" aria-hidden="true" />
          Handed to the browser as {markText(state.name)}; the browser decides where it goes
        </span>
      );
    default:
      return (
        <span role="alert" data-testid="export-notice" className={`${base} text-status-crit`}>
          <TriangleAlert size={12} className="shrink-0" aria-hidden="true" />
          Export failed: {markText(state.error)}
        </span>
      );
  }
}
