// Who is signed in. The header names the token and its scope, as GET
// /api/session answers them. A session of a read token keeps every view,
// but each control that would change the router is disabled, with a
// tooltip saying why; the server refuses such changes anyway (403), this
// spares the operator the attempt. A server without tokens names no one.
import { changeControlSelector } from './controls.js';
import { el } from './dom.js';
import { authHeaders } from './signin.js';

let session = null;

// The session as the server answered it ({ name, scope }), or null before.
export function currentSession() {
  return session;
}

function readOnlyTip() {
  return `Token "${session.name}" may only read`;
}

function lock(control) {
  if (!control.hasAttribute('data-read-only')) {
    control.setAttribute('data-read-only', '');
    control.title = readOnlyTip();
    control.setAttribute('aria-disabled', 'true');
  }
  // A view that re-enables its button after a refresh is overruled.
  if ('disabled' in control && !control.disabled) control.disabled = true;
}

function lockAll() {
  for (const control of document.querySelectorAll(changeControlSelector())) lock(control);
}

// Views render rows and dialogs all the time: each new control is locked
// as it appears.
function keepLocked() {
  lockAll();
  new MutationObserver(lockAll).observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'],
  });
  // A click on a locked control that is no form control does nothing.
  document.addEventListener('click', (event) => {
    if (event.target.closest?.('[data-read-only]')) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }, true);
}

function showWho() {
  const header = document.querySelector('header > div:last-child');
  if (!header || document.getElementById('session-who')) return;
  const readOnly = session.scope === 'read';
  const scope = el('span', `px-1.5 py-0.5 rounded text-[10px] font-semibold uppercase tracking-wider border ${
    readOnly ? 'bg-amber-500/10 text-amber-400 border-amber-500/30' : 'bg-brand-500/10 text-brand-400 border-brand-500/30'}`,
  session.scope);
  scope.id = 'session-scope';
  const name = el('span', 'font-mono text-[11px] text-slate-300 truncate max-w-[10rem]', session.name);
  name.id = 'session-name';
  const who = el('div', 'hidden sm:flex items-center gap-2 px-3 py-1.5 rounded-full bg-slate-900/80 border border-slate-800', name, scope);
  who.id = 'session-who';
  who.title = readOnly ? readOnlyTip() : `Signed in with token "${session.name}"`;
  const signOut = document.getElementById('signout-btn');
  header.insertBefore(who, signOut && signOut.parentNode === header ? signOut : null);
}

async function start() {
  let answer;
  try {
    const res = await fetch('/api/session', { headers: authHeaders() });
    if (!res.ok) return;
    answer = await res.json();
  } catch {
    return;
  }
  if (!answer || typeof answer.name !== 'string') return;
  session = { name: answer.name, scope: answer.scope === 'read' ? 'read' : 'admin' };
  document.body.dataset.scope = session.scope;
  showWho();
  if (session.scope === 'read') keepLocked();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
