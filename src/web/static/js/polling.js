// The periodic fetch of host status, interfaces and VLANs into the store, and
// the rates they add up to. Drawing is left to those who listen: the frame,
// the views and the dialogs.
import { send } from './api.js';
import { drawActiveView } from './navigation.js';
import { asList, rateOf } from './records.js';
import { store } from './store.js';

const POLL_INTERVAL_MS = 2500;
// Three minutes of polls for the traffic charts.
export const TRAFFIC_HISTORY_LEN = 72;

// What else follows every answered poll, whether its view is shown or not.
const pollListeners = [];
export function onPoll(listener) {
  pollListeners.push(listener);
}

// What follows a change of the connection's state.
const connectionListeners = [];
export function onConnection(listener) {
  connectionListeners.push(listener);
}

export function ifaceHistory(name) {
  return store.polling.ifaceTraffic.get(name) || [];
}

function pushSample(history, sample) {
  history.push(sample);
  if (history.length > TRAFFIC_HISTORY_LEN) history.shift();
}

// Per-interface samples; links that went away take their history along. The
// total is kept once the host's status has come.
function recordRates() {
  const histories = store.polling.ifaceTraffic;
  const names = new Set();
  let rx = 0;
  let tx = 0;
  for (const iface of store.interfaces) {
    names.add(iface.name);
    if (!histories.has(iface.name)) histories.set(iface.name, []);
    const rate = rateOf(iface);
    const sample = { rx: Number(rate.rx_bytes_sec) || 0, tx: Number(rate.tx_bytes_sec) || 0 };
    pushSample(histories.get(iface.name), sample);
    rx += sample.rx;
    tx += sample.tx;
  }
  for (const name of histories.keys()) if (!names.has(name)) histories.delete(name);
  if (store.systemStatus) pushSample(store.polling.traffic, { rx, tx });
}

function setConnection(next) {
  const polling = store.polling;
  if (next === 'online') polling.lastGood = new Date();
  if (polling.connection === next) return;
  polling.connection = next;
  for (const listener of connectionListeners) listener(next);
}

export function startPolling() {
  fetchData();
  setInterval(() => {
    if (store.polling.on) fetchData();
  }, POLL_INTERVAL_MS);
}

// A refused answer leaves its part of the store as it was, silently; the
// other two are still stored and drawn.
export async function fetchData() {
  try {
    // A stopped server refuses at once; a hung one is given up on after a
    // few intervals, so a slow answer on a busy host is not taken for an outage.
    const signal = AbortSignal.timeout(4 * POLL_INTERVAL_MS);
    const [statusRes, ifacesRes, vlansRes] = await Promise.all(
      ['/system/status', '/interfaces', '/vlans'].map((path) => send('GET', path, undefined, { signal })));
    if (statusRes.ok) store.systemStatus = await statusRes.json();
    if (ifacesRes.ok) store.interfaces = asList(await ifacesRes.json());
    if (vlansRes.ok) store.vlans = asList(await vlansRes.json());
    const answers = [statusRes, ifacesRes, vlansRes];
    if (answers.some((r) => r.ok)) setConnection('online');
    else setConnection(answers.every((r) => r.status === 401) ? 'signin' : 'offline');

    recordRates();
    drawActiveView();
    for (const listener of pollListeners) listener();
  } catch (err) {
    console.error('Failed to fetch router state:', err);
    setConnection('offline');
  }
}
