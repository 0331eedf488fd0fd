import type { ILinkProvider, Terminal } from '@xterm/xterm';

// The schemes a link from a server may open, each in the system's handler for it (as `_blank` links do).
const OPENS_OUTSIDE = new Set(['http:', 'https:', 'mailto:', 'tel:', 'rdp:']);

// Ports the web view refuses to navigate to (the fetch standard's "bad ports"): a link to one never reaches the
// system's handler, so it is not offered at all rather than offered and left doing nothing.
const REFUSED_PORTS = new Set([
  0, 1, 7, 9, 11, 13, 15, 17, 19, 20, 21, 22, 23, 25, 37, 42, 43, 53, 69, 77, 79, 87, 95, 101, 102, 103, 104, 109,
  110, 111, 113, 115, 117, 119, 123, 135, 137, 139, 143, 161, 179, 389, 427, 465, 512, 513, 514, 515, 526, 530, 531,
  532, 540, 548, 554, 556, 563, 587, 601, 636, 989, 990, 993, 995, 1719, 1720, 1723, 2049, 3659, 4045, 4190, 5060,
  5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080,
]);

export function opensOutside(uri: string): boolean {
  try {
    const url = new URL(uri);
    return OPENS_OUTSIDE.has(url.protocol) && !(url.port !== '' && REFUSED_PORTS.has(Number(url.port)));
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
  // Links found in plain text (the web-links addon registers its provider after this) pass the same rule.
  const register = term.registerLinkProvider.bind(term);
  term.registerLinkProvider = (provider: ILinkProvider) =>
    register({
      provideLinks: (line, done) =>
        provider.provideLinks(line, (links) => {
          const offered = links?.filter((link) => opensOutside(link.text));
          done(offered && offered.length > 0 ? offered : undefined);
        }),
    });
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
