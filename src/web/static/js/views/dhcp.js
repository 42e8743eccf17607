// The DHCP server and DNS view: the pools of the interfaces, static leases,
// DNS upstreams and host records, edited as drafts of the two configurations
// that only an apply sends; the live lease table and the state of dnsmasq,
// refreshed by the polls while the view is shown.
import { ApiError, request } from '../api.js';
import { $, changeButton, el, messageRow, setText } from '../dom.js';
import { INPUT, fieldErrors, numberOf, textInput } from '../fields.js';
import { asList, firstIPv4 } from '../records.js';
import { state } from '../state.js';
import { showToast } from '../toast.js';

const DEFAULT_LEASE_TIME = 12 * 3600;
// What a pool's DNS server field holds to hand out none at all.
const NO_SERVERS = 'none';

const CHECKBOX = 'w-4 h-4 rounded border-slate-700 bg-slate-950 accent-emerald-500';

const BANNER_BASE = 'rounded-xl border p-5';
const BANNER_LOOK = {
  running: `${BANNER_BASE} bg-gradient-to-r from-emerald-950/40 to-slate-900 border-emerald-800/50`,
  stopped: `${BANNER_BASE} bg-gradient-to-r from-amber-950/40 to-slate-900 border-amber-700/50`,
  missing: `${BANNER_BASE} bg-gradient-to-r from-rose-950/40 to-slate-900 border-rose-800/50`,
};
const TAG_BASE = 'font-mono text-[10px] px-1.5 py-0.5 rounded border';
const TAG_LOOK = {
  running: `${TAG_BASE} bg-emerald-500/10 text-emerald-400 border-emerald-500/30`,
  stopped: `${TAG_BASE} bg-amber-500/10 text-amber-400 border-amber-500/30`,
  missing: `${TAG_BASE} bg-rose-500/10 text-rose-400 border-rose-500/30`,
};

// The last configurations the server gave, and the operator's drafts of them.
let saved = null;
let draft = null;
let service = null;
let leases = [];
let liveBusy = false;

// Refusals shown next to their field; the controls name their member with
// the document it belongs to ("dhcp:interfaces[0].pool_first").
const errors = fieldErrors({ section: 'section-dhcp', pathAttr: 'data-dhcp-path', noteClass: 'dhcp-field-error', box: 'dhcp-error' });

function clone(value) {
  return JSON.parse(JSON.stringify(value));
}

// Member order differs between what the server writes and what the page
// builds, so drafts compare by their members.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]));
  }
  return value;
}

function changed(part) {
  return saved !== null && JSON.stringify(canonical(draft[part])) !== JSON.stringify(canonical(saved[part]));
}

function isDirty() {
  return changed('dhcp') || changed('dns');
}

function markDirty() {
  $('dhcp-dirty-tag').classList.toggle('hidden', !isDirty());
}

function edited(redraw) {
  errors.clear();
  if (redraw) redraw();
  markDirty();
}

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

// A text member that is left out when empty.
function setOptional(record, key, text) {
  const value = text.trim();
  if (value === '') delete record[key];
  else record[key] = value;
}

function listOf(text) {
  return text.split(/[\s,]+/).filter(Boolean);
}

// --- Loading -----------------------------------------------------------

export async function loadDhcp({ keepDraft = true } = {}) {
  try {
    const [dhcp, dns] = await Promise.all([
      request('GET', '/dhcp', { json: true }),
      request('GET', '/dns', { json: true }),
    ]);
    // Edits not yet applied survive coming back to the view.
    const keep = keepDraft && draft !== null && isDirty();
    saved = { dhcp, dns };
    if (!keep) draft = clone(saved);
    errors.clear();
    drawDrafts();
  } catch (err) {
    setText('dhcp-config-state', `Failed to load the configuration: ${err.message}`);
  }
  refreshLive();
}

function drawDrafts() {
  if (!draft) return;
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

function formatTime(text) {
  const t = new Date(text);
  if (Number.isNaN(t.getTime())) return String(text);
  return t.toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
}

function drawService() {
  const s = service || {};
  const look = s.installed === false ? 'missing' : (s.running ? 'running' : 'stopped');
  $('dhcp-banner').className = BANNER_LOOK[look];
  const tag = $('dhcp-state-tag');
  tag.className = TAG_LOOK[look];
  tag.textContent = { running: 'Running', stopped: 'Stopped', missing: 'Not installed' }[look];
  tag.dataset.state = look;
  if (look === 'missing') {
    setText('dhcp-state-title', 'dnsmasq is not installed');
    setText('dhcp-state-text', 'DHCP and DNS cannot be served until the dnsmasq-base package is installed. The settings below can be read, but a change that turns DHCP or DNS on is refused.');
  } else if (look === 'running') {
    setText('dhcp-state-title', 'dnsmasq is running');
    setText('dhcp-state-text', 'It serves the pools with DHCP on and, while DNS is on, answers names on every listed interface. Edits take effect when applied.');
  } else {
    setText('dhcp-state-title', 'dnsmasq is not running');
    setText('dhcp-state-text', 'Nothing is served: no pool has DHCP on and DNS is off, or dnsmasq stopped (see the last error). Edits take effect when applied.');
  }
  const facts = [];
  if (s.running) {
    facts.push(`PID ${s.pid}`);
    if (s.started_at) facts.push(`started ${formatTime(s.started_at)}`);
  }
  if (s.restarts) facts.push(`${s.restarts} restart${s.restarts === 1 ? '' : 's'}`);
  setText('dhcp-service-line', facts.join(' · '));
  const problems = [];
  if (s.last_error) problems.push(`Last error: ${s.last_error}`);
  if (s.config_error) problems.push(`Saved configuration unreadable: ${s.config_error}`);
  const line = $('dhcp-service-error');
  line.textContent = problems.join(' · ');
  line.classList.toggle('hidden', problems.length === 0);
}

// --- Pools ---------------------------------------------------------------

const POOL_COLUMNS = 9;

function drawPools() {
  const pools = draft.dhcp.interfaces;
  setText('dhcp-pool-count', pools.length);
  const body = $('dhcp-pools-body');
  if (pools.length === 0) {
    body.replaceChildren(messageRow(POOL_COLUMNS, 'No pools: DHCP is off on every interface.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...pools.map(poolRow));
}

function serversText(list) {
  if (list === undefined) return '';
  return list.length === 0 ? NO_SERVERS : list.join(', ');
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
      if (placeholder) setOptional(pool, key, node.value);
      else pool[key] = node.value.trim();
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
    const value = numberOf(lease.value);
    pool.lease_time = value === null ? DEFAULT_LEASE_TIME : value;
    edited();
  });
  const servers = textInput(serversText(pool.dns_servers), `${INPUT} w-40`);
  servers.placeholder = 'default';
  bind(servers, `${at}.dns_servers`, `DNS servers ${of}`, () => {
    const value = servers.value.trim();
    if (value === '') delete pool.dns_servers;
    else pool.dns_servers = value.toLowerCase() === NO_SERVERS ? [] : listOf(value);
    edited();
  });
  const remove = changeButton('text-xs font-semibold text-rose-400 hover:text-rose-300', () => {
    draft.dhcp.interfaces.splice(index, 1);
    edited(() => {
      drawPools();
      drawPoolChoices();
    });
  }, 'Delete');
  remove.setAttribute('aria-label', `Delete pool ${pool.interface}`);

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

// The interfaces with an IPv4 address and no pool yet, offered for a new
// one; dnsmasq never serves the loopback interface.
function drawPoolChoices() {
  if (!draft) return;
  const choice = $('dhcp-pool-interface');
  const taken = new Set(draft.dhcp.interfaces.map((p) => p.interface));
  const names = state.interfaces
    .filter((i) => firstIPv4(i) && !asList(i.flags).includes('loopback') && !taken.has(i.name))
    .map((i) => i.name);
  const current = choice.value;
  if ([...choice.options].map((o) => o.value).join() === names.join()) return;
  choice.replaceChildren(...names.map((name) => {
    const option = el('option', '', `${name} (${firstIPv4(state.interfaces.find((i) => i.name === name))})`);
    option.value = name;
    return option;
  }));
  if (names.includes(current)) choice.value = current;
}

export function addPool(_arg, event) {
  event.preventDefault();
  if (!draft) return;
  const name = $('dhcp-pool-interface').value;
  if (!name) {
    showToast('No Interface', 'Every interface with an IPv4 address has a pool already', 'error');
    return;
  }
  draft.dhcp.interfaces.push({
    interface: name,
    enabled: true,
    pool_first: $('dhcp-pool-first').value.trim(),
    pool_last: $('dhcp-pool-last').value.trim(),
    lease_time: DEFAULT_LEASE_TIME,
  });
  edited(() => {
    drawPools();
    drawPoolChoices();
  });
  for (const id of ['dhcp-pool-first', 'dhcp-pool-last']) $(id).value = '';
}

// --- Static leases ---------------------------------------------------------

function drawStaticLeases() {
  const list = draft.dhcp.static_leases;
  setText('dhcp-static-count', list.length);
  const body = $('dhcp-static-body');
  if (list.length === 0) {
    body.replaceChildren(messageRow(4, 'No static leases.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...list.map(staticRow));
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
  const remove = changeButton('text-xs font-semibold text-rose-400 hover:text-rose-300', () => {
    draft.dhcp.static_leases.splice(index, 1);
    edited(() => {
      drawStaticLeases();
      drawLeases();
    });
  }, 'Delete');
  remove.setAttribute('aria-label', `Delete static lease ${lease.mac}`);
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
  draft.dhcp.static_leases.push(lease);
  edited(() => {
    drawStaticLeases();
    drawLeases();
  });
}

export function addStaticLease(_arg, event) {
  event.preventDefault();
  if (!draft) return;
  const lease = { mac: $('dhcp-static-mac').value.trim(), address: $('dhcp-static-address').value.trim() };
  setOptional(lease, 'hostname', $('dhcp-static-hostname').value);
  addStatic(lease);
  for (const id of ['dhcp-static-mac', 'dhcp-static-address', 'dhcp-static-hostname']) $(id).value = '';
  $('dhcp-static-mac').focus();
}

// --- Live leases -------------------------------------------------------------

function inDraft(mac) {
  return draft !== null && draft.dhcp.static_leases.some((l) => String(l.mac).toLowerCase() === mac);
}

function untilText(text) {
  if (text === null || text === undefined) return 'never';
  const left = Math.round((new Date(text).getTime() - Date.now()) / 60000);
  if (Number.isNaN(left)) return String(text);
  if (left <= 0) return 'expired';
  const hours = Math.floor(left / 60);
  return hours > 0 ? `in ${hours} h ${left % 60} min` : `in ${left} min`;
}

function leaseRow(lease) {
  const mac = String(lease.mac).toLowerCase();
  let action;
  if (lease.static) {
    action = el('span', `${TAG_BASE} bg-cyan-500/10 text-cyan-400 border-cyan-500/30`, 'Static');
  } else if (inDraft(mac)) {
    action = el('span', 'text-[11px] text-amber-400', 'Static on apply');
  } else {
    action = changeButton('text-xs font-semibold text-brand-400 hover:text-brand-300', () => {
      const made = { mac, address: lease.address };
      if (lease.hostname) made.hostname = lease.hostname;
      addStatic(made);
      showToast('Static Lease Added', `${lease.address} stays with ${mac} once applied`, 'info');
    }, 'Make Static');
    // The name starts with the visible words, so speech input finds the button.
    action.setAttribute('aria-label', `Make Static: ${lease.address} for ${mac}`);
  }
  const expires = el('span', '', untilText(lease.expires));
  if (lease.expires) expires.title = formatTime(lease.expires);
  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    el('td', 'py-2.5 pr-3 font-mono text-slate-300', mac),
    el('td', 'py-2.5 pr-3 font-mono text-white', lease.address),
    el('td', 'py-2.5 pr-3 font-mono text-slate-300', lease.hostname || el('span', 'text-slate-600', '-')),
    el('td', 'py-2.5 pr-3 font-mono text-slate-400 break-all', lease.client_id || el('span', 'text-slate-600', '-')),
    el('td', 'py-2.5 pr-3 text-slate-400', expires),
    el('td', 'py-2.5 text-right', action));
  row.dataset.lease = mac;
  row.dataset.static = String(lease.static === true);
  return row;
}

function drawLeases() {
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
      leases = asList(leaseAnswer.value);
      drawLeases();
    } else {
      $('dhcp-leases-body').replaceChildren(messageRow(6, `Failed to read the leases: ${leaseAnswer.reason.message}`, 'text-rose-400 font-sans'));
    }
    if (serviceAnswer.status === 'fulfilled') {
      service = (serviceAnswer.value && serviceAnswer.value.dnsmasq) || null;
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
  const dns = draft.dns;
  $('dns-enabled').checked = dns.enabled === true;
  $('dns-local-domain').value = dns.local_domain || '';
  $('dns-upstreams').value = asList(dns.upstream_servers).join(', ');
  $('dns-client-names').checked = dns.dhcp_client_names !== false;
}

export function editDns(key) {
  if (!draft) return;
  const dns = draft.dns;
  if (key === 'enabled') dns.enabled = $('dns-enabled').checked;
  else if (key === 'dhcp_client_names') dns.dhcp_client_names = $('dns-client-names').checked;
  else if (key === 'local_domain') setOptional(dns, 'local_domain', $('dns-local-domain').value);
  else if (key === 'upstream_servers') dns.upstream_servers = listOf($('dns-upstreams').value);
  edited();
}

function drawHostRecords() {
  const list = draft.dns.host_records;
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
  const remove = changeButton('text-xs font-semibold text-rose-400 hover:text-rose-300', () => {
    draft.dns.host_records.splice(index, 1);
    edited(drawHostRecords);
  }, 'Delete');
  remove.setAttribute('aria-label', `Delete host record ${record.name}`);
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
  if (!draft) return;
  draft.dns.host_records.push({ name: $('dns-record-name').value.trim(), address: $('dns-record-address').value.trim() });
  edited(drawHostRecords);
  for (const id of ['dns-record-name', 'dns-record-address']) $(id).value = '';
  $('dns-record-name').focus();
}

// --- Apply -----------------------------------------------------------------

// A refused configuration (400) is shown at the field it names; any other
// failure, such as dnsmasq missing (503), in the banner. Both also in a toast.
function reportFailure(err, prefix) {
  if (err instanceof ApiError && err.status === 400) {
    reportRefusals([{ message: err.message, prefix }]);
    return;
  }
  errors.show(err.message || 'Failed to apply the DHCP and DNS settings');
  showToast(err instanceof ApiError ? 'Apply Refused' : 'Error', err.message || 'Failed to apply the DHCP and DNS settings', 'error');
}

// Every refusal of one apply, each at its field and all in the banner.
function reportRefusals(refusals) {
  errors.showAll(refusals);
  showToast('Apply Refused', refusals.map((r) => r.message).join('\n'), 'error');
}

export async function applyDhcp() {
  if (!draft) return;
  const parts = ['dhcp', 'dns'].filter(changed);
  if (parts.length === 0) {
    showToast('Nothing to Apply', 'The settings are those the server runs', 'info');
    return;
  }
  const btn = $('dhcp-apply-btn');
  btn.disabled = true;
  btn.textContent = 'Applying...';
  let part = null;
  // A part the server refused (400) does not keep the other from being
  // checked, so that the operator sees every refusal at once; any other
  // failure stops the apply.
  const refusals = [];
  let applied = false;
  try {
    // DHCP first: the DNS servers its pools hand out follow whether DNS is on.
    for (part of parts) {
      let answer;
      try {
        answer = await request('PUT', `/${part}`, { body: draft[part], json: true });
      } catch (err) {
        if (!(err instanceof ApiError && err.status === 400)) throw err;
        refusals.push({ message: err.message, prefix: `${part}:` });
        continue;
      }
      saved[part] = answer[part];
      draft[part] = clone(answer[part]);
      applied = true;
      if (answer.service) {
        service = answer.service;
        drawService();
      }
    }
    if (refusals.length > 0) {
      // What was applied is drawn as the server holds it; what was refused
      // stays as edited, with its refusals.
      if (applied) drawDrafts();
      reportRefusals(refusals);
      markDirty();
      return;
    }
    errors.clear();
    showToast('DHCP & DNS Applied', 'dnsmasq runs the new settings', 'success');
    drawDrafts();
    refreshLive();
  } catch (err) {
    if (applied) drawDrafts();
    if (refusals.length > 0) {
      reportRefusals([...refusals, { message: err.message || 'Failed to apply the DHCP and DNS settings', prefix: '' }]);
    } else {
      reportFailure(err, `${part}:`);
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
let configBusy = false;
async function followConfig() {
  if (configBusy || !draft || isDirty()) return;
  configBusy = true;
  try {
    const [dhcp, dns] = await Promise.all([
      request('GET', '/dhcp', { json: true }),
      request('GET', '/dns', { json: true }),
    ]);
    const next = { dhcp, dns };
    if (isDirty() || JSON.stringify(canonical(next)) === JSON.stringify(canonical(saved))) return;
    saved = next;
    draft = clone(next);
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
