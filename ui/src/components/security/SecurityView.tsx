// The workspace's "Security" tab. The report is the built-in sample whatever the server, and the view says so.
import {
  Globe,
  KeyRound,
  Lock,
  Radio,
  RefreshCw,
  Server,
  ShieldAlert,
  ShieldCheck,
  ShieldX,
  Terminal,
} from 'lucide-react';
import { api } from '../../lib/api';
import { mergeClasses } from '../../lib/mergeClasses';
import type { SecurityAuditReport, SecurityCheckItem, ServerConfig } from '../../lib/types';
import { Button } from '../Button';
import { SampleBadge } from '../SampleBadge';
import { useLoad } from '../useLoad';
import { markText } from '../../lib/visibleText';
import { SCORE_CLASSES, scoreColour } from './score';

export interface SecurityViewProps {
  server: ServerConfig;
  onChangePassword?: () => void;
}

const CHECK_LOOK: Record<string, { box: string; badge: string; icon: 'pass' | 'warn' | 'fail' | null }> = {
  pass: {
    box: 'bg-elevated/40 border-border-subtle',
    badge: 'text-status-success bg-status-success/10',
    icon: 'pass',
  },
  warn: { box: 'bg-status-warn/5 border-status-warn/30', badge: 'text-status-warn bg-status-warn/10', icon: 'warn' },
  fail: { box: 'bg-status-error/5 border-status-error/30', badge: 'text-status-error bg-status-error/10', icon: 'fail' },
};

// The suggested fixes of the sample are not offered for copying: they were measured on no server, and one of them
// would move sshd to another port.
function CheckBox({ check }: { check: SecurityCheckItem }) {
  const look = CHECK_LOOK[check.status] ?? { ...CHECK_LOOK.fail, icon: null };
  return (
    <div className={mergeClasses('flex items-start gap-[10px] rounded-[6px] border p-[10px]', look.box)} data-check={check.id}>
      <div className="mt-[2px] w-[18px] shrink-0">
        {look.icon === 'pass' && <ShieldCheck className="h-[18px] w-[18px] text-status-success" aria-label="pass" />}
        {look.icon === 'warn' && <ShieldAlert className="h-[18px] w-[18px] text-status-warn" aria-label="warn" />}
        {look.icon === 'fail' && <ShieldX className="h-[18px] w-[18px] text-status-error" aria-label="fail" />}
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-[8px]">
          <span className="text-card-title font-semibold text-primary">{check.title}</span>
          <span className={mergeClasses('rounded-[3px] px-[6px] py-[1px] text-caption font-bold uppercase', look.badge)}>{check.status}</span>
        </div>
        <p className="mt-[2px] text-metadata text-secondary">{check.description}</p>
        {check.recommendation && (
          <p className="mt-[4px] text-metadata text-status-warn">Recommendation: {check.recommendation}</p>
        )}
      </div>
    </div>
  );
}

export function SecurityView({ server, onChangePassword }: SecurityViewProps) {
  const {
    value: report,
    loading,
    load,
  } = useLoad<SecurityAuditReport>(server.id, (id) => api.getSecurityAudit(id), (e) => console.error('Failed to run security audit:', e));

  const colour = report ? SCORE_CLASSES[scoreColour(report.score)] : 'text-muted border-border-subtle';
  const ports = report?.listening_ports ?? [];

  return (
    <div className="flex flex-col gap-[12px]" data-view="security">
      <section className="flex items-center gap-[16px] rounded-[6px] border border-border-subtle bg-surface p-[16px]">
        <div
          data-testid="score-badge"
          className={mergeClasses('flex h-[84px] w-[84px] shrink-0 flex-col items-center justify-center rounded-full border-2', colour)}
        >
          <span className="text-[28px] font-bold leading-none tabular-nums">{report ? report.score : '--'}</span>
          <span className="mt-[4px] text-caption uppercase">Grade {report ? report.rating : '-'}</span>
        </div>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-[8px]">
            <ShieldCheck className="h-[18px] w-[18px] text-accent" aria-hidden />
            <h2 className="text-section-title text-primary">Security Posture &amp; Compliance</h2>
            <SampleBadge />
          </div>
          <p className="mt-[4px] text-metadata text-secondary">
            A built-in example of an audit of SSH daemon hardening, exposed ports, host firewall status and brute-force
            defenses. Nothing on this page was checked on this server.
          </p>
        </div>
        <Button
          variant="secondary"
          size="sm"
          disabled={loading}
          onClick={() => void load()}
          className="shrink-0"
          title="Loads the built-in sample again; nothing is checked on the server"
        >
          <RefreshCw className={mergeClasses('h-[14px] w-[14px]', loading && 'animate-spin')} aria-hidden />
          Reload Sample
        </Button>
      </section>

      <section className="flex items-center gap-[12px] rounded-[6px] border border-border-subtle bg-surface p-[12px]">
        <div className="flex h-[36px] w-[36px] shrink-0 items-center justify-center rounded-[6px] bg-accent/15">
          <KeyRound className="h-[18px] w-[18px] text-accent" aria-hidden />
        </div>
        <div className="min-w-0 flex-1">
          <div className="text-card-title text-primary">Server Account &amp; Password</div>
          <p className="text-metadata text-secondary">
            Update password for{' '}
            <span className="font-mono">
              {markText(server.username)}@{markText(server.host)}
            </span>{' '}
            directly on the remote host with automatic vault synchronization.
          </p>
        </div>
        {onChangePassword && (
          <Button variant="secondary" size="sm" onClick={onChangePassword} className="shrink-0">
            <KeyRound className="h-[14px] w-[14px]" aria-hidden />
            Change Server Password
          </Button>
        )}
      </section>

      <section className="flex flex-col gap-[8px] rounded-[6px] border border-border-subtle bg-surface p-[12px]">
        <div className="flex items-center gap-[8px] text-card-title text-primary">
          <Lock className="h-[16px] w-[16px] text-accent" aria-hidden />
          Automated Hardening Checks
        </div>
        {report?.checks.map((check) => <CheckBox key={check.id} check={check} />)}
      </section>

      <section className="flex flex-col gap-[8px] rounded-[6px] border border-border-subtle bg-surface p-[12px]">
        <div className="flex items-center gap-[8px]">
          <Radio className="h-[16px] w-[16px] text-accent" aria-hidden />
          <span className="text-card-title text-primary">Active Listening Network Ports</span>
          <span className="ml-auto text-metadata text-muted" data-testid="socket-count">
            {ports.length} open sockets detected
          </span>
        </div>
        <table className="w-full font-mono text-metadata">
          <thead>
            <tr className="border-b border-border-subtle text-left text-caption uppercase text-muted">
              <th className="px-[8px] py-[6px] font-medium">Port</th>
              <th className="px-[8px] py-[6px] font-medium">Proto</th>
              <th className="px-[8px] py-[6px] font-medium">Bind Address</th>
              <th className="px-[8px] py-[6px] font-medium">Process / Service</th>
              <th className="px-[8px] py-[6px] font-medium">PID</th>
              <th className="px-[8px] py-[6px] text-right font-medium">Exposure</th>
            </tr>
          </thead>
          <tbody>
            {ports.map((p, i) => (
              <tr key={`${p.protocol}-${p.address}-${p.port}-${i}`} className="border-b border-border-subtle/50 text-secondary">
                <td className="px-[8px] py-[5px] font-bold tabular-nums text-primary">:{p.port}</td>
                <td className="px-[8px] py-[5px]">{p.protocol.toUpperCase()}</td>
                <td className="px-[8px] py-[5px]">{markText(p.address)}</td>
                <td className="px-[8px] py-[5px]">{p.process_name ? markText(p.process_name) : 'unknown'}</td>
                <td className="px-[8px] py-[5px]">{p.pid ?? '-'}</td>
                <td className="px-[8px] py-[5px] text-right">
                  {p.is_public ? (
                    <span className="inline-flex items-center gap-[4px] rounded-[3px] bg-status-warn/10 px-[6px] py-[1px] text-status-warn">
                      <Globe className="h-[12px] w-[12px]" aria-hidden />
                      Public (0.0.0.0)
                    </span>
                  ) : (
                    <span className="inline-flex items-center gap-[4px] rounded-[3px] bg-elevated px-[6px] py-[1px] text-secondary">
                      <Lock className="h-[12px] w-[12px]" aria-hidden />
                      Localhost Only
                    </span>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>

      <div className="grid grid-cols-1 gap-[12px] md:grid-cols-2">
        <section className="rounded-[6px] border border-border-subtle bg-surface p-[12px]" data-card="firewall">
          <div className="mb-[6px] flex items-center gap-[8px]">
            <Server className="h-[16px] w-[16px] text-accent" aria-hidden />
            <span className="text-card-title text-primary">Host Firewall</span>
            <span className="ml-auto rounded-[3px] bg-elevated px-[6px] py-[1px] text-caption font-bold text-secondary">Not checked</span>
          </div>
          <p className="text-metadata text-secondary">
            This server&apos;s firewall was not read.
            {report && ` The sample report lists ${report.firewall_rules_count} port rules.`}
          </p>
        </section>
        <section className="rounded-[6px] border border-border-subtle bg-surface p-[12px]" data-card="attacks">
          <div className="mb-[6px] flex items-center gap-[8px]">
            <Terminal className="h-[16px] w-[16px] text-status-warn" aria-hidden />
            <span className="text-card-title text-primary">SSH Attack Defense</span>
            <span className="ml-auto rounded-[3px] bg-status-warn/10 px-[6px] py-[1px] text-caption font-bold text-status-warn">
              {report ? report.recent_failed_attempts : 0} in the sample
            </span>
          </div>
          <p className="text-metadata text-secondary">
            Example figure for failed SSH authentication attempts in the last 24 hours, with attacker IPs rate-limited by
            PAM and fail2ban; nothing was read from this server's logs.
          </p>
        </section>
      </div>
    </div>
  );
}
