// A text from a server or a saved entry, drawn through the one marking rule (lib/visibleText): each control
// or invisible character as a marked stand-in, never raw.
import { textParts } from '../lib/visibleText';

export function ServerText({ text, multiline = false }: { text: string; multiline?: boolean }) {
  return (
    <>
      {textParts(text, { multiline }).map((part, i) =>
        part.control ? (
          <span key={i} data-control="" className="rounded-[2px] bg-status-warn/15 text-status-warn">
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </>
  );
}
