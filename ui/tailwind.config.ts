import type { Config } from 'tailwindcss';

// A colour word names a theme token; the <alpha-value> form lets "/N" opacity suffixes work on hex tokens.
const token = (name: string) => `color-mix(in srgb, var(${name}) calc(<alpha-value> * 100%), transparent)`;

export const paletteWords: Record<string, string> = {
  app: '--bg-app',
  surface: '--bg-surface',
  elevated: '--bg-elevated',
  sidebar: '--bg-sidebar',
  'border-subtle': '--border-subtle',
  'border-strong': '--border-strong',
  primary: '--text-primary',
  secondary: '--text-secondary',
  muted: '--text-muted',
  accent: '--accent',
  'accent-hover': '--accent-hover',
  'status-ok': '--status-ok',
  'status-success': '--status-ok',
  'status-warn': '--status-warn',
  'status-crit': '--status-crit',
  'status-error': '--status-crit',
  'status-danger': '--status-crit',
  'status-idle': '--status-idle',
};

const colors = Object.fromEntries(Object.entries(paletteWords).map(([word, name]) => [word, token(name)]));

const typeScale: Record<string, [string, { lineHeight: string; fontWeight: string }]> = {
  'app-title': ['13px', { lineHeight: '18px', fontWeight: '600' }],
  'page-title': ['20px', { lineHeight: '26px', fontWeight: '600' }],
  'section-title': ['14px', { lineHeight: '20px', fontWeight: '600' }],
  'card-title': ['13px', { lineHeight: '18px', fontWeight: '600' }],
  body: ['13px', { lineHeight: '19px', fontWeight: '400' }],
  metadata: ['12px', { lineHeight: '16px', fontWeight: '400' }],
  caption: ['11px', { lineHeight: '15px', fontWeight: '400' }],
};

export default {
  darkMode: 'class',
  // Test pages add their own probes only to the test build, never to the shipped style sheet.
  content: ['./index.html', './src/**/*.{ts,tsx}', ...(process.env.KC_TEST_PAGES ? ['./tests/harness/**/*.{html,ts}'] : [])],
  theme: {
    screens: { sm: '640px', md: '768px', lg: '1024px' },
    extend: {
      colors,
      fontSize: typeScale,
      keyframes: {
        'kestrune-launch-in': {
          from: { opacity: '0', transform: 'translateY(6px)' },
          to: { opacity: '1', transform: 'translateY(0)' },
        },
      },
      animation: {
        'launch-in': 'kestrune-launch-in 300ms ease-out both',
      },
      fontFamily: {
        sans: ['Inter', '-apple-system', 'BlinkMacSystemFont', '"Segoe UI"', 'Roboto', 'sans-serif'],
        mono: ['"JetBrains Mono"', '"SF Mono"', 'Consolas', 'Menlo', 'monospace'],
      },
    },
  },
  plugins: [],
} satisfies Config;
