// The VLAN dialog, which creates a VLAN sub-interface. Only this dialog is a
// form: Enter in a field submits it once the browser's validation passes.
import { act, request } from '../api.js';
import { $ } from '../dom.js';
import { navigate } from '../navigation.js';
import { refreshNow } from '../frame.js';
import { store } from '../store.js';
import { showToast } from '../toast.js';
import { closeDialog, openDialog } from './focus.js';

const DEFAULT_MTU = 1500;

export function openVlanModal(parent = '') {
  const select = $('vlan-parent');
  let eligible = store.interfaces.filter((i) => !i.is_vlan && i.name !== 'lo');
  if (eligible.length === 0) eligible = store.interfaces;
  select.replaceChildren(...eligible.map((i) => new Option(`${i.name} (${i.role || 'Interface'} - ${i.state})`, i.name)));
  const chosen = eligible.findIndex((i) => i.name === parent);
  select.selectedIndex = chosen >= 0 ? chosen : 0;

  for (const id of ['vlan-id', 'vlan-name', 'vlan-ip', 'vlan-desc']) $(id).value = '';
  $('vlan-mtu').value = String(DEFAULT_MTU);
  $('vlan-autoup').checked = true;
  // vlan-role keeps the last choice made in it.

  autoSuggestVlanName();
  openDialog('vlan-modal', 'vlan-parent');
}

export function closeVlanModal() {
  closeDialog('vlan-modal');
}

// Only the placeholder: a name left empty is sent empty, and the server
// derives the same name.
export function autoSuggestVlanName() {
  const parent = $('vlan-parent').value;
  const id = $('vlan-id').value;
  if (parent && id) $('vlan-name').placeholder = `${parent}.${id}`;
}

export function setSubnetPreset(cidr) {
  const id = $('vlan-id').value || '10';
  $('vlan-ip').value = `192.168.${id}.1${cidr}`;
}

export async function submitCreateVlan(event) {
  event.preventDefault();
  const submit = $('vlan-submit-btn');
  submit.disabled = true;
  submit.textContent = 'Creating...';
  try {
    await act(async () => {
      const mtuText = $('vlan-mtu').value;
      const body = {
        parent_name: $('vlan-parent').value,
        vlan_id: parseInt($('vlan-id').value, 10),
        name: $('vlan-name').value.trim(),
        ip_address: $('vlan-ip').value.trim(),
        role: $('vlan-role').value,
        description: $('vlan-desc').value.trim(),
        mtu: mtuText === '' ? DEFAULT_MTU : parseInt(mtuText, 10),
        auto_up: $('vlan-autoup').checked,
      };
      const data = await request('POST', '/vlans', { body, json: true });
      showToast('VLAN Created', `Successfully created ${data.name} (VLAN ${data.vlan_id})`, 'success');
      closeVlanModal();
      await refreshNow();
      if (store.activeTab !== 'vlans') navigate('vlans');
    }, { title: 'Creation Failed', fallback: 'Failed to create VLAN' });
  } finally {
    submit.disabled = false;
    submit.textContent = 'Create VLAN';
  }
}

export const controls = {
  openVlanModal: () => openVlanModal(),
  closeVlanModal: () => closeVlanModal(),
  autoSuggestVlanName: () => autoSuggestVlanName(),
  setSubnetPreset: (cidr) => setSubnetPreset(cidr),
  submitCreateVlan: (arg, event) => submitCreateVlan(event),
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['openVlanModal', 'submitCreateVlan'];
