// Geometry of the metrics chart: a view box as wide as the chart is drawn (600 units until measured), so one unit
// is one pixel and the axis labels keep their size; plot margins 45/15/15/25.
export interface ChartPoint {
  timestamp: string;
  value: number;
}

export interface ChartSeries {
  name: string;
  color: string;
  unit?: string;
  data: ChartPoint[];
}

export const VIEW_WIDTH = 600;
export const MARGIN = { left: 45, right: 15, top: 15, bottom: 25 };
export const PLOT_WIDTH = VIEW_WIDTH - MARGIN.left - MARGIN.right;

export function plotWidth(viewWidth = VIEW_WIDTH): number {
  return Math.max(1, viewWidth - MARGIN.left - MARGIN.right);
}

export interface ValueRange {
  lo: number;
  hi: number;
  span: number;
}

// Without a given bound the axis reaches at least 0 and 100.
export function valueRange(series: readonly ChartSeries[], yMin?: number, yMax?: number): ValueRange {
  let lo = yMin ?? 0;
  let hi = yMax ?? 100;
  for (const s of series) {
    for (const p of s.data) {
      if (yMin === undefined && p.value < lo) lo = p.value;
      if (yMax === undefined && p.value > hi) hi = p.value;
    }
  }
  const span = hi - lo === 0 ? 1 : hi - lo;
  return { lo, hi, span };
}

export function plotHeight(height: number): number {
  return height - MARGIN.top - MARGIN.bottom;
}

export function pointX(index: number, count: number, viewWidth = VIEW_WIDTH): number {
  return MARGIN.left + (count > 1 ? index / (count - 1) : 0) * plotWidth(viewWidth);
}

export function pointY(value: number, range: ValueRange, height: number): number {
  const h = plotHeight(height);
  return MARGIN.top + h - ((value - range.lo) / range.span) * h;
}

// Top, middle and bottom grid lines with their values.
export function gridLines(range: ValueRange, height: number): Array<{ value: number; y: number }> {
  return [range.hi, range.lo + range.span / 2, range.lo].map((value) => ({ value, y: pointY(value, range, height) }));
}

// The hovered point for a pointer at `offsetX` screen pixels from the chart's left edge, the chart being
// `width` pixels wide and `viewWidth` units; outside 0..count-1 the previous index stays.
export function hoverIndex(
  offsetX: number, width: number, count: number, previous: number | null, viewWidth = VIEW_WIDTH,
): number | null {
  if (count < 1 || width <= 0) return previous;
  const fraction = (offsetX - (MARGIN.left * width) / viewWidth) / ((plotWidth(viewWidth) * width) / viewWidth);
  const index = Math.round(fraction * (count - 1)) + 0; // never -0
  return index >= 0 && index <= count - 1 ? index : previous;
}

// The path of a series' line and of the area under it (down to the plot's bottom, between its side edges).
export function seriesPaths(
  data: readonly ChartPoint[], count: number, range: ValueRange, height: number, viewWidth = VIEW_WIDTH,
) {
  const points = data.slice(0, count).map((p, i) => `${pointX(i, count, viewWidth)},${pointY(p.value, range, height)}`);
  const line = `M${points.join(' L')}`;
  const bottom = MARGIN.top + plotHeight(height);
  const area = `${line} L${MARGIN.left + plotWidth(viewWidth)},${bottom} L${MARGIN.left},${bottom} Z`;
  return { line, area };
}
