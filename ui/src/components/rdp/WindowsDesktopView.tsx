// The workspace's "Windows GUI (RDP)" tab: an imitation of a remote desktop. It invokes no command, opens no
// connection and sends nothing; its badge and notices say so.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Check,
  CircleCheck,
  Clipboard,
  Cpu,
  ExternalLink,
  FolderOpen,
  LayoutGrid,
  Lock,
  Maximize,
  Minimize,
  Monitor,
  Power,
  RefreshCw,
  Server,
  Shield,
  SquareTerminal,
  Wifi,
  X,
} from 'lucide-react';
import { mergeClasses } from '../../lib/mergeClasses';
import type { LiveMetrics, ServerConfig, SystemInfo } from '../../lib/types';
import { Button } from '../Button';
import { INITIAL_HISTORY, answerCommand, nativeRdpLink, type HistoryEntry } from './simulation';
import { markText } from '../../lib/visibleText';

export type AppKey = 'server-manager' | 'powershell' | 'taskmgr' | 'explorer';
type Resolution = 'fit' | '1080p' | '1440p' | '720p';

export interface WindowsDesktopViewProps {
  server: ServerConfig;
  sysInfo: SystemInfo | null;
  metrics: LiveMetrics | null;
}

export const NOTICE_KEYS = 'Simulation only: Ctrl+Alt+Delete was not sent anywhere';
export const NOTICE_RECONNECT = 'Simulation restarted: no connection was made (port 3389)';
export const NOTICE_CLIPBOARD = 'Simulation only: the text was not sent anywhere';

const RESOLUTIONS: Array<[Resolution, string, string]> = [
  ['fit', 'Auto-Fit (Scale)', ''],
  ['1080p', '1920 × 1080 (1080p)', 'max-w-[1920px] max-h-[1080px]'],
  ['1440p', '2560 × 1440 (2K)', 'max-w-[2560px] max-h-[1440px]'],
  ['720p', '1280 × 720 (720p)', 'max-w-[1280px] max-h-[720px]'],
];

const PROCESSES: Array<[string, number, string, string]> = [
  ['w3wp.exe (IIS Worker)', 1408, '1.4%', '184 MB'],
  ['sqlservr.exe (MSSQL)', 2104, '0.8%', '412 MB'],
  ['sshd.exe (OpenSSH)', 3820, '0.1%', '24 MB'],
  ['svchost.exe (DcomLaunch)', 890, '0.2%', '68 MB'],
];

const two = (n: number) => String(n).padStart(2, '0');
const percent = (value: number | undefined, fallback: string) =>
  value ? `${(Math.floor(value * 10 + 0.5) / 10).toFixed(1)}%` : fallback;

interface WindowFrameProps {
  app: AppKey;
  title: string;
  icon: ReactNode;
  focused: boolean;
  dimmed: boolean;
  className: string;
  onFocus: () => void;
  onClose: () => void;
  children: ReactNode;
}

function WindowFrame({ app, title, icon, focused, dimmed, className, onFocus, onClose, children }: WindowFrameProps) {
  return (
    <div
      data-window={app}
      onMouseDown={onFocus}
      className={mergeClasses(
        'absolute flex flex-col overflow-hidden rounded-[6px] border border-slate-600 bg-slate-100 text-slate-900 shadow-2xl',
        focused ? 'z-20 ring-1 ring-sky-400' : 'z-10',
        dimmed && 'opacity-90',
        className,
      )}
    >
      <div className="flex h-[30px] shrink-0 items-center gap-[6px] bg-slate-800 px-[8px] text-caption text-slate-100">
        {icon}
        <span className="truncate">{title}</span>
        <button
          type="button"
          aria-label={`Close ${title}`}
          className="ml-auto rounded-[3px] p-[3px] hover:bg-red-600"
          onClick={(e) => {
            e.stopPropagation();
            onClose();
          }}
        >
          <X className="h-[12px] w-[12px]" aria-hidden />
        </button>
      </div>
      {children}
    </div>
  );
}

export function WindowsDesktopView({ server, sysInfo, metrics }: WindowsDesktopViewProps) {
  const [active, setActive] = useState(true);
  const [reconnecting, setReconnecting] = useState(false);
  const [fullScreen, setFullScreen] = useState(false);
  const [resolution, setResolution] = useState<Resolution>('fit');
  const [notice, setNotice] = useState<string | null>(null);
  const [startMenu, setStartMenu] = useState(false);
  const [open, setOpen] = useState<Record<AppKey, boolean>>({
    'server-manager': true,
    powershell: false,
    taskmgr: false,
    explorer: false,
  });
  const [focused, setFocused] = useState<AppKey>('server-manager');
  const [command, setCommand] = useState('');
  const [history, setHistory] = useState<HistoryEntry[]>(INITIAL_HISTORY);
  const [clipText, setClipText] = useState('');
  const [clipOpen, setClipOpen] = useState(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const shellOutput = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(noticeTimer.current);
    };
  }, []);

  // New output of the simulated shell scrolls into sight, with the input line under it.
  useEffect(() => {
    const output = shellOutput.current;
    if (output) output.scrollTop = output.scrollHeight;
  }, [history, open.powershell]);

  const showNotice = (text: string) => {
    setNotice(text);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(null), 2500);
  };

  const toggle = (app: AppKey) => {
    const opening = !open[app];
    setOpen((o) => ({ ...o, [app]: opening }));
    if (opening) setFocused(app);
    setStartMenu(false);
  };

  const reconnect = () => {
    setReconnecting(true);
    setActive(false);
    setTimeout(() => {
      if (!mounted.current) return;
      setReconnecting(false);
      setActive(true);
      showNotice(NOTICE_RECONNECT);
    }, 1200);
  };

  const submitCommand = () => {
    const answer = answerCommand(command, { name: server.name, host: server.host, hostname: sysInfo?.hostname });
    if (!answer) return;
    if (answer.clear) setHistory([]);
    else setHistory((h) => [...h, { cmd: command.trim(), out: answer.out }]);
    setCommand('');
  };

  const diskGb = sysInfo && sysInfo.disk_total_bytes ? `${Math.round(sysInfo.disk_total_bytes / 1024 ** 3)} GiB` : '—';
  const now = new Date();
  const area = RESOLUTIONS.find(([r]) => r === resolution)?.[2] ?? '';
  const prompt = `PS C:\\Users\\${markText(server.username)}>`;

  const taskButton = (app: AppKey, label: string, icon: ReactNode) => (
    <button
      key={app}
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={open[app]}
      onClick={() => toggle(app)}
      className={mergeClasses(
        'flex h-[34px] w-[38px] items-center justify-center rounded-[4px] border-b-2 text-slate-100 hover:bg-white/10',
        open[app] ? 'border-sky-300 bg-white/15' : 'border-transparent',
      )}
    >
      {icon}
    </button>
  );

  const desktopIcon = (app: AppKey, label: string, icon: ReactNode) => (
    <button
      key={app}
      type="button"
      onClick={() => toggle(app)}
      className="flex w-[72px] flex-col items-center gap-[4px] rounded-[4px] p-[6px] text-caption text-white hover:bg-white/10"
    >
      {icon}
      {label}
    </button>
  );

  return (
    <div
      data-view="rdp"
      className={mergeClasses(
        'flex flex-col overflow-hidden border border-border-subtle bg-[#0b1220]',
        fullScreen ? 'fixed inset-0 z-[60]' : 'relative h-[720px] rounded-[6px]',
      )}
    >
      <div className="flex shrink-0 flex-wrap items-center gap-[8px] border-b border-slate-700 bg-slate-900 px-[10px] py-[6px] text-metadata text-slate-200">
        <Monitor className="h-[14px] w-[14px] text-sky-400" aria-hidden />
        <span className="font-mono">{markText(server.name)}</span>
        <span className="text-slate-400">({markText(server.host)}:3389)</span>
        <span
          data-testid="simulation-badge"
          className="rounded-full border border-amber-400/60 bg-amber-400/10 px-[8px] py-[1px] text-caption font-medium text-amber-300"
        >
          Simulation
        </span>
        <span className="flex items-center gap-[6px]">
          <span
            className={mergeClasses('h-[8px] w-[8px] rounded-full', active ? 'bg-status-ok' : 'bg-status-crit')}
            aria-hidden
          />
          <span>{active ? 'RDP Active (simulated)' : 'Connecting...'}</span>
        </span>
        <div className="ml-auto flex flex-wrap items-center gap-[6px]">
          <Button size="sm" title="Simulated: sends nothing to any Windows session" onClick={() => showNotice(NOTICE_KEYS)}>
            Ctrl+Alt+Del
          </Button>
          <Button
            size="sm"
            title="Open or close the simulated Start menu"
            aria-pressed={startMenu}
            className={startMenu ? 'bg-accent text-white' : undefined}
            onClick={() => setStartMenu((m) => !m)}
          >
            Win Key
          </Button>
          <Button size="sm" title="Simulated clipboard: the text goes nowhere" onClick={() => setClipOpen(true)}>
            Clipboard
          </Button>
          <Button
            size="sm"
            title="Restart the simulation (no connection is made)"
            aria-label="Restart the simulation"
            disabled={reconnecting}
            onClick={reconnect}
          >
            <RefreshCw className={mergeClasses('h-[14px] w-[14px]', reconnecting && 'animate-spin')} aria-hidden />
          </Button>
          <select
            aria-label="Resolution"
            value={resolution}
            onChange={(e) => setResolution(e.target.value as Resolution)}
            className="h-[28px] rounded-[4px] border border-slate-600 bg-slate-800 px-[6px] text-caption text-slate-100 [color-scheme:dark]"
          >
            {/* The list opens outside the page's colours: each entry carries its own, readable in either theme. */}
            {RESOLUTIONS.map(([value, label]) => (
              <option key={value} value={value} className="bg-slate-800 text-slate-100">
                {label}
              </option>
            ))}
          </select>
          <a
            href={nativeRdpLink(server.host, server.username)}
            target="_blank"
            rel="noreferrer"
            title="Open an rdp: link in this system's remote desktop client, if one is installed"
            className="inline-flex items-center gap-[4px] rounded-[4px] px-[6px] py-[4px] text-caption text-sky-300 hover:bg-white/10"
          >
            <ExternalLink className="h-[14px] w-[14px]" aria-hidden />
            <span className="hidden md:inline">Native RDP</span>
          </a>
          <button
            type="button"
            title={fullScreen ? 'Exit Fullscreen' : 'Fullscreen'}
            aria-label={fullScreen ? 'Exit Fullscreen' : 'Fullscreen'}
            onClick={() => setFullScreen((f) => !f)}
            className="rounded-[4px] p-[6px] text-slate-200 hover:bg-white/10"
          >
            {fullScreen ? <Minimize className="h-[14px] w-[14px]" aria-hidden /> : <Maximize className="h-[14px] w-[14px]" aria-hidden />}
          </button>
        </div>
      </div>

      {notice && (
        <div className="pointer-events-none absolute left-1/2 top-[52px] z-40 flex -translate-x-1/2 items-center gap-[6px] rounded-[4px] bg-slate-800 px-[12px] py-[6px] text-metadata text-slate-100 shadow-lg" role="status" data-testid="rdp-notice">
          <Check className="h-[14px] w-[14px] text-status-ok" aria-hidden />
          {notice}
        </div>
      )}

      <div className="flex min-h-0 flex-1 items-center justify-center bg-black">
        <div
          data-testid="rdp-desktop"
          className={mergeClasses(
            'relative h-full w-full overflow-hidden bg-[radial-gradient(ellipse_at_center,#1e4f8f_0%,#0c2a55_55%,#06152e_100%)]',
            area,
          )}
        >
          <div className="pointer-events-none absolute right-[16px] top-[12px] text-right text-caption text-white/40">
            <div>Windows Server 2022</div>
            <div>Datacenter Edition • Build 20348.1607</div>
            <div>{markText(server.host)} (RDP 3389)</div>
          </div>
          <div className="absolute left-[10px] top-[10px] flex flex-col gap-[4px]">
            {desktopIcon('server-manager', 'Server Mgr', <Server className="h-[26px] w-[26px]" aria-hidden />)}
            {desktopIcon('powershell', 'PowerShell', <SquareTerminal className="h-[26px] w-[26px]" aria-hidden />)}
            {desktopIcon('explorer', 'Explorer', <FolderOpen className="h-[26px] w-[26px]" aria-hidden />)}
            {desktopIcon('taskmgr', 'Task Mgr', <Cpu className="h-[26px] w-[26px]" aria-hidden />)}
          </div>

          {open['server-manager'] && (
            <WindowFrame
              app="server-manager"
              title={`Server Manager — Dashboard (${markText(server.name)})`}
              icon={<Server className="h-[12px] w-[12px]" aria-hidden />}
              focused={focused === 'server-manager'}
              dimmed={focused !== 'server-manager'}
              className="left-[100px] top-[30px] w-[640px] max-w-[85%]"
              onFocus={() => setFocused('server-manager')}
              onClose={() => toggle('server-manager')}
            >
              <div className="flex flex-col gap-[10px] p-[12px]">
                <div className="flex items-center gap-[10px] rounded-[4px] bg-sky-700 p-[10px] text-white">
                  <div className="min-w-0 flex-1">
                    <div className="text-card-title">Welcome to Windows Server Manager</div>
                    <div className="text-caption text-white/80">
                      Manage local and multi-server environments, roles, features, and storage pools.
                    </div>
                  </div>
                  <span className="shrink-0 rounded-[3px] bg-green-600 px-[6px] py-[2px] text-caption">Roles Healthy</span>
                </div>
                <div className="grid grid-cols-2 gap-[8px] sm:grid-cols-3">
                  {[
                    ['Web Server (IIS)', <span className="text-green-700"><CircleCheck className="inline h-[12px] w-[12px]" aria-hidden /> Running</span>, 'Ports 80, 443'],
                    ['OpenSSH Server', <span className="text-slate-600">Status unknown</span>, 'Not checked (simulated)'],
                    ['Remote Desktop (RDP)', <span className="text-blue-700"><CircleCheck className="inline h-[12px] w-[12px]" aria-hidden /> Port 3389</span>, 'TLS Encrypted'],
                    ['File & Storage Services', <span>{diskGb}</span>, 'NTFS File System'],
                    ['Windows Defender', <span className="text-green-700"><Shield className="inline h-[12px] w-[12px]" aria-hidden /> Real-time On</span>, 'Definitions Up to date'],
                    ['Active Users', <span>1 Session</span>, `${markText(server.username)} (Console)`],
                  ].map(([title, value, line]) => (
                    <div key={String(title)} className="rounded-[4px] border border-slate-300 bg-white p-[8px]">
                      <div className="text-caption text-slate-500">{title}</div>
                      <div className="text-metadata font-semibold">{value}</div>
                      <div className="text-caption text-slate-500">{line}</div>
                    </div>
                  ))}
                </div>
              </div>
            </WindowFrame>
          )}

          {open.powershell && (
            <WindowFrame
              app="powershell"
              title="Administrator: Windows PowerShell (Remote Session)"
              icon={<SquareTerminal className="h-[12px] w-[12px]" aria-hidden />}
              focused={focused === 'powershell'}
              dimmed={focused !== 'powershell'}
              className="left-[140px] top-[70px] h-[380px] w-[660px] max-w-[90%]"
              onFocus={() => setFocused('powershell')}
              onClose={() => toggle('powershell')}
            >
              <div
                ref={shellOutput}
                data-testid="powershell-output"
                className="allow-select min-h-0 flex-1 overflow-auto bg-[#012456] p-[8px] font-mono text-caption text-slate-100"
              >
                <div>Windows PowerShell</div>
                <div>A simulated console: no command typed here is run anywhere.</div>
                <div className="mb-[6px]">Simulated session for host: {markText(server.host)}</div>
                {history.map((h, i) => (
                  <div key={i} className="mb-[4px]">
                    <div>
                      <span className="text-sky-300">{prompt}</span> <span className="text-yellow-300">{h.cmd}</span>
                    </div>
                    <pre className="whitespace-pre-wrap break-words font-mono">{markText(h.out, { multiline: true })}</pre>
                  </div>
                ))}
                <div className="flex items-center gap-[6px]">
                  <span className="shrink-0 text-sky-300">{prompt}</span>
                  <input
                    autoFocus
                    aria-label="PowerShell input"
                    className="min-w-0 flex-1 bg-transparent text-slate-100 outline-none placeholder:text-slate-400"
                    placeholder="Type PowerShell cmdlet (e.g. Get-Process, ipconfig, Get-Service)..."
                    value={command}
                    onChange={(e) => setCommand(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') submitCommand();
                    }}
                  />
                </div>
              </div>
            </WindowFrame>
          )}

          {open.taskmgr && (
            <WindowFrame
              app="taskmgr"
              title={`Task Manager — ${markText(server.name)}`}
              icon={<Cpu className="h-[12px] w-[12px]" aria-hidden />}
              focused={focused === 'taskmgr'}
              dimmed={focused !== 'taskmgr'}
              className="left-[180px] top-[110px] w-[600px] max-w-[85%]"
              onFocus={() => setFocused('taskmgr')}
              onClose={() => toggle('taskmgr')}
            >
              <div className="p-[10px]">
                <div className="mb-[8px] grid grid-cols-3 gap-[8px]">
                  {[
                    ['CPU', percent(metrics?.cpu_percent, '4.2%')],
                    ['Memory', percent(metrics?.ram_percent, '32.8%')],
                    ['Disk', '1% Active'],
                  ].map(([k, v]) => (
                    <div key={k} className="rounded-[4px] border border-slate-300 bg-white p-[8px]" data-tile={k}>
                      <div className="text-caption text-slate-500">{k}</div>
                      <div className="text-section-title tabular-nums">{v}</div>
                    </div>
                  ))}
                </div>
                <table className="w-full text-left text-caption">
                  <thead>
                    <tr className="border-b border-slate-300 text-slate-500">
                      <th className="py-[4px]">Process Name</th>
                      <th>PID</th>
                      <th>CPU</th>
                      <th>Memory</th>
                    </tr>
                  </thead>
                  <tbody>
                    {PROCESSES.map(([name, pid, cpu, mem]) => (
                      <tr key={pid} className="border-b border-slate-200">
                        <td className="py-[4px]">
                          <span className="mr-[6px] inline-block h-[6px] w-[6px] rounded-full bg-green-500" aria-hidden />
                          {name}
                        </td>
                        <td>{pid}</td>
                        <td>{cpu}</td>
                        <td>{mem}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </WindowFrame>
          )}

          {startMenu && (
            <div className="absolute bottom-[52px] left-1/2 z-30 w-[420px] max-w-[90%] -translate-x-1/2 rounded-[8px] border border-slate-600 bg-slate-800/95 p-[12px] text-slate-100 shadow-2xl" data-testid="start-menu">
              <input
                autoFocus
                aria-label="Search Windows"
                className="mb-[10px] h-[30px] w-full rounded-[4px] bg-slate-700 px-[8px] text-metadata outline-none placeholder:text-slate-400"
                placeholder="Type here to search Windows apps, settings, tools..."
              />
              <div className="mb-[6px] text-caption font-semibold text-slate-300">Pinned Apps</div>
              <div className="mb-[10px] flex gap-[8px]">
                {(
                  [
                    ['server-manager', 'Server Mgr'],
                    ['powershell', 'PowerShell'],
                    ['taskmgr', 'Task Manager'],
                  ] as Array<[AppKey, string]>
                ).map(([app, label]) => (
                  <button key={app} type="button" onClick={() => toggle(app)} className="rounded-[4px] px-[10px] py-[6px] text-caption hover:bg-white/10">
                    {label}
                  </button>
                ))}
              </div>
              <div className="flex items-center gap-[8px] border-t border-slate-600 pt-[8px]">
                <span className="flex h-[26px] w-[26px] items-center justify-center rounded-full bg-sky-600 text-caption font-bold">
                  {markText(server.username.charAt(0).toUpperCase())}
                </span>
                <span className="text-metadata">{markText(server.username)}</span>
                <button type="button" title="Simulated lock: sends nothing" aria-label="Lock (simulated)" className="ml-auto rounded-[4px] p-[6px] hover:bg-white/10" onClick={() => showNotice(NOTICE_KEYS)}>
                  <Lock className="h-[14px] w-[14px]" aria-hidden />
                </button>
                <button
                  type="button"
                  title="Restart the simulation"
                  aria-label="Restart the simulation"
                  className="rounded-[4px] p-[6px] hover:bg-white/10"
                  onClick={() => {
                    setStartMenu(false);
                    reconnect();
                  }}
                >
                  <Power className="h-[14px] w-[14px]" aria-hidden />
                </button>
              </div>
            </div>
          )}

          <div className="absolute inset-x-0 bottom-0 z-30 flex h-[44px] items-center justify-center gap-[4px] bg-slate-900/90">
            <button
              type="button"
              title="Start Menu"
              aria-label="Start Menu"
              aria-pressed={startMenu}
              onClick={() => setStartMenu((m) => !m)}
              className={mergeClasses('flex h-[34px] w-[38px] items-center justify-center rounded-[4px] text-sky-300 hover:bg-white/10', startMenu && 'bg-white/15')}
            >
              <LayoutGrid className="h-[18px] w-[18px]" aria-hidden />
            </button>
            {taskButton('server-manager', 'Server Manager', <Server className="h-[16px] w-[16px]" aria-hidden />)}
            {taskButton('powershell', 'Windows PowerShell', <SquareTerminal className="h-[16px] w-[16px]" aria-hidden />)}
            {taskButton('explorer', 'File Explorer', <FolderOpen className="h-[16px] w-[16px]" aria-hidden />)}
            {taskButton('taskmgr', 'Task Manager', <Cpu className="h-[16px] w-[16px]" aria-hidden />)}
            <div className="absolute right-[12px] flex items-center gap-[10px] text-caption text-slate-200">
              <Wifi className="h-[14px] w-[14px]" aria-hidden />
              <div className="text-right leading-tight">
                <div>
                  {two(now.getHours())}:{two(now.getMinutes())}
                </div>
                <div>{now.toLocaleDateString(undefined, { month: 'numeric', day: 'numeric', year: 'numeric' })}</div>
              </div>
            </div>
          </div>
        </div>
      </div>

      {clipOpen && (
        <div className="fixed inset-0 z-[70] flex items-center justify-center bg-black/60 p-[16px]">
          <div role="dialog" aria-modal="true" aria-labelledby="rdp-clip-title" className="w-full max-w-[480px] rounded-[8px] border border-border-subtle bg-surface p-[16px] shadow-xl">
            <div className="mb-[8px] flex items-center gap-[8px]">
              <Clipboard className="h-[16px] w-[16px] text-accent" aria-hidden />
              <h2 id="rdp-clip-title" className="text-section-title text-primary">
                Remote Windows Clipboard
              </h2>
              <button type="button" aria-label="Close" className="ml-auto rounded-[4px] p-[4px] text-secondary hover:bg-elevated" onClick={() => setClipOpen(false)}>
                <X className="h-[14px] w-[14px]" aria-hidden />
              </button>
            </div>
            <p className="mb-[8px] text-metadata text-secondary">
              Paste text here. This desktop is a simulation: the text stays on this page and is not sent to any Windows
              session.
            </p>
            <textarea
              autoFocus
              rows={4}
              aria-label="Clipboard text"
              className="allow-select mb-[12px] w-full resize-none rounded-[4px] border border-border-subtle bg-app p-[8px] font-mono text-metadata text-primary outline-none focus:border-accent"
              placeholder="Paste text, scripts, or connection strings here..."
              value={clipText}
              onChange={(e) => setClipText(e.target.value)}
            />
            <div className="flex justify-end gap-[8px]">
              <Button size="sm" onClick={() => setClipOpen(false)}>
                Cancel
              </Button>
              <Button
                size="sm"
                variant="primary"
                onClick={() => {
                  if (clipText === '') return;
                  showNotice(NOTICE_CLIPBOARD);
                  setClipOpen(false);
                }}
              >
                Paste into Windows Session
              </Button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
