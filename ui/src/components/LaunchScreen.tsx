import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Activity } from 'lucide-react';
import { mergeClasses } from '../lib/mergeClasses';

export const LAUNCH_STEPS = [
  'Opening local workspace...',
  'Verifying database integrity...',
  'Loading saved credentials...',
  'Restoring session context...',
] as const;

export interface LaunchScreenProps {
  onComplete: () => void;
  reduceMotion?: boolean;
  skipAnimation?: boolean;
}

export function LaunchScreen({ onComplete, reduceMotion = false, skipAnimation = false }: LaunchScreenProps) {
  const [step, setStep] = useState(0);
  const [fading, setFading] = useState(false);
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;

  // Skipping completes before the browser paints anything.
  useLayoutEffect(() => {
    if (skipAnimation) completeRef.current();
  }, [skipAnimation]);

  useEffect(() => {
    if (skipAnimation) return;
    const stepMs = reduceMotion ? 100 : 200;
    const fadeMs = reduceMotion ? 100 : 200;
    let timer: ReturnType<typeof setTimeout> | undefined;
    setStep(0);
    setFading(false);
    const advance = (next: number) => {
      timer = setTimeout(() => {
        if (next <= 3) {
          setStep(next);
          advance(next + 1);
        } else {
          setFading(true);
          timer = setTimeout(() => completeRef.current(), fadeMs);
        }
      }, stepMs);
    };
    advance(1);
    return () => clearTimeout(timer);
  }, [reduceMotion, skipAnimation]);

  if (skipAnimation) return null;

  return (
    <div
      role="status"
      aria-label="Application loading"
      className={mergeClasses(
        'fixed inset-0 z-[1000] flex items-center justify-center bg-app transition-opacity duration-200',
        fading && 'pointer-events-none opacity-0',
      )}
    >
      <div className={mergeClasses('flex flex-col items-center gap-4', !reduceMotion && 'animate-launch-in')}>
        <div className="flex items-center gap-2.5">
          <Activity className="h-6 w-6 text-accent" aria-hidden="true" />
          <span className="text-section-title font-bold tracking-wide text-primary">
            KESTRUNE <span className="font-light text-secondary">/</span> CONSOLE
          </span>
        </div>
        <div className="font-mono text-metadata tabular-nums text-muted">{LAUNCH_STEPS[step]}</div>
        {/* The subtle edge is a ring, so it does not eat the 2 px the fill has. */}
        <div className="h-[2px] w-[144px] overflow-hidden bg-surface ring-1 ring-border-subtle">
          <div
            className="h-full bg-accent transition-[width] duration-200"
            style={{ width: `${((step + 1) / 4) * 100}%` }}
          />
        </div>
      </div>
    </div>
  );
}
