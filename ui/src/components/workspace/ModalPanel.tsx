import * as Dialog from '@radix-ui/react-dialog';
import type { ReactNode } from 'react';
import { mergeClasses } from '../../lib/mergeClasses';
import { focusFirstField, useFocusReturn } from '../../lib/dialogFocus';

export interface ModalPanelProps {
  open: boolean;
  // Called when the dialog library wants to close; panels that close only through their buttons omit it.
  onOpenChange?: (open: boolean) => void;
  className?: string;
  children: ReactNode;
  testId?: string;
}

// The panel's visible heading, which also names it for assistive technology.
export const ModalTitle = Dialog.Title;

// A modal over a darkened page that keeps focus inside itself. Without onOpenChange neither Escape nor a click
// outside closes it: only its own buttons do.
export function ModalPanel({ open, onOpenChange, className, children, testId }: ModalPanelProps) {
  const closable = onOpenChange !== undefined;
  const focus = useFocusReturn(open);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/60 backdrop-blur-[2px]" />
        <Dialog.Content
          aria-describedby={undefined}
          data-testid={testId}
          onOpenAutoFocus={focusFirstField}
          onCloseAutoFocus={focus.onCloseAutoFocus}
          onEscapeKeyDown={closable ? undefined : (event) => event.preventDefault()}
          onPointerDownOutside={closable ? undefined : (event) => event.preventDefault()}
          onInteractOutside={closable ? undefined : (event) => event.preventDefault()}
          className={mergeClasses(
            'fixed left-1/2 top-1/2 z-50 flex max-h-[calc(100vh-2rem)] w-[calc(100%-2rem)] max-w-[480px] -translate-x-1/2 -translate-y-1/2 flex-col overflow-y-auto rounded-[8px] border border-border-subtle bg-surface p-5 shadow-2xl focus:outline-none',
            className,
          )}
        >
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
