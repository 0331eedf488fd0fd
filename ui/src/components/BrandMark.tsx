import { mergeClasses } from '../lib/mergeClasses';

const nodes: Array<[number, number]> = [
  [80, 35],
  [200, 35],
  [40, 70],
  [240, 70],
  [80, 105],
  [200, 105],
];

// Colours come from the theme tokens so the drawing follows the theme.
export function BrandMark({ className }: { className?: string }) {
  return (
    <div aria-hidden="true" className={mergeClasses('flex justify-center py-6', className)}>
      <svg width="280" height="140" viewBox="0 0 280 140" fill="none" focusable="false">
        <g style={{ stroke: 'var(--border-strong)' }} strokeWidth="1">
          <line x1="40" y1="70" x2="240" y2="70" strokeDasharray="3 3" />
          <line x1="140" y1="30" x2="140" y2="110" strokeDasharray="3 3" />
          <polyline points="80,35 140,70 200,35" opacity="0.6" />
          <polyline points="80,105 140,70 200,105" opacity="0.6" />
        </g>
        {nodes.map(([x, y]) => (
          <g key={`${x}-${y}`}>
            <rect
              x={x - 12}
              y={y - 12}
              width="24"
              height="24"
              rx="3"
              strokeWidth="1"
              style={{ fill: 'var(--bg-surface)', stroke: 'var(--border-strong)' }}
            />
            <circle cx={x} cy={y} r="3" style={{ fill: 'var(--text-muted)' }} />
          </g>
        ))}
        <rect
          x="122"
          y="52"
          width="36"
          height="36"
          rx="4"
          strokeWidth="1.5"
          style={{ fill: 'var(--bg-elevated)', stroke: 'var(--accent)' }}
        />
        <rect x="130" y="60" width="20" height="20" style={{ fill: 'var(--accent)' }} opacity="0.15" />
        <circle cx="140" cy="70" r="4" style={{ fill: 'var(--accent)' }} />
      </svg>
    </div>
  );
}
