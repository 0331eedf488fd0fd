import type { Terminal } from '@xterm/xterm';

// The schemes a link from a server may open, each in the system's handler for it (as `_blank` links do).
const OPENS_OUTSIDE = new Set(['http:', 'https:', 'mailto:', 'tel:', 'rdp:']);

export function opensOutside(uri: string): boolean {
  try {
    return OPENS_OUTSIDE.has(new URL(uri).protocol);
  } catch {
    return false;
  }
}

// Hands the address to the shell the way a `_blank` link does; the shell passes it to the system.
export function openOutside(uri: string): void {
  if (!opensOutside(uri)) return;
  const a = document.createElement('a');
  a.href = uri;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  a.click();
}

// Hyperlinks a server prints (OSC 8): those of the schemes above open at a click, without asking first; any
// other scheme never becomes a link, so it is not offered at all.
export function offerLinks(term: Terminal): void {
  term.options.linkHandler = {
    allowNonHttpProtocols: true,
    activate: (_event, uri) => openOutside(uri),
  };
  // "params;uri" opens a link, an empty uri closes one; a link of another scheme is swallowed here.
  term.parser.registerOscHandler(8, (data) => {
    const uri = data.slice(data.indexOf(';') + 1);
    return data.includes(';') && uri !== '' && !opensOutside(uri);
  });
}
