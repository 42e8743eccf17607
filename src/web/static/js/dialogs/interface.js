// The interface dialog and the link actions, which the cards and the VLAN
// table also start: link state, MTU, addresses, role and description, and
// deleting a VLAN. Each action acts on the name the dialog shows.
import { act, ifacePath, request } from '../api.js';
import { trafficChart } from '../chart.js';
import { $, changeButton, el, setText } from '../dom.js';
import { refreshNow } from '../frame.js';
import { fetchData, ifaceHistory, onPoll, TRAFFIC_HISTORY_LEN } from '../polling.js';
import { asList, formatTraffic, rateOf } from '../records.js';
import { isOn as safeModeOn } from '../safemode.js';
import { findIface, store } from '../store.js';
import { showToast } from '../toast.js';
import { askConfirm } from './confirm.js';
import { confirmDeleteMaster, isMaster, membershipText } from './master.js';
import { closeDialog, openDialog } from './focus.js';

// The smallest MTU the kernel takes for an IPv4 link.
const MTU_MIN = 68;

export function openIfaceModal(name) {
  const iface = findIface(name);
  if (!iface) return;
  store.currentModalIface = name;
  setText('modal-iface-name', name);
  setText('modal-iface-badge', iface.is_vlan ? `VLAN ${iface.vlan_id ?? 0}` : iface.type);
  $('modal-iface-mtu').value = iface.mtu;
  selectRole(iface);
  $('modal-iface-desc').value = iface.description || '';
  $('modal-delete-vlan-btn').classList.toggle('hidden', !iface.is_vlan);
  const master = isMaster(iface);
  $('modal-delete-master-btn').classList.toggle('hidden', !master);
  setText('modal-delete-master-btn', master ? `Delete ${iface.type === 'bond' ? 'Bond' : 'Bridge'}` : 'Delete');
  const membership = membershipText(iface);
  setText('modal-iface-membership', membership);
  $('modal-iface-membership').classList.toggle('hidden', membership === '');
  renderModalIPs(iface);
  renderModalTraffic();
  openDialog('iface-modal', 'modal-iface-mtu');
}

// The role the server reports for a link without a stored one. It is no
// choice of the operator's and names no firewall zone, so the dialog shows
// it as "No role" and saves it as such.
function serverDefaultRole(iface) {
  const name = String(iface.name || '');
  if (name === 'lo') return 'LOOPBACK';
  if (iface.is_vlan) return 'VLAN';
  if (name.startsWith('eth0') || name.startsWith('ens')) return 'WAN/LAN';
  return '';
}

// The list shows what the server holds and nothing else: an empty role as
// "No role", and a role outside the six (one set through the API) as an entry
// of its own, so that saving only a description sends the role unchanged.
function selectRole(iface) {
  const reported = String(iface.role || '');
  const fallback = reported !== '' && reported === serverDefaultRole(iface);
  const role = fallback ? '' : reported;
  const select = $('modal-iface-role');
  select.querySelector('option[data-reported]')?.remove();
  if (![...select.options].some((o) => o.value === role)) {
    const extra = new Option(role, role);
    extra.dataset.reported = '';
    select.add(extra);
  }
  select.value = role;
  const note = $('modal-iface-role-note');
  note.textContent = fallback ? `Shown elsewhere as ${reported}, the server's default; it is no firewall zone.` : '';
  note.classList.toggle('hidden', !fallback);
}

onPoll(() => renderModalTraffic());

// The dialog's link over the last polls; each poll redraws it while open.
export function renderModalTraffic() {
  const name = store.currentModalIface;
  const box = $('modal-iface-traffic');
  if (!name || !box) return;
  const iface = findIface(name);
  const rate = iface ? rateOf(iface) : {};
  setText('modal-iface-rx', formatTraffic(rate.rx_bytes_sec));
  setText('modal-iface-tx', formatTraffic(rate.tx_bytes_sec));
  box.replaceChildren(trafficChart(ifaceHistory(name), TRAFFIC_HISTORY_LEN, `RX and TX of ${name} over the last polls`));
}

export function renderModalIPs(iface) {
  const list = $('modal-ip-list');
  const addresses = asList(iface.ipv4).concat(asList(iface.ipv6));
  if (addresses.length === 0) {
    list.replaceChildren(el('div', 'text-xs text-slate-500', 'No IP addresses currently bound'));
    return;
  }
  list.replaceChildren(...addresses.map((ip) => el('div', 'flex items-center justify-between gap-3 px-3 py-2 rounded-lg bg-slate-950/60 border border-slate-800 text-xs',
    el('span', 'text-white break-all', ip),
    changeButton('shrink-0 px-2 py-0.5 rounded text-[10px] font-semibold text-rose-400 bg-rose-500/10 hover:bg-rose-500/20', () => removeInterfaceIP(ip), 'Remove'))));
}

export function closeIfaceModal() {
  closeDialog('iface-modal');
  store.currentModalIface = null;
}

const DEFAULT_DESTINATIONS = new Set(['default', '0.0.0.0/0', '::/0']);

function bare(address) {
  return String(address).split('/')[0].toLowerCase();
}

// The host part of the console's own address, as the server's addresses are
// written; a name other than localhost cannot be matched to a link.
function consoleAddresses() {
  const host = window.location.hostname.replace(/^\[|\]$/g, '').toLowerCase();
  return host === 'localhost' ? ['127.0.0.1', '::1'] : [host];
}

// What setting this link down takes away, beyond the link itself: the kernel
// drops the routes through it and its IPv6 addresses, and bringing it up
// again restores neither.
async function lossesOfDown(iface) {
  const losses = [];
  try {
    const routes = asList(await request('GET', '/routes', { json: true }));
    for (const r of routes) {
      if (r.interface === iface.name && DEFAULT_DESTINATIONS.has(r.destination)) {
        losses.push(`default route ${r.destination}${r.gateway ? ` via ${r.gateway}` : ''}`);
      }
    }
  } catch {
    losses.push('the routes via this link (the routing table could not be read)');
  }
  const carriesDefault = losses.length > 0;
  const own = asList(iface.ipv4).concat(asList(iface.ipv6)).map(bare);
  const reachedThrough = consoleAddresses().some((a) => own.includes(a));
  if (!carriesDefault && !reachedThrough) return [];
  for (const address of asList(iface.ipv6)) {
    const a = bare(address);
    if (a !== '::1' && !/^fe[89ab]/.test(a)) losses.push(`IPv6 address ${address}`);
  }
  if (reachedThrough) losses.push(`this console's connection (${window.location.host})`);
  return losses;
}

// Safe mode undoes a change that cuts the operator off; without it, the
// operator is asked before losing routes, addresses or the console.
async function downConfirmed(name) {
  if (safeModeOn()) return true;
  const iface = findIface(name);
  if (!iface) return true;
  const losses = await lossesOfDown(iface);
  if (losses.length === 0) return true;
  return askConfirm({
    title: `Set ${name} down?`,
    text: `Setting ${name} down loses the following, and setting it up again does not bring it back:`,
    items: losses,
    confirmLabel: `Set ${name} DOWN`,
  });
}

export async function toggleInterfaceState(name, newState) {
  if (newState === 'down' && !(await downConfirmed(name))) return;
  await act(async () => {
    await request('POST', ifacePath(name, 'state'), { body: { state: newState }, json: true });
    showToast('Interface Updated', `Interface ${name} is now ${newState.toUpperCase()}`, 'success');
    fetchData();
  }, { fallback: 'Failed to toggle interface state' });
}

// The refill discards unsaved edits, whatever the outcome.
export async function setIfaceState(name, newState) {
  await toggleInterfaceState(name, newState);
  if (findIface(name)) openIfaceModal(name);
}

export async function applyMTU() {
  const mtu = parseInt($('modal-iface-mtu').value, 10);
  if (!mtu || mtu < MTU_MIN) {
    showToast('Invalid MTU', `MTU must be at least ${MTU_MIN}`, 'error');
    return;
  }
  const name = store.currentModalIface;
  await act(async () => {
    await request('POST', ifacePath(name, 'mtu'), { body: { mtu } });
    showToast('MTU Applied', `Set MTU to ${mtu} on ${name}`, 'success');
    fetchData();
  }, { fallback: 'Failed to set MTU' });
}

// After an address change the dialog's list is redrawn from the refreshed record.
async function refreshModalIPs() {
  await fetchData();
  const iface = findIface(store.currentModalIface);
  if (iface) renderModalIPs(iface);
}

export async function addInterfaceIP() {
  const input = $('modal-new-ip');
  const ip = input.value.trim();
  if (!ip) return;
  const name = store.currentModalIface;
  await act(async () => {
    await request('POST', ifacePath(name, 'ip'), { body: { ip } });
    showToast('IP Added', `Bound ${ip} to ${name}`, 'success');
    input.value = '';
    await refreshModalIPs();
  }, { fallback: 'Failed to add IP' });
}

export async function removeInterfaceIP(ip) {
  const name = store.currentModalIface;
  if (!confirm(`Remove IP ${ip} from ${name}?`)) return;
  await act(async () => {
    await request('DELETE', ifacePath(name, 'ip'), { body: { ip } });
    showToast('IP Removed', `Removed ${ip} from ${name}`, 'success');
    await refreshModalIPs();
  }, { fallback: 'Failed to remove IP' });
}

// A failure leaves the dialog open with what the operator typed.
export async function saveInterfaceMetadata() {
  const name = store.currentModalIface;
  const body = {
    role: $('modal-iface-role').value,
    description: $('modal-iface-desc').value.trim(),
  };
  await act(async () => {
    await request('POST', ifacePath(name, 'metadata'), { body });
    showToast('Saved', 'Interface metadata updated successfully', 'success');
    closeIfaceModal();
    fetchData();
  }, { fallback: 'Failed to save metadata' });
}

export async function confirmDeleteVlan(name) {
  if (!confirm(`Are you sure you want to delete VLAN interface ${name}? All network traffic on this tag will immediately halt.`)) return;
  await act(async () => {
    await request('DELETE', `/vlans/${encodeURIComponent(name)}`, { json: true });
    showToast('VLAN Deleted', `Interface ${name} removed from Linux kernel`, 'success');
    closeIfaceModal();
    refreshNow();
  }, { title: 'Delete Failed', fallback: 'Error deleting VLAN' });
}

export const controls = {
  closeIfaceModal: () => closeIfaceModal(),
  setIfaceState: (newState) => setIfaceState(store.currentModalIface, newState),
  applyMTU: () => applyMTU(),
  addInterfaceIP: () => addInterfaceIP(),
  saveInterfaceMetadata: () => saveInterfaceMetadata(),
  confirmDeleteVlan: () => confirmDeleteVlan(store.currentModalIface),
  confirmDeleteMaster: () => confirmDeleteMaster(store.currentModalIface, closeIfaceModal),
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['setIfaceState', 'applyMTU', 'addInterfaceIP', 'saveInterfaceMetadata', 'confirmDeleteVlan', 'confirmDeleteMaster'];
