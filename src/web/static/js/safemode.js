// Safe mode: every change from the console runs inside a server checkpoint,
// so that a change which cuts the operator off is undone by the server at its
// deadline. The first change opens one, later ones extend it; the bar at the
// top counts down and offers to keep or revert. The deadline is the server's:
// when the page loses the server, the server reverts on its own and the page
// learns the outcome once it answers again.
import { ApiError, messageOf, onBeforeChange, send } from './api.js';
import { $, setText } from './dom.js';
import { fetchData } from './polling.js';
import { store } from './store.js';
import { showToast } from './toast.js';

const STORAGE_KEY = 'corvane.safeMode';
const WINDOW_S = 60;
// How often the page asks after its checkpoint, and how long it waits for an
// answer before it counts the server as gone.
const WATCH_MS = 2000;
const ANSWER_TIMEOUT_MS = 3000;

// The checkpoint and what the page knows of it live in the store.
const safe = store.safeMode;
let ticker = null;
let watcher = null;
// Changes take their turn, so that two at once open one checkpoint.
let queue = Promise.resolve();

// What else follows a revert: views that keep their own copy of what the
// server holds load it again.
const revertListeners = [];
export function onRevert(listener) {
  revertListeners.push(listener);
}

function afterRevert() {
  fetchData();
  for (const listener of revertListeners) listener();
}

export function isOn() {
  return localStorage.getItem(STORAGE_KEY) !== 'off';
}

function drawSwitch() {
  const on = isOn();
  const sw = $('safe-mode-switch');
  if (!sw) return;
  sw.setAttribute('aria-checked', String(on));
  sw.dataset.on = String(on);
}

export function setSafeMode(on) {
  localStorage.setItem(STORAGE_KEY, on ? 'on' : 'off');
  drawSwitch();
}

// One answer of the checkpoint API, given up after ANSWER_TIMEOUT_MS.
async function call(method, path, body) {
  const res = await send(method, path, body, { signal: AbortSignal.timeout(ANSWER_TIMEOUT_MS) });
  const data = await res.json().catch(() => null);
  return { status: res.status, ok: res.ok, data, date: Date.parse(res.headers.get('Date') || '') };
}

function take(info, ours = false) {
  const deadline = Date.now() + info.timeout * 1000;
  if (safe.checkpoint && safe.checkpoint.id === info.id) safe.checkpoint.deadline = deadline;
  else safe.checkpoint = { id: info.id, deadline, ours, changed: false, pending: 0 };
  safe.lost = false;
  startWatching();
  draw();
}

// Before a change: open the checkpoint, or extend the one that is open. A
// change that cannot be guarded is not sent. Resolves with what hears the
// change's answer.
async function guard() {
  if (!isOn()) return undefined;
  const refuse = (status, why) => {
    throw new ApiError(status, `Safe mode could not open a checkpoint: ${why}`);
  };
  let res;
  let opened = false;
  try {
    if (safe.checkpoint) {
      res = await call('POST', '/checkpoint/extend', { timeout: WINDOW_S });
      // Ended meanwhile (kept or reverted elsewhere): this change opens a new one.
      if (res.status === 404) safe.checkpoint = null;
    }
    if (!safe.checkpoint) {
      res = await call('POST', '/checkpoint', { timeout: WINDOW_S });
      opened = res.status === 201;
      // One opened by someone else is taken up: this change extends it.
      if (res.status === 409) res = await call('POST', '/checkpoint/extend', { timeout: WINDOW_S });
    }
  } catch (err) {
    refuse(0, err.name === 'TimeoutError' ? 'the server did not answer' : err.message);
  }
  if (!res.ok) refuse(res.status, messageOf(res.data, `HTTP ${res.status}`));
  take(res.data, opened);
  const cp = safe.checkpoint;
  cp.pending += 1;
  return (status) => settle(cp, status);
}

function enqueue(step) {
  const turn = queue.then(step);
  queue = turn.catch(() => {});
  return turn;
}

onBeforeChange(() => enqueue(guard));

// A change that got no answer may have taken effect; one refused (any answer
// outside 2xx) may have too, in part, but then the server finds it.
function settle(cp, status) {
  cp.pending -= 1;
  if (status === 0 || (status >= 200 && status < 300)) {
    cp.changed = true;
    return;
  }
  if (cp.ours && !cp.changed && cp.pending === 0 && safe.checkpoint === cp) enqueue(() => closeUnchanged(cp));
}

// The checkpoint this page opened for changes that were all refused holds
// nothing to keep or revert. The server closes it only when it finds the host
// as the checkpoint keeps it; otherwise it stays open, and so does the bar.
async function closeUnchanged(cp) {
  if (safe.checkpoint !== cp || cp.changed || cp.pending > 0 || safe.busy) return;
  let res;
  try {
    res = await call('POST', '/checkpoint/close', { id: cp.id });
  } catch {
    return;
  }
  // 409: something changed after all; 404: it ended, and the watch tells how.
  if (safe.checkpoint !== cp || !res.ok) return;
  close();
  showToast('Nothing to keep', 'The change was refused and nothing changed: the checkpoint was closed', 'info');
}

function secondsLeft() {
  return Math.max(0, Math.ceil((safe.checkpoint.deadline - Date.now()) / 1000));
}

// Local wall-clock time, 24-hour, whatever the browser's locale.
function clockOf(ms) {
  const t = new Date(ms);
  return [t.getHours(), t.getMinutes(), t.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

function lostText() {
  const at = clockOf(safe.checkpoint.deadline);
  return Date.now() < safe.checkpoint.deadline
    ? `The server is not answering. It will revert the changes at ${at} unless they are kept; retrying…`
    : `The server is not answering. The deadline passed at ${at}: the server has reverted the changes, or does so as soon as it runs again; retrying…`;
}

function draw() {
  const bar = $('safe-mode-bar');
  if (!bar) return;
  bar.classList.toggle('hidden', !safe.checkpoint);
  // Toasts and dialogs move below the bar, so that they never cover its
  // buttons nor it their tops.
  const below = safe.checkpoint ? bar.offsetHeight : 0;
  $('toast-container').style.top = safe.checkpoint ? `${below + 12}px` : '';
  for (const dialog of document.querySelectorAll('[aria-modal="true"]')) dialog.parentElement.style.paddingTop = safe.checkpoint ? `${below + 16}px` : '';
  if (!safe.checkpoint) return;
  bar.dataset.state = safe.lost ? 'lost' : 'open';
  setText('safe-mode-text', safe.lost ? lostText() : `Unconfirmed changes: reverting in ${secondsLeft()} s`);
  for (const id of ['safe-mode-keep', 'safe-mode-revert']) $(id).disabled = safe.lost || safe.busy;
}

function close() {
  safe.checkpoint = null;
  safe.lost = false;
  clearInterval(ticker);
  clearInterval(watcher);
  ticker = null;
  watcher = null;
  draw();
}

function startWatching() {
  if (!ticker) ticker = setInterval(draw, 1000);
  if (!watcher) watcher = setInterval(watch, WATCH_MS);
}

// Asks after the checkpoint: still open, or ended, and how.
async function watch() {
  if (!safe.checkpoint || safe.busy || safe.asking) return;
  const mine = safe.checkpoint.id;
  let res;
  safe.asking = true;
  try {
    res = await call('GET', '/checkpoint');
  } catch {
    res = null;
  } finally {
    safe.asking = false;
  }
  if (!safe.checkpoint || safe.checkpoint.id !== mine) return;
  if (!res || !res.ok || !res.data) {
    if (!safe.lost) {
      safe.lost = true;
      draw();
    }
    return;
  }
  const wasLost = safe.lost;
  safe.lost = false;
  const { checkpoint, last_rollback: rollback } = res.data;
  if (checkpoint && checkpoint.id === mine) {
    draw();
    return;
  }
  const reverted = rollback && rollback.checkpoint === mine;
  close();
  if (reverted) {
    afterRevert();
    reportRollback(rollback, wasLost);
  } else {
    fetchData();
    showToast('Changes kept', wasLost
      ? 'The server answers again; the changes were kept'
      : 'The changes were kept', 'success');
  }
}

async function finish(path, done) {
  if (!safe.checkpoint || safe.busy) return;
  safe.busy = true;
  draw();
  let res = null;
  try {
    res = await call('POST', path);
  } catch (err) {
    showToast('Error', err.name === 'TimeoutError' ? 'The server did not answer' : err.message, 'error');
  }
  safe.busy = false;
  if (!res) {
    draw();
    return;
  }
  // 404: it ended meanwhile; the watch tells how.
  if (!res.ok && res.status !== 404) {
    showToast('Error', messageOf(res.data, `HTTP ${res.status}`), 'error');
    draw();
    return;
  }
  if (res.status === 404) {
    await watch();
    return;
  }
  close();
  done(res.data);
}

// A checkpoint the server opened for a change itself (a restore while safe
// mode is off) is shown too, so that it can be kept before it reverts.
export function showCheckpoint(info) {
  take(info);
}

export function keepChanges() {
  return finish('/checkpoint/confirm', () => showToast('Changes kept', 'The checkpoint was confirmed', 'success'));
}

// What the rollback says it did, never more: the changes it could not undo
// are named, and one that found nothing to undo reverted nothing.
function reportRollback(outcome, wasLost = false) {
  const steps = (outcome && outcome.steps) || 0;
  const failed = (outcome && outcome.failed) || [];
  const reason = outcome && outcome.reason;
  const when = reason === 'request' ? '' : reason === 'start-up' ? ' when the server started again' : ' at their deadline';
  const again = wasLost ? 'The server answers again. ' : '';
  if (failed.length > 0) {
    const list = failed.map((f) => `${f.step}: ${f.error}`).join('; ');
    showToast('Revert incomplete', `${again}${failed.length} of ${steps} changes could not be undone${when}: ${list}`, 'error');
  } else if (steps === 0) {
    showToast('Nothing to revert', `${again}Nothing had changed since the checkpoint opened; nothing was reverted`, 'info');
  } else if (reason === 'request') {
    showToast('Changes reverted', 'The changes since the checkpoint were undone', 'success');
  } else {
    showToast('Changes reverted', wasLost
      ? `The server answers again; it reverted the unconfirmed changes${when}`
      : `The unconfirmed changes were reverted${when}`, 'info');
  }
}

export function revertNow() {
  return finish('/checkpoint/rollback', (outcome) => {
    afterRevert();
    reportRollback(outcome);
  });
}

// At load: a checkpoint still open (the page was reloaded in its window) is
// taken up, so its bar comes back.
export async function startSafeMode() {
  drawSwitch();
  if (!isOn()) return;
  let res;
  try {
    res = await call('GET', '/checkpoint');
  } catch {
    return;
  }
  const info = res.ok && res.data && res.data.checkpoint;
  if (!info || safe.checkpoint) return;
  // The server's clock, not this one's, tells how long is left.
  const expires = Date.parse(info.expires);
  const now = Number.isNaN(res.date) ? Date.now() : res.date;
  take({ id: info.id, timeout: Math.max(0, Math.round((expires - now) / 1000)) });
}

export const controls = {
  toggleSafeMode: () => setSafeMode(!isOn()),
  keepChanges: () => keepChanges(),
  revertNow: () => revertNow(),
};

// The handlers above that change the router: a read session locks their controls.
export const changes = ['keepChanges', 'revertNow'];
