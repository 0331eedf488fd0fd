// The diagnostic tools and their default targets.
export type DiagnosticTool = 'ping' | 'curl' | 'dig' | 'traceroute';

export const TOOLS: DiagnosticTool[] = ['ping', 'curl', 'dig', 'traceroute'];

export const DEFAULT_PING_TARGET = '1.1.1.1';
export const DEFAULT_CURL_TARGET = 'https://www.wikipedia.org';
export const DEFAULT_DIG_TARGET = 'wikipedia.org';

// The target after switching to `tool`: only the untouched ping default is swapped for the tool's own default.
export function targetAfterSwitch(tool: DiagnosticTool, target: string): string {
  if (target !== DEFAULT_PING_TARGET) return target;
  if (tool === 'curl') return DEFAULT_CURL_TARGET;
  if (tool === 'dig') return DEFAULT_DIG_TARGET;
  return target;
}
