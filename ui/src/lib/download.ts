// Text handed to the window as a file download. In the window the shell saves it and reports where (or why it
// could not); a browser keeps its downloads where it is set to, which the page cannot learn.
import { isDesktopShell } from './api';

export const DOWNLOAD_EVENT = 'shell://download-done';

interface DownloadDone {
  url: string;
  path: string | null;
  error: string | null;
}

// Where the file went, as the user is told.
export type DownloadResult = { saved: true; path: string } | { saved: false; name: string };

// Asks the window to download `url` as `name`, through a link of the page.
export function clickDownloadLink(url: string, name: string) {
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// Resolves with the saved file's path once the shell reports it; rejects with the shell's reason.
export async function saveDownload(text: string, name: string, type: string, waitMs = 60_000): Promise<DownloadResult> {
  const url = URL.createObjectURL(new Blob([text], { type }));
  if (!isDesktopShell) {
    clickDownloadLink(url, name);
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    return { saved: false, name };
  }
  const { listen } = await import('./event');
  let stop: (() => Promise<void>) | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    return await new Promise<DownloadResult>((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('The window did not say where it saved the file.')), waitMs);
      void listen<DownloadDone>(DOWNLOAD_EVENT, ({ payload }) => {
        if (payload.url !== url) return;
        if (payload.path !== null) resolve({ saved: true, path: payload.path });
        else reject(new Error(payload.error ?? 'The download failed.'));
      }).then((s) => {
        stop = s;
        // Subscribed before the download starts, so its end cannot be missed.
        clickDownloadLink(url, name);
      }, reject);
    });
  } finally {
    clearTimeout(timer);
    const s = stop as (() => Promise<void>) | null;
    if (s) void s().catch(() => undefined);
    URL.revokeObjectURL(url);
  }
}
