import { clsx, type ClassValue } from 'clsx';
import { extendTailwindMerge } from 'tailwind-merge';

// Our own words must land in the right groups, or a size word and a colour word would cancel each other.
const twMerge = extendTailwindMerge({
  extend: {
    classGroups: {
      'font-size': [
        { text: ['app-title', 'page-title', 'section-title', 'card-title', 'body', 'metadata', 'caption'] },
      ],
      'text-color': [
        {
          text: [
            'primary', 'secondary', 'muted', 'accent', 'accent-hover',
            'status-ok', 'status-warn', 'status-crit', 'status-idle',
          ],
        },
      ],
      'bg-color': [
        {
          bg: [
            'app', 'surface', 'elevated', 'sidebar', 'accent', 'accent-hover',
            'status-ok', 'status-warn', 'status-crit', 'status-idle',
          ],
        },
      ],
    },
  },
});

export function mergeClasses(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}
