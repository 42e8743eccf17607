// Form fields of the views that edit a configuration as a draft, the mark of
// a draft with edits not yet applied, and the refusals of such a
// configuration shown next to the field they name.
import { ApiError } from './api.js';
import { $, el } from './dom.js';
import { showToast } from './toast.js';

export const INPUT = 'bg-slate-950 border border-slate-800 rounded-lg px-2 py-1.5 text-xs text-white font-mono placeholder-slate-600 focus:outline-none focus:border-brand-500';
const INVALID = ['border-rose-500', 'focus:border-rose-500'];

export function select(options, value, className) {
  const node = el('select', className || INPUT);
  for (const [optionValue, label] of options) {
    const option = el('option', '', label);
    option.value = optionValue;
    node.append(option);
  }
  node.value = value;
  return node;
}

export function textInput(value, className) {
  const node = el('input', className);
  node.type = 'text';
  node.value = value ?? '';
  return node;
}

// "port_forwards[0].to_address: must be an IPv4 address" names the member
// before the first ": ".
function memberOf(message) {
  const cut = message.indexOf(': ');
  return cut > 0 ? message.slice(0, cut) : '';
}

let errorCount = 0;

// The refusals of one view: its controls carry the member they edit in the
// attribute `pathAttr`, and `box` holds the whole
// message. `show` puts the message under the nearest control drawn for the
// member, or for a member that holds it; `prefix` goes before the member's
// path, for a view that edits more than one document.
export function fieldErrors({ section, pathAttr, noteClass, box }) {
  const scope = `#${section}`;

  function controlFor(member) {
    const byPath = new Map([...document.querySelectorAll(`${scope} [${pathAttr}]`)]
      .map((c) => [c.getAttribute(pathAttr), c]));
    for (let path = member; path;) {
      if (byPath.has(path)) return byPath.get(path);
      const shorter = path.replace(/(\.[^.[\]]*|\[\d+\])$/, '');
      if (shorter === path) break;
      path = shorter;
    }
    return null;
  }

  function clear() {
    for (const note of document.querySelectorAll(`${scope} .${noteClass}`)) note.remove();
    for (const control of document.querySelectorAll(`${scope} [aria-invalid="true"]`)) {
      control.removeAttribute('aria-invalid');
      control.removeAttribute('aria-describedby');
      control.classList.remove(...INVALID);
    }
    const node = $(box);
    node.textContent = '';
    node.classList.add('hidden');
  }

  function show(message, prefix = '') {
    showAll([{ message, prefix }]);
  }

  // Several refusals at once: every message in the box, one a line, and
  // each under its own control; the first control named gets the focus.
  function showAll(refusals) {
    clear();
    const node = $(box);
    node.replaceChildren(...refusals.map(({ message }) => el('span', 'block', message)));
    node.classList.remove('hidden');
    let first = null;
    for (const { message, prefix = '' } of refusals) {
      const member = memberOf(message);
      const control = member ? controlFor(prefix + member) : null;
      if (!control) continue;
      const note = el('p', `${noteClass} mt-1 max-w-xs whitespace-normal text-[11px] font-sans text-rose-400`, message.slice(member.length + 2));
      errorCount += 1;
      note.id = `${noteClass}-${errorCount}`;
      note.setAttribute('role', 'alert');
      // A control named twice keeps the notes in order, each under the last.
      let after = control;
      while (after.nextElementSibling && after.nextElementSibling.classList.contains(noteClass)) after = after.nextElementSibling;
      after.after(note);
      control.setAttribute('aria-invalid', 'true');
      const described = control.getAttribute('aria-describedby');
      control.setAttribute('aria-describedby', described ? `${described} ${note.id}` : note.id);
      control.classList.add(...INVALID);
      if (!first) first = control;
    }
    if (!first) return;
    first.scrollIntoView({ block: 'center' });
    if (typeof first.focus === 'function') first.focus({ preventScroll: true });
  }

  // Every refusal of one request at its field, all in the box, and in one
  // toast under `title`.
  function refuse(refusals, title) {
    showAll(refusals);
    showToast(title, refusals.map((r) => r.message).join('\n'), 'error');
  }

  // A failed request of the view. A configuration the server refused (400)
  // is shown at the field it names and under `title`. Any other failure is
  // told in a toast under "Error", with `fallback` for a failure without
  // words; with `inBox` it is shown in the box too, and a server's answer
  // goes under `title`. Says which it was.
  function report(err, { title, fallback, prefix = '', inBox = false }) {
    if (err instanceof ApiError && err.status === 400) {
      refuse([{ message: err.message, prefix }], title);
      return 'refused';
    }
    const message = err.message || fallback;
    if (inBox) show(message);
    showToast(inBox && err instanceof ApiError ? title : 'Error', message, 'error');
    return 'failed';
  }

  return { clear, show, showAll, refuse, report };
}

// The page's side of a draft (models/draft.js): the tag `tag` shown while it
// holds edits not yet applied, and what follows an edit: the view's old
// refusals go, what reads the edited member is drawn again, and the tag.
export function draftMarks(draft, { tag, errors }) {
  const markDirty = () => $(tag).classList.toggle('hidden', !draft.dirty());
  const edited = (redraw) => {
    errors.clear();
    if (redraw) redraw();
    markDirty();
  };
  return { markDirty, edited };
}
