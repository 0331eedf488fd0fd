// Builds the test-only pages into dist-test; never part of the shipped page.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { TEST_PAGES, testPageHtml } from './tests/harness/pages.ts';

const here = fileURLToPath(new URL('.', import.meta.url));
process.env.KC_TEST_PAGES = '1';

// Each test page's HTML comes from one skeleton (tests/harness/pages.ts), served under its name in tests/harness.
const pagePath = (name: string) => `${here}tests/harness/${name}.html`;
const pageOf = new Map(Object.entries(TEST_PAGES).map(([name, page]) => [pagePath(name), page]));

export default defineConfig({
  plugins: [
    {
      name: 'kc-test-pages',
      enforce: 'pre',
      resolveId: (id) => (pageOf.has(id) ? id : null),
      load: (id) => {
        const page = pageOf.get(id);
        return page ? testPageHtml(page) : null;
      },
    },
    react(),
  ],
  root: `${here}tests/harness`,
  base: '/',
  logLevel: 'warn',
  build: {
    outDir: `${here}dist-test`,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: Object.fromEntries(Object.keys(TEST_PAGES).map((name) => [name, pagePath(name)])),
    },
  },
  css: { postcss: here },
});
