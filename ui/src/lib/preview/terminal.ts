// The scripted shell that serves terminal tabs in browser preview mode, with line editing, history and completion.
import type { ServerConfig, SshExecResult } from '../types';
import { ESC } from './data';
import { emitPreviewOutput, emitPreviewSession, previewSessions, type PreviewTerminalState } from './state';

export const PROMPT_DELAY_MS = 60;

export const COMPLETIONS = [
  'ls', 'cat', 'cd', 'pwd', 'mkdir', 'rm', 'systemctl', 'sudo', 'docker',
  'top', 'htop', 'nano', 'vim', 'tail', 'grep', 'curl', 'ps',
];

const FALLBACK_SERVER = { username: 'root', name: 'production-server' };

export function hostLabel(name: string): string {
  return (name || 'kestrune-linux').toLowerCase().replace(/\s+/g, '-');
}

export function buildPrompt(user: string, host: string): string {
  const root = user === 'root';
  return (
    `${ESC}[1;${root ? '31' : '32'}m${user}${ESC}[1;37m@${ESC}[1;32m${host}${ESC}[0;37m:${ESC}[1;37m~` +
    `${ESC}[1;31m${root ? '#' : '$'}${ESC}[0m ${ESC}[1;32m`
  );
}

export function createPreviewTerminal(
  tabId: string, serverId: string, cols: number, rows: number, servers: ServerConfig[],
): PreviewTerminalState {
  const server = servers.find((s) => s.id === serverId) ?? FALLBACK_SERVER;
  const user = server.username || 'root';
  const state: PreviewTerminalState = {
    tabId, serverId, cols, rows,
    buffer: '', cursorPos: 0, history: [], historyIdx: -1,
    prompt: buildPrompt(user, hostLabel(server.name)),
  };
  previewSessions.set(tabId, state);
  // Fires even when the tab closed in between; panes ignore tab ids that are not theirs.
  setTimeout(() => {
    emitPreviewSession(tabId, 'started');
    emitPreviewOutput(tabId, state.prompt);
  }, PROMPT_DELAY_MS);
  return state;
}

const moveBack = (n: number) => (n > 0 ? `${ESC}[${n}D` : '');
const moveForward = (n: number) => (n > 0 ? `${ESC}[${n}C` : '');
const crlf = (text: string) => text.replace(/\n/g, '\r\n');

type Exec = (serverId: string, command: string) => Promise<SshExecResult>;

// Cursor positions count code points, so characters outside the BMP move as one.
function chars(text: string): string[] {
  return Array.from(text);
}

export function feedPreviewTerminal(state: PreviewTerminalState, data: string, exec: Exec): void {
  const out = (text: string) => {
    if (text) emitPreviewOutput(state.tabId, text);
  };
  const line = chars(state.buffer);
  const after = () => line.length - state.cursorPos;
  const setLine = (next: string[]) => {
    state.buffer = next.join('');
  };
  const showEntry = (entry: string) => {
    const start = moveBack(state.cursorPos);
    state.buffer = entry;
    state.cursorPos = chars(entry).length;
    out(`${start}${ESC}[K${entry}`);
  };

  switch (data) {
    case `${ESC}[D`:
    case `${ESC}OD`:
      if (state.cursorPos > 0) {
        state.cursorPos -= 1;
        out(`${ESC}[D`);
      }
      return;
    case `${ESC}[C`:
    case `${ESC}OC`:
      if (state.cursorPos < line.length) {
        state.cursorPos += 1;
        out(`${ESC}[C`);
      }
      return;
    case `${ESC}[A`:
    case `${ESC}OA`:
      if (state.history.length === 0) return;
      if (state.historyIdx === -1) state.historyIdx = state.history.length - 1;
      else if (state.historyIdx > 0) state.historyIdx -= 1;
      showEntry(state.history[state.historyIdx]);
      return;
    case `${ESC}[B`:
    case `${ESC}OB`:
      if (state.historyIdx === -1) return;
      if (state.historyIdx < state.history.length - 1) {
        state.historyIdx += 1;
        showEntry(state.history[state.historyIdx]);
      } else {
        state.historyIdx = -1;
        showEntry('');
      }
      return;
    case '\x7f':
    case '\b':
      if (state.cursorPos > 0) {
        line.splice(state.cursorPos - 1, 1);
        state.cursorPos -= 1;
        setLine(line);
        const rest = line.slice(state.cursorPos).join('');
        out(`\b${ESC}[K${rest}${moveBack(after())}`);
      }
      return;
    case `${ESC}[3~`:
      if (state.cursorPos < line.length) {
        line.splice(state.cursorPos, 1);
        setLine(line);
        const rest = line.slice(state.cursorPos).join('');
        out(`${ESC}[K${rest}${moveBack(after())}`);
      }
      return;
    case `${ESC}[H`:
    case `${ESC}[1~`:
      out(moveBack(state.cursorPos));
      state.cursorPos = 0;
      return;
    case `${ESC}[F`:
    case `${ESC}[4~`:
      out(moveForward(after()));
      state.cursorPos = line.length;
      return;
    case '\x03':
      state.buffer = '';
      state.cursorPos = 0;
      state.historyIdx = -1;
      out(`^C\r\n${state.prompt}`);
      return;
    case '\x0c':
      out(`${ESC}[2J${ESC}[H${state.prompt}${state.buffer}${moveBack(after())}`);
      return;
    case '\t': {
      const word = state.buffer.trim();
      const winner = COMPLETIONS.find((c) => c.startsWith(word) && c !== word);
      if (winner === undefined) return;
      const rest = winner.slice(word.length);
      state.buffer += rest;
      state.cursorPos = chars(state.buffer).length;
      out(rest);
      return;
    }
    case '\r':
    case '\n':
      enterLine(state, exec, out);
      return;
    default:
      if (data.startsWith(ESC)) return;
      {
        const inserted = chars(data);
        line.splice(state.cursorPos, 0, ...inserted);
        const from = state.cursorPos;
        state.cursorPos += inserted.length;
        setLine(line);
        if (state.cursorPos === line.length) out(data);
        else out(`${line.slice(from).join('')}${moveBack(after())}`);
      }
  }
}

function enterLine(state: PreviewTerminalState, exec: Exec, out: (text: string) => void): void {
  const entered = state.buffer;
  const trimmed = entered.trim();
  if (trimmed !== '') state.history.push(entered);
  state.historyIdx = -1;
  state.buffer = '';
  state.cursorPos = 0;
  out(`${ESC}[0m\r\n`);

  if (trimmed === 'clear') {
    out(`${ESC}[2J${ESC}[H${state.prompt}`);
  } else if (trimmed === 'ls') {
    out(
      `${ESC}[1;32mserver-summary.sh${ESC}[0m  ${ESC}[1;36mtmp${ESC}[0m  ${ESC}[0;37mconfig.yaml${ESC}[0m\r\n` +
        state.prompt,
    );
  } else if (trimmed !== '') {
    exec(state.serverId, trimmed).then(
      (result) => {
        if (result.stdout) out(crlf(result.stdout));
        if (result.stderr) out(`${ESC}[91m${crlf(result.stderr)}${ESC}[0m`);
        out(state.prompt);
      },
      (error: unknown) => {
        const message =
          error !== null && typeof error === 'object' && 'message' in error ? String(error.message) : String(error);
        out(`${ESC}[91mError: ${message}${ESC}[0m\r\n${state.prompt}`);
      },
    );
  } else {
    out(state.prompt);
  }
}
