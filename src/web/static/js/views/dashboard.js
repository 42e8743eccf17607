// The dashboard: the figures in its cards with the traffic chart, drawn after
// every poll, shown or not; the port matrix and the two overview tables,
// drawn while it is shown.
import { trafficChart } from '../chart.js';
import { activateOnKeys } from '../dialogs/focus.js';
import { openIfaceModal } from '../dialogs/interface.js';
import { membershipText } from '../dialogs/master.js';
import { $, el, messageRow, onClick, setText } from '../dom.js';
import { onPoll, TRAFFIC_HISTORY_LEN } from '../polling.js';
import { firstIPv4, formatTraffic, isUp, rateOf } from '../records.js';
import { store } from '../store.js';
import { addressOr, vlanTag } from './parts.js';

// The overview tables show the first few records; the views show them all.
const OVERVIEW_ROWS = 6;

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
    // Dim by colour, not opacity, so its text keeps its contrast.
    look = 'bg-slate-900/40 border-slate-800/60 hover:border-slate-700';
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
  const membership = membershipText(iface);
  if (membership) tile.append(el('div', 'mt-1 font-mono text-[10px] text-slate-500 truncate', membership));
  const name = iface.name;
  tile.setAttribute('role', 'button');
  tile.setAttribute('aria-haspopup', 'dialog');
  tile.dataset.opener = `tile:${name}`;
  return activateOnKeys(onClick(tile, () => openIfaceModal(name)), () => openIfaceModal(name));
}

// A row that opens the interface dialog for its record.
function overviewRow(table, record, ...cells) {
  const name = record.name;
  const row = onClick(el('tr', 'cursor-pointer hover:bg-slate-800/40 transition-colors', ...cells), () => openIfaceModal(name));
  row.dataset.opener = `${table}:${name}`;
  return activateOnKeys(row, () => openIfaceModal(name));
}

export function renderDashboard() {
  $('port-matrix').replaceChildren(...store.interfaces.map(portTile));

  $('quick-interfaces-table').replaceChildren(...store.interfaces.slice(0, OVERVIEW_ROWS).map((iface) => {
    const up = isUp(iface);
    return overviewRow('quick-iface', iface,
      el('td', 'py-2 pr-2',
        el('span', 'flex items-center gap-2',
          el('span', `w-1.5 h-1.5 shrink-0 rounded-full ${up ? 'bg-emerald-400' : 'bg-rose-400'}`),
          el('span', 'font-bold text-white', iface.name))),
      el('td', 'py-2 pr-2', el('span', 'px-1.5 py-0.5 rounded bg-slate-800 text-slate-300 text-[10px]', iface.role || 'No role')),
      el('td', 'py-2 pr-2', addressOr(iface, '-')),
      el('td', `py-2 text-right ${up ? 'text-emerald-400' : 'text-rose-400'}`, iface.state));
  }));

  const vlanTable = $('quick-vlans-table');
  if (store.vlans.length === 0) {
    vlanTable.replaceChildren(messageRow(4, 'No VLANs configured. Click "+ Add" above to create one.', 'text-slate-500 font-sans'));
    return;
  }
  vlanTable.replaceChildren(...store.vlans.slice(0, OVERVIEW_ROWS).map((v) => overviewRow('quick-vlan', v,
    el('td', 'py-2 pr-2', vlanTag(v.vlan_id)),
    el('td', 'py-2 pr-2 font-bold text-white', v.name),
    el('td', 'py-2 pr-2', addressOr(v, 'Unnumbered')),
    el('td', 'py-2 text-right text-slate-400', v.parent_name || 'eth0'))));
}

function drawFigures() {
  const s = store.systemStatus;
  if (!s) return;
  setText('stat-ifaces-up', s.up_ifaces || 0);
  setText('stat-ifaces-total', `${s.total_ifaces || 0} Total`);
  setText('stat-ifaces-down', `${s.down_ifaces || 0} DOWN`);
  setText('stat-vlans-count', s.vlan_ifaces || 0);
  setText('stat-os-name', s.os || 'Debian 13');
  setText('stat-kernel-ver', `Kernel ${s.kernel || 'Linux'}`);
  setText('stat-mem-val', `${s.mem_used_mb || 0} / ${s.mem_total_mb || 0} MB`);
  setText('stat-uptime-val', s.uptime_human || '0m');

  const history = store.polling.traffic;
  const now = history[history.length - 1] || { rx: 0, tx: 0 };
  setText('stat-traffic-rx', formatTraffic(now.rx));
  setText('stat-traffic-tx', formatTraffic(now.tx));
  const box = $('traffic-chart');
  if (box) box.replaceChildren(trafficChart(history, TRAFFIC_HISTORY_LEN, 'RX and TX over the last polls'));
}

onPoll(drawFigures);

export const view = {
  name: 'dashboard',
  title: 'Dashboard Overview',
  subtitle: 'Live router performance and interface management',
  draw: renderDashboard,
};
