// A draft of a configuration the server holds: the operator edits a copy of
// what the server last gave, and only an apply sends it. Pure: no page, so
// it runs under Node as well.

// A deep copy of a JSON value.
export function copy(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// Equal as JSON values: objects by their members whatever their order (the
// server writes them in its order, an edit that removes and adds a member
// back puts it last), arrays by position. A member holding undefined counts
// as absent, as JSON.stringify leaves it out.
export function sameValue(a, b) {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => sameValue(item, b[i]));
  }
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = (o) => Object.keys(o).filter((k) => o[k] !== undefined);
  const own = keys(a);
  return own.length === keys(b).length && own.every((k) => Object.hasOwn(b, k) && sameValue(a[k], b[k]));
}

export class Draft {
  constructor() {
    // What the server holds, as last read or applied, and the operator's copy.
    this.saved = null;
    this.value = null;
  }

  get loaded() {
    return this.saved !== null;
  }

  // What the server holds now. With `keep`, edits not yet applied stay.
  load(saved, { keep = false } = {}) {
    const keepEdits = keep && this.dirty();
    this.saved = copy(saved);
    if (!keepEdits) this.value = copy(saved);
  }

  // Whether the draft differs from what the server holds; with `member`,
  // only in that member.
  dirty(member) {
    if (!this.loaded) return false;
    return member === undefined
      ? !sameValue(this.value, this.saved)
      : !sameValue(this.value[member], this.saved[member]);
  }

  // Whether `next` differs from what the server held.
  differs(next) {
    return !sameValue(next, this.saved);
  }

  // One member applied: the server's answer becomes both the saved member and
  // the draft's.
  settle(member, answer) {
    this.saved[member] = copy(answer);
    this.value[member] = copy(answer);
  }
}

// What a field's text puts in a draft.

// A whole number, or nothing; anything else goes to the server as it is,
// which names what is wrong with it.
export function numberOf(text) {
  const trimmed = String(text).trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isInteger(n) ? n : trimmed;
}

// A text member that is left out when empty.
export function setOptional(record, key, text) {
  const value = String(text).trim();
  if (value === '') delete record[key];
  else record[key] = value;
}

// Names or addresses separated by spaces or commas.
export function listOf(text) {
  return String(text).split(/[\s,]+/).filter(Boolean);
}
