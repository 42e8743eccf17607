// A question in the page's own dialog, for an action whose loss the operator
// should weigh first: the title, a sentence and what will be lost, one item a
// line. Resolves true for the confirming button, false for Cancel or the cross.
import { $, el, setText } from '../dom.js';
import { closeDialog, openDialog } from './focus.js';

let pending = null;

function answer(yes) {
  if (!pending) return;
  const resolve = pending;
  pending = null;
  closeDialog('confirm-modal');
  resolve(yes);
}

export function askConfirm({ title, text, items = [], confirmLabel }) {
  // A second question replaces the first, which counts as cancelled.
  answer(false);
  setText('confirm-title', title);
  setText('confirm-text', text);
  $('confirm-list').replaceChildren(...items.map((item) => el('li', '', item)));
  $('confirm-list').classList.toggle('hidden', items.length === 0);
  setText('confirm-ok', confirmLabel);
  return new Promise((resolve) => {
    pending = resolve;
    // Cancel first: Enter on an opened question loses nothing.
    openDialog('confirm-modal', 'confirm-cancel');
  });
}

export const controls = {
  confirmYes: () => answer(true),
  confirmNo: () => answer(false),
};
