// The page's controls name their handler in a data attribute, one for each
// event they answer: data-click, data-input, data-change or data-submit, with
// data-arg as the handler's argument. One listener per event on the document
// finds them, so the markup holds no script, and the page's policy forbids
// any there.
const EVENTS = ['click', 'input', 'change', 'submit'];

export function bindControls(handlers) {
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
