// How a view turns a rejected command into the text it shows. In the desktop shell every rejection is a plain text,
// often quoting the server, so it is shown through the marking rule.
import { markText } from './visibleText';

function shown(text: string): string {
  return markText(text, { multiline: true });
}

// The error's message when it has one, else the rejection itself as text.
export function errorText(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message !== '') return shown(message);
  }
  return shown(String(error));
}

// A rejection shown in a panel: the text itself, else its message, else the view's fallback.
export function rejectionText(error: unknown, fallback: string): string {
  if (typeof error === 'string') return shown(error);
  if (typeof error === 'object' && error !== null && 'message' in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string') return shown(message);
  }
  return fallback;
}
