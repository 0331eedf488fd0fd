// Test page: a real terminal emulator on the canvas renderer, wired to the command client like a pane.
import { Terminal } from '@xterm/xterm';
import { CanvasAddon } from '@xterm/addon-canvas';
import '@xterm/xterm/css/xterm.css';
import '../../src/styles/index.css';
import { api, isDesktopShell } from '../../src/lib/api';

const TAB = 'tab-1';
const term = new Terminal({ cols: 100, rows: 20, cursorBlink: true, cursorStyle: 'block' });
// Loaded before open(): otherwise the DOM renderer starts first and injects <style> elements the page policy blocks.
term.loadAddon(new CanvasAddon());
term.open(document.getElementById('term')!);

const received: string[] = [];
const ready = api
  .listenTerminalOutput((tabId, data) => {
    if (tabId !== TAB) return;
    received.push(data);
    term.write(data);
  })
  .then(() => api.createPtySession(TAB, new URLSearchParams(location.search).get('server') ?? 'none', term.cols, term.rows, 'bash'))
  .then(() => 'ready', (error: unknown) => `failed: ${String(error)}`);
term.onData((data) => void api.sendTerminalInput(TAB, data));
term.focus();

function lines(): string[] {
  const buffer = term.buffer.active;
  const out: string[] = [];
  for (let i = 0; i < buffer.length; i++) out.push(buffer.getLine(i)?.translateToString(true) ?? '');
  while (out.length && out[out.length - 1] === '') out.pop();
  return out;
}

Object.assign(window, {
  __harness: {
    ready,
    isDesktopShell,
    lines,
    cursorLine: () => lines()[term.buffer.active.cursorY + term.buffer.active.baseY] ?? '',
    received,
    canvasCount: () => document.querySelectorAll('#term canvas').length,
    // Waits until everything written so far has been parsed by the emulator.
    flush: () => new Promise<void>((resolve) => term.write('', resolve)),
  },
});
