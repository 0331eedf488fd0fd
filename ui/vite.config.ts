import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';

// The placeholder the desktop shell replaces with a fresh nonce in every page response.
export const STYLE_NONCE_PLACEHOLDER = '__KC_STYLE_NONCE__';

// Pre-paint style, written out verbatim: the CSS pipeline would drop the prefixed user-select forms.
const PRE_PAINT_CSS =
  'html,body,#root{height:100%;width:100%;margin:0;padding:0;background-color:#16181b;color:#e7e8ea;' +
  '-webkit-user-select:none;-moz-user-select:none;-ms-user-select:none;user-select:none;overflow:hidden}';

function prePaintStyle(): Plugin {
  return {
    name: 'kc-pre-paint-style',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const re = new RegExp(`<style nonce="${STYLE_NONCE_PLACEHOLDER}">[\\s\\S]*?</style>`);
        if (!re.test(html)) throw new Error('index.html lost its pre-paint style element');
        return html.replace(re, `<style nonce="${STYLE_NONCE_PLACEHOLDER}">${PRE_PAINT_CSS}</style>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), prePaintStyle()],
  clearScreen: false,
  // The desktop shell serves dist/ from its own origin; absolute /assets/ paths are what it looks up.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Small font subsets become data URLs in the style sheet (the page policy allows data: fonts).
    assetsInlineLimit: 4096,
    sourcemap: false,
  },
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
});
