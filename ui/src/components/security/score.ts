// Colour word of a security score: the number alone decides, never the rating text.
export type ScoreColour = 'status-success' | 'status-warn' | 'status-error';

export function scoreColour(score: number): ScoreColour {
  if (score >= 90) return 'status-success';
  if (score >= 75) return 'status-warn';
  return 'status-error';
}

// Tailwind needs literal class names, so each colour word maps to its own set.
export const SCORE_CLASSES: Record<ScoreColour, string> = {
  'status-success': 'text-status-success border-status-success/40 bg-status-success/10',
  'status-warn': 'text-status-warn border-status-warn/40 bg-status-warn/10',
  'status-error': 'text-status-error border-status-error/40 bg-status-error/10',
};
