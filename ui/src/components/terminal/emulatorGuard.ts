import type { Terminal } from '@xterm/xterm';

// The emulator parses output later, from its own timer; what a sequence handler throws there escapes to the page
// and leaves its write queue stuck for good (nothing is drawn again, no write callback runs). Its parser entry
// point is wrapped so the first throw is reported instead, and every chunk after it is skipped unparsed: the
// pane then replaces the emulator.
interface ParserCore {
  _core?: { _inputHandler?: { parse?: (data: string | Uint8Array, promiseResult?: boolean) => unknown } };
}

export function guardParser(term: Terminal, onFault: (error: unknown) => void): boolean {
  const handler = (term as unknown as ParserCore)._core?._inputHandler;
  const parse = handler?.parse;
  if (!handler || typeof parse !== 'function') return false;
  let failed = false;
  handler.parse = (data, promiseResult) => {
    if (failed) return undefined;
    try {
      return parse.call(handler, data, promiseResult);
    } catch (error) {
      failed = true;
      onFault(error);
      return undefined;
    }
  };
  return true;
}

export function droppedOutputLine(error: unknown): string {
  const what = (error instanceof Error ? `${error.name}: ${error.message}` : String(error)).replace(/[\x00-\x1f\x7f-\x9f]/g, '?');
  return `\x1b[0m\r\n\x1b[1;93m[Output dropped: the terminal could not show what the server sent (${what}); it was reset]\x1b[0m\r\n`;
}
