// The bridge and bond dialog, which makes a bridge or a bond from links that
// have no master, and the membership texts and deletion that the cards,
// tiles and the interface dialog share.
import { act, request } from '../api.js';
import { $, el, setText } from '../dom.js';
import { refreshNow } from '../frame.js';
import { asList } from '../records.js';
import { store } from '../store.js';
import { showToast } from '../toast.js';
import { askConfirm } from './confirm.js';
import { closeDialog, openDialog } from './focus.js';

// What each mode does, in the words the dialog shows under the choice.
export const BOND_MODES = {
  'active-backup': 'One member carries the traffic; another takes over when its link fails. Needs nothing of the switch.',
  '802.3ad': 'LACP: the members form one aggregate with the switch, which must speak 802.3ad. Flows are spread by the hash policy.',
  'balance-xor': 'Flows are spread over the members by the hash policy. The switch ports must be grouped by hand.',
  'balance-tlb': 'Outgoing traffic is spread by each member\'s load, incoming arrives on one. Needs nothing of the switch.',
  'balance-alb': 'Like balance-tlb, and incoming IPv4 traffic is spread as well. Needs nothing of the switch.',
};

let kind = 'bridge';

export function isMaster(iface) {
  return iface.type === 'bridge' || iface.type === 'bond';
}

// The names a bridge or a bond holds: a bridge's ports, a bond's members.
export function memberNames(iface) {
  if (iface.type === 'bridge') return asList(iface.ports);
  if (iface.type === 'bond') return asList(iface.members).map((m) => m.name);
  return [];
}

// One line on membership: "Member of br0", "Ports: eth1, eth2", or for a
// bond its mode and members with their link state and the active one.
// Empty when the link belongs to nothing and holds nothing.
export function membershipText(iface) {
  if (iface.master) return `Member of ${iface.master}`;
  const ports = iface.type === 'bridge' ? asList(iface.ports) : [];
  if (ports.length) return `Ports: ${ports.join(', ')}`;
  const members = iface.type === 'bond' ? asList(iface.members) : [];
  if (members.length) {
    return `${iface.mode || 'bond'}: ${members.map((m) => `${m.name} (${m.link}${m.active ? ', active' : ''})`).join(', ')}`;
  }
  return '';
}

// Links a new bridge or bond may take: no master, not the loopback, not a
// bridge or bond itself.
function freeLinks() {
  return store.interfaces.filter((i) => !i.master && i.name !== 'lo' && !isMaster(i));
}

function memberChoice(iface) {
  const box = el('input', 'w-4 h-4 rounded border-slate-700 bg-slate-950 accent-emerald-500');
  box.type = 'checkbox';
  box.value = iface.name;
  box.name = 'master-member';
  const addresses = asList(iface.ipv4);
  return el('label', 'flex items-center gap-2 py-2 text-xs text-slate-300 cursor-pointer',
    box,
    el('span', 'font-mono text-white', iface.name),
    el('span', 'text-[11px] text-slate-500 truncate', addresses.length ? addresses.join(', ') : iface.type));
}

export function showModeHelp() {
  const mode = $('master-mode').value;
  setText('master-mode-help', BOND_MODES[mode] || '');
  // LACP's rate is the 802.3ad mode's alone; active-backup sends on one member.
  $('master-lacp-row').classList.toggle('hidden', mode !== '802.3ad');
  $('master-hash-row').classList.toggle('hidden', mode === 'active-backup');
}

export function openMasterModal(which) {
  kind = which === 'bond' ? 'bond' : 'bridge';
  const bond = kind === 'bond';
  setText('master-modal-title', bond ? 'Create Bond' : 'Create Bridge');
  setText('master-modal-subtitle', bond ? 'Several links as one resilient uplink' : 'One LAN over several ports');
  setText('master-submit-btn', bond ? 'Create Bond' : 'Create Bridge');
  $('master-name').value = '';
  $('master-name').placeholder = bond ? 'e.g. bond0' : 'e.g. br0';
  const free = freeLinks();
  $('master-members').replaceChildren(...(free.length
    ? free.map(memberChoice)
    : [el('div', 'text-[11px] text-slate-500', 'No link is free: every one has a master already.')]));
  $('master-bridge-opts').classList.toggle('hidden', bond);
  $('master-bond-opts').classList.toggle('hidden', !bond);
  $('master-stp').checked = false;
  $('master-vlan-filtering').checked = false;
  $('master-move').checked = false;
  $('master-miimon').value = '100';
  showModeHelp();
  openDialog('master-modal', 'master-name');
}

export function closeMasterModal() {
  closeDialog('master-modal');
}

function requestBody() {
  const members = [...document.querySelectorAll('input[name="master-member"]:checked')].map((b) => b.value);
  const body = { name: $('master-name').value.trim(), move_addresses: $('master-move').checked };
  if (kind === 'bridge') {
    return { ...body, ports: members, stp: $('master-stp').checked, vlan_filtering: $('master-vlan-filtering').checked };
  }
  const mode = $('master-mode').value;
  const bond = { ...body, mode, members, miimon: parseInt($('master-miimon').value || '0', 10) };
  if (mode === '802.3ad') bond.lacp_rate = $('master-lacp').value;
  if (mode !== 'active-backup') bond.xmit_hash_policy = $('master-hash').value;
  return bond;
}

// Addresses left on members are named, so that the operator knows where
// they stayed.
function addressNote(data) {
  const kept = asList(data.member_addresses).filter((m) => !m.moved);
  if (kept.length === 0) return '';
  return ` Addresses kept on members: ${kept.map((m) => `${m.name} ${m.addresses.join(', ')}`).join('; ')}.`;
}

export async function submitCreateMaster(event) {
  event.preventDefault();
  const submit = $('master-submit-btn');
  submit.disabled = true;
  try {
    await act(async () => {
      const data = await request('POST', `/${kind}s`, { body: requestBody(), json: true });
      const made = data.interface;
      showToast(kind === 'bond' ? 'Bond Created' : 'Bridge Created',
        `Created ${made.name} with ${memberNames(made).length} member(s).${addressNote(data)}`, 'success');
      closeMasterModal();
      await refreshNow();
    }, { title: 'Creation Failed', fallback: `Failed to create ${kind}` });
  } finally {
    submit.disabled = false;
  }
}

export async function confirmDeleteMaster(name, close = () => {}) {
  const iface = store.interfaces.find((i) => i.name === name);
  if (!iface || !isMaster(iface)) return;
  const what = iface.type;
  const members = memberNames(iface);
  const items = [];
  if (members.length) items.push(`Members released (not deleted): ${members.join(', ')}`);
  const addresses = [...asList(iface.ipv4), ...asList(iface.ipv6)];
  if (addresses.length) items.push(`Addresses lost with it: ${addresses.join(', ')}`);
  const yes = await askConfirm({
    title: `Delete ${what} ${name}?`,
    text: `Traffic over ${name} stops at once.`,
    items,
    confirmLabel: `Delete ${what}`,
  });
  if (!yes) return;
  await act(async () => {
    await request('DELETE', `/${what}s/${encodeURIComponent(name)}`, { json: true });
    showToast(what === 'bond' ? 'Bond Deleted' : 'Bridge Deleted', `${name} removed; its members are free again`, 'success');
    close();
    await refreshNow();
  }, { title: 'Delete Failed', fallback: `Error deleting ${what}` });
}

export const controls = {
  openBridgeModal: () => openMasterModal('bridge'),
  openBondModal: () => openMasterModal('bond'),
  closeMasterModal: () => closeMasterModal(),
  showModeHelp: () => showModeHelp(),
  submitCreateMaster: (arg, event) => submitCreateMaster(event),
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['openBridgeModal', 'openBondModal', 'submitCreateMaster'];
