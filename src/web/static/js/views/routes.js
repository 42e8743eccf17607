// The routing view: the kernel's main table, loaded whenever it is shown.
import { request } from '../api.js';
import { $, el, messageRow } from '../dom.js';

const COLUMNS = 5;

function routeRow(r) {
  const isDefault = r.destination === 'default' || r.destination === '0.0.0.0/0';
  return el('tr', 'text-xs hover:bg-slate-800/30 transition-colors',
    el('td', `py-3 pr-3 font-bold ${isDefault ? 'text-brand-400' : 'text-white'}`, r.destination),
    el('td', 'py-3 pr-3', r.gateway ? el('span', 'text-slate-300', r.gateway) : el('span', 'text-slate-600', 'On-link')),
    el('td', 'py-3 pr-3 text-slate-300', r.interface || '-'),
    el('td', 'py-3 pr-3 text-slate-400', r.protocol),
    el('td', 'py-3 text-right text-slate-400', r.scope));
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

export const view = {
  name: 'routes',
  title: 'Kernel Routing Table',
  subtitle: 'Active IPv4 / IPv6 Linux kernel routes and gateways',
  show: loadRoutes,
};

export const controls = {
  loadRoutes: () => loadRoutes(),
};
