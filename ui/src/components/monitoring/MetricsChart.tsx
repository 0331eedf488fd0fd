import { memo, useLayoutEffect, useRef, useState, type PointerEvent } from 'react';
import { mergeClasses } from '../../lib/mergeClasses';
import { fixed } from '../../lib/format';
import {
  gridLines, hoverIndex, MARGIN, plotHeight, plotWidth, pointX, pointY, seriesPaths, valueRange, VIEW_WIDTH,
  type ChartSeries,
} from './chartMath';

export interface MetricsChartProps {
  series: ChartSeries[];
  height?: number;
  className?: string;
  yMin?: number;
  yMax?: number;
  formatY?: (value: number) => string;
  // Shown in place of the chart until two samples exist.
  emptyText?: string;
}

const oneDecimal = (value: number) => fixed(value, 1);

// Drawn again only when its own series or settings change, not with every render of the view around it.
export const MetricsChart = memo(function MetricsChart({
  series, height = 200, className, yMin, yMax, formatY = oneDecimal, emptyText = 'Collecting real-time metrics...',
}: MetricsChartProps) {
  const [hovered, setHovered] = useState<number | null>(null);
  const count = series[0]?.data.length ?? 0;
  // The chart is drawn at its real width, so its labels are as large on a narrow chart as on a wide one. The width
  // is measured before the first paint, so no frame shows the chart squeezed from the default width.
  const [width, setWidth] = useState(VIEW_WIDTH);
  const frame = useRef<HTMLDivElement>(null);
  const drawn = count >= 2;
  useLayoutEffect(() => {
    const el = frame.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const measure = () => {
      const w = Math.round(el.getBoundingClientRect().width);
      if (w > 0) setWidth(w);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [drawn]);

  if (count < 2) {
    return (
      <div
        className={mergeClasses(
          'flex items-center justify-center rounded-[4px] border border-dashed border-border-strong text-caption text-muted',
          className,
        )}
        style={{ height }}
        data-chart-empty=""
      >
        {emptyText}
      </div>
    );
  }

  const range = valueRange(series, yMin, yMax);
  const bottom = MARGIN.top + plotHeight(height);
  const index = hovered !== null && hovered < count ? hovered : null;

  const onMove = (event: PointerEvent<SVGSVGElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    setHovered((previous) => hoverIndex(event.clientX - box.left, box.width, count, previous, width));
  };

  return (
    <div ref={frame} className={mergeClasses('flex flex-col gap-1', className)} data-chart="">
      <div className="flex items-center gap-3 text-caption text-secondary">
        {series.map((s) => (
          <span key={s.name} className="inline-flex items-center gap-1.5">
            <span className="inline-block h-2 w-2 rounded-[2px]" style={{ background: `var(${s.color})` }} />
            {s.name}
          </span>
        ))}
        {index !== null && (
          <span className="ml-auto font-mono text-caption text-primary" data-readout="">
            {new Date(series[0].data[index].timestamp).toLocaleTimeString()}
            {series.map((s) => {
              const v = s.data[index]?.value;
              return v === undefined ? null : (
                <span key={s.name} className="ml-2" style={{ color: `var(${s.color})` }}>
                  {formatY(v)}
                  {s.unit ? ` ${s.unit}` : ''}
                </span>
              );
            })}
          </span>
        )}
      </div>
      <svg
        viewBox={`0 0 ${width} ${height}`}
        className="block w-full"
        style={{ height }}
        onPointerMove={onMove}
        onPointerLeave={() => setHovered(null)}
        role="img"
      >
        {gridLines(range, height).map((g, k) => (
          <g key={k}>
            <line
              x1={MARGIN.left} x2={MARGIN.left + plotWidth(width)} y1={g.y} y2={g.y}
              strokeDasharray="2 2" style={{ stroke: 'var(--border-subtle)' }}
            />
            <text
              x={MARGIN.left - 6} y={g.y + 3} textAnchor="end" fontSize="10"
              className="font-mono" style={{ fill: 'var(--text-muted)' }} data-grid-label=""
            >
              {formatY(g.value)}
            </text>
          </g>
        ))}
        {series.map((s) => {
          const { line, area } = seriesPaths(s.data, count, range, height, width);
          return (
            <g key={s.name} data-series={s.name}>
              <path d={area} fillOpacity={0.08} style={{ fill: `var(${s.color})` }} />
              <path
                d={line} fill="none" strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round"
                style={{ stroke: `var(${s.color})` }}
              />
            </g>
          );
        })}
        {index !== null && (
          <g data-hover="">
            <line
              x1={pointX(index, count, width)} x2={pointX(index, count, width)} y1={MARGIN.top} y2={bottom}
              strokeWidth={1} strokeDasharray="3 3" style={{ stroke: 'var(--accent)' }}
            />
            {series.map((s) =>
              s.data[index] === undefined ? null : (
                <circle
                  key={s.name} cx={pointX(index, count, width)} cy={pointY(s.data[index].value, range, height)} r={3.5}
                  strokeWidth={2} style={{ fill: 'var(--bg-surface)', stroke: `var(${s.color})` }}
                />
              ),
            )}
          </g>
        )}
      </svg>
    </div>
  );
});
