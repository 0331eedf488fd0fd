import { create } from 'zustand';

export type Theme = 'light' | 'dark' | 'system';
export type Appearance = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

function colourSchemeQuery(): MediaQueryList | undefined {
  try {
    if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return undefined;
    return window.matchMedia(DARK_QUERY);
  } catch {
    return undefined;
  }
}

// Dark when the page cannot ask.
export function systemAppearance(): Appearance {
  const query = colourSchemeQuery();
  if (!query) return 'dark';
  return query.matches ? 'dark' : 'light';
}

export function isTheme(value: unknown): value is Theme {
  return value === 'light' || value === 'dark' || value === 'system';
}

function applyAppearance(appearance: Appearance) {
  if (typeof document === 'undefined') return;
  document.documentElement.classList.toggle('dark', appearance === 'dark');
}

export interface ThemeState {
  theme: Theme;
  resolvedTheme: Appearance;
  setTheme: (theme: Theme) => void;
}

// Nothing here is persisted: the settings view is what writes the theme back to the stored settings.
export const useThemeStore = create<ThemeState>()((set) => ({
  theme: 'system',
  resolvedTheme: systemAppearance(),
  setTheme: (theme) => {
    const resolvedTheme = theme === 'system' ? systemAppearance() : theme;
    set({ theme, resolvedTheme });
    applyAppearance(resolvedTheme);
  },
}));

export const themeStore = useThemeStore;

// Follow the system while the theme is "system"; the class stays untouched until the first setTheme otherwise.
const query = colourSchemeQuery();
if (query) {
  const follow = (event: MediaQueryListEvent) => {
    if (useThemeStore.getState().theme !== 'system') return;
    const resolvedTheme: Appearance = event.matches ? 'dark' : 'light';
    useThemeStore.setState({ resolvedTheme });
    applyAppearance(resolvedTheme);
  };
  if (typeof query.addEventListener === 'function') query.addEventListener('change', follow);
  else if (typeof query.addListener === 'function') query.addListener(follow);
}
