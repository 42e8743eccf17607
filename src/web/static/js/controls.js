// The page's controls name their handler in a data attribute, one for each
// event they answer: data-click, data-input, data-change or data-submit, with
// data-arg as the handler's argument. One listener per event on the document
// finds them, so the markup holds no script, and the page's policy forbids
// any there.
const EVENTS = ['click', 'input', 'change', 'submit'];

const changing = new Set();

// The controls that call a handler marked as a change, and those the markup
// or a view marks itself (data-change-control); for a form's handler, the
// form's fields.
export function changeControlSelector() {
  return [
    '[data-change-control]',
    ...[...changing].flatMap((name) => [
      `[data-click="${name}"]`, `[data-input="${name}"]`, `[data-change="${name}"]`,
      `form[data-submit="${name}"] :is(input, select, textarea, button[type="submit"])`,
    ]),
  ].join(', ');
}

// changes: the names among handlers that change the router.
export function bindControls(handlers, changes = []) {
  for (const name of changes) {
    if (!Object.hasOwn(handlers, name)) throw new Error(`no handler ${name} to mark as a change`);
    changing.add(name);
  }
  // A name in the markup without a handler would fail silently on use.
  const selector = EVENTS.map((type) => `[data-${type}]`).join(',');
  for (const control of document.querySelectorAll(selector)) {
    for (const type of EVENTS) {
      const name = control.dataset[type];
      if (name !== undefined && !Object.hasOwn(handlers, name)) {
        throw new Error(`no handler for data-${type}="${name}"`);
      }
    }
  }
  for (const type of EVENTS) {
    document.addEventListener(type, (event) => {
      const control = event.target.closest(`[data-${type}]`);
      if (control) handlers[control.dataset[type]](control.dataset.arg, event);
    });
  }
}
