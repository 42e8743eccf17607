// The draft every configuration view edits: compared by value, whatever the
// order of its members, and dirty only while it differs from the server's.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Draft, copy, listOf, numberOf, sameValue, setOptional } from '../../src/web/static/js/models/draft.js';

describe('sameValue', () => {
  const cases = [
    ['members in another order', { a: 1, b: { c: [1, 2], d: 'x' } }, { b: { d: 'x', c: [1, 2] }, a: 1 }, true],
    ['a member left out against one holding undefined', { a: 1, b: undefined }, { a: 1 }, true],
    ['a member missing', { a: 1, b: 2 }, { a: 1 }, false],
    ['a member with another name, same count', { a: 1, b: 2 }, { a: 1, c: 2 }, false],
    ['arrays in another order', [1, 2], [2, 1], false],
    ['arrays of another length', [1, 2], [1, 2, 2], false],
    ['an array against an object with its indices', [1], { 0: 1 }, false],
    ['an empty object against null', {}, null, false],
    ['a number against its text', { port: 80 }, { port: '80' }, false],
    ['false against absent', { on: false }, {}, false],
    ['nested records in lists', [{ x: 1, y: [{ p: 1, q: 2 }] }], [{ y: [{ q: 2, p: 1 }], x: 1 }], true],
  ];
  for (const [what, a, b, same] of cases) {
    it(what, () => {
      assert.equal(sameValue(a, b), same);
      assert.equal(sameValue(b, a), same);
    });
  }
});

describe('Draft', () => {
  const served = () => ({ interfaces: { eth0: 'WAN', eth1: 'LAN' }, list: [{ name: 'a', end: 2, to: 'x' }] });

  it('is clean before anything is loaded, and after loading', () => {
    const draft = new Draft();
    assert.equal(draft.loaded, false);
    assert.equal(draft.dirty(), false);
    draft.load(served());
    assert.equal(draft.loaded, true);
    assert.equal(draft.dirty(), false);
  });

  it('is clean again once an edit is undone, though the members come back in another order', () => {
    const draft = new Draft();
    draft.load(served());
    delete draft.value.interfaces.eth0;
    assert.equal(draft.dirty(), true);
    draft.value.interfaces.eth0 = 'WAN';
    assert.deepEqual(Object.keys(draft.value.interfaces), ['eth1', 'eth0']);
    assert.equal(draft.dirty(), false);
    delete draft.value.list[0].end;
    draft.value.list[0].end = 2;
    assert.equal(draft.dirty(), false);
  });

  it('edits a copy: neither what was loaded nor what is saved changes with it', () => {
    const from = served();
    const draft = new Draft();
    draft.load(from);
    draft.value.list[0].name = 'b';
    assert.equal(from.list[0].name, 'a');
    assert.equal(draft.saved.list[0].name, 'a');
  });

  it('keeps edits across a load only when asked and when there are edits', () => {
    const draft = new Draft();
    draft.load(served());
    draft.value.list[0].name = 'edited';
    const next = { ...served(), list: [] };
    draft.load(next, { keep: true });
    assert.equal(draft.value.list[0].name, 'edited');
    assert.deepEqual(draft.saved, next);
    draft.load(served(), { keep: false });
    assert.deepEqual(draft.value, served());

    // Without edits a load with `keep` still takes what the server holds.
    draft.load(next, { keep: true });
    assert.deepEqual(draft.value, next);
  });

  it('tells each member apart, and settles one that was applied', () => {
    const draft = new Draft();
    draft.load({ dhcp: { a: 1 }, dns: { b: 1 } });
    draft.value.dhcp.a = 2;
    draft.value.dns.b = 2;
    assert.deepEqual([draft.dirty('dhcp'), draft.dirty('dns')], [true, true]);
    // The server's answer may differ from what was sent: it is what counts.
    draft.settle('dhcp', { a: 3 });
    assert.deepEqual([draft.dirty('dhcp'), draft.dirty('dns'), draft.dirty()], [false, true, true]);
    assert.deepEqual(draft.value.dhcp, { a: 3 });
  });

  it('says whether another answer differs from what was saved, by value', () => {
    const draft = new Draft();
    draft.load(served());
    assert.equal(draft.differs({ list: [{ to: 'x', end: 2, name: 'a' }], interfaces: { eth1: 'LAN', eth0: 'WAN' } }), false);
    assert.equal(draft.differs({ ...served(), list: [] }), true);
  });
});

describe('field values', () => {
  it('reads whole numbers, nothing, or the text as typed', () => {
    const cases = [['80', 80], [' 443 ', 443], ['', null], ['  ', null], ['8.5', '8.5'], ['eighty', 'eighty'], ['-1', -1]];
    for (const [text, value] of cases) assert.equal(numberOf(text), value, JSON.stringify(text));
  });

  it('leaves an empty optional member out', () => {
    const record = { name: 'x', hostname: 'old' };
    setOptional(record, 'hostname', '  ');
    assert.deepEqual(record, { name: 'x' });
    setOptional(record, 'hostname', ' pc ');
    assert.deepEqual(record, { name: 'x', hostname: 'pc' });
  });

  it('splits lists on spaces and commas', () => {
    assert.deepEqual(listOf(' 1.1.1.1, 9.9.9.9  8.8.8.8,,'), ['1.1.1.1', '9.9.9.9', '8.8.8.8']);
    assert.deepEqual(listOf(''), []);
  });

  it('copies deeply', () => {
    const value = { a: [{ b: 1 }] };
    const made = copy(value);
    made.a[0].b = 2;
    assert.equal(value.a[0].b, 1);
    assert.equal(copy(undefined), undefined);
  });
});
