// The one way a text from a server or a saved entry reaches the screen. Such a text may hold characters that
// are invisible or change what is drawn around them: a right-to-left override makes "x\u202Etxt.exe" read
// "xexe.txt", an isolate reverses a host in a command line, a zero-width space makes "root\u200B" pass for
// "root", a line feed or an escape breaks a row. Each becomes a visible mark, so what is read is what is there:
//   line feed, carriage return, tab          \n  \r  \t
//   other C0 controls, DEL, C1 controls      \xHH
//   line and paragraph separators            \u2028  \u2029
//   format characters (bidirectional embeddings, overrides, isolates and marks, zero-width spaces, word
//   joiners, byte-order marks, tags ...)     ⟨U+HHHH⟩
// The zero-width joiner and non-joiner stay: Persian, Indic scripts and emoji need them, and they reorder nothing.
// Only what is shown goes through here: the real text is what is copied, searched and sent back.

const CONTROL = /[\p{Cc}\p{Cf}\u2028\u2029]/u;

export interface TextPart {
  text: string;
  // A mark standing for a character that would otherwise be invisible or change the text around it.
  control: boolean;
}

export interface MarkOptions {
  // Keep line feeds and tabs as they are: a pre-formatted pane lays them out itself.
  multiline?: boolean;
}

function markOf(ch: string, multiline: boolean): string | null {
  const c = ch.codePointAt(0) ?? 0;
  if (c === 0x200c || c === 0x200d) return null;
  if (multiline && (c === 0x0a || c === 0x09)) return null;
  if (c === 0x0a) return '\\n';
  if (c === 0x0d) return '\\r';
  if (c === 0x09) return '\\t';
  const hex = (width: number) => c.toString(16).toUpperCase().padStart(width, '0');
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return `\\x${hex(2)}`;
  if (c === 0x2028 || c === 0x2029) return `\\u${hex(4)}`;
  return `⟨U+${hex(4)}⟩`;
}

// The text cut into plain runs and marks, in order.
export function textParts(text: string, { multiline = false }: MarkOptions = {}): TextPart[] {
  if (!CONTROL.test(text)) return text === '' ? [] : [{ text, control: false }];
  const parts: TextPart[] = [];
  let plain = '';
  for (const ch of text) {
    const shown = CONTROL.test(ch) ? markOf(ch, multiline) : null;
    if (shown === null) {
      plain += ch;
      continue;
    }
    if (plain !== '') parts.push({ text: plain, control: false });
    plain = '';
    parts.push({ text: shown, control: true });
  }
  if (plain !== '') parts.push({ text: plain, control: false });
  return parts;
}

// The text with its marks, for places that take a plain string (titles, labels, option texts).
export function markText(text: string, options: MarkOptions = {}): string {
  if (!CONTROL.test(text)) return text;
  return textParts(text, options).map((p) => p.text).join('');
}
