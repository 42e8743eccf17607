// Signing in to a server that asks for an access token. The token lives in
// this tab's sessionStorage only (gone with the tab, never in a URL or in
// localStorage) and goes out as the Authorization header; a 401 drops it and
// brings up the sign-in screen. A server without tokens never answers 401,
// so none of this is ever seen there.
import { el } from './dom.js';

const KEY = 'corvane.token';
const PROBE = '/api/system/status';

function stored() {
  try {
    return sessionStorage.getItem(KEY) || '';
  } catch {
    return '';
  }
}

function store(token) {
  try {
    if (token) sessionStorage.setItem(KEY, token);
    else sessionStorage.removeItem(KEY);
  } catch {
    // Storage refused (private mode): the token then lasts as long as the page.
  }
  memory = token;
}

let memory = stored();

// Headers for a request: the Authorization header when signed in.
export function authHeaders(headers = {}) {
  const token = memory || stored();
  return token ? { ...headers, Authorization: `Bearer ${token}` } : headers;
}

async function messageOf(res, fallback) {
  try {
    const data = await res.json();
    if (data && typeof data.message === 'string' && data.message) return data.message;
  } catch {
    // Not JSON: the fallback.
  }
  return fallback;
}

let screen;

function build() {
  const input = el('input', 'w-full bg-slate-950 border border-slate-800 rounded-lg px-3 py-2 text-xs text-white font-mono placeholder-slate-600 focus:outline-none focus:border-brand-500');
  input.id = 'signin-token';
  input.type = 'password';
  input.autocomplete = 'off';
  input.required = true;
  input.placeholder = 'Access token';
  const label = el('label', 'block text-[11px] font-semibold text-slate-400 mb-1', 'Access token');
  label.htmlFor = input.id;
  const message = el('p', 'hidden text-xs text-rose-400');
  message.id = 'signin-message';
  message.setAttribute('role', 'alert');
  const submit = el('button', 'w-full px-4 py-2 rounded-lg text-xs font-semibold text-white bg-gradient-to-r from-brand-600 to-cyan-600 hover:from-brand-500 hover:to-cyan-500 shadow-lg shadow-brand-500/20 transition', 'Sign in');
  submit.type = 'submit';
  submit.id = 'signin-submit';
  const form = el('form', 'px-6 py-5 space-y-4', el('div', '', label, input), message, submit);
  form.id = 'signin-form';
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    signIn(input.value.trim(), message, submit);
  });
  const node = el('div', 'hidden fixed inset-0 z-50 flex items-center justify-center p-4 bg-slate-950/80 backdrop-blur-sm',
    el('div', 'animate-in w-full max-w-lg max-h-full overflow-y-auto rounded-2xl bg-slate-900 border border-slate-800 shadow-2xl',
      el('div', 'px-6 pt-5 pb-4 border-b border-slate-800',
        el('h3', 'text-sm font-bold text-white', 'Sign in'),
        el('p', 'text-[11px] text-slate-500', 'This controller needs an access token')),
      form));
  node.id = 'signin-screen';
  document.body.append(node);
  return { node, input, message };
}

async function signIn(token, message, submit) {
  if (!token) return;
  submit.disabled = true;
  try {
    const res = await fetch(PROBE, { headers: { Authorization: `Bearer ${token}` } });
    if (res.ok) {
      store(token);
      // Every view starts afresh with the token, as after a reload.
      window.location.reload();
      return;
    }
    message.textContent = await messageOf(res, `Sign-in failed (${res.status})`);
  } catch (err) {
    message.textContent = err.message;
  } finally {
    submit.disabled = false;
  }
  message.classList.remove('hidden');
}

// Shows the sign-in screen with the server's message, if any.
export function showSignIn(text = '') {
  screen ??= build();
  screen.message.textContent = text;
  screen.message.classList.toggle('hidden', !text);
  screen.node.classList.remove('hidden');
  screen.input.focus();
  signOutButton()?.classList.add('hidden');
}

// An API answer of 401 to a request sent with `sent` (its Authorization
// header, if any): that token is no good. An answer to a request sent before
// signing in, with a token since replaced, says nothing of the one now held;
// it may arrive after signing in stored the new token and before the reload.
export function unauthorized(text, sent) {
  const held = authHeaders().Authorization;
  if (sent !== held) return;
  const had = Boolean(held);
  store('');
  // The polls keep meeting 401 while the screen is up: its message stays.
  if (screen && !screen.node.classList.contains('hidden')) return;
  showSignIn(had ? text : '');
}

export function signOut() {
  store('');
  showSignIn();
}

function signOutButton() {
  return document.getElementById('signout-btn');
}

// The header's "Sign out" entry, there only while signed in.
function addSignOut() {
  if (!memory || signOutButton()) return;
  const header = document.querySelector('header > div:last-child');
  if (!header) return;
  const btn = el('button', 'px-3 py-2 rounded-lg text-xs font-semibold text-slate-400 bg-slate-900 border border-slate-800 hover:text-white hover:border-slate-700 transition whitespace-nowrap', 'Sign out');
  btn.type = 'button';
  btn.id = 'signout-btn';
  btn.addEventListener('click', signOut);
  header.append(btn);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', addSignOut);
else addSignOut();
