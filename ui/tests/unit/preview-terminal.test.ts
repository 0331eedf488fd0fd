import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Api } from '../../src/lib/api';

const ESC = '\x1b';
const ROOT_PROMPT =
  `${ESC}[1;31mroot${ESC}[1;37m@${ESC}[1;32mproduction-server${ESC}[0;37m:${ESC}[1;37m~${ESC}[1;31m#${ESC}[0m ${ESC}[1;32m`;

let api: Api;
let sessions: Map<string, { buffer: string; cursorPos: number; history: string[]; historyIdx: number }>;
let output: string[];

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.resetModules();
  ({ api } = await import('../../src/lib/api'));
  ({ previewSessions: sessions } = await import('../../src/lib/preview/state'));
  output = [];
  await api.listenTerminalOutput((tab, data) => {
    if (tab === 'tab-1') output.push(data);
  });
  return () => vi.useRealTimers();
});

async function open(serverId = 'unknown') {
  await api.createPtySession('tab-1', serverId, 80, 24, 'bash');
  await vi.advanceTimersByTimeAsync(60);
  output.length = 0;
}

async function type(...chunks: string[]): Promise<string> {
  output.length = 0;
  for (const chunk of chunks) await api.sendTerminalInput('tab-1', chunk);
  await vi.runAllTimersAsync();
  return output.join('');
}

const line = () => sessions.get('tab-1')!;

describe('scripted preview terminal', () => {
  it('emits the prompt 60 ms after creation, even when the tab closed meanwhile', async () => {
    await api.createPtySession('tab-1', 'unknown', 80, 24, 'bash');
    await vi.advanceTimersByTimeAsync(59);
    expect(output).toEqual([]);
    await api.closePtySession('tab-1');
    await vi.advanceTimersByTimeAsync(1);
    expect(output).toEqual([ROOT_PROMPT]);
    expect(sessions.has('tab-1')).toBe(false);
    expect(await type('ls', '\r')).toBe('');
  });

  it('builds the prompt from the saved server: user colour, sign and host label', async () => {
    await api.saveServer({
      id: 's1', name: 'Web Server  01', host: 'h', port: 22, username: 'deploy', auth_type: 'agent', pinned: false,
      created_at: '2025-01-31T09:05:00.000Z',
    });
    await api.saveServer({
      id: 's2', name: '', host: 'h', port: 22, username: '', auth_type: 'agent', pinned: false, created_at: '',
    });
    await api.createPtySession('tab-1', 's1', 80, 24, 'bash');
    await vi.advanceTimersByTimeAsync(60);
    expect(output.pop()).toBe(
      `${ESC}[1;32mdeploy${ESC}[1;37m@${ESC}[1;32mweb-server-01${ESC}[0;37m:${ESC}[1;37m~${ESC}[1;31m$${ESC}[0m ${ESC}[1;32m`,
    );
    await api.createPtySession('tab-1', 's2', 80, 24, 'bash');
    await vi.advanceTimersByTimeAsync(60);
    expect(output.pop()).toContain(`${ESC}[1;31mroot${ESC}[1;37m@${ESC}[1;32mkestrune-linux${ESC}[0;37m`);
  });

  it.each([
    ['completes "sy" to systemctl', ['s', 'y', '\t'], 'sy' + 'stemctl', 'systemctl', 9],
    ['completes an empty line to ls', ['\t'], 'ls', 'ls', 2],
    ['completes "t" to top', ['t', '\t'], 'top', 'top', 3],
    ['leaves a complete word alone', ['ls', '\t'], 'ls', 'ls', 2],
    ['appends completion at the end even with the cursor inside', ['sy', `${ESC}[D`, '\t'], `sy${ESC}[Dstemctl`, 'systemctl', 9],
    ['inserts inside the line and moves back', ['ac', `${ESC}[D`, 'b'], `ac${ESC}[Dbc${ESC}[1D`, 'abc', 2],
    ['backspace in mid-line', ['abc', `${ESC}[D`, '\x7f'], `abc${ESC}[D\b${ESC}[Kc${ESC}[1D`, 'ac', 1],
    ['backspace at the start does nothing', ['\b'], '', '', 0],
    ['delete under the cursor', ['abc', `${ESC}[H`, `${ESC}[3~`], `abc${ESC}[3D${ESC}[Kbc${ESC}[2D`, 'bc', 0],
    ['delete at the end does nothing', ['abc', `${ESC}[3~`], 'abc', 'abc', 3],
    ['home and end', ['abc', `${ESC}[1~`, `${ESC}[4~`], `abc${ESC}[3D${ESC}[3C`, 'abc', 3],
    ['left stops at the start, right at the end', [`${ESC}OD`, 'a', `${ESC}OC`, `${ESC}[D`, `${ESC}[D`], `a${ESC}[D`, 'a', 0],
    ['unknown escape sequences are ignored', ['a', `${ESC}[15~`], 'a', 'a', 1],
    ['code points count as one', ['a😀b', `${ESC}[D`, '\x7f'], `a😀b${ESC}[D\b${ESC}[Kb${ESC}[1D`, 'ab', 1],
    ['Ctrl+L redraws prompt and line', ['ab', `${ESC}[D`, '\x0c'], `ab${ESC}[D${ESC}[2J${ESC}[H${ROOT_PROMPT}ab${ESC}[1D`, 'ab', 1],
  ])('%s', async (_name, chunks, expected, buffer, cursor) => {
    await open();
    expect(await type(...chunks)).toBe(expected);
    expect(line().buffer).toBe(buffer);
    expect(line().cursorPos).toBe(cursor);
  });

  it('walks the history with up and down', async () => {
    await open();
    expect(await type(`${ESC}[A`)).toBe('');
    await type('a', '\r', 'b', '\r');
    expect(line().history).toEqual(['a', 'b']);
    expect(await type(`${ESC}[A`)).toBe(`${ESC}[Kb`);
    expect(await type(`${ESC}OA`)).toBe(`${ESC}[1D${ESC}[Ka`);
    expect(await type(`${ESC}[A`)).toBe(`${ESC}[1D${ESC}[Ka`);
    expect(line().historyIdx).toBe(0);
    expect(await type(`${ESC}[B`)).toBe(`${ESC}[1D${ESC}[Kb`);
    expect(await type(`${ESC}OB`)).toBe(`${ESC}[1D${ESC}[K`);
    expect(line()).toMatchObject({ buffer: '', historyIdx: -1 });
    expect(await type(`${ESC}[B`)).toBe('');
  });

  it('Ctrl+C drops the line without adding it to the history', async () => {
    await open();
    expect(await type('sys', `${ESC}[D`, '\x03')).toBe(`sys${ESC}[D^C\r\n${ROOT_PROMPT}`);
    expect(line()).toMatchObject({ buffer: '', cursorPos: 0, history: [] });
  });

  it.each([
    ['ls', `${ESC}[0m\r\n${ESC}[1;32mserver-summary.sh${ESC}[0m  ${ESC}[1;36mtmp${ESC}[0m  ${ESC}[0;37mconfig.yaml${ESC}[0m\r\n${ROOT_PROMPT}`],
    ['clear', `${ESC}[0m\r\n${ESC}[2J${ESC}[H${ROOT_PROMPT}`],
    ['   ', `${ESC}[0m\r\n${ROOT_PROMPT}`],
    ['pwd', `${ESC}[0m\r\n~\r\n${ROOT_PROMPT}`],
    ['ls /etc', `${ESC}[0m\r\nbin  boot  dev  etc  home  lib  lib64  media  mnt  opt  proc  root  run  sbin  srv  sys  tmp  usr  var\r\n${ROOT_PROMPT}`],
    [' whoami ', `${ESC}[0m\r\n[mock remote execution: whoami]\r\n${ROOT_PROMPT}`],
  ])('entering %j', async (text, expected) => {
    await open();
    output.length = 0;
    await api.sendTerminalInput('tab-1', text);
    expect(await type('\r')).toBe(expected);
    expect(line().history).toEqual(text.trim() ? [text] : []);
  });

  it('runs every line in the home directory: cd does not carry over', async () => {
    await open();
    await type('cd /var/log', '\r');
    expect(await type('pwd', '\r')).toBe(`pwd${ESC}[0m\r\n~\r\n${ROOT_PROMPT}`);
  });

  it('shows a failing line in red and prompts again', async () => {
    await open();
    vi.spyOn(api, 'execSshCommand').mockRejectedValueOnce(new Error('boom')).mockRejectedValueOnce('plain');
    expect(await type('x', '\r')).toBe(`x${ESC}[0m\r\n${ESC}[91mError: boom${ESC}[0m\r\n${ROOT_PROMPT}`);
    expect(await type('y', '\r')).toBe(`y${ESC}[0m\r\n${ESC}[91mError: plain${ESC}[0m\r\n${ROOT_PROMPT}`);
  });

  it('keeps other panes fed when one callback throws, and stops feeding an unsubscribed one', async () => {
    const stop = await api.listenTerminalOutput(() => {
      throw new Error('broken pane');
    });
    const other: string[] = [];
    const stopOther = await api.listenTerminalOutput((_t, d) => other.push(d));
    await open();
    await type('a');
    expect(other.at(-1)).toBe('a');
    expect(output).toEqual(['a']);
    await stopOther();
    await stop();
    await type('b');
    expect(other.at(-1)).toBe('a');
  });

  it('records a resize only for a live tab', async () => {
    await open();
    await api.resizePtySession('tab-1', 120, 40);
    expect(line()).toMatchObject({ cols: 120, rows: 40 });
    await expect(api.resizePtySession('gone', 1, 1)).resolves.toBeNull();
  });
});
