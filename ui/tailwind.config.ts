import type { Config } from 'tailwindcss';
import plugin from 'tailwindcss/plugin';

// The theme's colour tokens, light and dark.
const palette: Record<string, [light: string, dark: string]> = {
  '--bg-app': ['#f6f6f4', '#16181b'],
  '--bg-surface': ['#ffffff', '#1d2024'],
  '--bg-elevated': ['#ffffff', '#23272c'],
  '--bg-sidebar': ['#efefec', '#131518'],
  '--border-subtle': ['#e3e3df', '#2a2e34'],
  '--border-strong': ['#cfcfca', '#3a3f46'],
  '--text-primary': ['#1c1f23', '#e7e8ea'],
  '--text-secondary': ['#4b5563', '#a3a9b2'],
  '--text-muted': ['#7a818c', '#7b828c'],
  '--accent': ['#1f3552', '#6f8db3'],
  '--accent-hover': ['#16263b', '#85a3c9'],
  '--status-ok': ['#3f7d58', '#5fa37a'],
  '--status-warn': ['#b7791f', '#d19a3e'],
  '--status-crit': ['#b04a45', '#d2706b'],
  '--status-idle': ['#8a9099', '#6b727c'],
};
const paletteVariables = (theme: 0 | 1) => Object.fromEntries(Object.entries(palette).map(([name, pair]) => [name, pair[theme]]));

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

// The type scale: weight, then size and line height in px at comfortable and at compact density. Each size is a
// variable, so the compact density tightens the whole scale at once.
const typeSteps: Record<string, [weight: string, comfortable: [number, number], compact: [number, number]]> = {
  'app-title': ['600', [13, 18], [12, 16]],
  'page-title': ['600', [20, 26], [18, 23]],
  'section-title': ['600', [14, 20], [13, 17]],
  'card-title': ['600', [13, 18], [12, 16]],
  body: ['400', [13, 19], [12, 16]],
  metadata: ['400', [12, 16], [11, 14]],
  caption: ['400', [11, 15], [10, 13]],
};
const typeScale: Record<string, [string, { lineHeight: string; fontWeight: string }]> = Object.fromEntries(
  Object.entries(typeSteps).map(([word, [fontWeight]]) => [word, [`var(--fs-${word})`, { lineHeight: `var(--lh-${word})`, fontWeight }]]),
);
const typeVariables = (density: 1 | 2) =>
  Object.fromEntries(
    Object.entries(typeSteps).flatMap(([word, steps]) => {
      const [size, line] = steps[density];
      return [[`--fs-${word}`, `${size}px`], [`--lh-${word}`, `${line}px`]];
    }),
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
  plugins: [
    // Compact also makes the root font an eighth smaller (index.css), so rem-based spacing and sizes follow.
    plugin(({ addBase }) =>
      addBase({
        ':root': { ...paletteVariables(0), ...typeVariables(1) },
        // A pane that keeps the dark palette whatever the theme (the log pane) takes the dark tokens too.
        '.dark, .palette-dark': paletteVariables(1),
        "html[data-density='compact']": typeVariables(2),
      }),
    ),
  ],
} satisfies Config;
