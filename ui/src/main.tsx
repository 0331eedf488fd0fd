import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@xterm/xterm/css/xterm.css';
import './styles/fonts';
import './styles/index.css';
import { AppRoot } from './app/AppRoot';

// Style elements that dialogs inject at run time carry the page's style nonce, which the page policy admits;
// the dialog library reads it from this global.
const pageNonce = document.querySelector<HTMLStyleElement>('style[nonce]')?.nonce;
if (pageNonce) (globalThis as { __webpack_nonce__?: string }).__webpack_nonce__ = pageNonce;

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
