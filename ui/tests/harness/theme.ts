// Test page: every palette word on the colour utilities, so the browser test can resolve each one in both themes.
// The class texts stay literal: the utility generator only emits what it finds in the sources.
import '../../src/styles/index.css';

export const PROBES: Array<[string, string, string]> = [
  ['app', '--bg-app', 'text-app bg-app/15 border border-app/50 fill-app ring-2 ring-app hover:bg-app'],
  ['surface', '--bg-surface', 'text-surface bg-surface/15 border border-surface/50 fill-surface ring-2 ring-surface hover:bg-surface'],
  ['elevated', '--bg-elevated', 'text-elevated bg-elevated/15 border border-elevated/50 fill-elevated ring-2 ring-elevated hover:bg-elevated'],
  ['sidebar', '--bg-sidebar', 'text-sidebar bg-sidebar/15 border border-sidebar/50 fill-sidebar ring-2 ring-sidebar hover:bg-sidebar'],
  ['border-subtle', '--border-subtle', 'text-border-subtle bg-border-subtle/15 border border-border-subtle/50 fill-border-subtle ring-2 ring-border-subtle hover:bg-border-subtle'],
  ['border-strong', '--border-strong', 'text-border-strong bg-border-strong/15 border border-border-strong/50 fill-border-strong ring-2 ring-border-strong hover:bg-border-strong'],
  ['primary', '--text-primary', 'text-primary bg-primary/15 border border-primary/50 fill-primary ring-2 ring-primary hover:bg-primary'],
  ['secondary', '--text-secondary', 'text-secondary bg-secondary/15 border border-secondary/50 fill-secondary ring-2 ring-secondary hover:bg-secondary'],
  ['muted', '--text-muted', 'text-muted bg-muted/15 border border-muted/50 fill-muted ring-2 ring-muted hover:bg-muted'],
  ['accent', '--accent', 'text-accent bg-accent/15 border border-accent/50 fill-accent ring-2 ring-accent hover:bg-accent'],
  ['accent-hover', '--accent-hover', 'text-accent-hover bg-accent-hover/15 border border-accent-hover/50 fill-accent-hover ring-2 ring-accent-hover hover:bg-accent-hover'],
  ['status-ok', '--status-ok', 'text-status-ok bg-status-ok/15 border border-status-ok/50 fill-status-ok ring-2 ring-status-ok hover:bg-status-ok'],
  ['status-success', '--status-ok', 'text-status-success bg-status-success/15 border border-status-success/50 fill-status-success ring-2 ring-status-success hover:bg-status-success'],
  ['status-warn', '--status-warn', 'text-status-warn bg-status-warn/15 border border-status-warn/50 fill-status-warn ring-2 ring-status-warn hover:bg-status-warn'],
  ['status-crit', '--status-crit', 'text-status-crit bg-status-crit/15 border border-status-crit/50 fill-status-crit ring-2 ring-status-crit hover:bg-status-crit'],
  ['status-error', '--status-crit', 'text-status-error bg-status-error/15 border border-status-error/50 fill-status-error ring-2 ring-status-error hover:bg-status-error'],
  ['status-danger', '--status-crit', 'text-status-danger bg-status-danger/15 border border-status-danger/50 fill-status-danger ring-2 ring-status-danger hover:bg-status-danger'],
  ['status-idle', '--status-idle', 'text-status-idle bg-status-idle/15 border border-status-idle/50 fill-status-idle ring-2 ring-status-idle hover:bg-status-idle'],
];

const root = document.getElementById('probes')!;
for (const [word, token, classes] of PROBES) {
  const el = document.createElement('div');
  el.className = classes;
  el.dataset.word = word;
  el.dataset.token = token;
  el.textContent = word;
  root.appendChild(el);
}

// Terminal cursor probes in the DOM renderer's structure, unfocused and focused, and a scroll area.
const cursors = document.createElement('div');
cursors.innerHTML = ['xterm', 'xterm focus']
  .map(
    (cls, i) =>
      `<div class="${cls}" data-cursor-probe="${i ? 'focused' : 'unfocused'}"><div class="xterm-rows">` +
      '<span class="xterm-cursor xterm-cursor-block xterm-cursor-blink">a</span></div></div>',
  )
  .join('');
document.body.appendChild(cursors);

const scroller = document.createElement('div');
scroller.dataset.scroller = '';
scroller.style.width = '100px';
scroller.style.height = '100px';
scroller.style.overflow = 'scroll';
scroller.innerHTML = '<div class="h-[400px] w-[400px]"></div>';
document.body.appendChild(scroller);
