// The firewall view: zones of the interfaces, zone policies, the forward
// matrix and port forwards, edited as a draft of the configuration
// (models/firewall.js) that only an apply sends; IP forwarding, which
// switches at once; the running rules' counters, refreshed by the polls while
// the view is shown; and the ruleset preview.
import { act, request } from '../api.js';
import { $, changeButton, el, messageRow, setText } from '../dom.js';
import { INPUT, draftMarks, fieldErrors, select, textInput } from '../fields.js';
import { numberOf } from '../models/draft.js';
import * as model from '../models/firewall.js';
import { asList } from '../records.js';
import { onRevert } from '../safemode.js';
import { store } from '../store.js';
import { showToast } from '../toast.js';
import { drawBanner } from './banner.js';

const { ZONES, SERVICES, PROTOCOLS, NO_ZONE } = model;

const firewall = store.firewall;
const config = firewall.config;
const pane = firewall.pane;
let countersBusy = false;

// Refusals shown next to their field.
const errors = fieldErrors({ section: 'section-firewall', pathAttr: 'data-fw-path', noteClass: 'fw-field-error', box: 'fw-error' });

const { markDirty, edited } = draftMarks(config, { tag: 'fw-dirty-tag', errors });

// --- Loading -----------------------------------------------------------

export async function loadFirewall({ keepDraft = true } = {}) {
  try {
    const answer = await request('GET', '/firewall', { json: true });
    // Edits not yet applied survive coming back to the view.
    config.load(answer.configuration, { keep: keepDraft });
    firewall.status = answer;
    // Nothing can be applied before the server's configuration is known.
    $('fw-apply-btn').disabled = false;
    errors.clear();
    drawAll();
  } catch (err) {
    setText('fw-state-title', 'Failed to load the firewall');
    setText('fw-state-text', err.message);
  }
  refreshCounters();
}

function drawAll() {
  if (!firewall.status || !config.loaded) return;
  drawStatus();
  drawForwarding(firewall.status.forwarding);
  $('fw-keep-console').checked = config.value.keep_console_reachable !== false;
  drawInterfaces();
  drawZones();
  drawMatrix();
  drawPortForwards();
}

// --- Status ------------------------------------------------------------

function drawStatus() {
  const words = model.statusWords(firewall.status);
  drawBanner($('fw-banner'), $('fw-state-tag'), words.tone, words.tag);
  setText('fw-state-title', words.title);
  setText('fw-state-text', words.text);
  setText('fw-console-line', words.consoleLine);
  markDirty();
}

// --- IP forwarding -----------------------------------------------------

function drawForwarding(forwarding) {
  const { text, on } = model.forwardingState(forwarding);
  setText('fw-forwarding-state', text);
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
  if (!firewall.status) return;
  const sw = $('fw-forwarding-switch');
  const enabled = sw.getAttribute('aria-checked') !== 'true';
  sw.disabled = true;
  await act(async () => {
    const answer = await request('PUT', '/firewall/forwarding', { body: { enabled }, json: true });
    firewall.status.forwarding = { ipv4: answer.ipv4, ipv6: answer.ipv6, absent: answer.absent };
    drawForwarding(firewall.status.forwarding);
    showToast('Forwarding Updated', `IP forwarding is now ${enabled ? 'on' : 'off'}`, 'success');
  }, { fallback: 'Failed to set IP forwarding' });
  sw.disabled = false;
}

// --- Interfaces ----------------------------------------------------------

function drawInterfaces() {
  const body = $('fw-ifaces-body');
  const rows = model.interfaceRows(firewall.status, config.value);
  if (rows.length === 0) {
    body.replaceChildren(messageRow(5, 'No interfaces found.', 'text-slate-500'));
    return;
  }
  body.replaceChildren(...rows.map(interfaceRow));
}

function filteredCell(iface) {
  if (iface.absent) return el('span', 'text-slate-600', 'not present');
  if (firewall.status.enabled !== true) return el('span', 'text-amber-400', 'No (not applied)');
  if (iface.filtered) return el('span', 'text-emerald-400', 'Yes');
  // Loopback is left alone on purpose; anything else passing is a warning.
  const tone = iface.name === 'lo' ? 'text-slate-500' : 'text-amber-400';
  return el('span', tone, iface.unfiltered_reason ? `No: ${iface.unfiltered_reason}` : 'No');
}

function interfaceRow(iface) {
  const name = iface.name;
  const { fromRole, chosen, zone, from } = model.zoneOf(iface, config.value);
  const zoneSelect = select([
    ['', fromRole ? `${fromRole} (role)` : 'none (role)'],
    ...ZONES.map((z) => [z, z]),
    [NO_ZONE, 'NONE: not filtered'],
  ], chosen, `${INPUT} w-44`);
  zoneSelect.dataset.fwPath = `interfaces.${name}`;
  zoneSelect.setAttribute('aria-label', `Zone of ${name}`);
  zoneSelect.addEventListener('change', () => {
    model.setZone(config.value, name, zoneSelect.value);
    edited(drawInterfaces);
  });

  const row = el('tr', 'hover:bg-slate-800/30 transition-colors',
    el('td', 'py-2.5 pr-3 font-mono font-bold text-white', name),
    el('td', 'py-2.5 pr-3 font-mono text-slate-400', iface.role || '-'),
    el('td', 'py-2.5 pr-3', zoneSelect),
    el('td', 'py-2.5 pr-3 text-slate-400', zone ? from : el('span', 'text-slate-600', from)),
    el('td', 'py-2.5 text-right', filteredCell(iface)));
  row.dataset.iface = name;
  row.dataset.zone = zone || '';
  return row;
}

// --- Zone policies -------------------------------------------------------

function drawZones() {
  $('fw-zones-body').replaceChildren(...ZONES.map(zoneRow));
}

function zoneRow(zone) {
  const policy = config.value.zones[zone];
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
      model.setService(policy, service, box.checked);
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
  const verdict = model.verdict(config.value, from, to);
  const cell = changeButton(verdict === 'accept' ? CELL_ACCEPT : CELL_DROP, () => {
    model.flipVerdict(config.value, from, to);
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
  const list = config.value.port_forwards;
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
      model.setMember(pf, key, read(node.value), optional);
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
    config.value.port_forwards.splice(index, 1);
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
  if (!config.loaded) return;
  config.value.port_forwards.push(model.newPortForward({
    name: $('fw-pf-name').value,
    protocol: $('fw-pf-protocol').value,
    zone: $('fw-pf-zone').value,
    port: numberOf($('fw-pf-port').value),
    portEnd: numberOf($('fw-pf-port-end').value),
    toAddress: $('fw-pf-to-address').value,
    toPort: numberOf($('fw-pf-to-port').value),
  }));
  edited(drawPortForwards);
  for (const id of ['fw-pf-name', 'fw-pf-port', 'fw-pf-port-end', 'fw-pf-to-address', 'fw-pf-to-port']) $(id).value = '';
  $('fw-pf-name').focus();
}

// --- Preview and apply -----------------------------------------------------

function rememberIdlePane() {
  pane.idle = pane.idle || { meta: $('fw-preview-meta').textContent, ruleset: $('fw-preview').textContent };
}

function drawRunning(plan) {
  rememberIdlePane();
  setText('fw-preview-meta', `The ruleset now running. ${model.describePlan(plan)}`);
  $('fw-preview').textContent = plan.ruleset || '';
  pane.running = true;
}

export async function previewFirewall() {
  if (!config.loaded) return;
  rememberIdlePane();
  pane.running = false;
  const pre = $('fw-preview');
  pre.textContent = 'Generating ruleset...';
  try {
    // Only a look: safe mode opens no checkpoint for it.
    const plan = await request('POST', '/firewall/preview', { body: config.value, json: true, change: false });
    errors.clear();
    setText('fw-preview-meta', `Preview of the configuration above, not applied. ${model.describePlan(plan)}`);
    pre.textContent = plan.ruleset || '';
  } catch (err) {
    pre.textContent = errors.report(err, { title: 'Preview Refused', fallback: 'Failed to generate the ruleset preview' }) === 'refused'
      ? 'No preview: the configuration was refused.'
      : 'Failed to generate the ruleset preview.';
  }
}

export async function applyFirewall() {
  if (!config.loaded) return;
  const btn = $('fw-apply-btn');
  btn.disabled = true;
  btn.textContent = 'Applying...';
  try {
    const answer = await request('PUT', '/firewall', { body: config.value, json: true });
    const { warning, none } = model.unfiltered(answer);
    if (none) showToast('Firewall Applied, Nothing Filtered', warning, 'error');
    else if (warning) showToast('Firewall Applied', warning, 'info');
    else showToast('Firewall Applied', 'The configuration is active', 'success');
    if (answer && answer.plan) drawRunning(answer.plan);
    await loadFirewall({ keepDraft: false });
  } catch (err) {
    errors.report(err, { title: 'Apply Refused', fallback: 'Failed to apply the firewall' });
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
  if (!pane.running || !firewall.status) return;
  if (firewall.status.enabled !== true) {
    pane.running = false;
    setText('fw-preview-meta', pane.idle.meta);
    $('fw-preview').textContent = pane.idle.ruleset;
    return;
  }
  try {
    drawRunning(await request('GET', '/firewall/preview', { json: true }));
  } catch {
    pane.running = false;
    $('fw-preview').textContent = 'Failed to generate the ruleset preview.';
  }
}

// Also while another view is shown: coming back keeps a draft that differs
// from what was loaded, and the pane is not drawn again.
onRevert(() => {
  if (firewall.status) followRevert();
});

export function discardFirewall() {
  loadFirewall({ keepDraft: false });
}

export function setKeepConsole() {
  if (!config.loaded) return;
  config.value.keep_console_reachable = $('fw-keep-console').checked;
  edited();
}

// --- Counters --------------------------------------------------------------

function counterRow(rule) {
  return el('tr', 'hover:bg-slate-800/30 transition-colors',
    el('td', 'py-2 pr-3 text-slate-400', rule.chain),
    el('td', 'py-2 pr-3 text-white font-sans', rule.comment || `#${rule.handle}`),
    el('td', 'py-2 pr-3 text-right text-emerald-400', String(Number(rule.packets) || 0)),
    el('td', 'py-2 text-right text-cyan-400', model.formatBytes(rule.bytes)));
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

// The handlers above that change the router: a read session locks their controls.
export const changes = ['applyFirewall', 'previewFirewall', 'discardFirewall', 'toggleForwarding', 'addPortForward'];
