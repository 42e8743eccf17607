// Keyboard handling shared by the dialogs: focus moves in when one opens,
// stays inside while it is open and goes back to the opener when it closes.
// The page behind is made inert meanwhile, so neither Tab nor a screen
// reader wanders out. Escape and the backdrop close nothing, as before.
import { $ } from '../dom.js';

// What stays in reach over a dialog: safe mode's bar, so that a change made
// in a dialog can be kept or reverted without closing it first.
const ABOVE = '[data-above-dialogs]';

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The open dialogs, the topmost last, each with where focus came from. A
// question asked from a dialog stands over it; only the top one takes focus.
const stack = [];
function top() {
  return stack[stack.length - 1] || null;
}

function focusables(overlay) {
  return [...overlay.querySelectorAll(FOCUSABLE)].filter((n) => !n.closest('.hidden') && n.offsetParent !== null);
}

// The controls above the dialogs, then the dialog's own: the order Tab goes.
function reachable(overlay) {
  return [...document.querySelectorAll(ABOVE)].flatMap(focusables).concat(focusables(overlay));
}

function inReach(overlay, node) {
  return overlay.contains(node) || Boolean(node && node.closest && node.closest(ABOVE));
}

// Everything behind the dialog but what stays above it.
function setBehindInert(inert) {
  const walk = (node) => {
    for (const child of node.children) {
      if (child.matches(ABOVE)) continue;
      if (child.querySelector(ABOVE)) walk(child);
      else child.inert = inert;
    }
  };
  walk($('app-shell'));
}

// Polls redraw tiles and rows, so the opener may be gone by the time the
// dialog closes: its data-opener key finds the one that replaced it.
function returnFocus(opener) {
  if (!opener) return;
  let target = opener.node;
  if (!target.isConnected && opener.key) target = document.querySelector(`[data-opener="${CSS.escape(opener.key)}"]`);
  if (target && target.isConnected) target.focus();
}

export function openDialog(id, firstField) {
  const overlay = $(id);
  if (stack.some((d) => d.overlay === overlay) && !overlay.classList.contains('hidden')) return;
  const node = document.activeElement;
  const below = top();
  if (below) below.overlay.inert = true;
  stack.push({ overlay, opener: node && node !== document.body ? { node, key: node.dataset.opener } : null });
  overlay.classList.remove('hidden');
  setBehindInert(true);
  const first = (firstField && $(firstField)) || focusables(overlay)[0];
  if (first) first.focus();
}

export function closeDialog(id) {
  const overlay = $(id);
  const wasOpen = !overlay.classList.contains('hidden');
  overlay.classList.add('hidden');
  const at = stack.findIndex((d) => d.overlay === overlay);
  if (at < 0) return;
  const wasTop = at === stack.length - 1;
  const [{ opener }] = stack.splice(at, 1);
  overlay.inert = false;
  const now = top();
  if (now) now.overlay.inert = false;
  else setBehindInert(false);
  if (wasOpen && wasTop) returnFocus(opener);
}

// Tab past the last control comes back to the first, Shift+Tab the other way.
document.addEventListener('keydown', (event) => {
  const open = top();
  if (!open || event.key !== 'Tab') return;
  const nodes = reachable(open.overlay);
  if (nodes.length === 0) return;
  const first = nodes[0];
  const last = nodes[nodes.length - 1];
  const inside = inReach(open.overlay, document.activeElement);
  if (event.shiftKey && (document.activeElement === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
});

// A click on the backdrop or a toast must not leave focus behind the dialog.
document.addEventListener('focusin', (event) => {
  const open = top();
  if (open && !inReach(open.overlay, event.target)) {
    const first = focusables(open.overlay)[0];
    if (first) first.focus();
  }
});

// A poll redraws tiles, rows and buttons: focus on one of them moves to the
// one that replaced it, so a keyboard user keeps their place.
export function keepFocus(redraw) {
  const node = document.activeElement;
  const key = node && node.dataset ? node.dataset.opener : undefined;
  redraw();
  if (key && !node.isConnected) {
    const again = document.querySelector(`[data-opener="${CSS.escape(key)}"]`);
    if (again) again.focus();
  }
}

// Enter or Space on a tile or row that opens a dialog, as a click would.
export function activateOnKeys(node, handler) {
  node.tabIndex = 0;
  node.addEventListener('keydown', (event) => {
    if (event.target !== node || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    handler();
  });
  return node;
}
