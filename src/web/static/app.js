// Corvane Ostrane console. Plain script: the page's controls call these
// functions by name, so they stay global.
//
// Every value from the server reaches the page through textContent or as an
// attribute value, never as markup, and click actions are closures over the
// record's name, never script text built from it.

const API_BASE = '/api';
const POLL_INTERVAL_MS = 2500;
// Three minutes of polls for the traffic chart.
const TRAFFIC_HISTORY_LEN = 72;

const state = {
  interfaces: [],
  vlans: [],
  systemStatus: null,
  activeTab: 'dashboard',
  ifaceFilter: 'all',
  currentModalIface: null,
  isPolling: true,
};

// Total RX/TX rates of the last polls, oldest first.
const trafficHistory = [];

const VIEWS = {
  dashboard: ['Dashboard Overview', 'Live router performance and interface management'],
  interfaces: ['Network Interfaces', 'Physical links, MTU tuning, IP assignment and link control'],
  vlans: ['VLAN Virtual Networks', 'IEEE 802.1Q sub-interface segmentation and routing'],
  routes: ['Kernel Routing Table', 'Active IPv4 / IPv6 Linux kernel routes and gateways'],
  persistence: ['Debian Configuration', 'Native /etc/network/interfaces.d/ persistence manager'],
};

// Class lists are replaced whole, so each look is complete here.
const NAV_BASE = 'nav-link flex items-center gap-3 px-3 py-2.5 rounded-lg text-sm font-medium border transition-colors';
const NAV_ACTIVE = `${NAV_BASE} bg-brand-500/10 text-brand-400 border-brand-500/20`;
const NAV_INACTIVE = `${NAV_BASE} text-slate-300 border-transparent hover:bg-slate-800/80 hover:text-white`;
const FILTER_BASE = 'filter-btn px-3 py-1.5 rounded-lg text-xs font-medium border transition-colors';
const FILTER_ACTIVE = `${FILTER_BASE} bg-slate-800 text-white border-slate-700`;
const FILTER_INACTIVE = `${FILTER_BASE} text-slate-400 border-transparent hover:bg-slate-800 hover:text-white`;

const PILL_BASE = 'inline-flex items-center gap-1.5 px-2 py-1 rounded-full text-[10px] font-bold border transition-colors';
const PILL_UP = 'bg-emerald-500/10 text-emerald-400 border-emerald-500/30';
const PILL_DOWN = 'bg-rose-500/10 text-rose-400 border-rose-500/30';
const PILL_UP_HOVER = 'hover:bg-rose-500/10 hover:text-rose-400 hover:border-rose-500/30';
const PILL_DOWN_HOVER = 'hover:bg-emerald-500/10 hover:text-emerald-400 hover:border-emerald-500/30';

// ---------------------------------------------------------------- helpers

function $(id) {
  return document.getElementById(id);
}

function setText(id, value) {
  const node = $(id);
  if (node) node.textContent = String(value);
}

// Builds an element; children are nodes or plain strings (inserted as text).
function el(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

function svgEl(tag, attrs) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node;
}

// The API writes absent lists as null.
function asList(value) {
  return Array.isArray(value) ? value : [];
}

function isUp(iface) {
  return iface.state === 'UP';
}

function findIface(name) {
  return state.interfaces.find((i) => i.name === name);
}

function firstIPv4(iface) {
  return asList(iface.ipv4)[0] || '';
}

function rateOf(iface) {
  return iface.rate || {};
}

function messageOf(data, fallback) {
  return (data && typeof data.message === 'string' && data.message) || fallback;
}

function ifacePath(name, action) {
  return `${API_BASE}/interfaces/${encodeURIComponent(name)}/${action}`;
}

function sendJSON(method, url, body) {
  return fetch(url, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

function onClick(node, handler) {
  node.addEventListener('click', (event) => {
    event.stopPropagation();
    handler();
  });
  return node;
}

function messageRow(columns, text, className) {
  const cell = el('td', `py-6 text-center ${className}`, text);
  cell.colSpan = columns;
  return el('tr', '', cell);
}

function statePill(iface, withHover) {
  const up = isUp(iface);
  const look = up ? PILL_UP : PILL_DOWN;
  const hover = withHover ? (up ? PILL_UP_HOVER : PILL_DOWN_HOVER) : '';
  const pill = el('button', `${PILL_BASE} ${look} ${hover}`,
    el('span', 'w-1.5 h-1.5 rounded-full bg-current'), iface.state);
  pill.type = 'button';
  pill.title = 'Click to toggle link state';
  const name = iface.name;
  return onClick(pill, () => toggleInterfaceState(name, up ? 'down' : 'up'));
}

function vlanTag(vlanId, extra) {
  return el('span', `px-1.5 py-0.5 rounded bg-cyan-950 text-cyan-400 border border-cyan-800 text-[10px] font-bold ${extra || ''}`,
    `VLAN ${vlanId ?? 0}`);
}

// ---------------------------------------------------------------- start-up

document.addEventListener('DOMContentLoaded', () => {
  navigate(window.location.hash.slice(1) || 'dashboard');
  fetchData();
  setInterval(() => {
    if (state.isPolling) fetchData();
  }, POLL_INTERVAL_MS);
});

// ---------------------------------------------------------------- navigation

function navigate(tabName) {
  state.activeTab = tabName;
  window.location.hash = tabName;

  document.querySelectorAll('.nav-link').forEach((link) => {
    link.className = NAV_INACTIVE;
  });
  const active = $(`nav-${tabName}`);
  if (active && active.classList.contains('nav-link')) active.className = NAV_ACTIVE;

  const [title, subtitle] = VIEWS[tabName] || VIEWS.dashboard;
  setText('page-title', title);
  setText('page-subtitle', subtitle);

  for (const view of Object.keys(VIEWS)) {
    $(`section-${view}`).classList.toggle('hidden', view !== tabName);
  }

  if (tabName === 'routes') loadRoutes();
  if (tabName === 'persistence') loadDebianConfig();
}

function toggleSidebar() {
  $('sidebar').classList.toggle('-translate-x-full');
}

// ---------------------------------------------------------------- polling

async function fetchData(manual = false) {
  const spinner = $('refresh-spinner');
  if (manual) spinner.classList.add('animate-spin');
  try {
    const [statusRes, ifacesRes, vlansRes] = await Promise.all([
      fetch(`${API_BASE}/system/status`),
      fetch(`${API_BASE}/interfaces`),
      fetch(`${API_BASE}/vlans`),
    ]);
    if (statusRes.ok) state.systemStatus = await statusRes.json();
    if (ifacesRes.ok) state.interfaces = asList(await ifacesRes.json());
    if (vlansRes.ok) state.vlans = asList(await vlansRes.json());

    updateSystemMetrics();
    updateBadges();
    if (state.activeTab === 'dashboard') renderDashboard();
    else if (state.activeTab === 'interfaces') renderInterfacesList();
    else if (state.activeTab === 'vlans') renderVlansList();
  } catch (err) {
    console.error('Failed to fetch router state:', err);
  } finally {
    if (manual) setTimeout(() => spinner.classList.remove('animate-spin'), 300);
  }
}

function updateSystemMetrics() {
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

function updateBadges() {
  setText('badge-ifaces-count', state.interfaces.length);
  setText('badge-vlans-count', state.vlans.length);
}

// ---------------------------------------------------------------- dashboard

function portTile(iface) {
  const up = isUp(iface);
  let look;
  let dot;
  if (up && iface.is_vlan) {
    look = 'bg-cyan-950/20 border-cyan-800/60 hover:border-cyan-500';
    dot = 'bg-cyan-400 shadow-[0_0_8px_rgba(34,211,238,0.6)]';
  } else if (up) {
    look = 'bg-slate-800/80 border-slate-700/80 hover:border-brand-500';
    dot = 'bg-emerald-500 shadow-[0_0_8px_rgba(16,185,129,0.6)]';
  } else {
    look = 'bg-slate-900/40 border-slate-800/60 opacity-60 hover:opacity-100 hover:border-slate-700';
    dot = 'bg-rose-500';
  }
  const tile = el('div', `group cursor-pointer rounded-lg border p-3 transition ${look}`,
    el('div', 'flex items-center justify-between gap-2',
      el('span', 'font-mono font-bold text-xs text-white truncate group-hover:text-brand-400', iface.name),
      el('span', `w-2 h-2 shrink-0 rounded-full ${dot}`)),
    el('div', 'mt-1 font-mono text-[11px] text-slate-400 truncate', firstIPv4(iface) || iface.mac || 'No IP'),
    el('div', 'mt-2 flex items-center justify-between gap-2 text-[10px]',
      el('span', 'uppercase text-slate-500 truncate', iface.is_vlan ? `VLAN ${iface.vlan_id ?? 0}` : iface.type),
      el('span', 'font-mono text-slate-400', rateOf(iface).rx_human || '0 B/s')));
  const name = iface.name;
  return onClick(tile, () => openIfaceModal(name));
}

function renderDashboard() {
  $('port-matrix').replaceChildren(...state.interfaces.map(portTile));

  const ifaceRows = state.interfaces.slice(0, 6).map((iface) => {
    const up = isUp(iface);
    const ip = firstIPv4(iface);
    const row = el('tr', 'cursor-pointer hover:bg-slate-800/40 transition-colors',
      el('td', 'py-2 pr-2',
        el('span', 'flex items-center gap-2',
          el('span', `w-1.5 h-1.5 shrink-0 rounded-full ${up ? 'bg-emerald-400' : 'bg-rose-400'}`),
          el('span', 'font-bold text-white', iface.name))),
      el('td', 'py-2 pr-2', el('span', 'px-1.5 py-0.5 rounded bg-slate-800 text-slate-300 text-[10px]', iface.role || 'LAN')),
      el('td', 'py-2 pr-2', ip ? el('span', 'text-slate-300', ip) : el('span', 'text-slate-600', '-')),
      el('td', `py-2 text-right ${up ? 'text-emerald-400' : 'text-rose-400'}`, iface.state));
    const name = iface.name;
    return onClick(row, () => openIfaceModal(name));
  });
  $('quick-interfaces-table').replaceChildren(...ifaceRows);

  const vlanTable = $('quick-vlans-table');
  if (state.vlans.length === 0) {
    vlanTable.replaceChildren(messageRow(4, 'No VLANs configured. Click "+ Add" above to create one.', 'text-slate-500 font-sans'));
    return;
  }
  vlanTable.replaceChildren(...state.vlans.slice(0, 6).map((v) => {
    const ip = firstIPv4(v);
    const row = el('tr', 'cursor-pointer hover:bg-slate-800/40 transition-colors',
      el('td', 'py-2 pr-2', vlanTag(v.vlan_id)),
      el('td', 'py-2 pr-2 font-bold text-white', v.name),
      el('td', 'py-2 pr-2', ip ? el('span', 'text-slate-300', ip) : el('span', 'text-slate-600', 'Unnumbered')),
      el('td', 'py-2 text-right text-slate-400', v.parent_name || 'eth0'));
    const name = v.name;
    return onClick(row, () => openIfaceModal(name));
  }));
}

// ---------------------------------------------------------------- interfaces

function filterIfaces(filter) {
  state.ifaceFilter = filter;
  document.querySelectorAll('.filter-btn').forEach((btn) => {
    btn.className = FILTER_INACTIVE;
  });
  const active = $(`filter-${filter}`);
  if (active && active.classList.contains('filter-btn')) active.className = FILTER_ACTIVE;
  renderInterfacesList();
}

function passesFilter(iface, filter) {
  switch (filter) {
    case 'physical': return !iface.is_vlan && iface.name !== 'lo';
    case 'vlans': return Boolean(iface.is_vlan);
    case 'up': return isUp(iface);
    default: return true;
  }
}

function interfaceCard(iface) {
  const vlan = Boolean(iface.is_vlan);
  const name = iface.name;
  const rate = rateOf(iface);
  const ips = asList(iface.ipv4);
  const mac = iface.mac || '';

  const heading = el('div', 'flex items-center gap-2 min-w-0',
    el('span', 'font-mono font-bold text-sm text-white truncate', name),
    vlan ? vlanTag(iface.vlan_id, 'shrink-0') : null);
  const header = el('div', 'flex items-start justify-between gap-3',
    el('div', 'flex items-start gap-3 min-w-0',
      el('div', `w-8 h-8 shrink-0 rounded-lg flex items-center justify-center font-mono text-[10px] font-bold ${vlan ? 'bg-cyan-950 text-cyan-400 border border-cyan-800' : 'bg-slate-800 text-slate-400 border border-slate-700'}`,
        vlan ? '#' : 'NIC'),
      el('div', 'min-w-0',
        heading,
        el('div', 'mt-1 flex items-center gap-2 min-w-0',
          el('span', 'shrink-0 px-1.5 py-0.5 rounded bg-slate-800 text-slate-300 text-[10px]', iface.role || 'LAN'),
          el('span', 'text-[11px] text-slate-500 truncate', iface.description || iface.type)))),
    statePill(iface, true));

  const addresses = el('div', 'mt-4 rounded-lg bg-slate-950/70 border border-slate-800 p-3 font-mono text-xs',
    el('div', 'text-[10px] text-slate-500 mb-1', 'IPv4 Subnet:'),
    ...(ips.length ? ips.map((ip) => el('div', 'text-white break-all', ip)) : [el('div', 'text-slate-600', 'Unassigned')]));

  const macCell = el('div', 'truncate', el('span', 'text-slate-500', 'MAC: '),
    el('span', 'text-slate-300', mac ? `${mac.slice(0, 11)}...` : 'N/A'));
  macCell.title = mac || 'N/A';
  const facts = el('div', 'mt-3 grid grid-cols-2 gap-2 font-mono text-[11px]',
    el('div', '', el('span', 'text-slate-500', 'MTU: '), el('span', 'text-slate-300', iface.mtu)),
    macCell,
    el('div', '', el('span', 'text-slate-500', 'RX: '), el('span', 'text-emerald-400', rate.rx_human || '0 B/s')),
    el('div', '', el('span', 'text-slate-500', 'TX: '), el('span', 'text-cyan-400', rate.tx_human || '0 B/s')));

  const leftAction = vlan
    ? onClick(el('button', 'text-xs font-semibold text-rose-400 hover:text-rose-300', 'Delete VLAN'), () => confirmDeleteVlan(name))
    : onClick(el('button', 'text-xs font-semibold text-cyan-400 hover:text-cyan-300', '+ Add VLAN'), () => openVlanModal(name));
  const configure = onClick(el('button', 'text-xs font-semibold text-slate-300 hover:text-white', 'Configure →'), () => openIfaceModal(name));
  leftAction.type = 'button';
  configure.type = 'button';
  const footer = el('div', 'mt-4 pt-3 border-t border-slate-800 flex items-center justify-between', leftAction, configure);

  return el('div', 'flex flex-col justify-between rounded-xl bg-slate-900/90 border border-slate-800 hover:border-slate-700 p-5 transition',
    el('div', '', header, addresses, facts), footer);
}

function renderInterfacesList() {
  const grid = $('interfaces-grid');
  const query = $('iface-search').value.toLowerCase();
  const matches = state.interfaces.filter((iface) => {
    const text = !query
      || String(iface.name || '').toLowerCase().includes(query)
      || String(iface.role || '').toLowerCase().includes(query);
    return text && passesFilter(iface, state.ifaceFilter);
  });
  if (matches.length === 0) {
    grid.replaceChildren(el('div', 'col-span-full py-12 text-center text-xs text-slate-500', 'No interfaces match the current filter.'));
    return;
  }
  grid.replaceChildren(...matches.map(interfaceCard));
}

// ---------------------------------------------------------------- VLANs

function renderVlansList() {
  const body = $('vlans-table-body');
  setText('vlans-table-count', state.vlans.length);
  const query = $('vlan-search').value.toLowerCase();
  const empty = $('vlans-empty-state');
  if (state.vlans.length === 0) {
    body.replaceChildren();
    empty.classList.remove('hidden');
    return;
  }
  empty.classList.add('hidden');

  const matches = state.vlans.filter((v) => !query
    || String(v.name || '').toLowerCase().includes(query)
    || (v.vlan_id != null && String(v.vlan_id).includes(query))
    || String(v.description || '').toLowerCase().includes(query)
    || asList(v.ipv4).some((ip) => String(ip).includes(query)));

  body.replaceChildren(...matches.map((v) => {
    const name = v.name;
    const ip = firstIPv4(v);
    const edit = onClick(el('button', 'px-2 py-1 rounded text-[11px] font-semibold text-slate-300 hover:text-white hover:bg-slate-800', 'Edit'), () => openIfaceModal(name));
    const del = onClick(el('button', 'px-2 py-1 rounded text-[11px] font-semibold text-rose-400 hover:text-rose-300 hover:bg-rose-500/10', 'Delete'), () => confirmDeleteVlan(name));
    edit.type = 'button';
    del.type = 'button';
    return el('tr', 'font-mono text-xs hover:bg-slate-800/30 transition-colors',
      el('td', 'py-3 pr-3', vlanTag(v.vlan_id)),
      el('td', 'py-3 pr-3 font-bold text-white', name),
      el('td', 'py-3 pr-3', el('span', 'px-1.5 py-0.5 rounded bg-slate-800 text-slate-300 border border-slate-700', v.parent_name || 'eth0')),
      el('td', 'py-3 pr-3', ip ? el('span', 'text-slate-300', ip) : el('span', 'text-slate-600', 'Unassigned')),
      el('td', 'py-3 pr-3 text-slate-400', v.description || v.role || '-'),
      el('td', 'py-3 pr-3 text-slate-300', v.mtu),
      el('td', 'py-3 pr-3', statePill(v, false)),
      el('td', 'py-3 text-right whitespace-nowrap', edit, del));
  }));
}

// ---------------------------------------------------------------- routes

async function loadRoutes() {
  const body = $('routes-table-body');
  body.replaceChildren(messageRow(5, 'Loading routing table...', 'text-slate-500'));
  try {
    const res = await fetch(`${API_BASE}/routes`);
    const routes = await res.json();
    if (routes === null || (Array.isArray(routes) && routes.length === 0)) {
      body.replaceChildren(messageRow(5, 'No active routes found.', 'text-slate-500'));
      return;
    }
    if (!Array.isArray(routes)) throw new Error('routes answer is not a list');
    body.replaceChildren(...routes.map((r) => {
      const isDefault = r.destination === 'default' || r.destination === '0.0.0.0/0';
      return el('tr', 'text-xs hover:bg-slate-800/30 transition-colors',
        el('td', `py-3 pr-3 font-bold ${isDefault ? 'text-brand-400' : 'text-white'}`, r.destination),
        el('td', 'py-3 pr-3', r.gateway ? el('span', 'text-slate-300', r.gateway) : el('span', 'text-slate-600', 'On-link')),
        el('td', 'py-3 pr-3 text-slate-300', r.interface || '-'),
        el('td', 'py-3 pr-3 text-slate-400', r.protocol),
        el('td', 'py-3 text-right text-slate-400', r.scope));
    }));
  } catch (err) {
    body.replaceChildren(messageRow(5, 'Failed to load routing table.', 'text-rose-400'));
  }
}

// ---------------------------------------------------------------- Debian configuration

async function loadDebianConfig() {
  const view = $('debian-config-view');
  view.textContent = 'Generating live configuration...';
  try {
    const res = await fetch(`${API_BASE}/debian/config`);
    const data = await res.json();
    if (!res.ok || (data && data.error === true)) {
      view.textContent = messageOf(data, 'Failed to generate Debian network config.');
      return;
    }
    view.textContent = (data && data.content) || '# Empty config';
  } catch (err) {
    view.textContent = 'Failed to generate Debian network config.';
  }
}

async function saveDebianConfig() {
  try {
    const res = await fetch(`${API_BASE}/debian/apply`, { method: 'POST' });
    const data = await res.json();
    if (res.ok) {
      showToast('Configuration Saved', messageOf(data, 'Saved to /etc/network/interfaces.d/vlans.cfg'), 'success');
      loadDebianConfig();
    } else {
      showToast('Error', messageOf(data, 'Failed to save configuration'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  }
}

// ---------------------------------------------------------------- toasts and formatting

function showToast(title, message, type = 'info') {
  const border = type === 'success' ? 'border-emerald-500/40'
    : type === 'error' ? 'border-rose-500/40'
      : 'border-cyan-500/40';
  const toast = el('div', `toast w-80 p-4 rounded-xl bg-slate-900/95 backdrop-blur border ${border} shadow-2xl pointer-events-auto transition-all duration-300 translate-y-2 opacity-0`,
    el('div', 'text-xs font-bold text-white', title),
    el('div', 'mt-1 text-[11px] text-slate-300', message));
  toast.dataset.kind = type;
  $('toast-container').appendChild(toast);
  // Take the start position into account before moving it.
  void toast.offsetHeight;
  requestAnimationFrame(() => toast.classList.remove('translate-y-2', 'opacity-0'));
  setTimeout(() => {
    toast.classList.add('translate-y-2', 'opacity-0');
    setTimeout(() => toast.remove(), 300);
  }, 4000);
}

function formatTraffic(bytesPerSec) {
  const bytes = Number(bytesPerSec) || 0;
  if (bytes < 1024) return `${Math.round(bytes)} B/s`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${kb.toFixed(1)} KB/s`;
  return `${(kb / 1024).toFixed(2)} MB/s`;
}

// ---------------------------------------------------------------- interface dialog

function openIfaceModal(name) {
  const iface = findIface(name);
  if (!iface) return;
  state.currentModalIface = name;
  setText('modal-iface-name', name);
  setText('modal-iface-badge', iface.is_vlan ? `VLAN ${iface.vlan_id ?? 0}` : iface.type);
  $('modal-iface-mtu').value = iface.mtu;
  // A role outside the list (the server's defaults) leaves nothing selected.
  $('modal-iface-role').value = iface.role || 'LAN';
  $('modal-iface-desc').value = iface.description || '';
  $('modal-delete-vlan-btn').classList.toggle('hidden', !iface.is_vlan);
  renderModalIPs(iface);
  $('iface-modal').classList.remove('hidden');
}

function renderModalIPs(iface) {
  const list = $('modal-ip-list');
  const addresses = asList(iface.ipv4).concat(asList(iface.ipv6));
  if (addresses.length === 0) {
    list.replaceChildren(el('div', 'text-xs text-slate-500', 'No IP addresses currently bound'));
    return;
  }
  list.replaceChildren(...addresses.map((ip) => {
    const remove = onClick(el('button', 'shrink-0 px-2 py-0.5 rounded text-[10px] font-semibold text-rose-400 bg-rose-500/10 hover:bg-rose-500/20', 'Remove'),
      () => removeInterfaceIP(ip));
    remove.type = 'button';
    return el('div', 'flex items-center justify-between gap-3 px-3 py-2 rounded-lg bg-slate-950/60 border border-slate-800 text-xs',
      el('span', 'text-white break-all', ip), remove);
  }));
}

function closeIfaceModal() {
  $('iface-modal').classList.add('hidden');
  state.currentModalIface = null;
}

async function toggleInterfaceState(name, newState) {
  try {
    const res = await sendJSON('POST', ifacePath(name, 'state'), { state: newState });
    const data = await res.json();
    if (res.ok) {
      showToast('Interface Updated', `Interface ${name} is now ${newState.toUpperCase()}`, 'success');
      fetchData();
    } else {
      showToast('Error', messageOf(data, 'Failed to toggle interface state'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  }
}

async function setIfaceState(name, newState) {
  await toggleInterfaceState(name, newState);
  if (findIface(name)) openIfaceModal(name);
}

async function applyMTU() {
  const mtu = parseInt($('modal-iface-mtu').value, 10);
  if (!mtu || mtu < 68) {
    showToast('Invalid MTU', 'MTU must be at least 68', 'error');
    return;
  }
  const name = state.currentModalIface;
  try {
    const res = await sendJSON('POST', ifacePath(name, 'mtu'), { mtu });
    if (res.ok) {
      showToast('MTU Applied', `Set MTU to ${mtu} on ${name}`, 'success');
      fetchData();
    } else {
      showToast('Error', messageOf(await res.json(), 'Failed to set MTU'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  }
}

// After an address change the dialog's list is redrawn from the refreshed record.
async function refreshModalIPs() {
  await fetchData();
  const iface = findIface(state.currentModalIface);
  if (iface) renderModalIPs(iface);
}

async function addInterfaceIP() {
  const input = $('modal-new-ip');
  const ip = input.value.trim();
  if (!ip) return;
  const name = state.currentModalIface;
  try {
    const res = await sendJSON('POST', ifacePath(name, 'ip'), { ip });
    if (res.ok) {
      showToast('IP Added', `Bound ${ip} to ${name}`, 'success');
      input.value = '';
      await refreshModalIPs();
    } else {
      showToast('Error', messageOf(await res.json(), 'Failed to add IP'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  }
}

async function removeInterfaceIP(ip) {
  const name = state.currentModalIface;
  if (!confirm(`Remove IP ${ip} from ${name}?`)) return;
  try {
    const res = await sendJSON('DELETE', ifacePath(name, 'ip'), { ip });
    if (res.ok) {
      showToast('IP Removed', `Removed ${ip} from ${name}`, 'success');
      await refreshModalIPs();
    } else {
      showToast('Error', messageOf(await res.json(), 'Failed to remove IP'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  }
}

async function saveInterfaceMetadata() {
  const name = state.currentModalIface;
  const body = {
    role: $('modal-iface-role').value,
    description: $('modal-iface-desc').value.trim(),
  };
  try {
    const res = await sendJSON('POST', ifacePath(name, 'metadata'), body);
    if (res.ok) {
      showToast('Saved', 'Interface metadata updated successfully', 'success');
      closeIfaceModal();
      fetchData();
    } else {
      // The dialog stays open with what the operator typed.
      const data = await res.json().catch(() => null);
      showToast('Error', messageOf(data, 'Failed to save metadata'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  }
}

async function confirmDeleteVlan(name) {
  if (!confirm(`Are you sure you want to delete VLAN interface ${name}? All network traffic on this tag will immediately halt.`)) return;
  try {
    const res = await fetch(`${API_BASE}/vlans/${encodeURIComponent(name)}`, { method: 'DELETE' });
    const data = await res.json();
    if (res.ok) {
      showToast('VLAN Deleted', `Interface ${name} removed from Linux kernel`, 'success');
      closeIfaceModal();
      fetchData(true);
    } else {
      showToast('Delete Failed', messageOf(data, 'Error deleting VLAN'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  }
}

// ---------------------------------------------------------------- VLAN dialog

function openVlanModal(parent = '') {
  const select = $('vlan-parent');
  let eligible = state.interfaces.filter((i) => !i.is_vlan && i.name !== 'lo');
  if (eligible.length === 0) eligible = state.interfaces;
  select.replaceChildren(...eligible.map((i) => new Option(`${i.name} (${i.role || 'Interface'} - ${i.state})`, i.name)));
  const chosen = eligible.findIndex((i) => i.name === parent);
  select.selectedIndex = chosen >= 0 ? chosen : 0;

  $('vlan-id').value = '';
  $('vlan-name').value = '';
  $('vlan-ip').value = '';
  $('vlan-desc').value = '';
  $('vlan-mtu').value = '1500';
  $('vlan-autoup').checked = true;

  autoSuggestVlanName();
  $('vlan-modal').classList.remove('hidden');
}

function closeVlanModal() {
  $('vlan-modal').classList.add('hidden');
}

function autoSuggestVlanName() {
  const parent = $('vlan-parent').value;
  const id = $('vlan-id').value;
  if (parent && id) $('vlan-name').placeholder = `${parent}.${id}`;
}

function setSubnetPreset(cidr) {
  const id = $('vlan-id').value || '10';
  $('vlan-ip').value = `192.168.${id}.1${cidr}`;
}

async function submitCreateVlan(event) {
  event.preventDefault();
  const button = $('vlan-submit-btn');
  button.disabled = true;
  button.textContent = 'Creating...';
  try {
    const mtuText = $('vlan-mtu').value;
    const request = {
      parent_name: $('vlan-parent').value,
      vlan_id: parseInt($('vlan-id').value, 10),
      name: $('vlan-name').value.trim(),
      ip_address: $('vlan-ip').value.trim(),
      role: $('vlan-role').value,
      description: $('vlan-desc').value.trim(),
      mtu: mtuText === '' ? 1500 : parseInt(mtuText, 10),
      auto_up: $('vlan-autoup').checked,
    };
    const res = await sendJSON('POST', `${API_BASE}/vlans`, request);
    const data = await res.json();
    if (res.ok) {
      showToast('VLAN Created', `Successfully created ${data.name} (VLAN ${data.vlan_id})`, 'success');
      closeVlanModal();
      await fetchData(true);
      if (state.activeTab !== 'vlans') navigate('vlans');
    } else {
      showToast('Creation Failed', messageOf(data, 'Failed to create VLAN'), 'error');
    }
  } catch (err) {
    showToast('Error', err.message, 'error');
  } finally {
    button.disabled = false;
    button.textContent = 'Create VLAN';
  }
}
