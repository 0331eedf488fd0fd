// Where the keyboard goes when a dialog opens and closes. A dialog opens on its first field (not on its Close
// button), and when it closes the focus goes back to what held it before, a terminal included, so no typed key is
// lost on the page's body.
import { useCallback, useLayoutEffect, useMemo, useRef } from 'react';

const FIELDS = 'input:not([type="hidden"]):not([disabled]), textarea:not([disabled]), select:not([disabled])';

// For the dialog library's open focus: the first field of the dialog, when it has one.
export function focusFirstField(event: Event) {
  const content = event.currentTarget;
  if (!(content instanceof HTMLElement)) return;
  const field = content.querySelector<HTMLElement>(FIELDS);
  if (!field) return;
  event.preventDefault();
  field.focus({ preventScroll: true });
}

export function useFocusReturn(open: boolean) {
  const previous = useRef<HTMLElement | null>(null);
  const restore = useRef(true);
  // Layout effects run before the dialog library moves the focus into the dialog.
  useLayoutEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    previous.current = active instanceof HTMLElement && active !== document.body ? active : null;
    restore.current = true;
  }, [open]);

  const restoreFocus = useCallback(() => {
    const element = previous.current;
    previous.current = null;
    if (restore.current && element?.isConnected) element.focus({ preventScroll: true });
  }, []);

  // For the dialog library's close focus, which otherwise looks for a trigger button that these dialogs lack.
  const onCloseAutoFocus = useCallback(
    (event: Event) => {
      event.preventDefault();
      restoreFocus();
    },
    [restoreFocus],
  );

  // An entry that leads elsewhere (another view) leaves the focus to what it opens.
  const skipRestore = useCallback(() => {
    restore.current = false;
  }, []);

  return useMemo(() => ({ onCloseAutoFocus, restoreFocus, skipRestore }), [onCloseAutoFocus, restoreFocus, skipRestore]);
}
