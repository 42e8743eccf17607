// The periodic fetch of host status, interfaces and VLANs, and what it draws
// outside the views: the sidebar, the dashboard's figures and the counters.
import { send } from './api.js';
import { $, setText, svgEl } from './dom.js';
import { drawActiveView } from './navigation.js';
import { asList, formatTraffic, rateOf } from './records.js';
import { state } from './state.js';

const POLL_INTERVAL_MS = 2500;
// Three minutes of polls for the traffic chart.
const TRAFFIC_HISTORY_LEN = 72;

// Total RX/TX rates of the last polls, oldest first.
const trafficHistory = [];

export function startPolling() {
  fetchData();
  setInterval(() => {
    if (state.isPolling) fetchData();
  }, POLL_INTERVAL_MS);
}

// A refused answer leaves its part of the state as it was, silently; the
// other two are still stored and drawn.
export async function fetchData(manual = false) {
  const spinner = $('refresh-spinner');
  if (manual) spinner.classList.add('animate-spin');
  try {
    const [statusRes, ifacesRes, vlansRes] = await Promise.all(
      ['/system/status', '/interfaces', '/vlans'].map((path) => send('GET', path)));
    if (statusRes.ok) state.systemStatus = await statusRes.json();
    if (ifacesRes.ok) state.interfaces = asList(await ifacesRes.json());
    if (vlansRes.ok) state.vlans = asList(await vlansRes.json());

    updateSystemMetrics();
    updateBadges();
    drawActiveView();
  } catch (err) {
    console.error('Failed to fetch router state:', err);
  } finally {
    if (manual) setTimeout(() => spinner.classList.remove('animate-spin'), 300);
  }
}

export function updateSystemMetrics() {
  const s = state.systemStatus;
  if (!s) return;

  setText('side-hostname', s.hostname || 'debian-lxc');
  setText('side-uptime', s.uptime_human || '0m');
  setText('side-gateway-ip', s.default_gateway ? `GW: ${s.default_gateway}` : 'GW: Isolated');

  const load = asList(s.cpu_load);
  if (load.length > 0) {
    setText('side-cpu-val', load[0]);
    const value = parseFloat(load[0]);
    const pct = Math.round((Number.isFinite(value) ? value : 0) * 50);
    $('side-cpu-bar').style.width = `${Math.max(5, Math.min(100, pct))}%`;
  }

  const mem = Math.round(Number(s.mem_usage_pct) || 0);
  setText('side-ram-val', `${mem}%`);
  $('side-ram-bar').style.width = `${Math.max(5, mem)}%`;

  setText('stat-ifaces-up', s.up_ifaces || 0);
  setText('stat-ifaces-total', `${s.total_ifaces || 0} Total`);
  setText('stat-ifaces-down', `${s.down_ifaces || 0} DOWN`);
  setText('stat-vlans-count', s.vlan_ifaces || 0);
  setText('stat-os-name', s.os || 'Debian 13');
  setText('stat-kernel-ver', `Kernel ${s.kernel || 'Linux'}`);
  setText('stat-mem-val', `${s.mem_used_mb || 0} / ${s.mem_total_mb || 0} MB`);
  setText('stat-uptime-val', s.uptime_human || '0m');

  let rx = 0;
  let tx = 0;
  for (const iface of state.interfaces) {
    rx += Number(rateOf(iface).rx_bytes_sec) || 0;
    tx += Number(rateOf(iface).tx_bytes_sec) || 0;
  }
  setText('stat-traffic-rx', formatTraffic(rx));
  setText('stat-traffic-tx', formatTraffic(tx));

  trafficHistory.push({ rx, tx });
  if (trafficHistory.length > TRAFFIC_HISTORY_LEN) trafficHistory.shift();
  drawTrafficChart();
}

// Small RX (emerald) / TX (cyan) chart in the "Live Traffic" card, scaled to
// the largest rate in view; the newest sample sits at the right edge.
function drawTrafficChart() {
  const box = $('traffic-chart');
  if (!box) return;
  const width = 200;
  const height = 40;
  const peak = Math.max(1, ...trafficHistory.map((s) => Math.max(s.rx, s.tx)));
  const step = width / (TRAFFIC_HISTORY_LEN - 1);
  const offset = TRAFFIC_HISTORY_LEN - trafficHistory.length;
  const points = (key) => trafficHistory
    .map((s, i) => `${((offset + i) * step).toFixed(1)},${(height - 1 - (s[key] / peak) * (height - 2)).toFixed(1)}`)
    .join(' ');

  const svg = svgEl('svg', {
    viewBox: `0 0 ${width} ${height}`,
    preserveAspectRatio: 'none',
    class: 'w-full h-full',
    role: 'img',
    'aria-label': `RX and TX over the last polls, peak ${formatTraffic(peak)}`,
  });
  svg.append(
    svgEl('line', { x1: 0, y1: height - 0.5, x2: width, y2: height - 0.5, class: 'stroke-slate-800', 'stroke-width': 1, 'vector-effect': 'non-scaling-stroke' }),
    svgEl('polyline', { 'data-series': 'rx', points: points('rx'), class: 'fill-none stroke-emerald-400', 'stroke-width': 1.5, 'stroke-linejoin': 'round', 'vector-effect': 'non-scaling-stroke' }),
    svgEl('polyline', { 'data-series': 'tx', points: points('tx'), class: 'fill-none stroke-cyan-400', 'stroke-width': 1.5, 'stroke-linejoin': 'round', 'vector-effect': 'non-scaling-stroke' }),
  );
  box.replaceChildren(svg);
}

export function updateBadges() {
  setText('badge-ifaces-count', state.interfaces.length);
  setText('badge-vlans-count', state.vlans.length);
}

export const controls = {
  fetchData: (how) => fetchData(how === 'manual'),
};
