// The Debian configuration view: the preview of the VLAN file, what it would
// change against the file on disk, the managed interfaces and the diff of
// every file a save would write, and saving it. The sidebar's "Unsaved
// changes" mark follows the polls: it is on while a save would change a file.
import { ApiError, act, messageOf, request } from '../api.js';
import { $, el } from '../dom.js';
import { onPoll } from '../polling.js';
import { asList } from '../records.js';
import { store } from '../store.js';
import { showToast } from '../toast.js';
import { changes as backupChanges, controls as backupControls } from './backup.js';

const PREVIEW_FAILED = 'Failed to generate Debian network config.';

// One VLAN's block of a file this server wrote: its text (the generation
// time is outside every block), addresses and "mtu" line.
function parseBlocks(text) {
  const blocks = new Map();
  let current = null;
  for (const line of String(text || '').split('\n')) {
    const title = /^# --- VLAN ID \d+ \((.*)\) ---$/.exec(line);
    if (title) {
      current = { name: title[1], lines: [], addresses: [], mtu: null };
      blocks.set(current.name, current);
      continue;
    }
    if (!current) continue;
    current.lines.push(line);
    const address = /^ {4}(?:address|up ip (?:-6 )?addr add) (\S+)/.exec(line);
    if (address) current.addresses.push(address[1]);
    const mtu = /^ {4}mtu (\d+)$/.exec(line);
    if (mtu) current.mtu = mtu[1];
  }
  for (const b of blocks.values()) b.text = b.lines.join('\n').trim();
  return blocks;
}

const sorted = (list) => [...list].sort().join(', ');

// What saving would change in the file: one entry per VLAN that differs.
export function compareConfigs(preview, saved) {
  const live = parseBlocks(preview);
  const disk = parseBlocks(saved);
  const changes = [];
  for (const [name, b] of live) {
    const old = disk.get(name);
    if (!old) {
      changes.push({ name, kind: 'new', text: 'new, not in the saved file' });
      continue;
    }
    if (old.text === b.text) continue;
    const parts = [];
    if (sorted(old.addresses) !== sorted(b.addresses)) {
      parts.push(`address changed: saved ${sorted(old.addresses) || 'none'}, live ${sorted(b.addresses) || 'none'}`);
    }
    if (old.mtu !== b.mtu) parts.push(`MTU changed: saved ${old.mtu || 'default'}, live ${b.mtu || 'default'}`);
    if (parts.length === 0) parts.push('changed (parent, role or description)');
    changes.push({ name, kind: 'changed', text: parts.join('; ') });
  }
  for (const name of disk.keys()) {
    if (!live.has(name)) changes.push({ name, kind: 'deleted', text: 'deleted, still in the saved file' });
  }
  return changes;
}

const KIND_LOOK = { new: 'text-emerald-400', changed: 'text-amber-400', deleted: 'text-rose-400' };

function showChanges(data) {
  const list = $('debian-config-changes');
  const changes = compareConfigs(data.content, data.saved);
  if (changes.length === 0) {
    list.replaceChildren(el('li', 'font-sans text-slate-400',
      data.saved == null ? 'No VLANs and no saved file.' : 'The saved file matches the live VLANs.'));
    return;
  }
  list.replaceChildren(...changes.map((c) => {
    const item = el('li', '', el('span', `font-bold ${KIND_LOOK[c.kind]}`, c.name), el('span', 'font-sans text-slate-400', ` — ${c.text}`));
    item.dataset.change = c.kind;
    return item;
  }));
}

// The managed interfaces and the diff of every file a save would change;
// the mark is on while there is one.
function showSavePreview(data) {
  const files = asList(data && data.files);
  $('nav-unsaved').classList.toggle('hidden', files.length === 0);
  const managed = asList(data && data.managed);
  $('debian-managed').replaceChildren(...(managed.length
    ? managed.map((name) => el('li', 'px-1.5 py-0.5 rounded bg-cyan-500/10 text-cyan-400 border border-cyan-500/20', name))
    : [el('li', 'font-sans text-slate-400', 'None yet: an interface becomes managed once its state, MTU or addresses are changed here.')]));
  $('debian-config-diff').textContent = files.length ? files.map((f) => f.diff).join('') : 'Saving would change no file.';
}

// The links as far as a save cares; when it changes between polls, the
// comparison is made again.
function signature() {
  return JSON.stringify([
    store.vlans.map((v) => [v.name, v.vlan_id, v.parent_name, v.mtu, asList(v.ipv4), asList(v.ipv6), v.role, v.description]),
    store.interfaces.map((i) => [i.name, i.state, i.mtu, asList(i.ipv4), asList(i.ipv6)]),
  ]);
}

export async function checkUnsaved() {
  store.debianCompared = signature();
  try {
    showSavePreview(await request('GET', '/debian/preview', { json: true }));
  } catch {
    // The mark keeps its last state; the view shows the failure when opened.
  }
}

onPoll(() => {
  if (signature() !== store.debianCompared) checkUnsaved();
});

export async function loadDebianConfig() {
  const preview = $('debian-config-view');
  preview.textContent = 'Generating live configuration...';
  try {
    const data = await request('GET', '/debian/config', { json: true });
    if (data && data.error === true) {
      preview.textContent = messageOf(data, PREVIEW_FAILED);
      return;
    }
    preview.textContent = (data && data.content) || '# Empty config';
    store.debianCompared = signature();
    showChanges(data || {});
    showSavePreview(await request('GET', '/debian/preview', { json: true }));
  } catch (err) {
    // A refusal shows the server's words in place of the preview.
    preview.textContent = (err instanceof ApiError && err.message) || PREVIEW_FAILED;
  }
}

export async function saveDebianConfig() {
  await act(async () => {
    const data = await request('POST', '/debian/apply', { json: true });
    showToast('Configuration Saved', messageOf(data, 'Saved to /etc/network/interfaces.d/vlans.cfg'), 'success');
    loadDebianConfig();
  }, { fallback: 'Failed to save configuration' });
}

export const view = {
  name: 'persistence',
  title: 'Debian Configuration',
  subtitle: 'Native /etc/network/interfaces.d/ persistence manager',
  show: loadDebianConfig,
};

export const controls = {
  loadDebianConfig: () => loadDebianConfig(),
  saveDebianConfig: () => saveDebianConfig(),
  ...backupControls,
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['saveDebianConfig', ...backupChanges];
