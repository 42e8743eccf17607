// Backup and restore in the Persistence view: the whole configuration as a
// download, and its restore: the chosen file's dry run is shown first (the
// changes, the interfaces this host lacks with a rename field each), then
// the restore runs as any change does, under the safe mode's checkpoint.
import { ApiError, act, request, send } from '../api.js';
import { $, el } from '../dom.js';
import { fetchData } from '../polling.js';
import { showCheckpoint } from '../safemode.js';
import { showToast } from '../toast.js';

// The chosen file's document and the renames typed for it.
let chosen = null;

// The file name the server gave, or one of the same form.
function fileNameOf(res) {
  const m = /filename="([^"]+)"/.exec(res.headers.get('Content-Disposition') || '');
  return m ? m[1] : `corvane-${new Date().toISOString().slice(0, 10)}.json`;
}

export async function downloadBackup() {
  await act(async () => {
    const res = await send('GET', '/backup');
    if (!res.ok) {
      const data = await res.json().catch(() => null);
      throw new ApiError(res.status, (data && data.message) || '');
    }
    const url = URL.createObjectURL(await res.blob());
    const link = el('a', 'hidden');
    link.href = url;
    link.download = fileNameOf(res);
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }, { fallback: 'Failed to make the backup' });
}

function renames() {
  const out = {};
  for (const input of document.querySelectorAll('#restore-missing input[data-name]')) {
    const to = input.value.trim();
    if (to) out[input.dataset.name] = to;
  }
  return out;
}

// The document to send: the file's, with the renames of the form over any
// it carries.
function body() {
  const rename = { ...(chosen.rename || {}), ...renames() };
  const doc = { ...chosen };
  delete doc.rename;
  if (Object.keys(rename).length > 0) doc.rename = rename;
  return doc;
}

function showPlan(data) {
  $('restore-plan').classList.remove('hidden');
  const changes = data.changes || [];
  $('restore-changes').replaceChildren(...(changes.length === 0
    ? [el('li', 'font-sans text-slate-400', 'Nothing would change.')]
    : changes.map((c) => el('li', '', el('span', 'font-bold text-amber-400', c.part), el('span', 'font-sans text-slate-300', ` — ${c.item}`)))));
  const typed = renames();
  const missing = data.missing || [];
  $('restore-missing-block').classList.toggle('hidden', missing.length === 0);
  $('restore-missing').replaceChildren(...missing.map((name) => {
    const input = el('input', 'ml-2 w-40 px-2 py-1 rounded bg-slate-950 border border-slate-700 text-xs font-mono text-white');
    input.type = 'text';
    input.dataset.name = name;
    input.dataset.changeControl = '';
    input.placeholder = 'rename to…';
    input.setAttribute('aria-label', `Rename ${name} to`);
    input.value = typed[name] || '';
    return el('li', 'flex items-center', el('span', 'font-mono font-bold text-rose-400', name), input);
  }));
}

async function dryRun() {
  const data = await request('POST', '/restore?dry_run=1', { body: body(), json: true, change: false });
  showPlan(data);
}

export async function chooseRestoreFile(_arg, event) {
  const file = event && event.target && event.target.files && event.target.files[0];
  chosen = null;
  $('restore-plan').classList.add('hidden');
  if (!file) return;
  await act(async () => {
    let doc;
    try {
      doc = JSON.parse(await file.text());
    } catch {
      throw new ApiError(400, `${file.name} is not a backup: it is not JSON`);
    }
    chosen = doc;
    $('restore-missing').replaceChildren();
    await dryRun();
  }, { title: 'Backup refused', fallback: 'The backup could not be checked' });
}

export async function checkRestore() {
  if (!chosen) return;
  await act(dryRun, { title: 'Backup refused', fallback: 'The backup could not be checked' });
}

export async function applyRestore() {
  if (!chosen) return;
  await act(async () => {
    const data = await request('POST', '/restore', { body: body(), json: true });
    const n = (data.changes || []).length;
    // Safe mode off: the server opened the checkpoint itself, and it still
    // needs keeping.
    if (data.checkpoint) showCheckpoint(data.checkpoint);
    showToast('Backup restored', n === 0 ? 'Nothing had to change'
      : `${n} change${n === 1 ? '' : 's'} applied; keep them or revert them in the bar above`, 'success');
    fetchData();
    $('restore-plan').classList.add('hidden');
    $('restore-file').value = '';
    chosen = null;
  }, { title: 'Restore failed', fallback: 'The restore failed' });
}

export const controls = {
  downloadBackup: () => downloadBackup(),
  chooseRestoreFile: (arg, event) => chooseRestoreFile(arg, event),
  checkRestore: () => checkRestore(),
  applyRestore: () => applyRestore(),
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['chooseRestoreFile', 'checkRestore', 'applyRestore'];
