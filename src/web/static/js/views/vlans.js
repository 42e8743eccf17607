// The VLAN view: the table of VLAN sub-interfaces, under a search.
import { confirmDeleteVlan, openIfaceModal } from '../dialogs/interface.js';
import { $, button, changeButton, el, setText } from '../dom.js';
import { asList } from '../records.js';
import { store } from '../store.js';
import { addressOr, statePill, vlanTag } from './parts.js';

function matches(v, query) {
  return !query
    || String(v.name || '').toLowerCase().includes(query)
    || (v.vlan_id != null && String(v.vlan_id).includes(query))
    || String(v.description || '').toLowerCase().includes(query)
    || asList(v.ipv4).some((ip) => String(ip).includes(query));
}

function vlanRow(v) {
  const name = v.name;
  const edit = button('px-2 py-1 rounded text-[11px] font-semibold text-slate-300 hover:text-white hover:bg-slate-800', () => openIfaceModal(name), 'Edit');
  edit.dataset.opener = `edit:${name}`;
  return el('tr', 'font-mono text-xs hover:bg-slate-800/30 transition-colors',
    el('td', 'py-3 pr-3', vlanTag(v.vlan_id)),
    el('td', 'py-3 pr-3 font-bold text-white', name),
    el('td', 'py-3 pr-3', el('span', 'px-1.5 py-0.5 rounded bg-slate-800 text-slate-300 border border-slate-700', v.parent_name || 'eth0')),
    el('td', 'py-3 pr-3', addressOr(v, 'Unassigned')),
    el('td', 'py-3 pr-3 text-slate-400', v.description || v.role || '-'),
    el('td', 'py-3 pr-3 text-slate-300', v.mtu),
    el('td', 'py-3 pr-3', statePill(v, false)),
    el('td', 'py-3 text-right whitespace-nowrap',
      edit,
      changeButton('px-2 py-1 rounded text-[11px] font-semibold text-rose-400 hover:text-rose-300 hover:bg-rose-500/10', () => confirmDeleteVlan(name), 'Delete')));
}

export function renderVlansList() {
  const body = $('vlans-table-body');
  setText('vlans-table-count', store.vlans.length);
  const query = $('vlan-search').value.toLowerCase();
  const empty = $('vlans-empty-state');
  if (store.vlans.length === 0) {
    body.replaceChildren();
    empty.classList.remove('hidden');
    return;
  }
  empty.classList.add('hidden');
  body.replaceChildren(...store.vlans.filter((v) => matches(v, query)).map(vlanRow));
}

export const view = {
  name: 'vlans',
  title: 'VLAN Virtual Networks',
  subtitle: 'IEEE 802.1Q sub-interface segmentation and routing',
  draw: renderVlansList,
};

export const controls = {
  renderVlansList: () => renderVlansList(),
};
