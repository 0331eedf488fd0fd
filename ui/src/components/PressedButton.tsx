import type { ReactNode } from 'react';
import { mergeClasses } from '../lib/mergeClasses';

// A button of a choose-one group: pressed shows which choice is on.
export function PressedButton({
  pressed,
  onClick,
  className,
  on,
  off,
  children,
}: {
  pressed: boolean;
  onClick: () => void;
  className: string;
  on: string;
  off: string;
  children: ReactNode;
}) {
  return (
    <button type="button" aria-pressed={pressed} onClick={onClick} className={mergeClasses(className, pressed ? on : off)}>
      {children}
    </button>
  );
}
