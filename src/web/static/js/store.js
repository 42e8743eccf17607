// The console's one store of state: the server's last answers and what they
// add up to, what the operator has open or chosen, safe mode's checkpoint,
// and the drafts of the views that edit a configuration. It lives as long as
// the page; the modules read and write it, and draw from it.
import { Draft } from './models/draft.js';

export const store = {
  // The last answers of the polls.
  systemStatus: null,
  interfaces: [],
  vlans: [],
  polling: {
    on: true,
    // No answer yet ("connecting"), an answer ("online"), none ("offline")
    // or only 401s ("signin"), and when the server last answered.
    connection: 'connecting',
    lastGood: null,
    // Total RX/TX rates of the last polls, oldest first, and the same per
    // interface name.
    traffic: [],
    ifaceTraffic: new Map(),
  },

  // The VLANs, as far as the Debian file cares, when the saved file was last
  // compared with them.
  debianCompared: null,

  // What the operator has open or chosen.
  activeTab: 'dashboard',
  ifaceFilter: 'all',
  currentModalIface: null,

  // The checkpoint this page opened or took up (null while none): its id,
  // the local time of its deadline (the server's comes no earlier: it rounds
  // up), whether this page opened it, whether a change of this page may have
  // taken effect in it, and how many of its changes await their answer.
  // `lost` while the server does not answer about it, `busy` while a keep or
  // revert runs, `asking` while a watch's question runs.
  safeMode: { checkpoint: null, lost: false, busy: false, asking: false },

  // The DHCP and DNS configurations ({dhcp, dns}) as drafts, the state of
  // dnsmasq and the lease table.
  dhcp: { config: new Draft(), service: null, leases: [] },

  // The firewall's configuration as a draft and the last GET /api/firewall;
  // whether the preview pane shows the ruleset an apply put in place, and the
  // pane's texts from before anything was shown in it.
  firewall: { config: new Draft(), status: null, pane: { running: false, idle: null } },
};

export function findIface(name) {
  return store.interfaces.find((i) => i.name === name);
}
