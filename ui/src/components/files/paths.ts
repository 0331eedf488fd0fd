// Path and size rules of the remote file browser, kept free of React so they can be checked on their own.
import type { FileEntryItem } from '../../lib/types';
import { textParts, type TextPart } from '../../lib/visibleText';

// The native reader hands back at most this many bytes of a file, without saying that it stopped.
export const READ_LIMIT_BYTES = 2_097_152;
// A larger upload is refused before the browser reads any of it: it travels as one Base64 text in one call.
export const UPLOAD_LIMIT_BYTES = 64 * 1024 * 1024;

// The account's home, whatever and wherever it is (root's is /root, others need not be under /home): the
// server says which folder that is when the view first goes there (see homeOf).
export const HOME = '~';

// The absolute home folder from the answer of `printf '%s' "$HOME"` on the server, or null when the answer
// is not one (no $HOME, a failed command): the view then lists "~" as the server resolves it.
export function homeOf(answer: { stdout?: unknown; exit_code?: unknown } | null | undefined): string | null {
  if (!answer || answer.exit_code !== 0 || typeof answer.stdout !== 'string') return null;
  const home = answer.stdout;
  return home.startsWith('/') && !home.includes('\n') ? home : null;
}

// The directory above `path`, or null where there is nothing to go up to ("/" or an empty path).
export function parentPath(path: string): string | null {
  if (path === '/' || path === '') return null;
  const parts = path.split('/').filter((p) => p !== '');
  parts.pop();
  return parts.length === 0 ? '/' : `/${parts.join('/')}`;
}

// The native side gives an entry no path when its name cannot be named exactly (it is not valid UTF-8, so no
// JSON text holds it): nothing in the view may act on such a row.
export function isActionable(entry: Pick<FileEntryItem, 'path'>): boolean {
  return entry.path !== '';
}

export const NOT_ACTIONABLE_NOTE =
  'This name is not valid UTF-8, so it cannot be opened, edited or deleted here. Use a terminal for it.';

// A name cut into plain runs and the marks of its control characters (the rule every view shows texts by).
export function nameParts(name: string): TextPart[] {
  return textParts(name);
}

// The name as one plain text with the same stand-ins, for labels and titles.
export function visibleNameText(name: string): string {
  return nameParts(name).map((part) => part.text).join('');
}

export function childPath(current: string, name: string): string {
  const base = current.endsWith('/') ? current.slice(0, -1) : current;
  return `${base}/${name}`;
}

// One decimal, halves rounded up, the decimal always written.
function oneDecimal(value: number): string {
  return (Math.floor(value * 10 + 0.5) / 10).toFixed(1);
}

export function formatFileSize(bytes: number): string {
  const KiB = 1024;
  const MiB = KiB * 1024;
  const GiB = MiB * 1024;
  if (bytes < KiB) return `${bytes} B`;
  if (bytes < MiB) return `${oneDecimal(bytes / KiB)} KiB`;
  if (bytes < GiB) return `${oneDecimal(bytes / MiB)} MiB`;
  return `${oneDecimal(bytes / GiB)} GiB`;
}

// Directories first, then by name in the user's locale's collation.
export function sortEntries(entries: FileEntryItem[], collator: Intl.Collator = new Intl.Collator()): FileEntryItem[] {
  return [...entries].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return collator.compare(a.name, b.name);
  });
}

export type EntryIcon = 'folder' | 'archive' | 'text';

export function entryIcon(entry: Pick<FileEntryItem, 'name' | 'is_dir'>): EntryIcon {
  if (entry.is_dir) return 'folder';
  if (entry.name.endsWith('.tar.gz') || entry.name.endsWith('.zip')) return 'archive';
  return 'text';
}

export function filterEntries(entries: FileEntryItem[], filter: string): FileEntryItem[] {
  const needle = filter.toLowerCase();
  return entries.filter((e) => e.name.toLowerCase().includes(needle));
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

export type ReadOnlyReason = 'cut' | 'not-utf8';

export const READ_ONLY_NOTICES: Record<ReadOnlyReason, string> = {
  cut: 'Read-only: this file is larger than 2 MiB and only its first 2 MiB were loaded. Saving would cut the file on the server.',
  'not-utf8':
    'Read-only: this file is not valid UTF-8 text, so its bytes cannot be shown exactly. Saving would change the file on the server.',
};

// Why a file just read must not be written back, or null when saving keeps it whole. The listing's size says
// which files pass the read limit; a link's size is its own, so a text that fills the limit counts as cut too.
export function readOnlyReason(size: number, content: string): ReadOnlyReason | null {
  if (size > READ_LIMIT_BYTES) return 'cut';
  if (content.includes('\uFFFD')) return 'not-utf8';
  if (size !== READ_LIMIT_BYTES && utf8Length(content) >= READ_LIMIT_BYTES) return 'cut';
  return null;
}

export function tooLargeToUpload(name: string, size: number): string | null {
  if (size <= UPLOAD_LIMIT_BYTES) return null;
  return `${name}: ${formatFileSize(size)} is larger than the 64 MiB upload limit; nothing was read or sent. Copy it with scp instead.`;
}

// The Base64 part of a data URL: the text after its first comma, or all of it when there is none.
export function base64OfDataUrl(url: string): string {
  const comma = url.indexOf(',');
  return comma < 0 ? url : url.slice(comma + 1);
}
