// The scripted parts of the simulated remote desktop: its PowerShell answers and its native link.
const CRLF = '\r\n';

export const DNS_SUFFIX = 'corp.kestrune.internal';

export interface HistoryEntry {
  cmd: string;
  out: string;
}

export const INITIAL_HISTORY: HistoryEntry[] = [
  {
    cmd: 'Get-ComputerInfo | Select-Object WindowsProductName, OsArchitecture, WindowsVersion',
    out: [
      'WindowsProductName: Windows Server 2022 Datacenter',
      'OsArchitecture:     64-bit',
      'WindowsVersion:     21H2',
    ].join(CRLF),
  },
  {
    cmd: 'Get-Service -Name W3SVC, sshd, WinRM | Format-Table Status, Name, DisplayName',
    out: [
      'Status   Name   DisplayName',
      '------   ----   -----------',
      'Running  W3SVC  World Wide Web Publishing Service',
      'Running  sshd   OpenSSH SSH Server',
      'Running  WinRM  Windows Remote Management',
    ].join(CRLF),
  },
];

export const PROCESS_TABLE = [
  'Handles  NPM(K)    PM(K)      WS(K)     CPU(s)     Id ProcessName',
  '-------  ------    -----      -----     ------     -- -----------',
  '    340      18    45820      62104      14.23   1408 w3wp',
  '    512      32    98140     142800      45.89   2104 sqlservr',
  '    180      12    15400      28400       3.12   3820 powershell',
  '    890      45   124500     184200      62.11   4912 svchost',
].join(CRLF);

export function defaultGateway(host: string): string {
  const dot = host.lastIndexOf('.');
  return `${dot < 0 ? '' : host.slice(0, dot)}.1`;
}

export function ipConfiguration(host: string): string {
  return [
    'Windows IP Configuration',
    '',
    'Ethernet adapter vSwitch0:',
    `   Connection-specific DNS Suffix  . : ${DNS_SUFFIX}`,
    `   IPv4 Address. . . . . . . . . . . : ${host}`,
    '   Subnet Mask . . . . . . . . . . . : 255.255.255.0',
    `   Default Gateway . . . . . . . . . : ${defaultGateway(host)}`,
  ].join(CRLF);
}

export type ShellAnswer = { clear: true } | { clear: false; out: string };

// Nothing is run anywhere: every answer is canned, and the catch-all line says so.
export function answerCommand(input: string, ctx: { name: string; host: string; hostname?: string | null }): ShellAnswer | null {
  const text = input.trim();
  if (text === '') return null;
  const lower = text.toLowerCase();
  if (lower.startsWith('get-process') || lower === 'ps') return { clear: false, out: PROCESS_TABLE };
  if (lower.startsWith('ipconfig')) return { clear: false, out: ipConfiguration(ctx.host) };
  if (lower.startsWith('hostname')) return { clear: false, out: ctx.hostname || ctx.name };
  if (lower === 'cls' || lower === 'clear') return { clear: true };
  return { clear: false, out: `Simulated console: nothing was run on ${ctx.name}.` };
}

// The "Native RDP" address; host and user name are percent-encoded so neither can add parameters of its own.
export function nativeRdpLink(host: string, username: string): string {
  return `rdp://full%20address=s:${encodeURIComponent(host)}:3389&username=s:${encodeURIComponent(username)}`;
}
