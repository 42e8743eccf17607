// The API document against the live server: every answer of a table of
// requests, successes and errors, must be one the document describes (its
// status, media type and schema), and every operation of the document must
// be exercised, so neither can drift from the other.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const Ajv2020 = require('ajv/dist/2020');
const { startSandbox } = require('../e2e/harness');

const ROOT = path.resolve(__dirname, '../..');
const BINARY = process.env.CORVANE_BINARY || path.join(ROOT, 'build/corvane-router');

const FIREWALL = {
  zones: {
    WAN: { input: 'drop', services: ['icmp'], masquerade: true },
    LAN: { input: 'accept', services: ['console', 'dns', 'dhcp'], masquerade: false },
  },
  forward: { LAN: { WAN: 'accept' } },
  port_forwards: [{ name: 'web', protocol: 'tcp', port: 8443, to_address: '192.168.1.20', to_port: 443 }],
  interfaces: { eth1: 'LAN', br0: 'NONE' },
};

// DHCP off on its only interface, so no dnsmasq is needed, but with every
// optional member so that the answer carries them.
const DHCP = {
  interfaces: [{
    interface: 'eth1', enabled: false, pool_first: '192.168.1.100', pool_last: '192.168.1.200',
    lease_time: 3600, router: '192.168.1.1', dns_servers: [], domain: 'office.lan',
    ipv6: { router_advertisements: false, mode: 'stateful', pool_first: '2001:db8:1::100', pool_last: '2001:db8:1::1ff' },
  }],
  static_leases: [],
};
const LEASE = { mac: '52:54:00:AB:CD:01', address: '192.168.1.50', hostname: 'printer' };
const DNS = {
  enabled: false, upstream_servers: ['9.9.9.9', '2620:fe::fe'], local_domain: 'lan',
  host_records: [{ name: 'nas', address: '192.168.1.5' }], dhcp_client_names: false,
};

// A backup of a part only; its restore renames a link and names one that
// the sandbox lacks.
const BACKUP = {
  format: 1, product_version: '0', time: '2026-12-16T09:30:00Z', hostname: 'gw1',
  metadata: { eth9: { role: 'LAN', description: 'renamed' }, nope7: { role: 'IOT', description: '' } },
  rename: { eth9: 'eth1' },
};

// In order: later cases rely on what earlier ones changed. A body given as a
// string is sent as it is.
const CASES = [
  ['GET', '/api/system/status', undefined, 200],
  ['GET', '/api/routes', undefined, 200],
  ['GET', '/api/interfaces', undefined, 200],
  ['GET', '/api/interfaces/eth0', undefined, 200],
  ['GET', '/api/interfaces/nope0', undefined, 404],
  ['POST', '/api/interfaces/eth1/state', { state: 'UP' }, 200],
  ['POST', '/api/interfaces/eth1/state', { state: 'sideways' }, 400],
  ['POST', '/api/interfaces/eth1/state', 'not json', 400],
  ['POST', '/api/interfaces/nope0/state', { state: 'down' }, 500],
  ['POST', '/api/interfaces/eth1/mtu', { mtu: 1400 }, 200],
  ['POST', '/api/interfaces/eth1/mtu', { mtu: 'big' }, 400],
  ['POST', '/api/interfaces/eth1/mtu', { mtu: 1 }, 500],
  ['POST', '/api/interfaces/eth1/ip', { ip: '10.9.9.1/24 eth1:x' }, 200],
  ['POST', '/api/interfaces/eth1/ip', { ip: '10.9.9.1/24' }, 500],
  ['POST', '/api/interfaces/eth1/ip', {}, 400],
  ['DELETE', '/api/interfaces/eth1/ip', { ip: '10.9.9.1/24' }, 200],
  ['DELETE', '/api/interfaces/eth1/ip', { ip: '10.9.9.1/24' }, 500],
  ['DELETE', '/api/interfaces/eth1/ip', '[', 400],
  ['POST', '/api/routes', { destination: '10.30.0.0/16', gateway: '192.168.1.2', metric: 10 }, 201],
  ['POST', '/api/routes', { destination: '10.30.0.0/16', gateway: '192.168.1.2', metric: 10 }, 409],
  ['POST', '/api/routes', { destination: '10.30.0.1/16', gateway: '192.168.1.2' }, 400],
  ['POST', '/api/routes', { destination: '10.31.0.0/16', interface: 'eth1' }, 201],
  ['GET', '/api/routes', undefined, 200],
  ['DELETE', '/api/routes', { destination: '10.30.0.0/16', gateway: '192.168.1.2', metric: 10 }, 200],
  ['DELETE', '/api/routes', { destination: '10.30.0.0/16', gateway: '192.168.1.2', metric: 10 }, 404],
  ['DELETE', '/api/routes', { destination: '10.31.0.0/16', interface: 'eth1' }, 200],
  ['DELETE', '/api/routes', '[', 400],
  ['POST', '/api/interfaces/eth1/metadata', { role: 'LAN', description: 'office <b> & co' }, 200],
  ['POST', '/api/interfaces/eth1/metadata', '"text"', 400],
  ['PUT', '/api/interfaces/eth0/managed', { managed: true }, 200],
  ['PUT', '/api/interfaces/eth0/managed', { managed: 'yes' }, 400],
  ['PUT', '/api/interfaces/nope0/managed', { managed: true }, 404],
  ['PUT', '/api/interfaces/nope0/managed', { managed: false }, 200],
  ['GET', '/api/vlans', undefined, 200],
  ['POST', '/api/vlans', { parent_name: 'eth0', vlan_id: 0 }, 400],
  ['POST', '/api/vlans', { parent_name: 'nope0', vlan_id: 30 }, 500],
  ['DELETE', '/api/vlans/nope0.5', undefined, 500],
  ['POST', '/api/bridges', { name: 'br9', stp: true }, 201],
  ['POST', '/api/bridges', { name: 'br9' }, 409],
  ['POST', '/api/bridges', { name: 'br8', ports: ['nope0'] }, 400],
  ['PUT', '/api/bridges/br9/ports', { ports: [] }, 200],
  ['PUT', '/api/bridges/br9/ports', { ports: 'eth0' }, 400],
  ['PUT', '/api/bridges/nope0/ports', { ports: [] }, 404],
  ['DELETE', '/api/bridges/br9', undefined, 200],
  ['DELETE', '/api/bridges/br9', undefined, 404],
  ['DELETE', '/api/bridges/eth0', undefined, 400],
  // No bonding module in the sandbox's namespace: the kernel refuses.
  ['POST', '/api/bonds', { name: 'bond9', mode: 'active-backup' }, 500],
  ['POST', '/api/bonds', { name: 'bond9', mode: 'round-robin' }, 400],
  ['POST', '/api/bonds', { name: 'br0', mode: 'active-backup' }, 409],
  ['PUT', '/api/bonds/br0/members', { members: [] }, 400],
  ['PUT', '/api/bonds/nope0/members', { members: [] }, 404],
  ['DELETE', '/api/bonds/nope0', undefined, 404],
  ['GET', '/api/debian/config', undefined, 200],
  ['GET', '/api/debian/preview', undefined, 200],
  ['POST', '/api/debian/apply', undefined, 200],
  ['GET', '/api/debian/preview', undefined, 200],
  ['GET', '/api/checkpoint', undefined, 200],
  ['POST', '/api/checkpoint/confirm', undefined, 404],
  ['POST', '/api/checkpoint/rollback', undefined, 404],
  ['POST', '/api/checkpoint/extend', { timeout: 60 }, 404],
  ['POST', '/api/checkpoint/close', undefined, 404],
  ['POST', '/api/checkpoint', { timeout: 5 }, 400],
  ['POST', '/api/checkpoint', { timeout: 30 }, 201],
  ['POST', '/api/checkpoint', undefined, 409],
  ['GET', '/api/checkpoint', undefined, 200],
  ['POST', '/api/checkpoint/extend', { timeout: 601 }, 400],
  ['POST', '/api/checkpoint/extend', { timeout: 120 }, 200],
  ['POST', '/api/checkpoint/confirm', undefined, 200],
  ['POST', '/api/checkpoint', undefined, 201],
  ['POST', '/api/checkpoint/close', { id: 'another' }, 409],
  ['POST', '/api/checkpoint/close', '[', 400],
  ['POST', '/api/checkpoint/close', undefined, 200],
  ['POST', '/api/checkpoint', undefined, 201],
  ['POST', '/api/interfaces/eth1/mtu', { mtu: 1300 }, 200],
  ['POST', '/api/checkpoint/close', undefined, 409],
  ['POST', '/api/checkpoint/rollback', undefined, 200],
  ['GET', '/api/checkpoint', undefined, 200],
  ['GET', '/api/firewall', undefined, 200],
  ['GET', '/api/firewall/preview', undefined, 200],
  ['POST', '/api/firewall/preview', FIREWALL, 200],
  ['POST', '/api/firewall/preview', { ...FIREWALL, zones: 1 }, 400],
  ['PUT', '/api/firewall', { ...FIREWALL, extra: true }, 400],
  ['PUT', '/api/firewall', FIREWALL, 200],
  ['GET', '/api/firewall', undefined, 200],
  ['GET', '/api/firewall/counters', undefined, 200],
  ['PUT', '/api/firewall/forwarding', { enabled: true }, 200],
  ['PUT', '/api/firewall/forwarding', { enabled: 'yes' }, 400],
  ['GET', '/api/services', undefined, 200],
  ['GET', '/api/dhcp', undefined, 200],
  ['GET', '/api/dhcp/leases', undefined, 200],
  ['GET', '/api/dns', undefined, 200],
  ['PUT', '/api/dhcp', { interfaces: [], static_leases: [] }, 200],
  ['PUT', '/api/dhcp', DHCP, 200],
  ['PUT', '/api/dhcp', { ...DHCP, interfaces: [{ ...DHCP.interfaces[0], pool_first: '192.168.1.201' }] }, 400],
  ['PUT', '/api/dhcp', { ...DHCP, interfaces: [{ ...DHCP.interfaces[0], lease_time: 60 }] }, 400],
  ['PUT', '/api/dhcp', { ...DHCP, interfaces: [{ ...DHCP.interfaces[0], ipv6: { mode: 'dhcpv6' } }] }, 400],
  // A pool whose DHCP is off serves no static lease.
  ['PUT', '/api/dhcp', { ...DHCP, static_leases: [LEASE] }, 400],
  ['PUT', '/api/dhcp', { interfaces: [] }, 400],
  ['PUT', '/api/dhcp', '{', 400],
  ['GET', '/api/dhcp', undefined, 200],
  ['PUT', '/api/dns', DNS, 200],
  ['PUT', '/api/dns', { enabled: 'yes' }, 400],
  ['PUT', '/api/dns', { ...DNS, upstream_servers: ['nine'] }, 400],
  ['PUT', '/api/dns', { ...DNS, extra: 1 }, 400],
  ['GET', '/api/dns', undefined, 200],
  // dnsmasq serving eth1: the answers carry its pid and start time.
  ['PUT', '/api/dns', { enabled: true }, 200],
  ['PUT', '/api/dhcp', { interfaces: [{ ...DHCP.interfaces[0], enabled: true }], static_leases: [LEASE] }, 200],
  ['GET', '/api/services', undefined, 200],
  ['GET', '/api/dhcp/leases', undefined, 200],
  ['PUT', '/api/dhcp', { interfaces: [], static_leases: [] }, 200],
  ['PUT', '/api/dns', { enabled: false }, 200],
  ['GET', '/api/backup', undefined, 200],
  ['POST', '/api/restore?dry_run=1', BACKUP, 200],
  ['POST', '/api/restore', { ...BACKUP, format: 2 }, 400],
  ['POST', '/api/restore', { ...BACKUP, forwarding: { ipv4: 'on', ipv6: null } }, 400],
  ['POST', '/api/restore', BACKUP, 200],
  ['POST', '/api/checkpoint/rollback', undefined, 200],
  ['GET', '/api/openapi.json', undefined, 200],
  ['GET', '/api/session', undefined, 200],
  ['GET', '/metrics', undefined, 200],
  // Not routes: the console's file server answers in plain text.
  ['GET', '/api/nothing', undefined, 404],
  ['PUT', '/api/vlans', undefined, 404],
  ['GET', '/api/interfaces/eth0/state', undefined, 404],
  ['GET', '/api/vlans/', undefined, 404],
];

// One member name inside a JSON pointer: paths and media types hold "/".
function escaped(name) {
  return name.replaceAll('~', '~0').replaceAll('/', '~1');
}

// The document's operation for a path: literal segments first, as the
// server matches them.
function findOperation(doc, method, pathname) {
  const segs = pathname.split('/');
  let best;
  for (const [template, item] of Object.entries(doc.paths)) {
    const t = template.split('/');
    if (t.length !== segs.length || !item[method.toLowerCase()]) continue;
    if (!t.every((s, i) => s === segs[i] || (/^\{.+\}$/.test(s) && segs[i] !== ''))) continue;
    const literals = t.filter((s) => !s.startsWith('{')).length;
    if (!best || literals > best.literals) best = { template, literals, op: item[method.toLowerCase()] };
  }
  return best;
}

// Checks one answer against the response the document gives for it: media
// type and schema; resolves a $ref to a shared response.
function checkAnswer(doc, ajv, what, res, text, response, pointer) {
  if (response.$ref) {
    pointer = response.$ref;
    response = doc.components.responses[pointer.split('/').pop()];
  }
  const type = res.headers.get('content-type');
  assert.ok(response.content && response.content[type], `${what}: content type ${type} not documented`);
  const value = type === 'application/json' ? JSON.parse(text) : text;
  if (type === 'application/json') assert.ok(text.endsWith('}\n') || text.endsWith(']\n') || text === 'null\n', what);
  const validate = ajv.getSchema(`openapi.json${pointer}/content/${escaped(type)}/schema`);
  assert.ok(validate(value), `${what}: ${text.slice(0, 400)}\n${ajv.errorsText(validate.errors, { separator: '\n' })}`);
}

// Every operation of the document as [method, template].
function operations(doc) {
  const all = [];
  for (const [template, item] of Object.entries(doc.paths))
    for (const m of ['get', 'put', 'post', 'delete', 'patch'])
      if (item[m]) all.push([m.toUpperCase(), template]);
  return all;
}

describe('API document', { timeout: 180000 }, () => {
  let sandbox;
  let doc;
  let ajv;
  const seen = new Set();

  before(async () => {
    sandbox = await startSandbox(['--no-traffic']);
    const res = await fetch(`${sandbox.base}/api/openapi.json`);
    doc = await res.json();
    ajv = new Ajv2020({ strict: false, allErrors: true, validateFormats: false });
    ajv.addSchema(doc, 'openapi.json');
  });
  after(async () => { if (sandbox) await sandbox.stop(); });

  it('is OpenAPI 3.1 with this build\'s version', () => {
    assert.equal(doc.openapi, '3.1.0');
    const version = execFileSync(BINARY, ['-version'], { encoding: 'utf8' }).trim().replace(/^corvane-router /, '');
    assert.equal(doc.info.version, version);
  });

  it('describes every answer of the table', async () => {
    for (const [method, pathname, body, status] of CASES) {
      const what = `${method} ${pathname} ${typeof body === 'string' ? body : JSON.stringify(body) ?? ''}`;
      const init = { method };
      if (body !== undefined) init.body = typeof body === 'string' ? body : JSON.stringify(body);
      const res = await fetch(`${sandbox.base}${pathname}`, init);
      const text = await res.text();
      assert.equal(res.status, status, `${what}: ${text}`);
      assert.equal(res.headers.get('access-control-allow-origin'), '*', what);

      const found = findOperation(doc, method, pathname.split('?')[0]);
      let response;
      let pointer;
      if (found) {
        seen.add(`${method} ${found.template}`);
        response = found.op.responses[String(status)];
        assert.ok(response, `${what}: status ${status} not in the document for ${found.template}`);
        pointer = `#/paths/${escaped(found.template)}/${method.toLowerCase()}/responses/${status}`;
      } else {
        assert.equal(status, 404, `${what}: no operation in the document`);
        response = doc.components.responses.NotFound;
        pointer = '#/components/responses/NotFound';
        assert.equal(res.headers.get('x-content-type-options'), 'nosniff', what);
      }
      checkAnswer(doc, ajv, what, res, text, response, pointer);
    }
  });

  it('has every operation exercised by the table', () => {
    const all = operations(doc).map(([m, template]) => `${m} ${template}`);
    assert.deepEqual(all.filter((op) => !seen.has(op)), []);
  });

  it('has examples that its own schemas accept', () => {
    for (const [template, item] of Object.entries(doc.paths)) {
      for (const [m, op] of Object.entries(item)) {
        if (m === 'parameters') continue;
        const base = `openapi.json#/paths/${escaped(template)}/${m}`;
        const media = [];
        if (op.requestBody) media.push([`${base}/requestBody`, op.requestBody]);
        for (const [code, r] of Object.entries(op.responses)) media.push([`${base}/responses/${code}`, r]);
        for (const [ptr, holder] of media) {
          for (const [type, content] of Object.entries(holder.content || {})) {
            if (content.example === undefined) continue;
            const validate = ajv.getSchema(`${ptr}/content/${escaped(type)}/schema`);
            assert.ok(validate(content.example), `${ptr} ${type}: ${ajv.errorsText(validate.errors)}`);
          }
        }
      }
    }
  });
});

// The same document against a server that asks for access tokens: every
// operation's refusal without a token, then, once 10 wrong tokens have
// locked this address out, its 429.
describe('API document under access tokens', { timeout: 180000 }, () => {
  const TOKEN = 'api-test-token-7c1e';
  const READER = 'api-test-reader-51f0';
  let sandbox;
  let doc;
  let ajv;
  let dir;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-api-tokens-'));
    const file = path.join(dir, 'tokens');
    const digest = require('node:crypto').createHash('sha256').update(READER).digest('hex');
    fs.writeFileSync(file, `${TOKEN}\nmonitor read sha256:${digest}\n`, { mode: 0o600 });
    sandbox = await startSandbox(['--no-traffic', '--token-file', file]);
    const res = await fetch(`${sandbox.base}/api/openapi.json`, { headers: { Authorization: `Bearer ${TOKEN}` } });
    assert.equal(res.status, 200);
    doc = await res.json();
    ajv = new Ajv2020({ strict: false, allErrors: true, validateFormats: false });
    ajv.addSchema(doc, 'openapi.json');
  });
  after(async () => {
    if (sandbox) await sandbox.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('names the bearer scheme and the scope of every operation', () => {
    assert.deepEqual(doc.components.securitySchemes.bearerToken, {
      type: 'http', scheme: 'bearer', description: doc.components.securitySchemes.bearerToken.description,
    });
    assert.deepEqual(doc.security, [{ bearerToken: ['read'] }, {}]);
    for (const [method, template] of operations(doc)) {
      const op = doc.paths[template][method.toLowerCase()];
      if (method === 'GET') assert.equal(op.security, undefined, `${method} ${template}`);
      else assert.deepEqual(op.security, [{ bearerToken: ['admin'] }, {}], `${method} ${template}`);
    }
  });

  it('answers the session of each token', async () => {
    for (const [token, name, scope] of [[TOKEN, 'token#1', 'admin'], [READER, 'monitor', 'read']]) {
      const res = await fetch(`${sandbox.base}/api/session`, { headers: { Authorization: `Bearer ${token}` } });
      const text = await res.text();
      assert.equal(res.status, 200, text);
      assert.deepEqual(JSON.parse(text), { name, scope });
      checkAnswer(doc, ajv, `session of ${name}`, res, text, doc.paths['/api/session'].get.responses['200'],
        '#/paths/~1api~1session/get/responses/200');
    }
  });

  async function refusals(status, headers, only = () => true) {
    for (const [method, template] of operations(doc).filter(only)) {
      const pathname = template.replaceAll(/\{[^}]+\}/g, 'eth0');
      const what = `${method} ${pathname} (${status})`;
      const res = await fetch(`${sandbox.base}${pathname}`, { method, headers });
      const text = await res.text();
      assert.equal(res.status, status, `${what}: ${text}`);
      assert.equal(res.headers.get('access-control-allow-origin'), null, what);
      const response = doc.paths[template][method.toLowerCase()].responses[String(status)];
      assert.ok(response, `${what}: status not in the document`);
      const shared = doc.components.responses[(response.$ref || '').split('/').pop()] || response;
      for (const [name, header] of Object.entries(shared.headers || {})) {
        const value = res.headers.get(name);
        assert.ok(value !== null, `${what}: no ${name} header`);
        const schema = header.schema || {};
        if (schema.const !== undefined) assert.equal(value, schema.const, `${what}: ${name}`);
        if (schema.type === 'integer') {
          assert.match(value, /^\d+$/, `${what}: ${name}`);
          assert.ok(Number(value) >= schema.minimum && Number(value) <= schema.maximum, `${what}: ${name} ${value}`);
        }
      }
      checkAnswer(doc, ajv, what, res, text,
        response, `#/paths/${escaped(template)}/${method.toLowerCase()}/responses/${status}`);
    }
  }

  it('describes the 401 of every operation', () => refusals(401, {}));

  // Before the 429 below, which locks this address out.
  it('describes the 403 of every change to a read token', () =>
    refusals(403, { Authorization: `Bearer ${READER}` }, ([method]) => method !== 'GET'));

  it('describes the 429 of every operation', async () => {
    for (let i = 0; i < 10; i++) {
      const res = await fetch(`${sandbox.base}/api/vlans`, { headers: { Authorization: `Bearer wrong-${i}` } });
      assert.equal(res.status, 401);
    }
    await refusals(429, { Authorization: `Bearer ${TOKEN}` });
  });
});
