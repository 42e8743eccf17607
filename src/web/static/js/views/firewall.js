// The firewall view: zones of the interfaces, zone policies, the forward
// matrix and port forwards, edited as a draft of the configuration that only
// an apply sends; IP forwarding, which switches at once; the running rules'
// counters, refreshed by the polls while the view is shown; and the ruleset
// preview.
import { ApiError, act, request } from '../api.js';
import { $, changeButton, el, messageRow, setText } from '../dom.js';
import { INPUT, fieldErrors, numberOf, select, textInput } from '../fields.js';
import { asList } from '../records.js';
import { onRevert } from '../safemode.js';
import { showToast } from '../toast.js';

const ZONES = ['WAN', 'LAN', 'DMZ', 'GUEST', 'IOT', 'MGMT'];
const SERVICES = ['console', 'ssh', 'dns', 'dhcp', 'icmp'];
const PROTOCOLS = ['tcp', 'udp', 'both'];
const NO_ZONE = 'NONE';

const BANNER_BASE = 'rounded-xl border p-5';
const BANNER_OFF = `${BANNER_BASE} bg-gradient-to-r from-amber-950/40 to-slate-900 border-amber-700/50`;
const BANNER_ON = `${BANNER_BASE} bg-gradient-to-r from-emerald-950/40 to-slate-900 border-emerald-800/50`;
const TAG_BASE = 'font-mono text-[10px] px-1.5 py-0.5 rounded border';
const TAG_OFF = `${TAG_BASE} bg-amber-500/10 text-amber-400 border-amber-500/30`;
const TAG_ON = `${TAG_BASE} bg-emerald-500/10 text-emerald-400 border-emerald-500/30`;

// The last GET /api/firewall, and the operator's draft of its configuration.
let status = null;
let draft = null;
let countersBusy = false;
// Whether the preview pane shows the ruleset an apply put in place, and the
// pane's texts from before anything was shown in it.
let paneRunning = false;
let paneIdle = null;

// Refusals shown next to their field.
const errors = fieldErrors({ section: 'section-firewall', pathAttr: 'data-fw-path', noteClass: 'fw-field-error', box: 'fw-error' });
const clearErrors = errors.clear;
const showRefusal = errors.show;

function clone(value) {
  return JSON.parse(JSON.stringify(value));
}

function isDirty() {
  return status !== null && JSON.stringify(draft) !== JSON.stringify(status.configuration);
}

// --- Loading -----------------------------------------------------------

export async function loadFirewall({ keepDraft = true } = {}) {
  try {
    const answer = await request('GET', '/firewall', { json: true });
    // Edits not yet applied survive coming back to the view.
    const keep = keepDraft && isDirty();
    status = answer;
    if (!keep) draft = clone(answer.configuration);
    // Nothing can be applied before the server's configuration is known.
    $('fw-apply-btn').disabled = false;
    clearErrors();
    drawAll();
  } catch (err) {
    setText('fw-state-title', 'Failed to load the firewall');
    setText('fw-state-text', err.message);
  }
  refreshCounters();
}

function drawAll() {
  if (!status || !draft) return;
  drawStatus();
  drawForwarding(status.forwarding);
  $('fw-keep-console').checked = draft.keep_console_reachable !== false;
  drawInterfaces();
  drawZones();
  drawMatrix();
  drawPortForwards();
}

// --- Status ------------------------------------------------------------

// The server's plain account of interfaces the ruleset leaves alone, and
// whether that is every one of them.
function unfiltered(answer) {
  const warning = typeof answer?.warning === 'string' ? answer.warning : '';
  return { warning, none: warning.startsWith('No interface is filtered') };
}

function drawStatus() {
  const on = status.enabled === true;
  const { warning, none } = unfiltered(status);
  // Applied but passing everything, or part of it, is no green "active".
  const whole = on && !warning;
  $('fw-banner').className = whole ? BANNER_ON : BANNER_OFF;
  const tag = $('fw-state-tag');
  tag.className = whole ? TAG_ON : TAG_OFF;
  tag.textContent = !on ? 'Not applied' : none ? 'Filtering nothing' : warning ? 'Partly filtering' : 'Active';
  let title = 'Nothing is filtered yet';
  if (on) title = none ? 'Firewall applied, but no interface is filtered' : warning ? 'Firewall active, but not on every interface' : 'Firewall active';
  setText('fw-state-title', title);
  let text = 'No firewall configuration has been applied on this router, so every packet passes. What follows are the proposed defaults: review them and apply to start filtering.';
  if (on) {
    text = 'The configuration below runs in the nftables table inet corvane_router. Edits take effect when applied.';
    if (warning) text = `${warning} Every packet on an interface that is not filtered passes.`;
  }
  setText('fw-state-text', text);
  const zone = status.console_zone;
  setText('fw-console-line', `Console port ${status.console_port}: ${zone
    ? `kept reachable from zone ${zone}` : 'no zone is kept open for it'}`);
  markDirty();
}

function markDirty() {
  $('fw-dirty-tag').classList.toggle('hidden', !isDirty());
}

// The draft changed: what reads it is drawn again, and old errors go.
function edited(redraw) {
  clearErrors();
  if (redraw) redraw();
  markDirty();
}

// --- IP forwarding -----------------------------------------------------

function drawForwarding(f) {
  const forwarding = f || {};
  const absent = asList(forwarding.absent);
  const word = (family) => (absent.includes(family) ? 'absent on this host' : forwarding[family] ? 'on' : 'off');
  setText('fw-forwarding-state', `IPv4 ${word('ipv4')} · IPv6 ${word('ipv6')}`);
  // On when every family the host has forwards.
  const present = ['ipv4', 'ipv6'].filter((family) => !absent.includes(family));
  const on = present.length > 0 && present.every((family) => forwarding[family] === true);
  const sw = $('fw-forwarding-switch');
  sw.setAttribute('aria-checked', String(on));
  sw.classList.toggle('bg-emerald-600', on);
  sw.classList.toggle('border-emerald-500', on);
  sw.classList.toggle('bg-slate-800', !on);
  sw.classList.toggle('border-slate-700', !on);
  const knob = $('fw-forwarding-knob');
  knob.classList.toggle('translate-x-5', on);
  knob.classList.toggle('bg-white', on);
  knob.classList.toggle('bg-slate-400', !on);
}

export async function toggleForwarding() {
  if (!status) return;
  const sw = $('fw-forwarding-switch');
  const enabled = sw.getAttribute('aria-checked') !== 'true';
  sw.disabled = true;
  await act(async () => {
    const answer = await request('PUT', '/firewall/forwarding', { body: { enabled }, json: true });
    status.forwarding = { ipv4: answer.ipv4, ipv6: answer.ipv6, absent: answer.absent };
    drawForwarding(status.forwarding);
    showToast('Forwarding Updated', `IP forwarding is now ${enabled ? 'on' : 'off'}`, 'success');
  }, { fallback: 'Failed to set IP forwarding' });
  sw.disabled = false;
}

// --- Interfaces ----------------------------------------------------------

function roleZone(role) {
  return ZONES.includes(role) ? role : null;
}

function drawInterfaces() {
  const body = $('fw-ifaces-body');
  const listed = asList(status.interfaces);
  const names = new Set(listed.map((i) => i.name));
  // Choices for interfaces that are not there now still count once they are.
  const absent = Object.keys(draft.interfaces || {}).filter((n) => !names.has(n))
    .map((name) => ({ name, role: '', absent: true }));
  const rows = [...listed, ...absent];
  if (rows.length === 0) {
    body.replaceChildren(messageRow(5, 'No interfaces found.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...rows.map(interfaceRow));
}

function interfaceRow(iface) {
  const name = iface.name;
  const fromRole = roleZone(iface.role);
  const chosen = Object.hasOwn(draft.interfaces || {}, name) ? draft.interfaces[name] : '';
  const zoneSelect = select([
    ['', fromRole ? `${fromRole} (role)` : 'none (role)'],
    ...ZONES.map((z) => [z, z]),
    [NO_ZONE, 'NONE: not filtered'],
  ], chosen, `${INPUT} w-44`);
  zoneSelect.dataset.fwPath = `interfaces.${name}`;
  zoneSelect.setAttribute('aria-label', `Zone of ${name}`);
  zoneSelect.addEventListener('change', () => {
    draft.interfaces = draft.interfaces || {};
    if (zoneSelect.value === '') delete draft.interfaces[name];
    else draft.interfaces[name] = zoneSelect.value;
    edited(drawInterfaces);
  });

  const zone = chosen === '' ? fromRole : (chosen === NO_ZONE ? null : chosen);
  const from = chosen !== '' ? 'configuration' : (fromRole ? `role ${iface.role}` : 'none');
  let filtered;
  if (iface.absent) filtered = el('span', 'text-slate-600', 'not present');
  else if (status.enabled !== true) filtered = el('span', 'text-amber-400', 'No (not applied)');
  else if (iface.filtered) filtered = el('span', 'text-emerald-400', 'Yes');
  else {
    // Loopback is left alone on purpose; anything else passing is a warning.
    const tone = iface.name === 'lo' ? 'text-slate-500' : 'text-amber-400';
    filtered = el('span', tone, iface.unfiltered_reason ? `No: ${iface.unfiltered_reason}` : 'No');
  }

  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    el('td', 'py-2.5 pr-3 font-mono font-bold text-white', name),
    el('td', 'py-2.5 pr-3 font-mono text-slate-400', iface.role || '-'),
    el('td', 'py-2.5 pr-3', zoneSelect),
    el('td', 'py-2.5 pr-3 text-slate-400', zone ? from : el('span', 'text-slate-600', from)),
    el('td', 'py-2.5 text-right', filtered));
  row.dataset.iface = name;
  row.dataset.zone = zone || '';
  return row;
}

// --- Zone policies -------------------------------------------------------

function drawZones() {
  $('fw-zones-body').replaceChildren(...ZONES.map(zoneRow));
}

function zoneRow(zone) {
  const policy = draft.zones[zone];
  const input = select([['accept', 'accept'], ['drop', 'drop']], policy.input, `${INPUT} w-24`);
  input.dataset.fwPath = `zones.${zone}.input`;
  input.setAttribute('aria-label', `Input policy of ${zone}`);
  input.addEventListener('change', () => {
    policy.input = input.value;
    edited();
  });

  const services = el('div', 'flex flex-wrap gap-x-4 gap-y-1');
  services.dataset.fwPath = `zones.${zone}.services`;
  for (const service of SERVICES) {
    const box = el('input', 'w-3.5 h-3.5 rounded border-slate-700 bg-slate-950 accent-emerald-500');
    box.type = 'checkbox';
    box.checked = asList(policy.services).includes(service);
    box.addEventListener('change', () => {
      const on = new Set(asList(policy.services));
      if (box.checked) on.add(service);
      else on.delete(service);
      // In the server's order, so an unchanged set compares equal.
      policy.services = SERVICES.filter((s) => on.has(s));
      edited();
    });
    services.append(el('label', 'inline-flex items-center gap-1.5 font-mono text-slate-300 cursor-pointer', box, service));
  }

  const masquerade = el('input', 'w-4 h-4 rounded border-slate-700 bg-slate-950 accent-emerald-500');
  masquerade.type = 'checkbox';
  masquerade.checked = policy.masquerade === true;
  masquerade.dataset.fwPath = `zones.${zone}.masquerade`;
  masquerade.setAttribute('aria-label', `Masquerade ${zone}`);
  masquerade.addEventListener('change', () => {
    policy.masquerade = masquerade.checked;
    edited();
  });

  // A member of the zone without a control of its own is shown here.
  const zoneName = el('span', '', zone);
  zoneName.dataset.fwPath = `zones.${zone}`;
  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    el('td', 'py-2.5 pr-3 font-mono font-bold text-white', zoneName),
    el('td', 'py-2.5 pr-3', input),
    el('td', 'py-2.5 pr-3', services),
    el('td', 'py-2.5 text-right', masquerade));
  row.dataset.zone = zone;
  return row;
}

// --- Forward matrix ------------------------------------------------------

const CELL_BASE = 'w-16 px-2 py-1 rounded-md font-mono text-[10px] font-bold border transition-colors';
const CELL_ACCEPT = `${CELL_BASE} bg-emerald-500/10 text-emerald-400 border-emerald-500/30 hover:bg-emerald-500/20`;
const CELL_DROP = `${CELL_BASE} bg-rose-500/10 text-rose-400 border-rose-500/30 hover:bg-rose-500/20`;

function drawMatrix() {
  const head = el('tr', '',
    el('th', 'pb-2 pr-3 text-left text-[10px] uppercase tracking-wider text-slate-500 font-semibold', 'From \\ To'),
    ...ZONES.map((z) => el('th', 'pb-2 px-1 font-mono text-[10px] text-slate-400 font-semibold', z)));
  const rows = ZONES.map((from) => el('tr', '',
    el('th', 'py-1 pr-3 text-left font-mono text-[10px] text-slate-400 font-semibold', from),
    ...ZONES.map((to) => el('td', 'py-1 px-1 text-center', matrixCell(from, to)))));
  $('fw-matrix').replaceChildren(el('thead', '', head), el('tbody', '', ...rows));
}

function matrixCell(from, to) {
  const row = draft.forward[from] || (draft.forward[from] = {});
  const verdict = row[to] === 'accept' ? 'accept' : 'drop';
  const cell = changeButton(verdict === 'accept' ? CELL_ACCEPT : CELL_DROP, () => {
    row[to] = verdict === 'accept' ? 'drop' : 'accept';
    edited(drawMatrix);
  }, verdict);
  cell.dataset.fwPath = `forward.${from}.${to}`;
  cell.setAttribute('aria-label', `${from} to ${to}: ${verdict}`);
  cell.setAttribute('aria-pressed', String(verdict === 'accept'));
  return cell;
}

// --- Port forwards -------------------------------------------------------

const PF_COLUMNS = 8;

function drawPortForwards() {
  const list = draft.port_forwards;
  setText('fw-pf-count', list.length);
  const body = $('fw-pf-body');
  if (list.length === 0) {
    body.replaceChildren(messageRow(PF_COLUMNS, 'No port forwards.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...list.map(forwardRow));
}

function forwardRow(pf, index) {
  const at = `port_forwards[${index}]`;
  const field = (key, node, read, optional) => {
    node.dataset.fwPath = `${at}.${key}`;
    node.setAttribute('aria-label', `${key.replace('_', ' ')} of port forward ${index + 1}`);
    node.addEventListener(node.tagName === 'SELECT' ? 'change' : 'input', () => {
      const value = read(node.value);
      if (optional && value === null) delete pf[key];
      else pf[key] = value;
      edited();
    });
    return el('td', 'py-2 pr-2 align-top', node);
  };
  const text = (value, width) => textInput(value, `${INPUT} ${width}`);
  const number = (value) => {
    const node = el('input', `${INPUT} w-24`);
    node.type = 'number';
    node.min = '1';
    node.max = '65535';
    node.value = value ?? '';
    return node;
  };
  const asIs = (v) => v;
  const remove = changeButton('text-xs font-semibold text-rose-400 hover:text-rose-300', () => {
    draft.port_forwards.splice(index, 1);
    edited(drawPortForwards);
  }, 'Delete');
  remove.setAttribute('aria-label', `Delete port forward ${pf.name}`);

  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    field('name', text(pf.name, 'w-32'), asIs),
    field('protocol', select(PROTOCOLS.map((p) => [p, p]), pf.protocol, `${INPUT} w-20`), asIs),
    field('zone', select(ZONES.map((z) => [z, z]), pf.zone || 'WAN', `${INPUT} w-24`), asIs),
    field('port', number(pf.port), numberOf),
    field('port_end', number(pf.port_end), numberOf, true),
    field('to_address', text(pf.to_address, 'w-36'), (v) => v.trim()),
    field('to_port', number(pf.to_port), numberOf, true),
    el('td', 'py-2 text-right align-top', remove));
  row.dataset.forward = pf.name;
  return row;
}

export function addPortForward(_arg, event) {
  event.preventDefault();
  if (!draft) return;
  const pf = {
    name: $('fw-pf-name').value.trim(),
    protocol: $('fw-pf-protocol').value,
    zone: $('fw-pf-zone').value,
    port: numberOf($('fw-pf-port').value),
  };
  const portEnd = numberOf($('fw-pf-port-end').value);
  if (portEnd !== null) pf.port_end = portEnd;
  pf.to_address = $('fw-pf-to-address').value.trim();
  const toPort = numberOf($('fw-pf-to-port').value);
  if (toPort !== null) pf.to_port = toPort;
  draft.port_forwards.push(pf);
  edited(drawPortForwards);
  for (const id of ['fw-pf-name', 'fw-pf-port', 'fw-pf-port-end', 'fw-pf-to-address', 'fw-pf-to-port']) $(id).value = '';
  $('fw-pf-name').focus();
}

// --- Errors next to their fields -------------------------------------------

// --- Preview and apply -----------------------------------------------------

// A configuration the server refused (400) is shown at the field it names
// and under `title`; any other failure only in a toast. Says which it was.
function reportFailure(err, title, fallback) {
  if (err instanceof ApiError && err.status === 400) {
    showRefusal(err.message);
    showToast(title, err.message, 'error');
    return 'refused';
  }
  showToast('Error', err.message || fallback, 'error');
  return 'failed';
}

function describePlan(plan) {
  const zone = plan.request_zone ? `zone ${plan.request_zone}` : 'no zone';
  const from = plan.request_interface
    ? `This request arrives on ${plan.request_interface} (${zone})`
    : `This request has no route back through an interface (${zone})`;
  const kept = plan.console_zone ? `the console stays reachable from ${plan.console_zone}` : 'no zone is kept open for the console';
  return `${from}; ${kept}.`;
}

function rememberIdlePane() {
  paneIdle = paneIdle || { meta: $('fw-preview-meta').textContent, ruleset: $('fw-preview').textContent };
}

function drawRunning(plan) {
  rememberIdlePane();
  setText('fw-preview-meta', `The ruleset now running. ${describePlan(plan)}`);
  $('fw-preview').textContent = plan.ruleset || '';
  paneRunning = true;
}

export async function previewFirewall() {
  if (!draft) return;
  rememberIdlePane();
  paneRunning = false;
  const pre = $('fw-preview');
  pre.textContent = 'Generating ruleset...';
  try {
    // Only a look: safe mode opens no checkpoint for it.
    const plan = await request('POST', '/firewall/preview', { body: draft, json: true, change: false });
    clearErrors();
    setText('fw-preview-meta', `Preview of the configuration above, not applied. ${describePlan(plan)}`);
    pre.textContent = plan.ruleset || '';
  } catch (err) {
    pre.textContent = reportFailure(err, 'Preview Refused', 'Failed to generate the ruleset preview') === 'refused'
      ? 'No preview: the configuration was refused.'
      : 'Failed to generate the ruleset preview.';
  }
}

export async function applyFirewall() {
  if (!draft) return;
  const btn = $('fw-apply-btn');
  btn.disabled = true;
  btn.textContent = 'Applying...';
  try {
    const answer = await request('PUT', '/firewall', { body: draft, json: true });
    const { warning, none } = unfiltered(answer);
    if (none) showToast('Firewall Applied, Nothing Filtered', warning, 'error');
    else if (warning) showToast('Firewall Applied', warning, 'info');
    else showToast('Firewall Applied', 'The configuration is active', 'success');
    if (answer && answer.plan) drawRunning(answer.plan);
    await loadFirewall({ keepDraft: false });
  } catch (err) {
    reportFailure(err, 'Apply Refused', 'Failed to apply the firewall');
  } finally {
    btn.disabled = false;
    btn.textContent = 'Apply Firewall';
  }
}

// A revert puts back what the server held before the checkpoint: the view
// loads it again, keeping as a draft only edits made since the last apply,
// and a pane that showed the undone ruleset as running shows what runs now.
async function followRevert() {
  await loadFirewall();
  if (!paneRunning || !status) return;
  if (status.enabled !== true) {
    paneRunning = false;
    setText('fw-preview-meta', paneIdle.meta);
    $('fw-preview').textContent = paneIdle.ruleset;
    return;
  }
  try {
    drawRunning(await request('GET', '/firewall/preview', { json: true }));
  } catch {
    paneRunning = false;
    $('fw-preview').textContent = 'Failed to generate the ruleset preview.';
  }
}

// Also while another view is shown: coming back keeps a draft that differs
// from what was loaded, and the pane is not drawn again.
onRevert(() => {
  if (status) followRevert();
});

export function discardFirewall() {
  loadFirewall({ keepDraft: false });
}

export function setKeepConsole() {
  if (!draft) return;
  draft.keep_console_reachable = $('fw-keep-console').checked;
  edited();
}

// --- Counters --------------------------------------------------------------

function formatBytes(value) {
  const bytes = Number(value) || 0;
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let n = bytes / 1024;
  let unit = 0;
  while (n >= 1024 && unit < units.length - 1) {
    n /= 1024;
    unit += 1;
  }
  return `${n.toFixed(1)} ${units[unit]}`;
}

function counterRow(rule) {
  return el('tr', 'hover:bg-slate-800/30 transition-colors',
    el('td', 'py-2 pr-3 text-slate-400', rule.chain),
    el('td', 'py-2 pr-3 text-white font-sans', rule.comment || `#${rule.handle}`),
    el('td', 'py-2 pr-3 text-right text-emerald-400', String(Number(rule.packets) || 0)),
    el('td', 'py-2 text-right text-cyan-400', formatBytes(rule.bytes)));
}

// One request at a time: a slow answer is not overtaken by the next poll's.
export async function refreshCounters() {
  if (countersBusy) return;
  countersBusy = true;
  const body = $('fw-counters-body');
  try {
    const answer = await request('GET', '/firewall/counters', { json: true });
    const rules = asList(answer && answer.rules);
    body.replaceChildren(...(rules.length > 0 ? rules.map(counterRow)
      : [messageRow(4, 'No rules run yet: nothing is filtered until the first apply.', 'text-slate-500 font-sans')]));
  } catch {
    body.replaceChildren(messageRow(4, 'Failed to read the counters.', 'text-rose-400 font-sans'));
  } finally {
    countersBusy = false;
  }
}

// Called after each poll while this view is the active one; a hidden page
// asks for nothing.
function drawCounters() {
  if (!document.hidden) refreshCounters();
}

export const view = {
  name: 'firewall',
  title: 'Firewall & NAT',
  subtitle: 'Zones, forwarding, port forwards and NAT on nftables',
  show: () => loadFirewall(),
  draw: drawCounters,
};

export const controls = {
  applyFirewall: () => applyFirewall(),
  previewFirewall: () => previewFirewall(),
  discardFirewall: () => discardFirewall(),
  toggleForwarding: () => toggleForwarding(),
  setKeepConsole: () => setKeepConsole(),
  addPortForward: (arg, event) => addPortForward(arg, event),
};
