// The interface view: one card per interface, under a filter and a search.
import { confirmDeleteVlan, openIfaceModal } from '../dialogs/interface.js';
import { confirmDeleteMaster, isMaster, membershipText } from '../dialogs/master.js';
import { openVlanModal } from '../dialogs/vlan.js';
import { $, button, changeButton, el } from '../dom.js';
import { asList, isUp, rateOf } from '../records.js';
import { store } from '../store.js';
import { statePill, vlanTag } from './parts.js';

// Class lists are replaced whole, so each look is complete here.
const FILTER_BASE = 'filter-btn px-3 py-1.5 rounded-lg text-xs font-medium border transition-colors';
const FILTER_ACTIVE = `${FILTER_BASE} bg-slate-800 text-white border-slate-700`;
const FILTER_INACTIVE = `${FILTER_BASE} text-slate-400 border-transparent hover:bg-slate-800 hover:text-white`;

export function filterIfaces(filter) {
  store.ifaceFilter = filter;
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
          el('span', 'shrink-0 px-1.5 py-0.5 rounded bg-slate-800 text-slate-300 text-[10px]', iface.role || 'No role'),
          el('span', 'text-[11px] text-slate-500 truncate', iface.description || iface.type)))),
    statePill(iface, true));

  const addresses = el('div', 'mt-4 rounded-lg bg-slate-950/70 border border-slate-800 p-3 font-mono text-xs',
    el('div', 'text-[10px] text-slate-500 mb-1', 'IPv4 Subnet:'),
    ...(ips.length ? ips.map((ip) => el('div', 'text-white break-all', ip)) : [el('div', 'text-slate-600', 'Unassigned')]));

  const fact = (label, valueClass, value) => el('div', '', el('span', 'text-slate-500', label), el('span', valueClass, value));
  const macCell = el('div', 'truncate', el('span', 'text-slate-500', 'MAC: '),
    el('span', 'text-slate-300', mac ? `${mac.slice(0, 11)}...` : 'N/A'));
  macCell.title = mac || 'N/A';
  const facts = el('div', 'mt-3 grid grid-cols-2 gap-2 font-mono text-[11px]',
    fact('MTU: ', 'text-slate-300', iface.mtu),
    macCell,
    fact('RX: ', 'text-emerald-400', rate.rx_human || '0 B/s'),
    fact('TX: ', 'text-cyan-400', rate.tx_human || '0 B/s'));

  const leftAction = vlan
    ? changeButton('text-xs font-semibold text-rose-400 hover:text-rose-300', () => confirmDeleteVlan(name), 'Delete VLAN')
    : changeButton('text-xs font-semibold text-cyan-400 hover:text-cyan-300', () => openVlanModal(name), '+ Add VLAN');
  // A bridge or a bond carries VLANs too: its deletion sits beside.
  const deleteMaster = isMaster(iface)
    ? changeButton('text-xs font-semibold text-rose-400 hover:text-rose-300', () => confirmDeleteMaster(name),
      `Delete ${iface.type === 'bond' ? 'Bond' : 'Bridge'}`)
    : null;
  if (deleteMaster) deleteMaster.dataset.opener = `delete:${name}`;
  const membership = membershipText(iface);
  const configure = button('text-xs font-semibold text-slate-300 hover:text-white', () => openIfaceModal(name), 'Configure →');
  configure.dataset.opener = `configure:${name}`;
  leftAction.dataset.opener = `${vlan ? 'delete' : 'add-vlan'}:${name}`;
  const footer = el('div', 'mt-4 pt-3 border-t border-slate-800 flex items-center justify-between',
    deleteMaster ? el('div', 'flex items-center gap-3', leftAction, deleteMaster) : leftAction, configure);

  return el('div', 'flex flex-col justify-between rounded-xl bg-slate-900/90 border border-slate-800 hover:border-slate-700 p-5 transition',
    el('div', '', header, addresses, facts,
      membership ? el('div', 'mt-3 font-mono text-[11px] text-slate-400 truncate', membership) : null), footer);
}

export function renderInterfacesList() {
  const grid = $('interfaces-grid');
  const query = $('iface-search').value.toLowerCase();
  const matches = store.interfaces.filter((iface) => {
    const text = !query
      || String(iface.name || '').toLowerCase().includes(query)
      || String(iface.role || '').toLowerCase().includes(query);
    return text && passesFilter(iface, store.ifaceFilter);
  });
  if (matches.length === 0) {
    grid.replaceChildren(el('div', 'col-span-full py-12 text-center text-xs text-slate-500', 'No interfaces match the current filter.'));
    return;
  }
  grid.replaceChildren(...matches.map(interfaceCard));
}

export const view = {
  name: 'interfaces',
  title: 'Network Interfaces',
  subtitle: 'Physical links, MTU tuning, IP assignment and link control',
  draw: renderInterfacesList,
};

export const controls = {
  filterIfaces: (filter) => filterIfaces(filter),
  renderInterfacesList: () => renderInterfacesList(),
};
