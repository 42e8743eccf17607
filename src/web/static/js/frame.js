// The page's frame around the views, drawn from the store: the sidebar's
// host figures and counts, the connection's indicator with the banner over
// stale data, and the manual refresh.
import { $, setText } from './dom.js';
import { fetchData, onConnection, onPoll } from './polling.js';
import { asList } from './records.js';
import { store } from './store.js';

const CONN_LOOK = {
  connecting: { text: 'Connecting', status: 'text-amber-400', dot: 'bg-amber-500' },
  online: { text: 'Online', status: 'text-emerald-400', dot: 'bg-emerald-500' },
  offline: { text: 'Offline', status: 'text-rose-400', dot: 'bg-rose-500' },
  signin: { text: 'Sign-in needed', status: 'text-amber-400', dot: 'bg-amber-500' },
};

function staleText() {
  const { connection, lastGood } = store.polling;
  if (connection === 'signin') return 'Sign-in needed: the server asks for an access token. The data shown is not current.';
  if (!lastGood) return 'Offline: the server does not answer. No data has been received yet.';
  return `Offline: the server does not answer. The data shown is from the last good poll at ${lastGood.toLocaleTimeString('en-GB')}.`;
}

function drawConnection(next) {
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

function drawHost() {
  const s = store.systemStatus;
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
}

function drawBadges() {
  setText('badge-ifaces-count', store.interfaces.length);
  setText('badge-vlans-count', store.vlans.length);
}

// A refresh asked for by the operator turns the button's arrows meanwhile.
export async function refreshNow() {
  const spinner = $('refresh-spinner');
  spinner.classList.add('animate-spin');
  try {
    await fetchData();
  } finally {
    setTimeout(() => spinner.classList.remove('animate-spin'), 300);
  }
}

export function startFrame() {
  onConnection(drawConnection);
  onPoll(() => {
    drawHost();
    drawBadges();
  });
}

export const controls = {
  fetchData: (how) => (how === 'manual' ? refreshNow() : fetchData()),
};
