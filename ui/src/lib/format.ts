import { markText } from './visibleText';

// Number texts of the live views: N digits after the point, halves away from zero, always N digits.
export function fixed(value: number, digits: number): string {
  if (!Number.isFinite(value)) return value.toFixed(digits);
  const abs = Math.abs(value);
  // Rounding the decimal text (1.005 stays 1.005 here, not 1.00499…), then printing it.
  const text = String(abs);
  let rounded: number;
  if (text.includes('e')) rounded = Math.round(abs * 10 ** digits) / 10 ** digits;
  else rounded = Number(`${Math.round(Number(`${text}e${digits}`))}e-${digits}`);
  const out = rounded.toFixed(digits);
  return value < 0 && rounded !== 0 ? `-${out}` : out;
}

export const MIB = 1_048_576;
export const KIB = 1_024;

// A rejection as the page shows it: the text itself, else its message.
export function errorText(error: unknown, fallback = ''): string {
  if (typeof error === 'string') return markText(error, { multiline: true });
  if (error && typeof (error as { message?: unknown }).message === 'string') return markText((error as Error).message, { multiline: true });
  return markText(fallback || String(error), { multiline: true });
}
