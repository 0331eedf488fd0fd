// Builds the test-only pages into dist-test; never part of the shipped page.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
process.env.KC_TEST_PAGES = '1';

export default defineConfig({
  plugins: [react()],
  root: `${here}tests/harness`,
  base: '/',
  logLevel: 'warn',
  build: {
    outDir: `${here}dist-test`,
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: {
        terminal: `${here}tests/harness/terminal.html`,
        theme: `${here}tests/harness/theme.html`,
        views: `${here}tests/harness/views.html`,
        'workspace-views': `${here}tests/harness/workspace-views.html`,
        console: `${here}tests/harness/console.html`,
      },
    },
  },
  css: { postcss: here },
});
