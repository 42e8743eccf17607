// The small RX (emerald) / TX (cyan) line chart of the dashboard and the
// interface dialog, scaled to the largest rate in view; the newest sample
// sits at the right edge.
import { svgEl } from './dom.js';
import { formatTraffic } from './records.js';

export function trafficChart(history, length, label) {
  const width = 200;
  const height = 40;
  const peak = Math.max(1, ...history.map((s) => Math.max(s.rx, s.tx)));
  const step = width / (length - 1);
  const offset = length - history.length;
  const points = (key) => history
    .map((s, i) => `${((offset + i) * step).toFixed(1)},${(height - 1 - (s[key] / peak) * (height - 2)).toFixed(1)}`)
    .join(' ');

  const svg = svgEl('svg', {
    viewBox: `0 0 ${width} ${height}`,
    preserveAspectRatio: 'none',
    class: 'w-full h-full',
    role: 'img',
    'aria-label': `${label}, peak ${formatTraffic(peak)}`,
  });
  svg.append(
    svgEl('line', { x1: 0, y1: height - 0.5, x2: width, y2: height - 0.5, class: 'stroke-slate-800', 'stroke-width': 1, 'vector-effect': 'non-scaling-stroke' }),
    svgEl('polyline', { 'data-series': 'rx', points: points('rx'), class: 'fill-none stroke-emerald-400', 'stroke-width': 1.5, 'stroke-linejoin': 'round', 'vector-effect': 'non-scaling-stroke' }),
    svgEl('polyline', { 'data-series': 'tx', points: points('tx'), class: 'fill-none stroke-cyan-400', 'stroke-width': 1.5, 'stroke-linejoin': 'round', 'vector-effect': 'non-scaling-stroke' }),
  );
  return svg;
}
