// Corvane Ostrane console: the entry module. It hands the page's controls to
// the modules under js/ and starts polling once the page is parsed.
import { bindControls } from './js/controls.js';
import * as confirmDialog from './js/dialogs/confirm.js';
import * as ifaceDialog from './js/dialogs/interface.js';
import * as masterDialog from './js/dialogs/master.js';
import * as vlanDialog from './js/dialogs/vlan.js';
import * as frame from './js/frame.js';
import * as navigation from './js/navigation.js';
import * as polling from './js/polling.js';
import { formatTraffic } from './js/records.js';
import * as safeMode from './js/safemode.js';
import './js/session.js';
import { store } from './js/store.js';
import * as dashboard from './js/views/dashboard.js';
import * as dhcp from './js/views/dhcp.js';
import * as firewall from './js/views/firewall.js';
import * as interfaces from './js/views/interfaces.js';
import * as persistence from './js/views/persistence.js';
import * as routes from './js/views/routes.js';
import * as vlans from './js/views/vlans.js';

for (const view of [dashboard, interfaces, vlans, routes, firewall, dhcp, persistence]) navigation.addView(view.view);

// What the browser tests reach from outside the modules: the store, moving
// between views, and opening and closing the dialogs.
Object.assign(window, {
  state: store,
  navigate: navigation.navigate,
  toggleSidebar: navigation.toggleSidebar,
  formatTraffic,
  openIfaceModal: ifaceDialog.openIfaceModal,
  closeIfaceModal: ifaceDialog.closeIfaceModal,
  openVlanModal: vlanDialog.openVlanModal,
  closeVlanModal: vlanDialog.closeVlanModal,
  openMasterModal: masterDialog.openMasterModal,
  closeMasterModal: masterDialog.closeMasterModal,
});

document.addEventListener('DOMContentLoaded', () => {
  const modules = [navigation, frame, interfaces, vlans, routes, firewall, dhcp, persistence, ifaceDialog, vlanDialog,
    masterDialog, confirmDialog, safeMode];
  bindControls(Object.assign({}, ...modules.map((m) => m.controls)), modules.flatMap((m) => m.changes ?? []));
  navigation.navigate(window.location.hash.slice(1) || navigation.DEFAULT_VIEW, { focus: false });
  navigation.followHistory();
  frame.startFrame();
  polling.startPolling();
  // The live dots pulse only while someone can see them.
  const pauseMotion = () => document.documentElement.classList.toggle('motion-paused', document.hidden);
  document.addEventListener('visibilitychange', pauseMotion);
  pauseMotion();
  safeMode.startSafeMode();
});
