// The DHCP server and DNS view against the real server and its dnsmasq in
// the sandbox's namespace: a pool edited and applied, a lease taken by a
// real client (busybox udhcpc in a namespace of its own) and made static,
// refusals shown at their field, and the state without dnsmasq.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const CLIENT_MAC = '02:00:00:00:50:01';
const CLIENT_NAME = 'sandbox-client';
// udhcpc retries every few seconds, and dnsmasq pings a new address for 3 s
// before it offers it.
const LEASE_TIMEOUT_MS = 60000;

async function openDhcp(env) {
  const { page, errors } = await h.openConsole(env, { fragment: 'dhcp' });
  await page.waitForSelector('#dhcp-state-tag[data-state]');
  await page.waitForFunction(() => document.getElementById('dhcp-pools-body').children.length > 0);
  return { page, errors };
}

// The interface list arrives with the polls; a pool is added for one of it.
async function addPool(page, { iface, first, last }) {
  await page.waitForSelector(`#dhcp-pool-interface option[value="${iface}"]`, { state: 'attached' });
  await page.selectOption('#dhcp-pool-interface', iface);
  await page.fill('#dhcp-pool-first', first);
  await page.fill('#dhcp-pool-last', last);
  await page.click('#dhcp-pool-form button[type=submit]');
  await page.waitForSelector(`#dhcp-pools-body tr[data-pool="${iface}"]`);
}

// Clicks Apply and resolves with the answers to the PUTs it sent.
async function apply(page, paths) {
  const answers = Promise.all(paths.map((p) => page.waitForResponse((r) => r.request().method() === 'PUT' && h.apiPath(r.request()) === p)));
  await page.click('#dhcp-apply-btn');
  const responses = await answers;
  await page.waitForFunction(() => !document.getElementById('dhcp-apply-btn').disabled);
  return responses;
}

function field(path) {
  return `[data-dhcp-path="${path}"]`;
}

async function dnsmasq(env) {
  return (await h.api(env, 'GET', '/api/services')).json.dnsmasq;
}

async function screenshotWhole(page, name) {
  const size = page.viewportSize();
  await page.setViewportSize({ width: size.width, height: 2400 });
  await h.screenshot(page, name);
  await page.setViewportSize(size);
}

describe('DHCP and DNS view', { timeout: 300000 }, () => {
  let env;
  before(async () => {
    env = await h.setUp({ sandbox: ['--dhcp-client'] });
  });
  after(async () => { if (env) await env.tearDown(); });

  it('opens from the navigation, no longer tagged for later, with dnsmasq idle', async () => {
    const { page, errors } = await h.openConsole(env);
    await page.click('#nav-dhcp');
    assert.equal(await page.textContent('#page-title'), 'DHCP Server & DNS');
    assert.equal(await page.evaluate(() => location.hash), '#dhcp');
    assert.match(await page.getAttribute('#nav-dhcp', 'class'), /bg-brand-500\/10 text-brand-400/);
    assert.equal(await page.locator('#sidebar').getByText('Phase 2').count(), 0);
    assert.equal(await page.locator('#sidebar').getByText('Upcoming Features').count(), 0);

    await page.waitForSelector('#dhcp-state-tag[data-state]');
    const shown = await page.evaluate(() => ({
      tag: document.getElementById('dhcp-state-tag').textContent,
      title: document.getElementById('dhcp-state-title').textContent,
      pools: document.getElementById('dhcp-pools-body').textContent,
      leases: document.getElementById('dhcp-leases-body').textContent,
      dns: document.getElementById('dns-enabled').checked,
      clientNames: document.getElementById('dns-client-names').checked,
    }));
    const server = await dnsmasq(env);
    assert.deepEqual({ installed: server.installed, running: server.running }, { installed: true, running: false });
    assert.deepEqual(shown, {
      tag: 'Stopped',
      title: 'dnsmasq is not running',
      pools: 'No pools: DHCP is off on every interface.',
      leases: 'No leases handed out.',
      dns: false,
      clientNames: true,
    });
    assert.equal(await page.isVisible('#dhcp-dirty-tag'), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows a refused value next to its field and keeps the running configuration', async () => {
    const { page } = await openDhcp(env);
    const cases = [
      {
        name: 'pool address',
        edit: () => addPool(page, { iface: 'lan0', first: '192.168.50.300', last: '192.168.50.150' }),
        put: '/api/dhcp', member: 'interfaces[0].pool_first', control: 'dhcp:interfaces[0].pool_first', says: /IPv4/,
      },
      {
        name: 'pool order',
        edit: () => addPool(page, { iface: 'lan0', first: '192.168.50.150', last: '192.168.50.100' }),
        put: '/api/dhcp', member: 'interfaces[0].pool_first', control: 'dhcp:interfaces[0].pool_first', says: /^after pool_last/,
      },
      {
        name: 'lease time',
        edit: async () => {
          await addPool(page, { iface: 'lan0', first: '192.168.50.100', last: '192.168.50.150' });
          await page.fill(field('dhcp:interfaces[0].lease_time'), '60');
        },
        put: '/api/dhcp', member: 'interfaces[0].lease_time', control: 'dhcp:interfaces[0].lease_time', says: /at least 120 seconds/,
      },
      {
        // The member is one entry of a list that a single field holds.
        name: 'DNS upstream',
        edit: () => page.fill('#dns-upstreams', '9.9.9.9, example'),
        put: '/api/dns', member: 'upstream_servers[1]', control: 'dns:upstream_servers', says: /address/,
      },
    ];
    for (const c of cases) {
      await c.edit();
      assert.equal(await page.isVisible('#dhcp-dirty-tag'), true, c.name);
      const [response] = await apply(page, [c.put]);
      assert.equal(response.status(), 400, c.name);
      const shown = await page.evaluate((p) => {
        const control = document.querySelector(`[data-dhcp-path="${p}"]`);
        const note = document.getElementById(control.getAttribute('aria-describedby'));
        return {
          invalid: control.getAttribute('aria-invalid'),
          next: control.nextElementSibling === note,
          focused: document.activeElement === control,
          note: note.textContent,
          banner: document.getElementById('dhcp-error').textContent,
        };
      }, c.control);
      assert.equal(shown.invalid, 'true', c.name);
      assert.equal(shown.next, true, c.name);
      assert.equal(shown.focused, true, c.name);
      assert.match(shown.note, c.says, c.name);
      assert.equal(shown.banner, `${c.member}: ${shown.note}`, c.name);
      const toast = await h.toastTitled(page, 'Apply Refused');
      assert.equal(toast.message, shown.banner, c.name);

      // Discarding goes back to what the server holds, and the message goes.
      // It reloads from the server first, so wait for the draft to be clean.
      await page.click('#section-dhcp button:text-is("Discard Changes")');
      await page.waitForFunction(() => document.getElementById('dhcp-pools-body').textContent.startsWith('No pools') &&
        document.getElementById('dhcp-dirty-tag').offsetParent === null);
      assert.equal(await page.locator('#section-dhcp .dhcp-field-error').count(), 0, c.name);
      assert.equal(await page.isVisible('#dhcp-error'), false, c.name);
      assert.equal(await page.inputValue('#dns-upstreams'), '', c.name);
    }
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json, { interfaces: [], static_leases: [] });
    assert.deepEqual((await h.api(env, 'GET', '/api/dns')).json.upstream_servers, []);
    assert.equal((await dnsmasq(env)).running, false);
    await page.close();
  });

  it('shows every refusal of one apply, each at its field, and applies the part that was not refused', async () => {
    const { page, errors } = await openDhcp(env);
    const dnsBefore = (await h.api(env, 'GET', '/api/dns')).json;
    // Both parts refused: both are asked, both refusals shown.
    await addPool(page, { iface: 'lan0', first: '192.168.50.300', last: '192.168.50.150' });
    await page.fill('#dns-upstreams', '9.9.9.9, example');
    const [dhcpAnswer, dnsAnswer] = await apply(page, ['/api/dhcp', '/api/dns']);
    assert.equal(dhcpAnswer.status(), 400);
    assert.equal(dnsAnswer.status(), 400);
    const said = [(await dhcpAnswer.json()).message, (await dnsAnswer.json()).message];
    assert.match(said[0], /^interfaces\[0\]\.pool_first: /);
    assert.match(said[1], /^upstream_servers\[1\]: /);
    const shown = await page.evaluate(() => {
      const noteOf = (path) => {
        const control = document.querySelector(`[data-dhcp-path="${path}"]`);
        const note = document.getElementById(control.getAttribute('aria-describedby'));
        return { invalid: control.getAttribute('aria-invalid'), next: control.nextElementSibling === note, note: note?.textContent, focused: document.activeElement === control };
      };
      return {
        pool: noteOf('dhcp:interfaces[0].pool_first'),
        dns: noteOf('dns:upstream_servers'),
        lines: [...document.getElementById('dhcp-error').children].map((n) => n.textContent),
        visible: !document.getElementById('dhcp-error').classList.contains('hidden'),
      };
    });
    assert.deepEqual(shown.lines, said);
    assert.equal(shown.visible, true);
    assert.deepEqual(shown.pool, { invalid: 'true', next: true, note: said[0].slice('interfaces[0].pool_first: '.length), focused: true });
    assert.deepEqual(shown.dns, { invalid: 'true', next: true, note: said[1].slice('upstream_servers[1]: '.length), focused: false });
    assert.equal((await h.toastTitled(page, 'Apply Refused')).message, said.join('\n'));
    assert.equal(await page.locator('#section-dhcp .dhcp-field-error').count(), 2);

    // DNS mended, the pool still wrong: DNS is applied, the pool's refusal stays.
    await page.fill('#dns-upstreams', '9.9.9.9');
    const [again, applied] = await apply(page, ['/api/dhcp', '/api/dns']);
    assert.equal(again.status(), 400);
    assert.equal(applied.status(), 200);
    assert.deepEqual((await h.api(env, 'GET', '/api/dns')).json.upstream_servers, ['9.9.9.9']);
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json, { interfaces: [], static_leases: [] });
    assert.deepEqual(await page.$$eval('#dhcp-error > *', (nodes) => nodes.map((n) => n.textContent)), [(await again.json()).message]);
    assert.equal(await page.locator('#section-dhcp .dhcp-field-error').count(), 1);
    assert.equal(await page.isVisible('#dhcp-dirty-tag'), true);
    assert.equal(await page.inputValue('#dns-upstreams'), '9.9.9.9');

    await page.click('#section-dhcp button:text-is("Discard Changes")');
    await page.waitForFunction(() => document.getElementById('dhcp-pools-body').textContent.startsWith('No pools') &&
      document.getElementById('dhcp-dirty-tag').offsetParent === null);
    assert.equal((await h.api(env, 'PUT', '/api/dns', dnsBefore)).status, 200);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('applies a pool, shows the lease a real client takes, and makes it static', async () => {
    const { page, errors } = await openDhcp(env);
    await addPool(page, { iface: 'lan0', first: '192.168.50.100', last: '192.168.50.150' });
    await page.fill(field('dhcp:interfaces[0].lease_time'), '3600');
    await page.fill(field('dhcp:interfaces[0].domain'), 'sandbox.lan');
    let [response] = await apply(page, ['/api/dhcp']);
    assert.equal(response.status(), 200);
    assert.equal((await h.toastTitled(page, 'DHCP & DNS Applied')).kind, 'success');
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json, {
      interfaces: [{ interface: 'lan0', enabled: true, pool_first: '192.168.50.100', pool_last: '192.168.50.150', lease_time: 3600, domain: 'sandbox.lan' }],
      static_leases: [],
    });
    const first = await dnsmasq(env);
    assert.equal(first.running, true);
    await page.waitForFunction(() => document.getElementById('dhcp-state-tag').textContent === 'Running');
    assert.equal(await page.textContent('#dhcp-state-title'), 'dnsmasq is running');
    assert.match(await page.textContent('#dhcp-service-line'), new RegExp(`^PID ${first.pid} · started \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC`));
    assert.equal(await page.isVisible('#dhcp-dirty-tag'), false);

    // The client keeps asking; its lease comes with the polls.
    const row = `#dhcp-leases-body tr[data-lease="${CLIENT_MAC}"]`;
    await page.waitForSelector(row, { timeout: LEASE_TIMEOUT_MS });
    const lease = (await h.api(env, 'GET', '/api/dhcp/leases')).json.find((l) => l.mac === CLIENT_MAC);
    assert.ok(lease, 'lease in the API');
    const cells = await page.$$eval(`${row} td`, (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(cells.slice(0, 4), [CLIENT_MAC, lease.address, CLIENT_NAME, lease.client_id || '-']);
    assert.match(lease.address, /^192\.168\.50\.(1[0-4]\d|150)$/);
    assert.match(cells[4], /^in (\d+ h )?\d+ min$/);
    assert.equal(cells[5], 'Make Static');
    assert.equal(await page.getAttribute(row, 'data-static'), 'false');
    await screenshotWhole(page, 'dhcp');

    // Make Static drafts the lease; the apply makes it one and restarts dnsmasq.
    await page.click(`${row} button:text-is("Make Static")`);
    await page.waitForSelector(`#dhcp-static-body tr[data-mac="${CLIENT_MAC}"]`);
    assert.deepEqual(await page.$$eval(`#dhcp-static-body tr[data-mac="${CLIENT_MAC}"] input`, (inputs) => inputs.map((i) => i.value)),
      [CLIENT_MAC, lease.address, CLIENT_NAME]);
    assert.equal(await page.textContent(`${row} td:last-child`), 'Static on apply');
    [response] = await apply(page, ['/api/dhcp']);
    assert.equal(response.status(), 200);
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json.static_leases, [{ mac: CLIENT_MAC, address: lease.address, hostname: CLIENT_NAME }]);
    const second = await dnsmasq(env);
    assert.equal(second.running, true);
    assert.notEqual(second.pid, first.pid);
    await page.waitForFunction((r) => document.querySelector(r)?.dataset.static === 'true', row);
    assert.equal(await page.textContent(`${row} td:last-child`), 'Static');
    assert.equal(await page.textContent('#dhcp-static-count'), '1');

    // Deleting it again: the draft loses it, the apply takes it away.
    await page.click(`#dhcp-static-body tr[data-mac="${CLIENT_MAC}"] button:text-is("Delete")`);
    assert.equal(await page.textContent('#dhcp-static-body'), 'No static leases.');
    [response] = await apply(page, ['/api/dhcp']);
    assert.equal(response.status(), 200);
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json.static_leases, []);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('applies DNS upstreams and host records', async () => {
    const { page } = await openDhcp(env);
    await page.check('#dns-enabled');
    await page.fill('#dns-upstreams', '9.9.9.9 2620:fe::fe');
    await page.fill('#dns-local-domain', 'sandbox.lan');
    await page.fill('#dns-record-name', 'nas');
    await page.fill('#dns-record-address', '192.168.50.5');
    await page.click('#dns-record-form button[type=submit]');
    await page.waitForSelector('#dns-records-body tr[data-record="nas"]');
    const [response] = await apply(page, ['/api/dns']);
    assert.equal(response.status(), 200);
    assert.deepEqual((await h.api(env, 'GET', '/api/dns')).json, {
      enabled: true,
      upstream_servers: ['9.9.9.9', '2620:fe::fe'],
      local_domain: 'sandbox.lan',
      host_records: [{ name: 'nas', address: '192.168.50.5' }],
      dhcp_client_names: true,
    });
    assert.equal(await page.inputValue('#dns-upstreams'), '9.9.9.9, 2620:fe::fe');
    assert.equal(await page.isVisible('#dhcp-dirty-tag'), false);
    assert.equal((await dnsmasq(env)).running, true);
    await page.close();
  });

  it('applies inside a safe-mode checkpoint, and follows a change made elsewhere', async () => {
    const { page } = await openDhcp(env);
    await page.click('#safe-mode-switch');
    assert.equal(await page.getAttribute('#safe-mode-switch', 'aria-checked'), 'true');
    const before = (await h.api(env, 'GET', '/api/dhcp')).json;
    assert.equal(before.interfaces[0].lease_time, 3600);

    const sent = [];
    page.on('request', (r) => { if (r.method() !== 'GET' && h.apiPath(r).startsWith('/api/')) sent.push(`${r.method()} ${h.apiPath(r)}`); });
    const leaseTime = field('dhcp:interfaces[0].lease_time');
    await page.fill(leaseTime, '7200');
    const [response] = await apply(page, ['/api/dhcp']);
    assert.equal(response.status(), 200);
    assert.deepEqual(sent, ['POST /api/checkpoint', 'PUT /api/dhcp']);
    assert.equal((await h.api(env, 'GET', '/api/dhcp')).json.interfaces[0].lease_time, 7200);
    await page.waitForSelector('#safe-mode-bar:not(.hidden)');
    await page.click('#safe-mode-keep');
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    await page.click('#safe-mode-switch');

    // Another console puts the old pool back: a draft without edits follows
    // with the polls, one with edits is left alone.
    let res = await h.api(env, 'PUT', '/api/dhcp', before);
    assert.equal(res.status, 200, res.text);
    await page.waitForFunction((p) => document.querySelector(p).value === '3600', leaseTime);
    assert.equal(await page.isVisible('#dhcp-dirty-tag'), false);
    await page.fill(field('dhcp:interfaces[0].domain'), 'edited.lan');
    res = await h.api(env, 'PUT', '/api/dhcp', { ...before, interfaces: [{ ...before.interfaces[0], lease_time: 1800 }] });
    assert.equal(res.status, 200, res.text);
    await h.nextPoll(page);
    await h.nextPoll(page);
    assert.equal(await page.inputValue(leaseTime), '3600');
    assert.equal(await page.inputValue(field('dhcp:interfaces[0].domain')), 'edited.lan');
    await page.close();
  });

  it('lists a DHCPv6 lease by its address and DUID, with nothing to make static', async () => {
    const leases = [
      { family: 'ipv4', mac: '02:00:00:00:00:5b', address: '192.168.50.91', iaid: null, hostname: 'phone', client_id: null, expires: null, static: false },
      { family: 'ipv6', mac: null, address: '2001:db8:1::1a7', iaid: 7, hostname: 'phone', client_id: '00:01:00:01:2c:5f:aa:cc:02:00:00:00:00:5b', expires: null, static: false },
    ];
    const { page, errors } = await h.openConsole(env, {
      fragment: 'dhcp',
      beforeLoad: (p) => p.route(h.at('/api/dhcp/leases'), (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(leases) })),
    });
    const row = page.locator('#dhcp-leases-body tr[data-lease="2001:db8:1::1a7"]');
    await row.waitFor();
    const cells = await row.locator('td').allTextContents();
    assert.deepEqual(cells.slice(0, 4), ['-', '2001:db8:1::1a7', 'phone', leases[1].client_id]);
    assert.equal(cells[5], 'DHCPv6');
    assert.equal(await row.locator('button').count(), 0);
    // The IPv4 lease of the same host keeps its button.
    assert.equal(await page.locator('#dhcp-leases-body tr[data-lease="02:00:00:00:00:5b"] button').count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('sets IPv6 on a pool in its editor, refused at its field until the range fits', async () => {
    const { page, errors } = await openDhcp(env);
    const before = (await h.api(env, 'GET', '/api/dhcp')).json;
    const i = before.interfaces.length;
    const at = `dhcp:interfaces[${i}].ipv6`;
    // eth1 holds 192.168.1.1/24 and 2001:db8:1::1/64.
    await addPool(page, { iface: 'eth1', first: '192.168.1.100', last: '192.168.1.150' });
    const mode = field(`${at}.mode`);
    assert.equal(await page.inputValue(mode), 'off');
    await page.selectOption(mode, 'stateful');
    await page.waitForSelector(field(`${at}.pool_first`));
    assert.equal(await page.isChecked(field(`${at}.router_advertisements`)), true);
    assert.match(await page.textContent(`tr[data-pool-ipv6="eth1"]`), /lease an address from the range/);
    await page.fill(field(`${at}.pool_first`), '2001:db8:2::100');
    await page.fill(field(`${at}.pool_last`), '2001:db8:2::1ff');

    let [response] = await apply(page, ['/api/dhcp']);
    assert.equal(response.status(), 400);
    const said = (await response.json()).message;
    assert.match(said, new RegExp(`^interfaces\\[${i}\\]\\.ipv6\\.pool_first: 2001:db8:2::100 is outside the /64 prefixes of eth1`));
    const note = await page.evaluate((p) => {
      const control = document.querySelector(`[data-dhcp-path="${p}"]`);
      return { invalid: control.getAttribute('aria-invalid'), note: document.getElementById(control.getAttribute('aria-describedby'))?.textContent };
    }, `${at}.pool_first`);
    assert.equal(note.invalid, 'true');
    assert.match(note.note, /outside the \/64 prefixes of eth1/);

    await page.fill(field(`${at}.pool_first`), '2001:db8:1::100');
    await page.fill(field(`${at}.pool_last`), '2001:db8:1::1ff');
    [response] = await apply(page, ['/api/dhcp']);
    assert.equal(response.status(), 200, await response.text());
    const want = { router_advertisements: true, mode: 'stateful', pool_first: '2001:db8:1::100', pool_last: '2001:db8:1::1ff' };
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json.interfaces[i].ipv6, want);
    assert.equal((await dnsmasq(env)).running, true);

    // Saved: a fresh console shows it as it was set.
    await page.close();
    const again = await openDhcp(env);
    await again.page.waitForSelector(field(`${at}.pool_first`));
    assert.equal(await again.page.inputValue(field(`${at}.mode`)), 'stateful');
    assert.equal(await again.page.inputValue(field(`${at}.pool_first`)), '2001:db8:1::100');
    assert.equal(await again.page.inputValue(field(`${at}.pool_last`)), '2001:db8:1::1ff');
    await screenshotWhole(again.page, 'dhcp-ipv6');
    // Back to SLAAC: the range goes from the editor and the document.
    await again.page.selectOption(field(`${at}.mode`), 'slaac');
    assert.equal(await again.page.locator(field(`${at}.pool_first`)).count(), 0);
    [response] = await apply(again.page, ['/api/dhcp']);
    assert.equal(response.status(), 200, await response.text());
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json.interfaces[i].ipv6, { router_advertisements: true, mode: 'slaac' });

    assert.equal((await h.api(env, 'PUT', '/api/dhcp', before)).status, 200);
    assert.deepEqual(errors, []);
    assert.deepEqual(again.errors, []);
    await again.page.close();
  });
});

describe('DHCP and DNS view without dnsmasq', { timeout: 120000 }, () => {
  let env;
  before(async () => {
    env = await h.setUp({ sandbox: ['--dnsmasq', '/nonexistent/sbin/dnsmasq'] });
  });
  after(async () => { if (env) await env.tearDown(); });

  it('says dnsmasq is missing and shows the refusal of a change that needs it', async () => {
    const { page, errors } = await openDhcp(env);
    const shown = await page.evaluate(() => ({
      tag: document.getElementById('dhcp-state-tag').textContent,
      title: document.getElementById('dhcp-state-title').textContent,
    }));
    assert.deepEqual(shown, { tag: 'Not installed', title: 'dnsmasq is not installed' });
    assert.equal((await dnsmasq(env)).installed, false);

    await addPool(page, { iface: 'eth1', first: '192.168.1.100', last: '192.168.1.150' });
    const [response] = await apply(page, ['/api/dhcp']);
    assert.equal(response.status(), 503);
    const said = (await response.json()).message;
    assert.match(said, /dnsmasq is not installed/);
    assert.equal(await page.textContent('#dhcp-error'), said);
    assert.equal(await page.isVisible('#dhcp-error'), true);
    assert.equal((await h.toastTitled(page, 'Apply Refused')).message, said);
    assert.equal(await page.isVisible('#dhcp-dirty-tag'), true);
    assert.deepEqual((await h.api(env, 'GET', '/api/dhcp')).json.interfaces, []);
    await h.screenshot(page, 'dhcp-without-dnsmasq');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
