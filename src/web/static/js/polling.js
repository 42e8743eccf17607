// The periodic fetch of host status, interfaces and VLANs, and what it draws
// outside the views: the sidebar, the dashboard's figures and the counters.
import { send } from './api.js';
import { trafficChart } from './chart.js';
import { $, setText } from './dom.js';
import { drawActiveView } from './navigation.js';
import { asList, formatTraffic, rateOf } from './records.js';
import { state } from './state.js';

const POLL_INTERVAL_MS = 2500;
// Three minutes of polls for the traffic charts.
export const TRAFFIC_HISTORY_LEN = 72;

// Total RX/TX rates of the last polls, oldest first.
const trafficHistory = [];
// The same per interface name, for the interface dialog.
const ifaceHistories = new Map();

// What else follows every answered poll, whether its view is shown or not.
const pollListeners = [];
export function onPoll(listener) {
  pollListeners.push(listener);
}

export function ifaceHistory(name) {
  return ifaceHistories.get(name) || [];
}

function pushSample(history, sample) {
  history.push(sample);
  if (history.length > TRAFFIC_HISTORY_LEN) history.shift();
}

// Per-interface samples; links that went away take their history along.
function recordInterfaceRates() {
  const names = new Set();
  for (const iface of state.interfaces) {
    names.add(iface.name);
    if (!ifaceHistories.has(iface.name)) ifaceHistories.set(iface.name, []);
    const rate = rateOf(iface);
    pushSample(ifaceHistories.get(iface.name), { rx: Number(rate.rx_bytes_sec) || 0, tx: Number(rate.tx_bytes_sec) || 0 });
  }
  for (const name of ifaceHistories.keys()) if (!names.has(name)) ifaceHistories.delete(name);
}

// What the last poll met: no answer yet ("connecting"), an answer
// ("online"), none ("offline") or only 401s ("signin"), and when the server
// last answered.
const connection = { state: 'connecting', lastGood: null };

const CONN_LOOK = {
  connecting: { text: 'Connecting', status: 'text-amber-400', dot: 'bg-amber-500' },
  online: { text: 'Online', status: 'text-emerald-400', dot: 'bg-emerald-500' },
  offline: { text: 'Offline', status: 'text-rose-400', dot: 'bg-rose-500' },
  signin: { text: 'Sign-in needed', status: 'text-amber-400', dot: 'bg-amber-500' },
};

export function connectionState() {
  return connection.state;
}

function staleText() {
  if (connection.state === 'signin') return 'Sign-in needed: the server asks for an access token. The data shown is not current.';
  if (!connection.lastGood) return 'Offline: the server does not answer. No data has been received yet.';
  return `Offline: the server does not answer. The data shown is from the last good poll at ${connection.lastGood.toLocaleTimeString('en-GB')}.`;
}

function setConnection(next) {
  if (next === 'online') connection.lastGood = new Date();
  if (connection.state === next) return;
  connection.state = next;
  const look = CONN_LOOK[next];
  const status = $('conn-status');
  const dot = $('conn-dot');
  for (const other of Object.values(CONN_LOOK)) {
    status.classList.remove(other.status);
    dot.classList.remove(other.dot);
  }
  status.classList.add(look.status);
  dot.classList.add(look.dot);
  status.dataset.online = String(next === 'online');
  status.dataset.state = next;
  setText('conn-text', look.text);
  // The halo pings only while the data is live.
  $('conn-ping').classList.toggle('hidden', next !== 'online');
  const stale = next === 'offline' || next === 'signin';
  $('stale-banner').classList.toggle('hidden', !stale);
  if (stale) setText('stale-banner', staleText());
  document.documentElement.dataset.stale = String(stale);
}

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
    // A stopped server refuses at once; a hung one is given up on after a
    // few intervals, so a slow answer on a busy host is not taken for an outage.
    const signal = AbortSignal.timeout(4 * POLL_INTERVAL_MS);
    const [statusRes, ifacesRes, vlansRes] = await Promise.all(
      ['/system/status', '/interfaces', '/vlans'].map((path) => send('GET', path, undefined, { signal })));
    if (statusRes.ok) state.systemStatus = await statusRes.json();
    if (ifacesRes.ok) state.interfaces = asList(await ifacesRes.json());
    if (vlansRes.ok) state.vlans = asList(await vlansRes.json());
    const answers = [statusRes, ifacesRes, vlansRes];
    if (answers.some((r) => r.ok)) setConnection('online');
    else setConnection(answers.every((r) => r.status === 401) ? 'signin' : 'offline');

    recordInterfaceRates();
    updateSystemMetrics();
    updateBadges();
    drawActiveView();
    for (const listener of pollListeners) listener();
  } catch (err) {
    console.error('Failed to fetch router state:', err);
    setConnection('offline');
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

  pushSample(trafficHistory, { rx, tx });
  const box = $('traffic-chart');
  if (box) box.replaceChildren(trafficChart(trafficHistory, TRAFFIC_HISTORY_LEN, 'RX and TX over the last polls'));
}

export function updateBadges() {
  setText('badge-ifaces-count', state.interfaces.length);
  setText('badge-vlans-count', state.vlans.length);
}

export const controls = {
  fetchData: (how) => fetchData(how === 'manual'),
};
