// The views and switching between them by URL fragment, and the sidebar.
import { keepFocus } from './dialogs/focus.js';
import { $, setText } from './dom.js';
import { store } from './store.js';

export const DEFAULT_VIEW = 'dashboard';

// Class lists are replaced whole, so each look is complete here.
const NAV_BASE = 'nav-link flex items-center gap-3 px-3 py-2.5 rounded-lg text-sm font-medium border transition-colors';
const NAV_ACTIVE = `${NAV_BASE} bg-brand-500/10 text-brand-400 border-brand-500/20`;
const NAV_INACTIVE = `${NAV_BASE} text-slate-300 border-transparent hover:bg-slate-800/80 hover:text-white`;

// Each view module describes itself: its name (the fragment, and the section
// `section-${name}`), the header texts, `draw` for the views that every poll
// redraws, and `show` for those that load their own data when shown.
const views = new Map();

export function addView(view) {
  views.set(view.name, view);
}

const APP_NAME = 'Corvane Ostrane';

// `focus` is false only for the view the page opens with: a keyboard or
// screen-reader user who chose a view lands on its heading, not on the link.
export function navigate(tabName, { focus = true } = {}) {
  store.activeTab = tabName;
  window.location.hash = tabName;

  document.querySelectorAll('.nav-link').forEach((link) => {
    link.className = NAV_INACTIVE;
    link.removeAttribute('aria-current');
  });
  const active = $(`nav-${tabName}`);
  if (active && active.classList.contains('nav-link')) {
    active.className = NAV_ACTIVE;
    active.setAttribute('aria-current', 'page');
  }

  const view = views.get(tabName);
  const { title, subtitle } = view || views.get(DEFAULT_VIEW);
  setText('page-title', title);
  setText('page-subtitle', subtitle);
  document.title = `${title} | ${APP_NAME}`;
  // Below lg the sidebar lies over the page: a chosen view is shown uncovered.
  if (!window.matchMedia('(min-width: 1024px)').matches) setSidebar(false);
  if (focus) $('page-title').focus({ preventScroll: true });

  for (const name of views.keys()) {
    $(`section-${name}`).classList.toggle('hidden', name !== tabName);
  }

  if (view && view.show) view.show();
}

// Back and Forward move between fragments; a fragment set by navigate
// itself is already shown.
export function followHistory() {
  window.addEventListener('hashchange', () => {
    const name = window.location.hash.slice(1) || DEFAULT_VIEW;
    if (name !== store.activeTab) navigate(name);
  });
}

// After a poll: the shown view, when it is drawn from polled data.
export function drawActiveView() {
  const view = views.get(store.activeTab);
  if (view && view.draw) keepFocus(view.draw);
}

function setSidebar(open) {
  $('sidebar').classList.toggle('-translate-x-full', !open);
  $('sidebar-backdrop').classList.toggle('hidden', !open);
  $('menu-btn').setAttribute('aria-expanded', String(open));
}

export function toggleSidebar() {
  setSidebar($('sidebar').classList.contains('-translate-x-full'));
}

export function skipToContent(event) {
  if (event) event.preventDefault();
  $('main-content').focus();
}

export const controls = {
  navigate: (view) => navigate(view),
  toggleSidebar: () => toggleSidebar(),
  skipToContent: (arg, event) => skipToContent(event),
};
