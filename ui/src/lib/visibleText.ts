// Bidirectional formatting characters in a name from a server reorder what follows them on screen:
// "x\u202Etxt.exe" reads "xexe.txt". Where such a name is shown, each one becomes a visible mark such as
// "⟨U+202E⟩", so the extension read is the real one. Only what is shown goes through here: the real text is
// what is copied, searched and sent back.
const BIDI_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
const BIDI_CONTROLS = new RegExp(BIDI_CONTROL.source, 'g');

export function showBidiControls(text: string): string {
  if (!BIDI_CONTROL.test(text)) return text;
  return text.replace(BIDI_CONTROLS, (c) => `⟨U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`);
}
