import { useCallback, useEffect, useRef, useState } from 'react';
import { Terminal, type IDisposable } from '@xterm/xterm';
import { CanvasAddon } from '@xterm/addon-canvas';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { offerLinks, openOutside } from './terminalLinks';
import {
  ArrowLeft,
  ArrowRight,
  Check,
  Copy,
  RefreshCw,
  Terminal as TerminalIcon,
  Trash2,
  TriangleAlert,
  ZoomIn,
  ZoomOut,
} from 'lucide-react';
import { api, type StopListening } from '../../lib/api';
import type { AppSettings, ServerConfig } from '../../lib/types';
import { mergeClasses } from '../../lib/mergeClasses';
import {
  closingReason,
  errorMessage,
  fontFamily,
  initialFontSize,
  OutputFeed,
  scrollbackLines,
  stepFontSize,
  welcomeBox,
} from './terminalText';
import { droppedOutputLine, guardParser } from './emulatorGuard';
import { commandLines, flaggedLines, LINE_TAKEN, nextTypedLine, pasteQuestion, withoutPasteMarkers } from './pasteCheck';
import { afterPrompt, lineReadings, openContinuation, withContinuation } from './lineCheck';
import { leavesTerminal } from '../../lib/terminalKeys';
import { markText } from '../../lib/visibleText';

export type PaneStatus = 'connecting' | 'connected' | 'error' | 'ended';

export interface TerminalPaneProps {
  tabId: string;
  server: ServerConfig;
  settings: AppSettings;
  searchQuery: string;
  // False while another tab is shown: the pane stays built and its session keeps running.
  active?: boolean;
}

const THEME = {
  background: '#0f172a',
  foreground: '#f8fafc',
  cursor: '#38bdf8',
  cursorAccent: '#0f172a',
  selectionBackground: 'rgba(56, 189, 248, 0.35)',
  black: '#1e293b',
  red: '#f43f5e',
  green: '#22c55e',
  yellow: '#f59e0b',
  blue: '#38bdf8',
  magenta: '#c084fc',
  cyan: '#06b6d4',
  white: '#f8fafc',
  brightBlack: '#64748b',
  brightRed: '#fb7185',
  brightGreen: '#4ade80',
  brightYellow: '#fbbf24',
  brightBlue: '#60a5fa',
  brightMagenta: '#e879f9',
  brightCyan: '#22d3ee',
  brightWhite: '#ffffff',
};

// Creates and closes of one tab id run one after the other, each after the previous one was answered: the
// back end runs them concurrently, so a create could otherwise overtake the close of the build before it.
const sessionOps = new Map<string, Promise<unknown>>();
function queueSessionOp<T>(tabId: string, op: () => Promise<T>): Promise<T> {
  const previous = sessionOps.get(tabId) ?? Promise.resolve();
  const next = previous.then(op, op);
  const tail = next.then(
    () => undefined,
    () => undefined,
  );
  sessionOps.set(tabId, tail);
  void tail.then(() => {
    if (sessionOps.get(tabId) === tail) sessionOps.delete(tabId);
  });
  return next;
}

// The emulator's options, reached as its own code does: see release.
interface EmulatorCore {
  _core?: { optionsService?: { _onOptionChange?: { dispose(): void } } };
}

// Takes an emulator apart so that its memory goes back at once: the emulator and its add-ons are disposed, the
// canvases it drew on give up their pixel stores now rather than at some later collection, and the area keeps
// no handle on it.
function release(term: Terminal, area: HTMLElement): void {
  const canvases = [...area.querySelectorAll('canvas')];
  try {
    term.dispose();
  } catch {
    // a broken emulator may fail to take itself apart; its elements go below
  }
  // The emulator disposes its core before its add-ons, and the canvas renderer, as it goes, puts a default
  // renderer on the core it leaves; that renderer stays subscribed to the dead core's options, which a module-wide
  // variable of the emulator's package still reaches (the newest emulator's log service), so the whole emulator,
  // scrollback included, would never be collected. The subscription is dropped here.
  try {
    (term as unknown as EmulatorCore)._core?.optionsService?._onOptionChange?.dispose();
  } catch {
    // nothing more to drop
  }
  for (const canvas of canvases) {
    canvas.width = 0;
    canvas.height = 0;
  }
  area.replaceChildren();
  if ((area as { kcTerminal?: Terminal }).kcTerminal === term) delete (area as { kcTerminal?: Terminal }).kcTerminal;
}

function canvas2dAvailable(): boolean {
  try {
    return document.createElement('canvas').getContext('2d') !== null;
  } catch {
    return false;
  }
}

// The line at the cursor as the screen shows it, from the start of its first row (soft-wrapped rows joined):
// the whole line, or only what stands before the cursor.
function cursorLine(term: Terminal, beforeCursor = false): string {
  const buffer = term.buffer.active;
  const cursorRow = buffer.baseY + buffer.cursorY;
  let first = cursorRow;
  while (first > 0 && buffer.getLine(first)?.isWrapped) first--;
  let last = cursorRow;
  if (!beforeCursor) while (buffer.getLine(last + 1)?.isWrapped) last++;
  let text = '';
  for (let r = first; r <= last; r++)
    text += buffer.getLine(r)?.translateToString(false, 0, beforeCursor && r === cursorRow ? buffer.cursorX : undefined) ?? '';
  return beforeCursor ? text : text.trimEnd();
}

interface Confirmation {
  title: string;
  explanation: string[];
  // The command, or the pasted lines concerned.
  shown: string;
  action: string;
  resolve: (run: boolean) => void;
}

// Data from the emulator that came from a paste rather than a key: the bracket a paste gets, or several lines
// at once (a key gives at most one line end, Alt+Enter an escape before it).
function looksPasted(data: string): boolean {
  return data.includes('\x1b[200~') || (data.length > 1 && data !== '\x1b\r' && /[\r\n]/.test(data));
}

export function TerminalPane({ tabId, server, settings, searchQuery, active = true }: TerminalPaneProps) {
  const [fontSize, setFontSize] = useState(() => initialFontSize(settings.terminal_font_size));
  // The emulator is built with the size of the moment; later sizes are applied to the running one.
  const fontSizeRef = useRef(fontSize);
  const [status, setStatus] = useState<PaneStatus>('connecting');
  const [statusText, setStatusText] = useState('Initializing secure PTY session...');
  const [copied, setCopied] = useState(false);
  const [reconnects, setReconnects] = useState(0);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);

  const areaRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const fitRef = useRef<FitAddon | null>(null);
  const searchRef = useRef<SearchAddon | null>(null);
  const subscription = useRef<Promise<void>>(Promise.resolve());
  const unmounting = useRef(false);
  const skipClose = useRef(false);
  const safetyOn = useRef(settings.terminal_safety_mode);
  safetyOn.current = settings.terminal_safety_mode;
  // Sessions are ended in the order they were started, so the n-th closing line is the n-th session's, and
  // likewise the n-th word of a shell that started (or of a session that failed before it did).
  const started = useRef(0);
  const closed = useRef(0);
  const told = useRef(0);
  const current = useRef(0);
  const outcomes = useRef(new Map<number, { started?: boolean; failed?: string; closed?: string }>());
  // What was typed since the last line end: the screen may not show it yet, and inside a full-screen program
  // (tmux, an editor) the screen is not the shell's own.
  const typedKeys = useRef('');
  // Ctrl+X was the last key: with Ctrl+E after it the line goes to an editor.
  const afterCtrlX = useRef(false);
  const inputChain = useRef<Promise<void>>(Promise.resolve());
  // The text before the cursor when the first key of a line was typed (the prompt), taken again after every line
  // end, Ctrl+C and Ctrl+U. It only helps to read a row that still starts with it; nothing else rests on it.
  const prompt = useRef<string | null>(null);
  const lineBegun = useRef(false);
  // The start of a line continued with a trailing backslash, until the line that completes it is taken.
  const continued = useRef('');
  // Lines of the last paste the user chose to send although they were flagged: the Enter that runs one of them
  // does not ask a second time.
  const approved = useRef(new Set<string>());
  const lastOutput = useRef(0);
  const lastWritten = useRef(0);
  const sending = useRef(new Set<Promise<unknown>>());
  const unsent = useRef('');
  const flushing = useRef<Promise<void> | null>(null);
  const faultRef = useRef<((error: unknown) => void) | null>(null);
  const feed = useRef(new OutputFeed(() => termRef.current, undefined, (error) => faultRef.current?.(error)));

  // One write in flight per tab: the back end runs calls side by side and could reorder them, so keys typed
  // while a write is under way wait and go together in the next one, in the order they were typed.
  const sendInput = (data: string) => {
    unsent.current += data;
    if (flushing.current) return;
    const run = (async () => {
      while (unsent.current !== '') {
        const chunk = unsent.current;
        unsent.current = '';
        await api.sendTerminalInput(tabId, chunk).catch((error: unknown) => {
          console.error('Failed to write to terminal PTY stdin:', error);
        });
        lastWritten.current = performance.now();
      }
      flushing.current = null;
    })();
    flushing.current = run;
    sending.current.add(run);
    void run.finally(() => sending.current.delete(run));
  };

  // The state of session n from what is known of it: connecting until its shell started, connected, then ended;
  // a session that ended before its shell started is a failed connection.
  const showSession = useCallback((n: number) => {
    if (n !== current.current) return;
    const known = outcomes.current.get(n);
    if (!known) return;
    if (known.started && known.closed !== undefined) {
      setStatus('ended');
      setStatusText(`Session ended (${known.closed})`);
    } else if (known.started) {
      setStatus('connected');
      setStatusText('Connected (Live Shell)');
    } else if (known.failed !== undefined || known.closed !== undefined) {
      setStatus('error');
      setStatusText(`Connection failed: ${known.failed ?? known.closed}`);
    }
  }, []);
  const learn = useCallback(
    (n: number, fact: { started?: boolean; failed?: string; closed?: string }) => {
      outcomes.current.set(n, { ...outcomes.current.get(n), ...fact });
      showSession(n);
    },
    [showSession],
  );

  const fit = useCallback(() => {
    try {
      fitRef.current?.fit();
    } catch {
      // a pane without a size yet
    }
  }, []);

  // One output subscription for the life of the pane, set up before its first session is created.
  useEffect(() => {
    unmounting.current = false;
    const stops: StopListening[] = [];
    let gone = false;
    const keep = (s: StopListening) => {
      if (gone) void s();
      else stops.push(s);
    };
    subscription.current = Promise.all([
      api
        .listenTerminalOutput((id, data) => {
          if (id !== tabId) return;
          const reason = closingReason(data);
          if (reason !== null) learn(++closed.current, { closed: reason });
          lastOutput.current = performance.now();
          feed.current.push(data);
        })
        .then(keep),
      api
        .listenTerminalSession((id, state, reason) => {
          if (id !== tabId) return;
          learn(++told.current, state === 'started' ? { started: true } : { failed: reason ?? 'the session ended' });
        })
        .then(keep),
    ]).then(() => undefined);
    return () => {
      unmounting.current = true;
      gone = true;
      for (const s of stops.splice(0)) void s();
      void queueSessionOp(tabId, () => api.closePtySession(tabId)).catch(() => undefined);
    };
  }, [tabId, learn]);

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    let cancelled = false;
    current.current = 0;
    prompt.current = null;
    lineBegun.current = false;
    continued.current = '';
    typedKeys.current = '';
    afterCtrlX.current = false;
    setStatus('connecting');
    setStatusText(`Connecting to ${markText(server.username)}@${markText(server.host)}:${server.port}...`);

    // One emulator at a time in the area. A fault while parsing output replaces it with a fresh one of the
    // same size on the same session; the output not yet shown is dropped and the pane says so.
    let term: Terminal;
    let emulatorSubs: IDisposable[] = [];
    let replacing = false;
    const attach = (size?: { cols: number; rows: number }) => {
      const next = new Terminal({
        cursorBlink: true,
        cursorStyle: 'block',
        cursorInactiveStyle: 'block',
        cursorWidth: 2,
        fontFamily: fontFamily(settings.terminal_font),
        fontSize: fontSizeRef.current,
        letterSpacing: 0,
        lineHeight: 1.2,
        fontWeight: '400',
        fontWeightBold: '700',
        scrollback: scrollbackLines(settings.terminal_scrollback),
        allowTransparency: false,
        smoothScrollDuration: 0,
        scrollSensitivity: 2,
        fastScrollSensitivity: 5,
        windowsMode: false,
        allowProposedApi: true,
        theme: THEME,
        ...size,
      });
      offerLinks(next);
      const fitAddon = new FitAddon();
      const searchAddon = new SearchAddon();
      next.loadAddon(fitAddon);
      next.loadAddon(searchAddon);
      next.loadAddon(new WebLinksAddon((_event, uri) => openOutside(uri)));
      // Before open(): the default renderer would otherwise start first and add style elements the page's
      // policy refuses.
      if (canvas2dAvailable()) {
        try {
          next.loadAddon(new CanvasAddon());
        } catch (error) {
          console.log('Canvas renderer fallback to DOM renderer:', error);
        }
      }
      next.open(area);
      guardParser(next, onFault);
      // What the emulator shows is drawn on canvases; the window tests read it through this.
      Object.defineProperty(area, 'kcTerminal', { value: next, configurable: true });
      feed.current.reset();
      termRef.current = next;
      fitRef.current = fitAddon;
      searchRef.current = searchAddon;
      term = next;
      return next;
    };
    const onFault = (error: unknown) => {
      console.error('Terminal emulator failed on output; starting a fresh one:', error);
      if (replacing) return;
      replacing = true;
      // Not from inside the emulator's own write loop.
      setTimeout(() => {
        replacing = false;
        if (cancelled) return;
        const old = term;
        const size = { cols: old.cols, rows: old.rows };
        const focused = area.contains(document.activeElement);
        for (const sub of emulatorSubs) sub.dispose();
        emulatorSubs = [];
        prompt.current = null;
        lineBegun.current = false;
        release(old, area);
        try {
          emulatorSubs = wire(attach(size));
        } catch (failure) {
          termRef.current = null;
          setStatus('error');
          setStatusText(`Terminal failed: ${errorMessage(failure)}`);
          return;
        }
        term.write(droppedOutputLine(error));
        if (focused) term.focus();
        fit();
      });
    };
    faultRef.current = onFault;

    const send = sendInput;
    // The keys typed just before Enter may not be echoed yet: wait until they were delivered and the output has
    // been quiet for a moment (at most a third of a second), then let the emulator finish parsing.
    const settle = async () => {
      const start = performance.now();
      await Promise.all([...sending.current]);
      // Output that came before the last write was delivered cannot be its echo: wait for some after it.
      const written = lastWritten.current;
      const waiting = () =>
        performance.now() - start < 300 &&
        (lastOutput.current < written || performance.now() - lastOutput.current < 40);
      while (waiting()) await new Promise((r) => setTimeout(r, 10));
      await new Promise<void>((resolve) => term.write('', resolve));
    };

    const ask = (question: Omit<Confirmation, 'resolve'>) =>
      new Promise<boolean>((resolve) => setConfirmation({ ...question, resolve })).then((run) => {
        setConfirmation(null);
        if (!cancelled) term.focus();
        return run && !cancelled;
      });

    // The keys as the typed line takes them: a Ctrl+X before this call still pairs with a Ctrl+E in it.
    const typedAfter = (keys: string) => nextTypedLine(typedKeys.current, (afterCtrlX.current ? '\x18' : '') + keys);
    const noteKeys = async (data: string) => {
      typedKeys.current = typedAfter(data);
      afterCtrlX.current = data.endsWith('\x18');
      if (/[\r\n\x0f\x03\x15]/.test(data)) {
        // A new line begins (Ctrl+U leaves the cursor just after the prompt).
        lineBegun.current = false;
      } else if (!lineBegun.current) {
        lineBegun.current = true;
        // Once the answer to the previous line (its echo, the next prompt) has been drawn.
        if (safetyOn.current) await settle();
        prompt.current = cursorLine(term, true);
      }
    };

    // Every key that makes the shell take its line asks first when the line is dangerous, on either screen. The
    // line is read from the row at the cursor (a recalled, searched, completed or fixed-up line, a continued one
    // joined to its start) and from the keys typed since the last line end; what a server prints, a switch of
    // screens included, never turns the check off. Nothing about an earlier line is kept that could answer for
    // this one: each Enter reads the screen anew.
    const handle = async (data: string) => {
      const enter = data.search(LINE_TAKEN);
      // An approval lasts until the line it was given for is run or dropped.
      const pasted = approved.current;
      if (/[\r\n\x0f\x03\x04]/.test(data)) approved.current = new Set();
      if (enter >= 0 && safetyOn.current) {
        const before = data.slice(0, enter);
        await settle();
        const readings = lineReadings(cursorLine(term) + nextTypedLine('', before), prompt.current, typedAfter(before));
        for (const line of withContinuation(continued.current, readings)) {
          if (pasted.has(line)) continue;
          const check = await api.checkTerminalSafety(line).catch(() => null);
          if (!check?.is_destructive) continue;
          const run = await ask({
            title: 'Run this command?',
            explanation: [check.explanation ?? 'Potentially destructive action detected.'],
            shown: line,
            action: 'Run Anyway',
          });
          if (!run) return;
          break;
        }
        continued.current = openContinuation(continued.current, readings[0] ?? '');
      }
      if (data.includes('\x03')) continued.current = '';
      await noteKeys(data);
      send(data);
    };

    // A paste is checked whole before any of it goes out: every line (the first one joined to what was typed
    // before it), with the bracket markers taken out; one question at most, and Cancel sends nothing. A paste
    // from the window goes out through the emulator (which brackets it when the program asked for that); text
    // the emulator produced itself as one piece (its input call) goes out as it came, once checked.
    let pasting = false;
    const handlePaste = async (text: string, asProduced = false) => {
      const content = withoutPasteMarkers(text);
      if (content === '') return;
      // Wherever it goes: on the alternate screen the first line joins what was typed since the last line end.
      if (safetyOn.current) {
        const normal = term.buffer.active.type === 'normal';
        if (normal) await settle();
        const lines = commandLines(content);
        const typed = normal ? afterPrompt(cursorLine(term, true), prompt.current) : typedKeys.current;
        lines[0] = typed + lines[0];
        const flagged = await flaggedLines(lines, (command) => api.checkTerminalSafety(command));
        if (cancelled) return;
        // A line end after the last line opens no line of its own.
        const count = lines.length - (/[\r\n]$/.test(content) ? 1 : 0);
        const question = pasteQuestion(content, count, flagged);
        if (question) {
          const run = await ask({
            title: 'Paste this text?',
            explanation: [...question.reasons, 'Nothing of it has been sent yet.'],
            shown: question.lines.join('\n'),
            action: 'Paste Anyway',
          });
          if (!run) return;
          approved.current = new Set(flagged.map((f) => f.command));
        }
      }
      await noteKeys(content);
      if (asProduced) {
        send(text);
        return;
      }
      // The emulator turns line ends into CR and adds the bracket when the program asked for one.
      pasting = true;
      try {
        term.paste(content);
      } finally {
        pasting = false;
      }
    };

    function wire(next: Terminal): IDisposable[] {
      next.attachCustomKeyEventHandler((event) => {
        // Every key is the remote program's, except the one that leaves for the palette.
        if (leavesTerminal(event)) return false;
        if (event.key !== 'Tab') return true;
        event.preventDefault();
        if (event.type === 'keydown') send('\t');
        return false;
      });
      return [
        next.onData((data) => {
          if (pasting) {
            send(data);
            return;
          }
          const pasted = looksPasted(data);
          inputChain.current = inputChain.current.then(() => (pasted ? handlePaste(data, true) : handle(data)));
        }),
        // Keys typed inside a full-screen program were its own, not the shell's line.
        next.buffer.onBufferChange((buffer) => {
          if (buffer.type === 'normal') typedKeys.current = '';
        }),
        next.onResize(({ cols, rows }) => {
          api.resizePtySession(tabId, cols, rows).catch(() => undefined);
        }),
      ];
    }

    // Pastes are taken before the emulator sees them, so each is checked as a whole and sent only after that.
    const onPaste = (event: ClipboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const text = event.clipboardData?.getData('text/plain') ?? '';
      if (text !== '') inputChain.current = inputChain.current.then(() => handlePaste(text));
    };
    area.addEventListener('paste', onPaste, true);

    term = attach();
    term.write('\x1b[?25h');
    term.focus();
    fit();
    void document.fonts?.ready.then(() => {
      if (!cancelled) fit();
    });
    term.write(welcomeBox(server.username, server.host, server.port));
    // After the first fit: the session is created with the fitted size.
    emulatorSubs = wire(term);

    void (async () => {
      try {
        await subscription.current;
        if (cancelled) return;
        const session = await queueSessionOp(tabId, async () => {
          await api.createPtySession(tabId, server.id, term.cols, term.rows, 'bash');
          return ++started.current;
        });
        if (cancelled) return;
        // The child runs; the pane reads connected once its shell has started on the server.
        current.current = session;
        term.write('\x1b[?25h');
        showSession(session);
      } catch (error) {
        if (cancelled) return;
        const text = errorMessage(error);
        setStatus('error');
        setStatusText(`Connection failed: ${text}`);
        term.write(`\r\n\x1b[1;91m[SSH Connection Error: ${text}]\x1b[0m\r\n\r\n`);
        term.write('\x1b[93mTips: Check server hostname/IP, port, and credentials in the Details / Settings tab.\x1b[0m\r\n\r\n');
      }
    })();

    return () => {
      cancelled = true;
      area.removeEventListener('paste', onPaste, true);
      if (faultRef.current === onFault) faultRef.current = null;
      for (const sub of emulatorSubs) sub.dispose();
      if (!unmounting.current && !skipClose.current)
        void queueSessionOp(tabId, () => api.closePtySession(tabId)).catch(() => undefined);
      skipClose.current = false;
      if (termRef.current === term) {
        termRef.current = null;
        fitRef.current = null;
        searchRef.current = null;
      }
      release(term, area);
    };
    // The build depends on exactly these values; other changes of the server record keep the session.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tabId, server.id, server.host, server.port, server.username, settings.terminal_font, settings.terminal_scrollback, reconnects, fit, showSession]);

  // A font size from the settings replaces the pane's own, as the pane's buttons do.
  const storedSize = useRef(settings.terminal_font_size);
  useEffect(() => {
    if (storedSize.current === settings.terminal_font_size) return;
    storedSize.current = settings.terminal_font_size;
    setFontSize(initialFontSize(settings.terminal_font_size));
  }, [settings.terminal_font_size]);

  // A new font size refits the running emulator; its resize tells the session the new size. The session stays.
  useEffect(() => {
    fontSizeRef.current = fontSize;
    const term = termRef.current;
    if (!term || term.options.fontSize === fontSize) return;
    term.options.fontSize = fontSize;
    fit();
    // The renderer takes the new cell size on its next frame as well; fit once more then.
    const frame = requestAnimationFrame(() => fit());
    return () => cancelAnimationFrame(frame);
  }, [fontSize, fit]);

  // Fit when the area changes size (also when a hidden pane is shown again), and 50 ms after it is shown.
  useEffect(() => {
    const area = areaRef.current;
    if (!area || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => fit());
    observer.observe(area);
    return () => observer.disconnect();
  }, [fit]);

  useEffect(() => {
    if (!active) return;
    const timer = setTimeout(() => {
      fit();
      termRef.current?.focus();
    }, 50);
    const onFocus = () => termRef.current?.focus();
    window.addEventListener('focus', onFocus);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [active, fit]);

  useEffect(() => {
    if (searchQuery) searchRef.current?.findNext(searchQuery, { caseSensitive: false, wholeWord: false });
  }, [searchQuery]);

  // Esc answers an open question as Cancel wherever the focus is (a window that regains focus hands it back to
  // the emulator, which would otherwise take the key for the remote program).
  useEffect(() => {
    if (!confirmation) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      confirmation.resolve(false);
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [confirmation]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const sendKey = (normal: string, application: string) => {
    const term = termRef.current;
    if (!term) return;
    term.focus();
    sendInput(term.modes.applicationCursorKeysMode ? application : normal);
  };
  const reconnect = () => {
    skipClose.current = true;
    setReconnects((n) => n + 1);
  };
  const copy = () => {
    const term = termRef.current;
    if (!term?.hasSelection()) return;
    void navigator.clipboard?.writeText(term.getSelection()).catch(() => undefined);
    setCopied(true);
  };
  const clear = () => {
    const term = termRef.current;
    if (!term) return;
    term.clear();
    term.write('\x1b[?25h');
    sendInput('\x0c');
  };

  const dot =
    status === 'connecting'
      ? 'bg-amber-400 animate-ping'
      : status === 'connected'
        ? 'bg-green-500'
        : status === 'error'
          ? 'bg-red-500'
          : 'bg-slate-500';
  const headerButton =
    'inline-flex h-[24px] shrink-0 items-center gap-[4px] rounded-[4px] px-[6px] text-[11px] text-slate-300 hover:bg-[#1d2024] hover:text-white';
  // The pane measures its own width (a container): a narrow pane (side by side in a split, a small window) shows
  // its buttons as icons with their titles, and a very narrow one the state as its dot, so the header stays one
  // row whose parts never lie over each other.
  const label = '[@container_(max-width:600px)]:hidden';

  return (
    <div
      data-testid="terminal-pane"
      data-tab-id={tabId}
      data-status={status}
      className={mergeClasses(
        'relative flex min-h-0 min-w-0 flex-1 flex-col bg-[#0a0f1d] [container-type:inline-size]',
        !active && 'hidden',
      )}
    >
      <div className="flex min-h-[34px] shrink-0 flex-wrap items-center gap-x-2 gap-y-[2px] border-b border-[#2a2e34] bg-[#0f172a] px-3 py-[4px]">
        <div className="flex min-w-0 flex-1 items-center gap-2 text-[12px] text-slate-300">
          <TerminalIcon size={14} className="shrink-0 text-sky-400" />
          <span className="min-w-[3ch] truncate font-mono" title={`${markText(server.username)}@${markText(server.host)}`}>
            {markText(server.username)}@{markText(server.host)}
          </span>
          <span
            data-testid="pane-status"
            title={markText(statusText)}
            className="inline-flex min-w-0 shrink-[2] items-center gap-[6px] rounded-full border border-[#2a2e34] px-2 py-[1px] text-[11px]"
          >
            <span className="relative inline-flex h-[7px] w-[7px] shrink-0">
              <span className={mergeClasses('inline-flex h-full w-full rounded-full', dot)} />
            </span>
            <span className="truncate [@container_(max-width:420px)]:sr-only">{markText(statusText)}</span>
          </span>
        </div>
        <div className="ml-auto flex min-w-0 flex-wrap items-center justify-end gap-[2px]">
          {([
            ['left', ArrowLeft, 'Left', '\x1b[D', '\x1bOD'],
            ['right', ArrowRight, 'Right', '\x1b[C', '\x1bOC'],
          ] as const).map(([way, Icon, text, normal, application]) => (
            <button
              key={way}
              type="button"
              className={headerButton}
              title={`Move cursor ${way}`}
              aria-label={`Move cursor ${way}`}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => sendKey(normal, application)}
            >
              <Icon size={12} /><span className={label}>{text}</span>
            </button>
          ))}
          <button
            type="button"
            className={headerButton}
            title="Decrease font size"
            aria-label="Decrease font size"
            onClick={() => setFontSize((s) => stepFontSize(s, -1))}
          >
            <ZoomOut size={12} />
          </button>
          <span data-testid="font-size" className="shrink-0 px-1 text-[11px] tabular-nums text-slate-400">
            {fontSize}px
          </span>
          <button
            type="button"
            className={headerButton}
            title="Increase font size"
            aria-label="Increase font size"
            onClick={() => setFontSize((s) => stepFontSize(s, 1))}
          >
            <ZoomIn size={12} />
          </button>
          <button type="button" className={headerButton} title="Copy selected text" onClick={copy}>
            {copied ? <Check size={12} /> : <Copy size={12} />}<span className={label}>{copied ? 'Copied' : 'Copy'}</span>
          </button>
          <button type="button" className={headerButton} title="Clear terminal buffer (Ctrl+L)" onClick={clear}>
            <Trash2 size={12} /><span className={label}>Clear</span>
          </button>
          <button
            type="button"
            className={mergeClasses(headerButton, status === 'ended' && 'bg-sky-500/20 text-sky-300')}
            title="Reconnect SSH session"
            onClick={reconnect}
          >
            <RefreshCw size={12} /><span className={label}>Reconnect</span>
          </button>
        </div>
      </div>
      <div
        ref={areaRef}
        data-testid="terminal-area"
        tabIndex={-1}
        className="min-h-0 flex-1 overflow-hidden bg-[#0f172a] p-1 outline-none"
        onMouseDown={() => termRef.current?.focus()}
        onKeyDown={(event) => {
          if (event.key === 'Tab' && event.target === event.currentTarget) {
            event.preventDefault();
            sendInput('\t');
            termRef.current?.focus();
          }
        }}
      />
      {confirmation && (
        <div className="absolute inset-0 z-10 flex items-center justify-center bg-black/60 p-4">
          <div
            role="alertdialog"
            aria-modal="true"
            aria-labelledby={`${tabId}-confirm-title`}
            className="w-full max-w-[440px] rounded-[8px] border border-[#2a2e34] bg-[#131518] p-4 text-slate-200 shadow-2xl"
          >
            <div id={`${tabId}-confirm-title`} className="flex items-center gap-2 text-[14px] font-semibold text-amber-300">
              <TriangleAlert size={16} /> {confirmation.title}
            </div>
            {confirmation.explanation.map((text) => (
              <p key={text} className="mt-2 text-[12px] text-slate-400">
                {text}
              </p>
            ))}
            <pre className="mt-2 max-h-[120px] overflow-auto whitespace-pre-wrap break-all rounded-[4px] bg-[#0f172a] p-2 font-mono text-[12px] text-rose-300">
              {confirmation.shown}
            </pre>
            <div className="mt-3 flex justify-end gap-2">
              <button
                type="button"
                autoFocus
                className="h-[28px] rounded-[4px] border border-[#2a2e34] px-3 text-[12px] hover:bg-[#1d2024]"
                onClick={() => confirmation.resolve(false)}
              >
                Cancel
              </button>
              <button
                type="button"
                className="h-[28px] rounded-[4px] bg-rose-600 px-3 text-[12px] text-white hover:bg-rose-500"
                onClick={() => confirmation.resolve(true)}
              >
                {confirmation.action}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
