// Building and filling the page. Every value from the server reaches the page
// through textContent or as an attribute value, never as markup, and click
// actions are closures over the record's name, never script text built from it.

export function $(id) {
  return document.getElementById(id);
}

export function setText(id, value) {
  const node = $(id);
  if (node) node.textContent = String(value);
}

// Builds an element; children are nodes or plain strings (inserted as text).
export function el(tag, className, ...children) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function svgEl(tag, attrs) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  return node;
}

// The click stays with this node: a button on a clickable row or tile must
// not also open what the row opens.
export function onClick(node, handler) {
  node.addEventListener('click', (event) => {
    event.stopPropagation();
    handler();
  });
  return node;
}

export function button(className, handler, ...children) {
  const node = onClick(el('button', className, ...children), handler);
  node.type = 'button';
  return node;
}

// A button that changes the router (or a draft of a change): a read-only
// session disables it (see session.js).
export function changeButton(className, handler, ...children) {
  const node = button(className, handler, ...children);
  node.dataset.changeControl = '';
  return node;
}

export function messageRow(columns, text, className) {
  const cell = el('td', `py-6 text-center ${className}`, text);
  cell.colSpan = columns;
  return el('tr', '', cell);
}
