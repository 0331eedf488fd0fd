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

// Each size is a variable, so the compact density (index.css) can tighten the whole type scale at once.
const typeScaleWords = ['app-title', 'page-title', 'section-title', 'card-title', 'body', 'metadata', 'caption'];
const typeWeights: Record<string, string> = {
  'app-title': '600', 'page-title': '600', 'section-title': '600', 'card-title': '600', body: '400', metadata: '400', caption: '400',
};
const typeScale: Record<string, [string, { lineHeight: string; fontWeight: string }]> = Object.fromEntries(
  typeScaleWords.map((word) => [word, [`var(--fs-${word})`, { lineHeight: `var(--lh-${word})`, fontWeight: typeWeights[word] }]]),
);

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
