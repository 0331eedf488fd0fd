// The workspace's "Networking" tab: the server's own tools' output, and diagnostics run from the server.
import { useRef, useState, type ReactNode } from 'react';
import { Activity, ArrowRight, Globe, Network, Radio, RefreshCw, Shield, TriangleAlert } from 'lucide-react';
import { api } from '../../lib/api';
import { errorText, rejectionText } from '../../lib/errors';
import { mergeClasses } from '../../lib/mergeClasses';
import type { NetworkOverviewReport, ServerConfig } from '../../lib/types';
import { Button } from '../Button';
import { PressedButton } from '../PressedButton';
import { useLoad } from '../useLoad';
import { markText } from '../../lib/visibleText';
import { ServerText } from '../ServerText';
import { DEFAULT_PING_TARGET, TOOLS, targetAfterSwitch, type DiagnosticTool } from './tools';

export interface NetworkViewProps {
  server: ServerConfig;
}

const WAITING = 'Executing network diagnostic probe on remote server...';

interface SectionProps {
  title: string;
  icon: ReactNode;
  text: string | undefined;
  empty: string;
  textClass: string;
  heightClass: string;
  name: string;
}

const SECTIONS: Array<Omit<SectionProps, 'text'> & { field: 'interfaces' | 'firewall' | 'listening_ports' | 'routes' }> = [
  {
    name: 'interfaces',
    field: 'interfaces',
    title: 'Network Interfaces (ip -br a)',
    icon: <Radio className="h-[16px] w-[16px] text-sky-500" aria-hidden />,
    empty: 'No interface information available',
    textClass: 'text-green-400',
    heightClass: 'max-h-[12rem]',
  },
  {
    name: 'firewall',
    field: 'firewall',
    title: 'Firewall Status (ufw / iptables)',
    icon: <Shield className="h-[16px] w-[16px] text-amber-500" aria-hidden />,
    empty: 'Firewall inactive or unrestricted',
    textClass: 'text-amber-200',
    heightClass: 'max-h-[12rem]',
  },
  {
    name: 'listening',
    field: 'listening_ports',
    title: 'Listening Sockets & Ports (ss -tulpn)',
    icon: <Activity className="h-[16px] w-[16px] text-cyan-500" aria-hidden />,
    empty: 'No listening sockets detected',
    textClass: 'text-slate-300',
    heightClass: 'max-h-[14rem]',
  },
  {
    name: 'routes',
    field: 'routes',
    title: 'Routing Table (ip route)',
    icon: <Network className="h-[16px] w-[16px] text-purple-500" aria-hidden />,
    empty: 'No route table information available',
    textClass: 'text-slate-300',
    heightClass: 'max-h-[14rem]',
  },
];

function Section({ title, icon, text, empty, textClass, heightClass, name }: SectionProps) {
  const shown = text !== undefined && text !== '';
  return (
    <section className="flex min-w-0 flex-col rounded-[6px] border border-border-subtle bg-surface" data-section={name}>
      <div className="flex items-center gap-[8px] border-b border-border-subtle px-[12px] py-[8px] text-card-title text-primary">
        {icon}
        {title}
      </div>
      <pre
        className={mergeClasses(
          'm-[8px] overflow-auto whitespace-pre rounded-[4px] bg-[#0a0f1d] p-[10px] font-mono text-metadata',
          heightClass,
          shown ? textClass : 'text-slate-500',
        )}
      >
        {shown ? <ServerText text={text} multiline /> : empty}
      </pre>
    </section>
  );
}

export function NetworkView({ server }: NetworkViewProps) {
  const [tool, setTool] = useState<DiagnosticTool>('ping');
  const [target, setTarget] = useState(DEFAULT_PING_TARGET);
  // A diagnostic's output is kept with the server it ran on and shown only under it.
  const [outputFor, setOutputFor] = useState<{ id: string; text: string } | null>(null);
  const output = outputFor !== null && outputFor.id === server.id ? outputFor.text : null;
  const [running, setRunning] = useState(false);
  // Counts changes of server: a diagnostic's answer is shown only under the server it ran on.
  const diagnostic = useRef(0);
  const {
    value: report,
    loading,
    error: loadError,
    load,
  } = useLoad<NetworkOverviewReport>(
    server.id,
    (id) => api.getNetworkOverview(id),
    (e) => rejectionText(e, 'Failed to query network status'),
    () => {
      diagnostic.current++;
      setOutput(null);
      setRunning(false);
    },
  );
  const serverId = server.id;
  const setOutput = (text: string | null) => setOutputFor(text === null ? null : { id: serverId, text });

  const run = async () => {
    const trimmed = target.trim();
    if (trimmed === '') return;
    const ticket = diagnostic.current;
    setRunning(true);
    setOutput(WAITING);
    let text: string;
    try {
      text = await api.runNetworkDiagnostic(serverId, tool, trimmed);
    } catch (e) {
      text = `Diagnostic failed: ${errorText(e)}`;
    }
    if (ticket !== diagnostic.current) return;
    setOutput(text);
    setRunning(false);
  };

  const selectTool = (next: DiagnosticTool) => {
    setTool(next);
    setTarget((t) => targetAfterSwitch(next, t));
  };

  return (
    <div className="flex flex-col gap-[12px]" data-view="networking">
      <div className="flex items-center gap-[8px] rounded-[6px] border border-border-subtle bg-surface px-[12px] py-[10px]">
        <Network className="h-[18px] w-[18px] text-sky-500" aria-hidden />
        <h2 className="text-section-title text-primary">Network &amp; Socket Diagnostics</h2>
        <span className="text-metadata text-muted">
          ({markText(server.host)}:{server.port})
        </span>
        <Button variant="secondary" size="sm" className="ml-auto" onClick={() => void load()}>
          <RefreshCw className={mergeClasses('h-[14px] w-[14px]', loading && 'animate-spin')} aria-hidden />
          Refresh Status
        </Button>
      </div>

      {loadError !== null ? (
        <div
          className="flex flex-col items-center gap-[8px] rounded-[6px] border border-status-error/40 bg-status-error/10 p-[24px] text-center"
          role="alert"
          data-testid="network-error"
        >
          <TriangleAlert className="h-[24px] w-[24px] text-status-error" aria-hidden />
          <div className="text-section-title text-status-error">Network query error</div>
          <div className="max-w-[640px] whitespace-pre-wrap break-words font-mono text-metadata text-primary"><ServerText text={loadError} multiline /></div>
        </div>
      ) : (
        <>
          <section className="flex flex-col gap-[10px] rounded-[6px] border border-border-subtle bg-surface p-[12px]">
            <div className="flex items-center gap-[8px] text-card-title text-primary">
              <Globe className="h-[16px] w-[16px] text-accent" aria-hidden />
              Network Connectivity &amp; DNS Probes
            </div>
            <div className="flex flex-wrap items-center gap-[8px]">
              <div className="inline-flex overflow-hidden rounded-[4px] border border-border-subtle" role="group" aria-label="Diagnostic tool">
                {TOOLS.map((t) => (
                  <PressedButton
                    key={t}
                    pressed={t === tool}
                    onClick={() => selectTool(t)}
                    className="px-[10px] py-[4px] font-mono text-caption uppercase"
                    on="bg-accent text-white"
                    off="bg-app text-secondary hover:text-primary"
                  >
                    {t}
                  </PressedButton>
                ))}
              </div>
              <input
                aria-label="Diagnostic target"
                className="allow-select h-[28px] min-w-[200px] flex-1 rounded-[4px] border border-border-subtle bg-app px-[8px] font-mono text-metadata text-primary outline-none focus:border-accent"
                placeholder="Target host, IP, or URL..."
                spellCheck={false}
                value={target}
                onChange={(e) => setTarget(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void run();
                }}
              />
              <button
                type="button"
                disabled={running}
                onClick={() => void run()}
                className="inline-flex h-[28px] items-center gap-[6px] rounded-[4px] bg-accent px-[10px] text-caption font-medium text-white disabled:opacity-40"
              >
                Run {tool.toUpperCase()}
                <ArrowRight className="h-[14px] w-[14px]" aria-hidden />
              </button>
            </div>
            {output !== null && output !== '' && (
              <pre
                data-testid="diagnostic-output"
                className="max-h-[12rem] overflow-auto whitespace-pre rounded-[4px] bg-[#0a0f1d] p-[10px] font-mono text-metadata text-slate-200"
              >
                <ServerText text={output} multiline />
              </pre>
            )}
          </section>

          <div className="grid grid-cols-1 gap-[12px] md:grid-cols-2">
            {SECTIONS.map(({ field, ...section }) => (
              <Section key={section.name} {...section} text={report?.[field]} />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
