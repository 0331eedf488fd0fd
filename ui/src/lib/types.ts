// Records that cross the command client; keys are the native side's snake-case field names.

export type AuthType = 'private_key' | 'password' | 'agent';

export interface ServerConfig {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  auth_type: AuthType;
  key_path?: string | null;
  group_name?: string | null;
  color_tag?: string | null;
  pinned: boolean;
  os_type?: string | null;
  created_at: string;
  last_accessed_at?: string | null;
}

export interface AppSettings {
  theme: string;
  density: string;
  font_size: number;
  skip_launch_animation: boolean;
  reduce_motion: boolean;
  prewarm_pinned_servers: boolean;
  terminal_font: string;
  terminal_font_size: number;
  terminal_scrollback: number;
  terminal_safety_mode: boolean;
  metrics_refresh_interval_ms: number;
  metrics_retention_days: number;
}

export interface SystemInfo {
  hostname: string;
  os_name: string;
  os_version: string;
  kernel: string;
  arch: string;
  uptime_seconds: number;
  cpu_model: string;
  cpu_cores: number;
  ram_total_bytes: number;
  disk_total_bytes: number;
  disk_used_bytes: number;
  /** What `df` calls available (reserved blocks excluded); null when df gave none. */
  disk_available_bytes?: number | null;
  primary_ip?: string | null;
}

export interface LiveMetrics {
  timestamp: string;
  cpu_percent: number;
  ram_used_bytes: number;
  ram_total_bytes: number;
  ram_percent: number;
  swap_used_bytes?: number;
  swap_total_bytes?: number;
  disk_used_bytes: number;
  disk_total_bytes: number;
  /** As in SystemInfo; null in samples from the history, which does not keep it. */
  disk_available_bytes?: number | null;
  disk_percent: number;
  net_rx_bytes_per_sec: number;
  net_tx_bytes_per_sec: number;
  load_avg_1m: number;
  load_avg_5m: number;
  load_avg_15m: number;
  process_count?: number;
}

export interface ProcessItem {
  pid: number;
  ppid?: number;
  user: string;
  // null where the server's ps shows no share
  cpu_percent: number | null;
  mem_percent: number | null;
  mem_rss_bytes: number;
  state: string;
  started: string;
  command: string;
}

export type LogLevel = 'CRIT' | 'ERROR' | 'WARN' | 'INFO' | 'DEBUG';

export interface LogItem {
  id: string;
  timestamp: string;
  level: LogLevel | string;
  unit: string;
  message: string;
  source?: string;
}

export interface AccessRecord {
  id: string;
  timestamp: string;
  kind: string;
  user: string;
  ip: string;
  method: string;
  success: boolean;
  duration_seconds?: number | null;
}

export interface SecurityCheckItem {
  id: string;
  title: string;
  description: string;
  status: string;
  recommendation?: string | null;
  remediation_command?: string | null;
}

export interface ListeningPort {
  protocol: string;
  port: number;
  address: string;
  process_name?: string | null;
  pid?: number | null;
  is_public: boolean;
}

export interface SecurityAuditReport {
  score: number;
  rating: string;
  checks: SecurityCheckItem[];
  listening_ports: ListeningPort[];
  failed_services?: string[];
  firewall_active?: boolean;
  firewall_rules_count: number;
  recent_failed_attempts: number;
  timestamp: string;
}

export interface DiscoveredKey {
  filename: string;
  path: string;
  key_type: string;
  fingerprint: string;
  has_passphrase: boolean;
}

export interface KnownHostEntry {
  host: string;
  port: number;
  key_type: string;
  fingerprint: string;
  first_seen: string;
  last_seen: string;
}

export interface CommandSafetyCheck {
  is_destructive: boolean;
  pattern?: string | null;
  explanation?: string | null;
}

export type ConnectionStepName = 'dns' | 'tcp' | 'banner' | 'auth' | 'system_info';
export type ConnectionStepStatus = 'in_progress' | 'success' | 'failed';

export interface ConnectionProgressStep {
  step: ConnectionStepName | string;
  status: ConnectionStepStatus | string;
  message: string;
  timestamp_ms: number;
}

export interface SshDiagnosticError {
  title: string;
  message: string;
  likely_causes: string[];
  technical_details: string;
  can_retry: boolean;
}

export type HostKeyVerificationResult =
  | 'Trusted'
  | { NewHost: { key_type: string; fingerprint: string } }
  | { Mismatch: { expected_fingerprint: string; actual_fingerprint: string } };

export interface ConnectionTestResult {
  success: boolean;
  system_info?: SystemInfo | null;
  error?: SshDiagnosticError | null;
  steps: ConnectionProgressStep[];
  host_key_verification?: HostKeyVerificationResult | null;
}

export interface TerminalTabInfo {
  id: string;
  server_id: string;
  title: string;
  cols: number;
  rows: number;
  created_at: string;
}

export interface TerminalOutputEvent {
  tab_id: string;
  data: string;
}

export interface SshExecResult {
  stdout: string;
  stderr: string;
  exit_code: number;
  cwd: string;
}

export interface ServiceUnitItem {
  name: string;
  load: string;
  active: string;
  sub: string;
  description: string;
}

export interface FileEntryItem {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  permissions: string;
  owner: string;
  modified: string;
}

export interface NetworkOverviewReport {
  interfaces: string;
  routes: string;
  listening_ports: string;
  established: string;
  firewall: string;
}

export type ServerStatus = 'checking' | 'connected' | 'connecting' | 'reconnecting' | 'warning' | 'error' | 'offline' | string;
