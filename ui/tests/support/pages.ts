// The set-up every browser test file shares: one chromium and a static server over each built folder it needs,
// started before the file's tests and stopped after them. A folder not built fails with the command that builds it.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { launchChromium } from './chromium';
import { startStaticServer, type StaticServer } from './staticServer';

export const DIST = fileURLToPath(new URL('../../dist/', import.meta.url));
export const DIST_TEST = fileURLToPath(new URL('../../dist-test/', import.meta.url));

export interface ServedPages {
  browser: Browser;
  page: StaticServer; // the built page (dist/)
  testPages: StaticServer; // the test-only pages (dist-test/)
}

// `page` / `testPage`: a file of dist/ / dist-test/ that must exist; the folder is served only when named.
export function servePages(needs: { page?: string; testPage?: string }): ServedPages {
  const served = {} as ServedPages;
  beforeAll(async () => {
    if (needs.page && !existsSync(join(DIST, needs.page))) throw new Error('build the page first (npm run build)');
    if (needs.testPage && !existsSync(join(DIST_TEST, needs.testPage))) {
      throw new Error('build the test pages first (npm run build:test-pages)');
    }
    if (needs.page) served.page = await startStaticServer(DIST);
    if (needs.testPage) served.testPages = await startStaticServer(DIST_TEST);
    served.browser = await launchChromium();
  });
  afterAll(async () => {
    await served.browser?.close();
    await served.page?.close();
    await served.testPages?.close();
  });
  return served;
}
