// The API client: every request of the console goes through here, and so does
// the reading of a refused answer.
import { authHeaders, unauthorized } from './signin.js';
import { showToast } from './toast.js';

export const API_BASE = '/api';

// An answer outside 2xx; the message is the server's own words, or empty.
export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

export function ifacePath(name, action) {
  return `/interfaces/${encodeURIComponent(name)}/${action}`;
}

export function messageOf(data, fallback) {
  return (data && typeof data.message === 'string' && data.message) || fallback;
}

// The raw answer, for readers that judge its status themselves. A body goes
// as JSON; a request without one carries no Content-Type either. `extra`
// adds fetch options (an abort signal). A 401 asks for a token: the sign-in
// screen takes over.
export async function send(method, path, body, extra = {}) {
  const init = { method, ...extra, headers: authHeaders() };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(`${API_BASE}${path}`, init);
  if (res.status === 401) unauthorized(await refusal(res.clone()), init.headers.Authorization);
  return res;
}

// Handlers answer with a JSON error body, but the front door answers an
// unknown path or method in plain text ("404 page not found").
async function refusal(res) {
  const text = (await res.text()).trim();
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return text;
  }
  return messageOf(data, '');
}

// Awaited before every change that goes through request(): any method but
// GET, unless the caller says it changes nothing (a preview sent by POST).
// Safe mode guards changes here. Throwing stops the change. A function it
// resolves with hears how the change was answered: the status, or 0 when no
// answer came.
let beforeChange = null;
export function onBeforeChange(hook) {
  beforeChange = hook;
}

// Sends one request and throws ApiError for an answer outside 2xx. With
// `json`, resolves with the parsed body of the success (and throws the
// browser's SyntaxError when it is not JSON).
export async function request(method, path, { body, json = false, change = method !== 'GET' } = {}) {
  const answered = change && beforeChange ? await beforeChange(method, path) : undefined;
  let res;
  try {
    res = await send(method, path, body);
  } finally {
    if (typeof answered === 'function') answered(res ? res.status : 0);
  }
  if (!res.ok) throw new ApiError(res.status, await refusal(res));
  return json ? res.json() : undefined;
}

// Runs one operator action and reports its failure in a toast: a refused
// request under `title` with the server's words, or `fallback` when it gave
// none; a request that failed outright or an unreadable answer under "Error"
// with the browser's own text.
export async function act(run, { fallback, title = 'Error' }) {
  try {
    await run();
  } catch (err) {
    if (err instanceof ApiError) showToast(title, err.message || fallback, 'error');
    else showToast('Error', err.message, 'error');
  }
}
