// The console's one state record: the last answers of the server and what the
// operator has chosen. It lives as long as the page.

export const state = {
  interfaces: [],
  vlans: [],
  systemStatus: null,
  activeTab: 'dashboard',
  ifaceFilter: 'all',
  currentModalIface: null,
  isPolling: true,
};

export function findIface(name) {
  return state.interfaces.find((i) => i.name === name);
}
