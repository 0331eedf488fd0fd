// Demonstration answers of browser preview mode. Figures that move are computed from the clock, never at random.
import type {
  AccessRecord,
  AppSettings,
  CommandSafetyCheck,
  ConnectionTestResult,
  DiscoveredKey,
  LiveMetrics,
  LogItem,
  NetworkOverviewReport,
  ProcessItem,
  SecurityAuditReport,
  SshExecResult,
  SystemInfo,
} from '../types';

export const ESC = '\x1b';

export const DEFAULT_SETTINGS: AppSettings = {
  theme: 'system',
  density: 'comfortable',
  font_size: 13,
  skip_launch_animation: false,
  reduce_motion: false,
  prewarm_pinned_servers: true,
  terminal_font: 'JetBrains Mono',
  terminal_font_size: 13,
  terminal_scrollback: 10000,
  terminal_safety_mode: true,
  metrics_refresh_interval_ms: 2000,
  metrics_retention_days: 30,
};

export const LOG_SOURCES = ['journald', 'auth.log', 'syslog', 'nginx_access', 'nginx_error', 'dmesg'];

const isoAgo = (now: number, seconds: number) => new Date(now - seconds * 1000).toISOString();

export const PREVIEW_KEY_FINGERPRINT = 'SHA256:Kc7pRv2mXq9LbT4nWz6yHs1dFg8jAe3uNo5iPk0VtYr';
export const PREVIEW_GENERATED_FINGERPRINT = 'SHA256:Gn4sVx8qLm2cTr6wZb9kHd3pFy7jNa5e';
export const PREVIEW_PUBLIC_KEY_BLOB = 'AAAAC3NzaC1lZDI1NTE5AAAAIKc7pRv2mXq9LbT4nWz6yHs1dFg8jA';

export function discoveredKeys(): DiscoveredKey[] {
  return [
    {
      filename: 'id_ed25519',
      path: '~/.ssh/id_ed25519',
      key_type: 'ssh-ed25519',
      fingerprint: PREVIEW_KEY_FINGERPRINT,
      has_passphrase: false,
    },
  ];
}

export function generatedKey(filename: string, comment: string, passphrase?: string | null): [DiscoveredKey, string] {
  return [
    {
      filename,
      path: `~/.ssh/${filename}`,
      key_type: 'ssh-ed25519',
      fingerprint: PREVIEW_GENERATED_FINGERPRINT,
      has_passphrase: typeof passphrase === 'string' && passphrase.length > 0,
    },
    `ssh-ed25519 ${PREVIEW_PUBLIC_KEY_BLOB} ${comment}\n`,
  ];
}

const PREVIEW_SYSTEM: Omit<SystemInfo, 'hostname' | 'os_version' | 'primary_ip'> = {
  os_name: 'Ubuntu',
  kernel: '6.8.0-31-generic',
  arch: 'x86_64',
  uptime_seconds: 1245000,
  cpu_model: 'AMD EPYC 7763 64-Core Processor',
  cpu_cores: 4,
  ram_total_bytes: 8589934592,
  disk_total_bytes: 107374182400,
  disk_used_bytes: 65942126592,
};

export function connectionTest(host: string, port: number, username: string): ConnectionTestResult {
  return {
    success: true,
    system_info: { hostname: host, ...PREVIEW_SYSTEM, os_version: '26.04 LTS', primary_ip: '203.0.113.20' },
    steps: [
      { step: 'dns', status: 'success', message: `Resolved \`${host}\` -> 203.0.113.20`, timestamp_ms: 10 },
      { step: 'tcp', status: 'success', message: `Connected to TCP port ${port} (48 ms)`, timestamp_ms: 58 },
      { step: 'banner', status: 'success', message: 'SSH Protocol banner: SSH-2.0-OpenSSH_9.6p1', timestamp_ms: 95 },
      { step: 'auth', status: 'success', message: `Credentials accepted for \`${username}\``, timestamp_ms: 140 },
      {
        step: 'system_info',
        status: 'success',
        message: 'Ubuntu 26.04 LTS (x86_64) · 4 cores · 8 GiB RAM',
        timestamp_ms: 190,
      },
    ],
    host_key_verification: 'Trusted',
  };
}

export function systemInfo(): SystemInfo {
  return { hostname: 'production-srv-01', ...PREVIEW_SYSTEM, os_version: '24.04 LTS', primary_ip: '203.0.113.10' };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function liveMetrics(now: number): LiveMetrics {
  const w = Math.sin(now / 2000) * 5;
  const ramUsed = 4_120_000_000 + w * 50_000_000;
  return {
    timestamp: new Date(now).toISOString(),
    cpu_percent: clamp(24.2 + w, 5, 95),
    ram_used_bytes: ramUsed,
    ram_total_bytes: 8589934592,
    ram_percent: (ramUsed / 8589934592) * 100,
    swap_used_bytes: 128_000_000,
    swap_total_bytes: 2147483648,
    disk_used_bytes: 65942126592,
    disk_total_bytes: 107374182400,
    disk_percent: 61.4,
    net_rx_bytes_per_sec: 12_400_000 + w * 1_000_000,
    net_tx_bytes_per_sec: 4_100_000 + w * 500_000,
    load_avg_1m: Math.max(0.1, 0.82 + w * 0.05),
    load_avg_5m: 0.74,
    load_avg_15m: 0.7,
    process_count: 148,
  };
}

export function processes(now: number): ProcessItem[] {
  const s = now / 1000;
  const a = Math.sin(0.2 * s) * 5;
  const b = Math.cos(0.15 * s) * 3;
  const row = (
    pid: number, ppid: number, user: string, cpu: number, mem: number, rss: number,
    state: string, started: string, command: string,
  ): ProcessItem => ({
    pid, ppid, user, cpu_percent: cpu, mem_percent: mem, mem_rss_bytes: rss, state, started, command,
  });
  return [
    row(1, 0, 'root', 0.1, 0.2, 18874368, 'Ss', 'Sep18', '/sbin/init splash'),
    row(2, 0, 'root', 0, 0, 0, 'S', 'Sep18', '[kthreadd]'),
    row(412, 1, 'systemd-resolve', 0.1, 0.3, 25165824, 'Ss', 'Sep18', '/lib/systemd/systemd-resolved'),
    row(589, 1, 'root', 0.2, 0.4, 33554432, 'Ss', 'Sep18', '/lib/systemd/systemd-journald'),
    row(842, 1, 'root', 0.1, 0.1, 8388608, 'Ss', 'Sep18', 'sshd: /usr/sbin/sshd -D [listener] 0 of 10-100 startups'),
    row(1024, 1, 'root', Math.max(0.5, 1.2 + b), 3.5, 301989888, 'Ssl', 'Sep18',
      '/usr/bin/dockerd -H fd:// --containerd=/run/containerd/containerd.sock'),
    row(1450, 1, 'www-data', Math.max(0.8, 4.8 + a), 2.1, 180355072, 'S', 'Sep19', 'nginx: worker process'),
    row(1890, 1, 'postgres', Math.max(1.2, 8.4 + 1.5 * a), 12.8, 1098907648, 'Ss', 'Sep19',
      '/usr/lib/postgresql/16/bin/postgres -D /var/lib/postgresql/16/main'),
    row(2450, 1, 'redis', 0.8, 1.8, 154533888, 'Ssl', 'Sep20', '/usr/bin/redis-server 127.0.0.1:6379'),
    row(3120, 1024, 'node', Math.max(2, 14.6 + 2 * a), 6.2, 532676608, 'Sl', 'Sep21', 'node /app/server.js --port 3000'),
    row(4890, 842, 'ubuntu', 0, 0.1, 6291456, 'Ss', '14:22', 'sshd: ubuntu@pts/0'),
    row(4912, 4890, 'ubuntu', 0, 0.1, 5242880, 'Ss', '14:22', '-bash'),
  ];
}

const LOG_LINES: Array<[string, number, string, string, string]> = [
  ['log-1', 90, 'INFO', 'systemd[1]', 'Started OpenSSH server daemon.'],
  ['log-2', 75, 'INFO', 'sshd[842]', 'Server listening on 0.0.0.0 port 22.'],
  ['log-3', 60, 'DEBUG', 'systemd-resolved[412]',
    'Using degraded feature set UDP instead of UDP+EDNS0 for DNS server 9.9.9.9.'],
  ['log-4', 45, 'INFO', 'dockerd[1024]', 'Container 9b12a8ff started: velmora-agent'],
  ['log-5', 30, 'WARN', 'systemd-journald[589]', 'Missed 42 kernel messages due to rate limiting.'],
  ['log-6', 20, 'ERROR', 'postgres[1890]', 'could not connect to client 192.168.1.104: connection reset by peer'],
  ['log-7', 10, 'WARN', 'kernel', 'TCP: request_sock_TCP: Possible SYN flooding on port 80. Sending cookies.'],
  ['log-8', 5, 'INFO', 'sshd[4890]',
    'Accepted publickey for ubuntu from 203.0.113.42 port 52194 ssh2: ED25519 SHA256:7yK9m0P2'],
  ['log-9', 1, 'INFO', 'sudo[4930]', 'ubuntu : TTY=pts/0 ; PWD=/home/ubuntu ; USER=root ; COMMAND=/usr/bin/apt update'],
];

export function logs(
  now: number, source: string, limit: number, filterLevel?: string | null, search?: string | null,
): LogItem[] {
  let items: LogItem[] = LOG_LINES.map(([id, ago, level, unit, message]) => ({
    id, timestamp: isoAgo(now, ago), level, unit, message, source,
  }));
  if (filterLevel && filterLevel !== 'ALL') items = items.filter((item) => item.level === filterLevel);
  if (search && search.trim() !== '') {
    const needle = search.toLowerCase();
    items = items.filter(
      (item) => item.message.toLowerCase().includes(needle) || item.unit.toLowerCase().includes(needle),
    );
  }
  return items.slice(0, Math.max(0, limit));
}

export function accessHistory(now: number): AccessRecord[] {
  const rec = (
    id: string, ago: number, kind: string, user: string, ip: string, method: string, success: boolean,
    duration?: number,
  ): AccessRecord => {
    const r: AccessRecord = { id, timestamp: isoAgo(now, ago), kind, user, ip, method, success };
    if (duration !== undefined) r.duration_seconds = duration;
    return r;
  };
  return [
    rec('acc-1', 720, 'login_success', 'ubuntu', '203.0.113.42', 'publickey (id_ed25519)', true, 720),
    rec('acc-2', 1500, 'sudo', 'ubuntu', 'local (pts/0)', '/usr/bin/systemctl restart nginx', true),
    rec('acc-3', 2880, 'login_failed', 'admin', '198.51.100.23', 'password', false),
    rec('acc-4', 3000, 'login_failed', 'root', '198.51.100.23', 'password', false),
    rec('acc-5', 3 * 3600, 'login_success', 'ubuntu', '203.0.113.42', 'publickey (id_ed25519)', true, 1840),
    rec('acc-6', 14 * 3600, 'sudo', 'ubuntu', 'local (pts/1)', '/usr/bin/apt update', true),
  ];
}

export function securityAudit(now: number): SecurityAuditReport {
  const check = (id: string, title: string, description: string, status: string) => ({ id, title, description, status });
  const port = (p: number, address: string, process_name: string, pid: number, is_public: boolean) => ({
    protocol: 'tcp', port: p, address, process_name, pid, is_public,
  });
  return {
    score: 88,
    rating: 'B',
    checks: [
      check('ssh_root_login', 'SSH Direct Root Login',
        'Direct root login over SSH is disabled (PermitRootLogin no).', 'pass'),
      check('ssh_password_auth', 'SSH Password Authentication',
        'Password authentication is disabled; only public key authentication is accepted.', 'pass'),
      check('firewall_status', 'Host Firewall (UFW)', 'UFW is active and filtering incoming connections.', 'pass'),
      {
        ...check('ssh_port', 'Default SSH Port (22)',
          'SSH daemon is listening on default port 22, receiving automated internet scans.', 'warn'),
        recommendation: 'Change SSH port to a non-standard port (e.g. 2222) to reduce botnet noise.',
        remediation_command:
          "sudo sed -i 's/^#*Port 22/Port 2222/' /etc/ssh/sshd_config && sudo ufw allow 2222/tcp && sudo systemctl reload sshd",
      },
      check('unattended_upgrades', 'Automatic Security Patches',
        'unattended-upgrades is enabled and applying daily security patches.', 'pass'),
    ],
    listening_ports: [
      port(22, '0.0.0.0', 'sshd', 842, true),
      port(80, '0.0.0.0', 'nginx', 1450, true),
      port(443, '0.0.0.0', 'nginx', 1450, true),
      port(5432, '127.0.0.1', 'postgres', 1890, false),
      port(6379, '127.0.0.1', 'redis-server', 2450, false),
    ],
    failed_services: [],
    firewall_active: true,
    firewall_rules_count: 6,
    recent_failed_attempts: 14,
    timestamp: new Date(now).toISOString(),
  };
}

export function networkOverview(): NetworkOverviewReport {
  return {
    interfaces: 'eth0 UP 192.168.1.100/24\nlo UP 127.0.0.1/8',
    routes: 'default via 192.168.1.1 dev eth0 proto dhcp src 192.168.1.100 metric 100',
    listening_ports: 'LISTEN 0 128 0.0.0.0:22 0.0.0.0:*\nLISTEN 0 511 0.0.0.0:80 0.0.0.0:*',
    established: 'ESTAB 0 0 192.168.1.100:22 192.168.1.50:54321',
    firewall: 'Status: active\n22/tcp ALLOW Anywhere\n80/tcp ALLOW Anywhere',
  };
}

export function execCommand(command: string, cwd?: string | null): SshExecResult {
  const dir = cwd ? cwd : '~';
  const trimmed = command.trim();
  const result = (stdout: string, newCwd = dir): SshExecResult => ({ stdout, stderr: '', exit_code: 0, cwd: newCwd });
  if (trimmed === 'clear') return result(`${ESC}[2J${ESC}[H`);
  if (trimmed.startsWith('cd ')) {
    const rest = trimmed.slice(3).trim();
    return result('', rest.startsWith('/') ? rest : `${dir}/${rest}`);
  }
  if (trimmed === 'pwd') return result(`${dir}\n`);
  if (trimmed === 'uname -a') {
    return result('Linux production 6.8.0-31-generic #31-Ubuntu SMP PREEMPT_DYNAMIC x86_64 GNU/Linux\n');
  }
  if (trimmed === 'uptime') {
    return result(' 22:50:14 up 14 days,  6:12,  2 users,  load average: 0.24, 0.31, 0.28\n');
  }
  if (trimmed === 'ls' || trimmed.startsWith('ls ')) {
    return result('bin  boot  dev  etc  home  lib  lib64  media  mnt  opt  proc  root  run  sbin  srv  sys  tmp  usr  var\n');
  }
  return result(`[mock remote execution: ${command}]\n`);
}

export function safetyCheck(command: string): CommandSafetyCheck {
  const line = command.trim();
  const destructive =
    (line.startsWith('rm ') && line.includes('-rf /')) ||
    line === 'reboot' ||
    line.startsWith('mkfs') ||
    (line.startsWith('dd ') && line.includes('of=/dev/'));
  return destructive
    ? { is_destructive: true, pattern: line, explanation: 'Potentially destructive action detected.' }
    : { is_destructive: false };
}
