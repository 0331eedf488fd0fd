// Which keys belong to a terminal. While a terminal has the focus every key is the remote program's (Ctrl+K is
// readline's kill-line and nano's cut); only Ctrl+Shift+K leaves it, for the command palette.

// A key event whose target is inside a terminal emulator.
export function inTerminal(target: EventTarget | null): boolean {
  return typeof Element !== 'undefined' && target instanceof Element && target.closest('.xterm') !== null;
}

function isK(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'k';
}

// The one key a terminal hands back to the application.
export function leavesTerminal(event: KeyboardEvent): boolean {
  return isK(event) && event.shiftKey;
}

// Ctrl+Shift+K from anywhere; Ctrl+K outside a terminal.
export function opensPalette(event: KeyboardEvent): boolean {
  return isK(event) && (event.shiftKey || !inTerminal(event.target));
}
