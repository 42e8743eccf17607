// Corvane Ostrane console: the entry module. It hands the page's controls to
// the modules under js/, names the functions that operators call from the
// browser's console, and starts polling once the page is parsed.
import { API_BASE } from './js/api.js';
import { bindControls } from './js/controls.js';
import * as confirmDialog from './js/dialogs/confirm.js';
import * as ifaceDialog from './js/dialogs/interface.js';
import * as vlanDialog from './js/dialogs/vlan.js';
import * as navigation from './js/navigation.js';
import * as polling from './js/polling.js';
import { formatTraffic } from './js/records.js';
import * as safeMode from './js/safemode.js';
import './js/session.js';
import { state } from './js/state.js';
import { showToast } from './js/toast.js';
import * as dashboard from './js/views/dashboard.js';
import * as dhcp from './js/views/dhcp.js';
import * as firewall from './js/views/firewall.js';
import * as interfaces from './js/views/interfaces.js';
import * as persistence from './js/views/persistence.js';
import * as routes from './js/views/routes.js';
import * as vlans from './js/views/vlans.js';

for (const view of [dashboard, interfaces, vlans, routes, firewall, dhcp, persistence]) navigation.addView(view.view);

// The global names of the console before it was split into modules.
Object.assign(window, {
  API_BASE,
  state,
  navigate: navigation.navigate,
  toggleSidebar: navigation.toggleSidebar,
  fetchData: polling.fetchData,
  updateSystemMetrics: polling.updateSystemMetrics,
  updateBadges: polling.updateBadges,
  renderDashboard: dashboard.renderDashboard,
  filterIfaces: interfaces.filterIfaces,
  renderInterfacesList: interfaces.renderInterfacesList,
  renderVlansList: vlans.renderVlansList,
  loadRoutes: routes.loadRoutes,
  loadDebianConfig: persistence.loadDebianConfig,
  saveDebianConfig: persistence.saveDebianConfig,
  showToast,
  formatTraffic,
  openIfaceModal: ifaceDialog.openIfaceModal,
  renderModalTraffic: ifaceDialog.renderModalTraffic,
  renderModalIPs: ifaceDialog.renderModalIPs,
  closeIfaceModal: ifaceDialog.closeIfaceModal,
  toggleInterfaceState: ifaceDialog.toggleInterfaceState,
  setIfaceState: ifaceDialog.setIfaceState,
  applyMTU: ifaceDialog.applyMTU,
  addInterfaceIP: ifaceDialog.addInterfaceIP,
  removeInterfaceIP: ifaceDialog.removeInterfaceIP,
  saveInterfaceMetadata: ifaceDialog.saveInterfaceMetadata,
  confirmDeleteVlan: ifaceDialog.confirmDeleteVlan,
  openVlanModal: vlanDialog.openVlanModal,
  closeVlanModal: vlanDialog.closeVlanModal,
  autoSuggestVlanName: vlanDialog.autoSuggestVlanName,
  setSubnetPreset: vlanDialog.setSubnetPreset,
  submitCreateVlan: vlanDialog.submitCreateVlan,
});

document.addEventListener('DOMContentLoaded', () => {
  bindControls({
    ...navigation.controls,
    ...polling.controls,
    ...interfaces.controls,
    ...vlans.controls,
    ...routes.controls,
    ...firewall.controls,
    ...dhcp.controls,
    ...persistence.controls,
    ...ifaceDialog.controls,
    ...vlanDialog.controls,
    ...confirmDialog.controls,
    ...safeMode.controls,
  });
  navigation.navigate(window.location.hash.slice(1) || navigation.DEFAULT_VIEW, { focus: false });
  navigation.followHistory();
  polling.startPolling();
  // The live dots pulse only while someone can see them.
  const pauseMotion = () => document.documentElement.classList.toggle('motion-paused', document.hidden);
  document.addEventListener('visibilitychange', pauseMotion);
  pauseMotion();
  safeMode.startSafeMode();
});
