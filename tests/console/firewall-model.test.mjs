// The firewall's draft model: edits that undo themselves leave nothing to
// apply, zones as the page shows them, and the server's answers in words.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Draft } from '../../src/web/static/js/models/draft.js';
import * as fw from '../../src/web/static/js/models/firewall.js';

function configuration() {
  const zones = Object.fromEntries(fw.ZONES.map((z) => [z, { input: 'drop', services: ['ssh', 'dns'], masquerade: false }]));
  const forward = Object.fromEntries(fw.ZONES.map((from) => [from, Object.fromEntries(fw.ZONES.map((to) => [to, 'drop']))]));
  return {
    keep_console_reachable: true,
    interfaces: { eth0: 'WAN', eth1: 'LAN' },
    zones,
    forward,
    port_forwards: [{ name: 'games', protocol: 'udp', zone: 'WAN', port: 7000, port_end: 7010, to_address: '192.168.1.60', to_port: 7000 }],
  };
}

describe('firewall draft', () => {
  const edits = [
    ['a zone left to the role and chosen again', (c) => fw.setZone(c, 'eth0', ''), (c) => fw.setZone(c, 'eth0', 'WAN')],
    ['a port range end emptied and typed again', (c) => fw.setMember(c.port_forwards[0], 'port_end', null, true),
      (c) => fw.setMember(c.port_forwards[0], 'port_end', 7010, true)],
    ['a service taken away and given back', (c) => fw.setService(c.zones.LAN, 'ssh', false), (c) => fw.setService(c.zones.LAN, 'ssh', true)],
    ['a verdict flipped twice', (c) => fw.flipVerdict(c, 'LAN', 'WAN'), (c) => fw.flipVerdict(c, 'LAN', 'WAN')],
  ];
  for (const [what, away, back] of edits) {
    it(`is clean again after ${what}`, () => {
      const draft = new Draft();
      draft.load(configuration());
      away(draft.value);
      assert.equal(draft.dirty(), true);
      back(draft.value);
      assert.equal(draft.dirty(), false);
    });
  }

  it('keeps services in the server order whatever order they are ticked in', () => {
    const policy = { services: [] };
    for (const s of ['icmp', 'console', 'dns']) fw.setService(policy, s, true);
    assert.deepEqual(policy.services, ['console', 'dns', 'icmp']);
    fw.setService(policy, 'console', false);
    assert.deepEqual(policy.services, ['dns', 'icmp']);
  });

  it('makes a matrix row that is missing when a verdict in it is flipped, and reads a missing one as drop', () => {
    const c = { forward: {} };
    assert.equal(fw.verdict(c, 'DMZ', 'WAN'), 'drop');
    fw.flipVerdict(c, 'DMZ', 'WAN');
    assert.deepEqual(c.forward, { DMZ: { WAN: 'accept' } });
  });

  it('makes a port forward from the form, leaving the empty ends of its ranges out', () => {
    assert.deepEqual(
      fw.newPortForward({ name: ' web ', protocol: 'tcp', zone: 'WAN', port: 8443, portEnd: null, toAddress: ' 192.168.1.50 ', toPort: 443 }),
      { name: 'web', protocol: 'tcp', zone: 'WAN', port: 8443, to_address: '192.168.1.50', to_port: 443 });
    assert.deepEqual(
      fw.newPortForward({ name: 'r', protocol: 'udp', zone: 'DMZ', port: 10, portEnd: 20, toAddress: '10.0.0.1', toPort: null }),
      { name: 'r', protocol: 'udp', zone: 'DMZ', port: 10, port_end: 20, to_address: '10.0.0.1' });
  });
});

describe('interface zones', () => {
  it('lists the server\'s interfaces, then those only the configuration names', () => {
    const status = { interfaces: [{ name: 'eth0', role: 'WAN' }, { name: 'eth1', role: '' }] };
    const rows = fw.interfaceRows(status, { interfaces: { eth9: 'DMZ', eth0: 'LAN' } });
    assert.deepEqual(rows.map((r) => [r.name, Boolean(r.absent)]), [['eth0', false], ['eth1', false], ['eth9', true]]);
    assert.deepEqual(fw.interfaceRows({ interfaces: null }, {}), []);
  });

  const cases = [
    ['a role that names a zone', { name: 'eth0', role: 'WAN' }, {}, { chosen: '', zone: 'WAN', from: 'role WAN' }],
    ['a role that names none', { name: 'eth0', role: 'Uplink' }, {}, { chosen: '', zone: null, from: 'none' }],
    ['a chosen zone over the role', { name: 'eth0', role: 'WAN' }, { eth0: 'DMZ' }, { chosen: 'DMZ', zone: 'DMZ', from: 'configuration' }],
    ['NONE over the role', { name: 'eth0', role: 'WAN' }, { eth0: 'NONE' }, { chosen: 'NONE', zone: null, from: 'configuration' }],
  ];
  for (const [what, iface, interfaces, want] of cases) {
    it(`takes ${what}`, () => {
      const { chosen, zone, from } = fw.zoneOf(iface, { interfaces });
      assert.deepEqual({ chosen, zone, from }, want);
    });
  }

  it('drops the member when a zone is left to the role', () => {
    const c = {};
    fw.setZone(c, 'eth0', 'LAN');
    assert.deepEqual(c.interfaces, { eth0: 'LAN' });
    fw.setZone(c, 'eth0', '');
    assert.deepEqual(c.interfaces, {});
  });
});

describe('the server in words', () => {
  const base = { console_port: 8080, console_zone: 'LAN' };
  const cases = [
    ['nothing applied', { enabled: false }, { tone: 'warn', tag: 'Not applied', title: 'Nothing is filtered yet' }],
    ['applied on every interface', { enabled: true }, { tone: 'good', tag: 'Active', title: 'Firewall active' }],
    ['applied, some interfaces passing', { enabled: true, warning: 'eth2 is not filtered.' },
      { tone: 'warn', tag: 'Partly filtering', title: 'Firewall active, but not on every interface' }],
    ['applied, no interface filtered', { enabled: true, warning: 'No interface is filtered: none has a zone.' },
      { tone: 'warn', tag: 'Filtering nothing', title: 'Firewall applied, but no interface is filtered' }],
  ];
  for (const [what, status, want] of cases) {
    it(`names the firewall ${what}`, () => {
      const { tone, tag, title } = fw.statusWords({ ...base, ...status });
      assert.deepEqual({ tone, tag, title }, want);
    });
  }

  it('says which zone keeps the console reachable', () => {
    assert.equal(fw.statusWords({ ...base, enabled: false }).consoleLine, 'Console port 8080: kept reachable from zone LAN');
    assert.equal(fw.statusWords({ console_port: 443, enabled: false }).consoleLine, 'Console port 443: no zone is kept open for it');
  });

  const forwarding = [
    [{ ipv4: true, ipv6: true }, 'IPv4 on · IPv6 on', true],
    [{ ipv4: true, ipv6: false }, 'IPv4 on · IPv6 off', false],
    [{ ipv4: true, ipv6: false, absent: ['ipv6'] }, 'IPv4 on · IPv6 absent on this host', true],
    [{ absent: ['ipv4', 'ipv6'] }, 'IPv4 absent on this host · IPv6 absent on this host', false],
    [null, 'IPv4 off · IPv6 off', false],
  ];
  for (const [f, text, on] of forwarding) {
    it(`reads forwarding ${JSON.stringify(f)}`, () => assert.deepEqual(fw.forwardingState(f), { text, on }));
  }

  it('formats counted bytes', () => {
    const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.0 MB'], [2 ** 50, '1024.0 TB'], ['x', '0 B']];
    for (const [value, text] of cases) assert.equal(fw.formatBytes(value), text, String(value));
  });
});
