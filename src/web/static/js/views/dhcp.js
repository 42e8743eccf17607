// The DHCP server and DNS view: the pools of the interfaces, static leases,
// DNS upstreams and host records, edited as drafts of the two configurations
// (models/dhcp.js) that only an apply sends; the live lease table and the
// state of dnsmasq, refreshed by the polls while the view is shown.
import { request } from '../api.js';
import { $, changeButton, el, messageRow, setText } from '../dom.js';
import { INPUT, draftMarks, fieldErrors, textInput } from '../fields.js';
import * as model from '../models/dhcp.js';
import { setOptional } from '../models/draft.js';
import { asList } from '../records.js';
import { store } from '../store.js';
import { showToast } from '../toast.js';
import { TAG, drawBanner } from './banner.js';

const CHECKBOX = 'w-4 h-4 rounded border-slate-700 bg-slate-950 accent-emerald-500';
const APPLY_FAILED = 'Failed to apply the DHCP and DNS settings';

const dhcp = store.dhcp;
const config = dhcp.config;
let liveBusy = false;
let configBusy = false;

// Refusals shown next to their field; the controls name their member with
// the document it belongs to ("dhcp:interfaces[0].pool_first").
const errors = fieldErrors({ section: 'section-dhcp', pathAttr: 'data-dhcp-path', noteClass: 'dhcp-field-error', box: 'dhcp-error' });

const { markDirty, edited } = draftMarks(config, { tag: 'dhcp-dirty-tag', errors });

// A control for one member: its path, its name for screen readers, and what
// an edit does to the draft.
function bind(node, path, label, onEdit) {
  node.setAttribute('data-dhcp-path', path);
  node.setAttribute('aria-label', label);
  const type = node.type === 'checkbox' || node.tagName === 'SELECT' ? 'change' : 'input';
  node.addEventListener(type, () => onEdit(node));
  return node;
}

function checkbox(checked) {
  const node = el('input', CHECKBOX);
  node.type = 'checkbox';
  node.checked = checked;
  return node;
}

function deleteButton(label, onDelete) {
  const node = changeButton('text-xs font-semibold text-rose-400 hover:text-rose-300', onDelete, 'Delete');
  node.setAttribute('aria-label', label);
  return node;
}

// --- Loading -----------------------------------------------------------

async function readConfig() {
  const [dhcpConfig, dns] = await Promise.all([
    request('GET', '/dhcp', { json: true }),
    request('GET', '/dns', { json: true }),
  ]);
  return { dhcp: dhcpConfig, dns };
}

export async function loadDhcp({ keepDraft = true } = {}) {
  try {
    // Edits not yet applied survive coming back to the view.
    config.load(await readConfig(), { keep: keepDraft });
    errors.clear();
    drawDrafts();
  } catch (err) {
    setText('dhcp-config-state', `Failed to load the configuration: ${err.message}`);
  }
  refreshLive();
}

function drawDrafts() {
  if (!config.loaded) return;
  setText('dhcp-config-state', '');
  drawPools();
  drawPoolChoices();
  drawStaticLeases();
  drawDns();
  drawHostRecords();
  drawLeases();
  markDirty();
}

// --- Service state -----------------------------------------------------

function drawService() {
  const { look, facts, problems, ...words } = model.serviceState(dhcp.service);
  const tag = $('dhcp-state-tag');
  drawBanner($('dhcp-banner'), tag, words.tone, words.tag);
  tag.dataset.state = look;
  setText('dhcp-state-title', words.title);
  setText('dhcp-state-text', words.text);
  setText('dhcp-service-line', facts);
  const line = $('dhcp-service-error');
  line.textContent = problems.join(' · ');
  line.classList.toggle('hidden', problems.length === 0);
}

// --- Pools ---------------------------------------------------------------

const POOL_COLUMNS = 9;

function drawPools() {
  const pools = config.value.dhcp.interfaces;
  setText('dhcp-pool-count', pools.length);
  const body = $('dhcp-pools-body');
  if (pools.length === 0) {
    body.replaceChildren(messageRow(POOL_COLUMNS, 'No pools: DHCP is off on every interface.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...pools.flatMap((pool, index) => [poolRow(pool, index), ipv6Row(pool, index)]));
}

function redrawPools() {
  drawPools();
  drawPoolChoices();
}

function poolRow(pool, index) {
  const at = `dhcp:interfaces[${index}]`;
  const of = `of pool ${pool.interface}`;
  const cell = (node) => el('td', 'py-2 pr-2 align-top', node);
  // Without a placeholder the member is required; with one, left out when empty.
  const text = (key, width, placeholder) => {
    const node = textInput(pool[key], `${INPUT} ${width}`);
    if (placeholder) node.placeholder = placeholder;
    return bind(node, `${at}.${key}`, `${key.replace('_', ' ')} ${of}`, () => {
      model.setPoolMember(pool, key, node.value, Boolean(placeholder));
      edited();
    });
  };

  const name = el('span', 'font-mono font-bold text-white', pool.interface);
  name.setAttribute('data-dhcp-path', `${at}.interface`);
  const enabled = bind(checkbox(pool.enabled !== false), `${at}.enabled`, `DHCP on ${pool.interface}`, (node) => {
    pool.enabled = node.checked;
    edited();
  });
  const lease = textInput(pool.lease_time, `${INPUT} w-24`);
  lease.inputMode = 'numeric';
  bind(lease, `${at}.lease_time`, `lease time ${of}`, () => {
    model.setLeaseTime(pool, lease.value);
    edited();
  });
  const servers = textInput(model.serversText(pool.dns_servers), `${INPUT} w-40`);
  servers.placeholder = 'default';
  bind(servers, `${at}.dns_servers`, `DNS servers ${of}`, () => {
    model.setServers(pool, servers.value);
    edited();
  });
  const remove = deleteButton(`Delete pool ${pool.interface}`, () => {
    config.value.dhcp.interfaces.splice(index, 1);
    edited(redrawPools);
  });

  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    cell(name),
    cell(enabled),
    cell(text('pool_first', 'w-32')),
    cell(text('pool_last', 'w-32')),
    cell(lease),
    cell(text('router', 'w-32', 'its address')),
    cell(servers),
    cell(text('domain', 'w-28', 'local domain')),
    el('td', 'py-2 text-right align-top', remove));
  row.setAttribute('data-dhcp-path', at);
  row.dataset.pool = pool.interface;
  return row;
}

// The pool's IPv6 settings, on a row of their own under it. Marked as change
// controls, so that a read session sees them disabled.
function ipv6Row(pool, index) {
  const at = `dhcp:interfaces[${index}].ipv6`;
  const of = `of pool ${pool.interface}`;
  const mode = model.ipv6Mode(pool);
  const control = (node) => {
    node.dataset.changeControl = '';
    return node;
  };

  const select = control(el('select', `${INPUT} w-52`));
  for (const m of model.IPV6_MODES) {
    const option = el('option', '', m.label);
    option.value = m.value;
    select.append(option);
  }
  select.value = mode;
  bind(select, `${at}.mode`, `IPv6 ${of}`, () => {
    model.setIpv6Mode(pool, select.value);
    edited(redrawPools);
  });
  const parts = [el('span', 'text-xs font-semibold uppercase tracking-wide text-slate-400', 'IPv6'), select];

  if (pool.ipv6) {
    const adverts = control(checkbox(pool.ipv6.router_advertisements !== false));
    bind(adverts, `${at}.router_advertisements`, `Router advertisements ${of}`, () => {
      model.setIpv6Adverts(pool, adverts.checked);
      edited();
    });
    parts.push(el('label', 'flex items-center gap-2 text-xs text-slate-300', adverts, 'Router advertisements'));
  }
  if (mode === 'stateful') {
    const range = (key, label) => {
      const node = control(textInput(pool.ipv6[key], `${INPUT} w-44`));
      node.placeholder = key === 'pool_first' ? '2001:db8::100' : '2001:db8::1ff';
      return bind(node, `${at}.${key}`, `IPv6 ${label} ${of}`, () => {
        model.setIpv6Range(pool, key, node.value);
        edited();
      });
    };
    parts.push(range('pool_first', 'range start'), el('span', 'text-slate-500', 'to'), range('pool_last', 'range end'));
  }

  const box = el('div', 'flex flex-wrap items-center gap-3',
    ...parts,
    el('p', 'w-full text-[11px] text-slate-500', model.ipv6ModeText(mode)));
  box.setAttribute('data-dhcp-path', at);
  const cell = el('td', 'pb-2 align-top', box);
  cell.colSpan = POOL_COLUMNS;
  const row = el('tr', 'border-b border-slate-800/60', cell);
  row.dataset.poolIpv6 = pool.interface;
  return row;
}

function drawPoolChoices() {
  if (!config.loaded) return;
  const choice = $('dhcp-pool-interface');
  const choices = model.poolChoices(store.interfaces, config.value);
  const current = choice.value;
  if ([...choice.options].map((o) => o.value).join() === choices.map((c) => c.name).join()) return;
  choice.replaceChildren(...choices.map(({ name, address }) => {
    const option = el('option', '', `${name} (${address})`);
    option.value = name;
    return option;
  }));
  if (choices.some((c) => c.name === current)) choice.value = current;
}

export function addPool(_arg, event) {
  event.preventDefault();
  if (!config.loaded) return;
  const name = $('dhcp-pool-interface').value;
  if (!name) {
    showToast('No Interface', 'Every interface with an IPv4 address has a pool already', 'error');
    return;
  }
  model.addPool(config.value, { name, first: $('dhcp-pool-first').value, last: $('dhcp-pool-last').value });
  edited(redrawPools);
  for (const id of ['dhcp-pool-first', 'dhcp-pool-last']) $(id).value = '';
}

// --- Static leases ---------------------------------------------------------

function drawStaticLeases() {
  const list = config.value.dhcp.static_leases;
  setText('dhcp-static-count', list.length);
  const body = $('dhcp-static-body');
  if (list.length === 0) {
    body.replaceChildren(messageRow(4, 'No static leases.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...list.map(staticRow));
}

function redrawStaticLeases() {
  drawStaticLeases();
  drawLeases();
}

function staticRow(lease, index) {
  const at = `dhcp:static_leases[${index}]`;
  const field = (key, width, required) => {
    const node = textInput(lease[key], `${INPUT} ${width}`);
    bind(node, `${at}.${key}`, `${key} of static lease ${index + 1}`, () => {
      if (required) lease[key] = node.value.trim();
      else setOptional(lease, key, node.value);
      edited(drawLeases);
    });
    return el('td', 'py-2 pr-2 align-top', node);
  };
  const remove = deleteButton(`Delete static lease ${lease.mac}`, () => {
    config.value.dhcp.static_leases.splice(index, 1);
    edited(redrawStaticLeases);
  });
  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    field('mac', 'w-40', true),
    field('address', 'w-32', true),
    field('hostname', 'w-36', false),
    el('td', 'py-2 text-right align-top', remove));
  row.setAttribute('data-dhcp-path', at);
  row.dataset.mac = lease.mac;
  return row;
}

function addStatic(lease) {
  config.value.dhcp.static_leases.push(lease);
  edited(redrawStaticLeases);
}

export function addStaticLease(_arg, event) {
  event.preventDefault();
  if (!config.loaded) return;
  addStatic(model.staticLease({
    mac: $('dhcp-static-mac').value,
    address: $('dhcp-static-address').value,
    hostname: $('dhcp-static-hostname').value,
  }));
  for (const id of ['dhcp-static-mac', 'dhcp-static-address', 'dhcp-static-hostname']) $(id).value = '';
  $('dhcp-static-mac').focus();
}

// --- Live leases -------------------------------------------------------------

function leaseRow(lease) {
  // DHCPv6 leases name the client by its DUID (the client ID column), not a
  // MAC, and static leases are IPv4's.
  const six = lease.family === 'ipv6';
  const mac = six ? '' : String(lease.mac).toLowerCase();
  let action;
  if (lease.static) {
    action = el('span', TAG.note, 'Static');
  } else if (six) {
    action = el('span', 'text-[11px] text-slate-500', 'DHCPv6');
  } else if (model.inDraft(config.value, mac)) {
    action = el('span', 'text-[11px] text-amber-400', 'Static on apply');
  } else {
    action = changeButton('text-xs font-semibold text-brand-400 hover:text-brand-300', () => {
      addStatic(model.staticFromLive(lease));
      showToast('Static Lease Added', `${lease.address} stays with ${mac} once applied`, 'info');
    }, 'Make Static');
    // The name starts with the visible words, so speech input finds the button.
    action.setAttribute('aria-label', `Make Static: ${lease.address} for ${mac}`);
  }
  const expires = el('span', '', model.untilText(lease.expires, Date.now()));
  if (lease.expires) expires.title = model.formatTime(lease.expires);
  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    el('td', 'py-2.5 pr-3 font-mono text-slate-300', mac || el('span', 'text-slate-600', '-')),
    el('td', 'py-2.5 pr-3 font-mono text-white break-all', lease.address),
    el('td', 'py-2.5 pr-3 font-mono text-slate-300', lease.hostname || el('span', 'text-slate-600', '-')),
    el('td', 'py-2.5 pr-3 font-mono text-slate-400 break-all', lease.client_id || el('span', 'text-slate-600', '-')),
    el('td', 'py-2.5 pr-3 text-slate-400', expires),
    el('td', 'py-2.5 text-right', action));
  row.dataset.lease = six ? lease.address : mac;
  row.dataset.static = String(lease.static === true);
  return row;
}

function drawLeases() {
  const leases = dhcp.leases;
  setText('dhcp-lease-count', leases.length);
  const body = $('dhcp-leases-body');
  if (leases.length === 0) {
    body.replaceChildren(messageRow(6, 'No leases handed out.', 'text-slate-500 font-sans'));
    return;
  }
  body.replaceChildren(...leases.map(leaseRow));
}

// The lease table and the service's state, one request of each at a time: a
// slow answer is not overtaken by the next poll's.
export async function refreshLive() {
  if (liveBusy) return;
  liveBusy = true;
  try {
    const [leaseAnswer, serviceAnswer] = await Promise.allSettled([
      request('GET', '/dhcp/leases', { json: true }),
      request('GET', '/services', { json: true }),
    ]);
    if (leaseAnswer.status === 'fulfilled') {
      dhcp.leases = asList(leaseAnswer.value);
      drawLeases();
    } else {
      $('dhcp-leases-body').replaceChildren(messageRow(6, `Failed to read the leases: ${leaseAnswer.reason.message}`, 'text-rose-400 font-sans'));
    }
    if (serviceAnswer.status === 'fulfilled') {
      dhcp.service = (serviceAnswer.value && serviceAnswer.value.dnsmasq) || null;
      drawService();
    } else {
      setText('dhcp-state-title', 'Failed to read the state of dnsmasq');
      setText('dhcp-state-text', serviceAnswer.reason.message);
    }
  } finally {
    liveBusy = false;
  }
}

// --- DNS -----------------------------------------------------------------

function drawDns() {
  const dns = config.value.dns;
  $('dns-enabled').checked = dns.enabled === true;
  $('dns-local-domain').value = dns.local_domain || '';
  $('dns-upstreams').value = asList(dns.upstream_servers).join(', ');
  $('dns-client-names').checked = dns.dhcp_client_names !== false;
}

// The controls of the DNS settings, by the member they edit.
const DNS_CONTROLS = {
  enabled: ['dns-enabled', 'checked'],
  dhcp_client_names: ['dns-client-names', 'checked'],
  local_domain: ['dns-local-domain', 'value'],
  upstream_servers: ['dns-upstreams', 'value'],
};

export function editDns(key) {
  if (!config.loaded || !Object.hasOwn(DNS_CONTROLS, key)) return;
  const [id, property] = DNS_CONTROLS[key];
  model.setDns(config.value.dns, key, $(id)[property]);
  edited();
}

function drawHostRecords() {
  const list = config.value.dns.host_records;
  setText('dns-record-count', list.length);
  const body = $('dns-records-body');
  if (list.length === 0) {
    body.replaceChildren(messageRow(3, 'No host records.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...list.map(recordRow));
}

function recordRow(record, index) {
  const at = `dns:host_records[${index}]`;
  const field = (key, width) => {
    const node = textInput(record[key], `${INPUT} ${width}`);
    bind(node, `${at}.${key}`, `${key} of host record ${index + 1}`, () => {
      record[key] = node.value.trim();
      edited();
    });
    return el('td', 'py-2 pr-2 align-top', node);
  };
  const remove = deleteButton(`Delete host record ${record.name}`, () => {
    config.value.dns.host_records.splice(index, 1);
    edited(drawHostRecords);
  });
  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    field('name', 'w-40'),
    field('address', 'w-40'),
    el('td', 'py-2 text-right align-top', remove));
  row.setAttribute('data-dhcp-path', at);
  row.dataset.record = record.name;
  return row;
}

export function addHostRecord(_arg, event) {
  event.preventDefault();
  if (!config.loaded) return;
  model.addHostRecord(config.value, { name: $('dns-record-name').value, address: $('dns-record-address').value });
  edited(drawHostRecords);
  for (const id of ['dns-record-name', 'dns-record-address']) $(id).value = '';
  $('dns-record-name').focus();
}

// --- Apply -----------------------------------------------------------------

// A refused part is shown at the field it names; any other failure, such as
// dnsmasq missing (503), in the banner. Both also in a toast. What was
// applied is drawn as the server holds it; what was refused stays as edited.
export async function applyDhcp() {
  if (!config.loaded) return;
  if (!config.dirty()) {
    showToast('Nothing to Apply', 'The settings are those the server runs', 'info');
    return;
  }
  const btn = $('dhcp-apply-btn');
  btn.disabled = true;
  btn.textContent = 'Applying...';
  try {
    const outcome = await model.applyParts(config, (part, body) => request('PUT', `/${part}`, { body, json: true }));
    if (outcome.service) {
      dhcp.service = outcome.service;
      drawService();
    }
    const { refusals, error } = outcome;
    if (outcome.applied && (error || refusals.length > 0)) drawDrafts();
    if (error && refusals.length > 0) {
      errors.refuse([...refusals, { message: error.message || APPLY_FAILED, prefix: '' }], 'Apply Refused');
    } else if (error) {
      errors.report(error, { title: 'Apply Refused', fallback: APPLY_FAILED, prefix: `${outcome.part}:`, inBox: true });
    } else if (refusals.length > 0) {
      errors.refuse(refusals, 'Apply Refused');
    } else {
      errors.clear();
      showToast('DHCP & DNS Applied', 'dnsmasq runs the new settings', 'success');
      drawDrafts();
      refreshLive();
    }
    markDirty();
  } finally {
    btn.disabled = false;
    btn.textContent = 'Apply Settings';
  }
}

export function discardDhcp() {
  loadDhcp({ keepDraft: false });
}

// A configuration changed elsewhere (another console, a reverted
// checkpoint) replaces a draft without edits; one with edits is left alone,
// and so is the page when nothing changed.
async function followConfig() {
  if (configBusy || !config.loaded || config.dirty()) return;
  configBusy = true;
  try {
    const next = await readConfig();
    if (config.dirty() || !config.differs(next)) return;
    config.load(next);
    errors.clear();
    drawDrafts();
  } catch {
    // The next poll asks again.
  } finally {
    configBusy = false;
  }
}

// After each poll while this view is shown; a hidden page asks for nothing.
function drawLive() {
  drawPoolChoices();
  if (document.hidden) return;
  refreshLive();
  followConfig();
}

export const view = {
  name: 'dhcp',
  title: 'DHCP Server & DNS',
  subtitle: 'Address pools, leases and local names served by dnsmasq',
  show: () => loadDhcp(),
  draw: drawLive,
};

export const controls = {
  applyDhcp: () => applyDhcp(),
  discardDhcp: () => discardDhcp(),
  addPool: (arg, event) => addPool(arg, event),
  addStaticLease: (arg, event) => addStaticLease(arg, event),
  addHostRecord: (arg, event) => addHostRecord(arg, event),
  editDns: (arg) => editDns(arg),
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['applyDhcp', 'discardDhcp', 'addPool', 'addStaticLease', 'addHostRecord', 'editDns'];
