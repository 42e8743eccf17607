// The DHCP and DNS draft model: the apply that sends only what changed, in
// its order, and gathers every refusal; and the edits and words of the view.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { Draft } from '../../src/web/static/js/models/draft.js';
import * as dhcp from '../../src/web/static/js/models/dhcp.js';

function served() {
  return {
    dhcp: {
      interfaces: [{ interface: 'eth1', enabled: true, pool_first: '192.168.1.100', pool_last: '192.168.1.200', lease_time: 3600 }],
      static_leases: [],
    },
    dns: { enabled: true, upstream_servers: ['9.9.9.9'], host_records: [], dhcp_client_names: true },
  };
}

function loaded() {
  const draft = new Draft();
  draft.load(served());
  return draft;
}

function refused(message) {
  return Object.assign(new Error(message), { status: 400 });
}

// A server that answers each PUT by `answers[part]`: a body to echo with a
// mark, or an error to throw.
function server(answers = {}) {
  const sent = [];
  const put = async (part, body) => {
    sent.push([part, body]);
    const answer = answers[part];
    if (answer instanceof Error) throw answer;
    return { [part]: { ...body, applied: true }, ...(answer || {}) };
  };
  return { sent, put };
}

describe('applying the DHCP and DNS drafts', () => {
  it('sends nothing without edits', async () => {
    const { sent, put } = server();
    const outcome = await dhcp.applyParts(loaded(), put);
    assert.deepEqual(sent, []);
    assert.deepEqual(outcome.parts, []);
  });

  it('sends only the part that changed, and takes the answer as what the server holds', async () => {
    const draft = loaded();
    draft.value.dns.enabled = false;
    const { sent, put } = server({ dns: { service: { running: false } } });
    const outcome = await dhcp.applyParts(draft, put);
    assert.deepEqual(sent.map(([part]) => part), ['dns']);
    assert.equal(sent[0][1].enabled, false);
    assert.equal(outcome.applied, true);
    assert.deepEqual(outcome.service, { running: false });
    assert.equal(draft.value.dns.applied, true);
    assert.equal(draft.dirty(), false);
  });

  it('sends DHCP before DNS', async () => {
    const draft = loaded();
    draft.value.dns.enabled = false;
    draft.value.dhcp.interfaces[0].lease_time = 7200;
    const { sent, put } = server();
    await dhcp.applyParts(draft, put);
    assert.deepEqual(sent.map(([part]) => part), ['dhcp', 'dns']);
  });

  it('checks the other part after a refusal, and keeps the refused one as edited', async () => {
    const draft = loaded();
    draft.value.dhcp.interfaces[0].pool_first = '10.0.0.1';
    draft.value.dns.enabled = false;
    const { sent, put } = server({ dhcp: refused('interfaces[0].pool_first: outside the subnet') });
    const outcome = await dhcp.applyParts(draft, put);
    assert.deepEqual(sent.map(([part]) => part), ['dhcp', 'dns']);
    assert.deepEqual(outcome.refusals, [{ message: 'interfaces[0].pool_first: outside the subnet', prefix: 'dhcp:' }]);
    assert.equal(outcome.applied, true);
    assert.equal(outcome.error, null);
    assert.deepEqual([draft.dirty('dhcp'), draft.dirty('dns')], [true, false]);
    assert.equal(draft.value.dhcp.interfaces[0].pool_first, '10.0.0.1');
  });

  it('stops at a failure that is no refusal and names the part', async () => {
    const draft = loaded();
    draft.value.dhcp.interfaces[0].enabled = false;
    draft.value.dns.enabled = false;
    const missing = Object.assign(new Error('dnsmasq is not installed'), { status: 503 });
    const { sent, put } = server({ dhcp: missing });
    const outcome = await dhcp.applyParts(draft, put);
    assert.deepEqual(sent.map(([part]) => part), ['dhcp']);
    assert.equal(outcome.error, missing);
    assert.equal(outcome.part, 'dhcp');
    assert.equal(outcome.applied, false);
    assert.equal(draft.dirty('dns'), true);
  });

  it('sends a copy: an edit while the answer is awaited is not lost to it', async () => {
    const draft = loaded();
    draft.value.dns.enabled = false;
    let body;
    await dhcp.applyParts(draft, async (part, sent) => {
      body = sent;
      draft.value.dns.local_domain = 'typed.meanwhile';
      return { [part]: { ...sent } };
    });
    assert.equal(body.local_domain, undefined);
  });
});

describe('DHCP and DNS edits', () => {
  it('reads a pool\'s DNS servers: default when empty, none, or a list', () => {
    const cases = [['', undefined], ['  ', undefined], ['none', []], ['NONE', []], ['1.1.1.1, 8.8.8.8', ['1.1.1.1', '8.8.8.8']]];
    for (const [text, want] of cases) {
      const pool = { dns_servers: ['x'] };
      dhcp.setServers(pool, text);
      assert.deepEqual(pool.dns_servers, want, JSON.stringify(text));
      assert.equal(Object.hasOwn(pool, 'dns_servers'), want !== undefined);
      if (want !== undefined) assert.equal(dhcp.serversText(pool.dns_servers), want.length === 0 ? 'none' : text);
    }
    assert.equal(dhcp.serversText(undefined), '');
  });

  it('takes the default lease time for an empty field and keeps other text for the server to judge', () => {
    const pool = {};
    for (const [text, want] of [['7200', 7200], ['', dhcp.DEFAULT_LEASE_TIME], ['1h', '1h']]) {
      dhcp.setLeaseTime(pool, text);
      assert.equal(pool.lease_time, want);
    }
  });

  it('is clean again once an optional pool member is emptied and typed again', () => {
    const draft = new Draft();
    const withDomain = served();
    withDomain.dhcp.interfaces[0].domain = 'lan';
    draft.load(withDomain);
    const pool = draft.value.dhcp.interfaces[0];
    dhcp.setPoolMember(pool, 'domain', '', true);
    assert.equal(draft.dirty(), true);
    dhcp.setPoolMember(pool, 'domain', ' lan ', true);
    assert.equal(draft.dirty(), false);
  });

  it('offers the interfaces with an IPv4 address and no pool, never loopback', () => {
    const interfaces = [
      { name: 'lo', ipv4: ['127.0.0.1/8'], flags: ['up', 'loopback'] },
      { name: 'eth0', ipv4: ['10.0.0.2/24'] },
      { name: 'eth1', ipv4: ['192.168.1.1/24'] },
      { name: 'eth2', ipv4: null },
    ];
    assert.deepEqual(dhcp.poolChoices(interfaces, served()), [{ name: 'eth0', address: '10.0.0.2/24' }]);
  });

  it('makes a live lease static by its MAC in lower case, and knows it is in the draft', () => {
    const config = served();
    const made = dhcp.staticFromLive({ mac: '02:AB:00:00:00:01', address: '192.168.1.150', hostname: '', client_id: 'x' });
    assert.deepEqual(made, { mac: '02:ab:00:00:00:01', address: '192.168.1.150' });
    assert.equal(dhcp.inDraft(config, '02:ab:00:00:00:01'), false);
    config.dhcp.static_leases.push({ mac: '02:AB:00:00:00:01', address: '192.168.1.150' });
    assert.equal(dhcp.inDraft(config, '02:ab:00:00:00:01'), true);
    assert.deepEqual(dhcp.staticLease({ mac: ' m ', address: ' a ', hostname: ' ' }), { mac: 'm', address: 'a' });
  });

  it('sets DNS members from their controls', () => {
    const dns = { enabled: true, local_domain: 'lan' };
    dhcp.setDns(dns, 'enabled', false);
    dhcp.setDns(dns, 'local_domain', '  ');
    dhcp.setDns(dns, 'upstream_servers', '1.1.1.1 9.9.9.9');
    assert.deepEqual(dns, { enabled: false, upstream_servers: ['1.1.1.1', '9.9.9.9'] });
  });
});

describe('DHCP words', () => {
  const now = Date.parse('2026-01-01T12:00:00Z');
  const cases = [
    [null, 'never'],
    ['2026-01-01T12:30:00Z', 'in 30 min'],
    ['2026-01-01T14:05:00Z', 'in 2 h 5 min'],
    ['2026-01-01T11:00:00Z', 'expired'],
    ['soon', 'soon'],
  ];
  for (const [expires, text] of cases) {
    it(`says a lease ending ${expires} ends ${text}`, () => assert.equal(dhcp.untilText(expires, now), text));
  }

  it('names the state of dnsmasq and what it says about itself', () => {
    const cases = [
      [null, { look: 'stopped', tone: 'warn', tag: 'Stopped', facts: '', problems: [] }],
      [{ installed: false, running: false, config_error: 'bad' },
        { look: 'missing', tone: 'bad', tag: 'Not installed', facts: '', problems: ['Saved configuration unreadable: bad'] }],
      [{ installed: true, running: true, pid: 42, started_at: '2026-01-01T12:00:00Z', restarts: 1, last_error: 'x' },
        { look: 'running', tone: 'good', tag: 'Running', facts: 'PID 42 · started 2026-01-01 12:00:00 UTC · 1 restart', problems: ['Last error: x'] }],
      [{ installed: true, running: false, restarts: 3 }, { look: 'stopped', tone: 'warn', tag: 'Stopped', facts: '3 restarts', problems: [] }],
    ];
    for (const [service, want] of cases) {
      const { look, tone, tag, facts, problems } = dhcp.serviceState(service);
      assert.deepEqual({ look, tone, tag, facts, problems }, want, JSON.stringify(service));
    }
  });
});

describe('IPv6 of a pool', () => {
  const pool = () => served().dhcp.interfaces[0];

  it('walks through the modes, keeping the range to stateful alone', () => {
    const p = pool();
    assert.equal(dhcp.ipv6Mode(p), 'off');
    dhcp.setIpv6Mode(p, 'stateful');
    assert.deepEqual(p.ipv6, { router_advertisements: true, mode: 'stateful' });
    dhcp.setIpv6Range(p, 'pool_first', ' 2001:db8::100 ');
    dhcp.setIpv6Range(p, 'pool_last', '2001:db8::1ff');
    dhcp.setIpv6Adverts(p, false);
    assert.deepEqual(p.ipv6,
      { router_advertisements: false, mode: 'stateful', pool_first: '2001:db8::100', pool_last: '2001:db8::1ff' });
    // An emptied field is left out, so the server says what is missing.
    dhcp.setIpv6Range(p, 'pool_last', '  ');
    assert.equal('pool_last' in p.ipv6, false);
    // Another mode drops the range and turns the advertisements back on:
    // the server refuses either there.
    dhcp.setIpv6Mode(p, 'stateless');
    assert.deepEqual(p.ipv6, { router_advertisements: true, mode: 'stateless' });
    assert.equal(dhcp.ipv6Mode(p), 'stateless');
    dhcp.setIpv6Mode(p, 'off');
    assert.equal('ipv6' in p, false);
    // Edits of a pool without IPv6 change nothing.
    dhcp.setIpv6Adverts(p, true);
    dhcp.setIpv6Range(p, 'pool_first', '2001:db8::1');
    assert.equal('ipv6' in p, false);
  });

  it('explains each mode', () => {
    for (const mode of ['off', 'slaac', 'stateless', 'stateful']) {
      assert.ok(dhcp.ipv6ModeText(mode).length > 20, mode);
    }
    assert.match(dhcp.ipv6ModeText('slaac'), /DNS server comes in the router advertisement/);
    assert.match(dhcp.ipv6ModeText('stateful'), /range/);
    assert.equal(dhcp.ipv6ModeText('bogus'), dhcp.ipv6ModeText('off'));
  });
});
