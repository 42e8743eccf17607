// The routing view: the kernel's main table, loaded whenever it is shown,
// with routes added through a dialog and deleted from their row.
import { act, request } from '../api.js';
import { closeDialog, openDialog } from '../dialogs/focus.js';
import { $, changeButton, el, messageRow } from '../dom.js';
import { onRevert } from '../safemode.js';
import { store } from '../store.js';
import { showToast } from '../toast.js';

const COLUMNS = 7;
const RTPROT_KERNEL = 2;

// What names a route to the server: the members it was added with.
function identity(r) {
  const body = { destination: r.destination, metric: r.metric };
  if (r.gateway) body.gateway = r.gateway;
  if (r.interface) body.interface = r.interface;
  return body;
}

function describe(r) {
  return `${r.destination}${r.gateway ? ` via ${r.gateway}` : ''}${r.interface ? ` dev ${r.interface}` : ''}`;
}

// The kernel's own routes come and go with addresses, and a route with
// neither gateway nor interface (several next hops) cannot be named.
function deletable(r) {
  return r.protocol !== RTPROT_KERNEL && Boolean(r.gateway || r.interface);
}

function routeRow(r) {
  const isDefault = r.destination === 'default' || r.destination === '0.0.0.0/0';
  const remove = deletable(r)
    ? changeButton('px-2 py-1 rounded text-[11px] font-semibold text-rose-400 hover:text-rose-300 hover:bg-rose-500/10', () => confirmDeleteRoute(r), 'Delete')
    : null;
  if (remove) remove.setAttribute('aria-label', `Delete route ${describe(r)}`);
  return el('tr', 'text-xs hover:bg-slate-800/30 transition-colors',
    el('td', `py-3 pr-3 font-bold ${isDefault ? 'text-brand-400' : 'text-white'}`, r.destination),
    el('td', 'py-3 pr-3', r.gateway ? el('span', 'text-slate-300', r.gateway) : el('span', 'text-slate-600', 'On-link')),
    el('td', 'py-3 pr-3 text-slate-300', r.interface || '-'),
    el('td', 'py-3 pr-3 text-slate-400', r.protocol),
    el('td', 'py-3 pr-3 text-right text-slate-400', r.scope),
    el('td', 'py-3 pr-3 text-right text-slate-400', r.metric ?? 0),
    el('td', 'py-3 text-right', remove));
}

export async function loadRoutes() {
  const body = $('routes-table-body');
  body.replaceChildren(messageRow(COLUMNS, 'Loading routing table...', 'text-slate-500'));
  try {
    const routes = await request('GET', '/routes', { json: true });
    if (routes === null || (Array.isArray(routes) && routes.length === 0)) {
      body.replaceChildren(messageRow(COLUMNS, 'No active routes found.', 'text-slate-500'));
      return;
    }
    if (!Array.isArray(routes)) throw new Error('routes answer is not a list');
    body.replaceChildren(...routes.map(routeRow));
  } catch {
    body.replaceChildren(messageRow(COLUMNS, 'Failed to load routing table.', 'text-rose-400'));
  }
}

export function openRouteModal() {
  const select = $('route-interface');
  const names = store.interfaces.map((i) => i.name);
  select.replaceChildren(new Option('Any (found by the gateway)', ''), ...names.map((n) => new Option(n, n)));
  select.selectedIndex = 0;
  for (const id of ['route-destination', 'route-gateway', 'route-metric']) $(id).value = '';
  $('route-onlink').checked = false;
  openDialog('route-modal', 'route-destination');
}

export function closeRouteModal() {
  closeDialog('route-modal');
}

export async function submitCreateRoute(event) {
  event.preventDefault();
  const submit = $('route-submit-btn');
  submit.disabled = true;
  submit.textContent = 'Adding...';
  try {
    await act(async () => {
      const body = { destination: $('route-destination').value.trim() };
      const gateway = $('route-gateway').value.trim();
      const iface = $('route-interface').value;
      const metric = $('route-metric').value;
      if (gateway) body.gateway = gateway;
      if (iface) body.interface = iface;
      if (metric !== '') body.metric = parseInt(metric, 10);
      if ($('route-onlink').checked) body.onlink = true;
      const data = await request('POST', '/routes', { body, json: true });
      showToast('Route Added', `Added route ${describe(data)}`, 'success');
      closeRouteModal();
      await loadRoutes();
    }, { title: 'Add Failed', fallback: 'Failed to add route' });
  } finally {
    submit.disabled = false;
    submit.textContent = 'Add Route';
  }
}

export async function confirmDeleteRoute(r) {
  if (!confirm(`Are you sure you want to delete the route ${describe(r)}? Traffic to ${r.destination} will take another route or none.`)) return;
  await act(async () => {
    await request('DELETE', '/routes', { body: identity(r), json: true });
    showToast('Route Deleted', `Route ${describe(r)} removed from the kernel`, 'success');
    await loadRoutes();
  }, { title: 'Delete Failed', fallback: 'Error deleting route' });
}

// A revert may bring back or take away routes.
onRevert(() => {
  if (store.activeTab === 'routes') loadRoutes();
});

export const view = {
  name: 'routes',
  title: 'Kernel Routing Table',
  subtitle: 'Active IPv4 / IPv6 Linux kernel routes and gateways',
  show: loadRoutes,
};

export const controls = {
  loadRoutes: () => loadRoutes(),
  openRouteModal: () => openRouteModal(),
  closeRouteModal: () => closeRouteModal(),
  submitCreateRoute: (arg, event) => submitCreateRoute(event),
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['openRouteModal', 'submitCreateRoute'];
