// The views: dashboard figures from polled data, filters and searches, the
// routing table, the configuration preview, and server text shown as text.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const STATUS = {
  hostname: 'lab', os: 'Debian GNU/Linux 12 (bookworm)', kernel: '6.1.0-test', uptime_seconds: 90061.5,
  uptime_human: '1d 1h 1m', cpu_load: ['0.50', '0.40', '0.30'], mem_total_mb: 2000, mem_used_mb: 1000,
  mem_usage_pct: 50, total_ifaces: 3, up_ifaces: 2, down_ifaces: 1, vlan_ifaces: 1, default_gateway: '192.168.1.254',
};

function record(name, extra) {
  return {
    index: 1, name, type: 'veth', state: 'UP', operstate: 'UP', mac: '', mtu: 1500, ipv4: null, ipv6: null,
    flags: ['up'], is_vlan: false, role: '', description: '', stats: {}, rate: { rx_bytes_sec: 0, tx_bytes_sec: 0, rx_human: '', tx_human: '' },
    ...extra,
  };
}

function texts(page, selector) {
  return page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent));
}

describe('console views', { timeout: 180000 }, () => {
  let env;
  before(async () => { env = await h.setUp(); });
  after(async () => { if (env) await env.tearDown(); });

  it('draws the sidebar and cards from the host status', async () => {
    const page = await env.context.newPage();
    let status = { ...STATUS };
    await page.route((url) => url.pathname === '/api/system/status', (route) => route.fulfill({ json: status }));
    await page.goto(`${env.base}/`);
    await h.nextPoll(page);
    const read = () => page.evaluate(() => Object.fromEntries([
      'side-hostname', 'side-uptime', 'side-gateway-ip', 'side-cpu-val', 'side-ram-val', 'stat-ifaces-up', 'stat-ifaces-total',
      'stat-ifaces-down', 'stat-vlans-count', 'stat-os-name', 'stat-kernel-ver', 'stat-mem-val', 'stat-uptime-val',
    ].map((id) => [id, document.getElementById(id).textContent]).concat(
      ['side-cpu-bar', 'side-ram-bar'].map((id) => [id, document.getElementById(id).style.width]))));
    assert.deepEqual(await read(), {
      'side-hostname': 'lab',
      'side-uptime': '1d 1h 1m',
      'side-gateway-ip': 'GW: 192.168.1.254',
      'side-cpu-val': '0.50',
      'side-cpu-bar': '25%',
      'side-ram-val': '50%',
      'side-ram-bar': '50%',
      'stat-ifaces-up': '2',
      'stat-ifaces-total': '3 Total',
      'stat-ifaces-down': '1 DOWN',
      'stat-vlans-count': '1',
      'stat-os-name': 'Debian GNU/Linux 12 (bookworm)',
      'stat-kernel-ver': 'Kernel 6.1.0-test',
      'stat-mem-val': '1000 / 2000 MB',
      'stat-uptime-val': '1d 1h 1m',
    });

    // Each case changes the status and checks what the next poll draws.
    const cases = [
      { change: { cpu_load: ['0.00', '0', '0'] }, expect: { 'side-cpu-val': '0.00', 'side-cpu-bar': '5%' } },
      { change: { cpu_load: ['0.09', '0', '0'] }, expect: { 'side-cpu-val': '0.09', 'side-cpu-bar': '5%' } },
      { change: { cpu_load: ['0.11', '0', '0'] }, expect: { 'side-cpu-bar': '6%' } },
      { change: { cpu_load: ['2.40', '0', '0'] }, expect: { 'side-cpu-val': '2.40', 'side-cpu-bar': '100%' } },
      { change: { cpu_load: [] }, expect: { 'side-cpu-val': '2.40', 'side-cpu-bar': '100%' } },
      { change: { cpu_load: null }, expect: { 'side-cpu-val': '2.40', 'side-cpu-bar': '100%' } },
      { change: { mem_usage_pct: 0 }, expect: { 'side-ram-val': '0%', 'side-ram-bar': '5%' } },
      { change: { mem_usage_pct: 62.5 }, expect: { 'side-ram-val': '63%', 'side-ram-bar': '63%' } },
      { change: { default_gateway: '' }, expect: { 'side-gateway-ip': 'GW: Isolated' } },
      { change: { hostname: '', uptime_human: '' }, expect: { 'side-hostname': 'debian-lxc', 'side-uptime': '0m', 'stat-uptime-val': '0m' } },
      { change: { os: '', kernel: '' }, expect: { 'stat-os-name': 'Debian 13', 'stat-kernel-ver': 'Kernel Linux' } },
    ];
    for (const c of cases) {
      status = { ...status, ...c.change };
      await h.nextPoll(page);
      const seen = await read();
      for (const [id, value] of Object.entries(c.expect)) {
        assert.equal(seen[id], value, `${id} after ${JSON.stringify(c.change)}`);
      }
    }
    await page.close();
  });

  it('formats traffic rates', async () => {
    const { page } = await h.openConsole(env);
    const cases = [
      [0, '0 B/s'], [512.4, '512 B/s'], [1023.4, '1023 B/s'], [1023.6, '1024 B/s'], [1024, '1.0 KB/s'],
      [1536, '1.5 KB/s'], [1048575, '1024.0 KB/s'], [1048576, '1.00 MB/s'], [5 * 1024 ** 4, '5242880.00 MB/s'],
    ];
    const seen = await page.evaluate((inputs) => inputs.map((v) => formatTraffic(v)), cases.map((c) => c[0]));
    assert.deepEqual(seen, cases.map((c) => c[1]));
    await page.close();
  });

  it('sums the live traffic of every interface and charts it', async () => {
    const page = await env.context.newPage();
    const list = [
      record('lo', { type: 'device', rate: { rx_bytes_sec: 100, tx_bytes_sec: 100, rx_human: '100 B/s', tx_human: '100 B/s' } }),
      record('eth0', { rate: { rx_bytes_sec: 2000, tx_bytes_sec: 1000, rx_human: '2.0 KB/s', tx_human: '1000 B/s' } }),
      record('eth0.10', { is_vlan: true, vlan_id: 10, parent_name: 'eth0', rate: { rx_bytes_sec: 48, tx_bytes_sec: 0 } }),
      record('eth9', { state: 'DOWN', rate: undefined }),
    ];
    await page.route((url) => url.pathname === '/api/interfaces', (route) => route.fulfill({ json: list }));
    await page.goto(`${env.base}/`);
    await h.nextPoll(page);
    await h.nextPoll(page);
    assert.equal(await page.textContent('#stat-traffic-rx'), '2.1 KB/s');
    assert.equal(await page.textContent('#stat-traffic-tx'), '1.1 KB/s');
    const series = await page.$$eval('#traffic-chart polyline', (lines) => lines.map((l) => [l.dataset.series, l.getAttribute('points').split(' ').length]));
    assert.equal(series.length, 2);
    assert.deepEqual(series.map((s) => s[0]), ['rx', 'tx']);
    assert.ok(series[0][1] >= 2, 'one point per poll');
    // A rate that is missing or has no text shows 0 B/s on its tile.
    assert.deepEqual(await texts(page, '#port-matrix > div > div:last-child > span:last-child'), ['100 B/s', '2.0 KB/s', '0 B/s', '0 B/s']);
    await page.close();
  });

  it('draws the port matrix and the overview tables from the real server', async () => {
    const { page } = await h.openConsole(env);
    await h.nextPoll(page);
    const { json: ifaces } = await h.api(env, 'GET', '/api/interfaces');
    const { json: vlans } = await h.api(env, 'GET', '/api/vlans');
    assert.deepEqual(await texts(page, '#port-matrix > div > div:first-child > span:first-child'), ifaces.map((i) => i.name));
    assert.equal(await page.textContent('#badge-ifaces-count'), String(ifaces.length));
    assert.equal(await page.textContent('#badge-vlans-count'), String((vlans || []).length));
    assert.equal(await page.textContent('#side-gateway-ip'), 'GW: 192.168.1.254');
    const rows = await page.$$eval('#quick-interfaces-table tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.equal(rows.length, Math.min(6, ifaces.length));
    const eth0 = ifaces.find((i) => i.name === 'eth0');
    assert.deepEqual(rows[ifaces.indexOf(eth0)], ['eth0', eth0.role || 'No role', '192.168.1.10/24', 'UP']);
    const vlanRows = await page.$$eval('#quick-vlans-table tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(vlanRows.find((r) => r[1] === 'eth0.10'), ['VLAN 10', 'eth0.10', '192.168.10.1/24', 'eth0']);
    assert.deepEqual(vlanRows.find((r) => r[1] === 'eth0.20'), ['VLAN 20', 'eth0.20', 'Unnumbered', 'eth0']);
    await h.screenshot(page, 'dashboard');
    await page.close();
  });

  it('shows "No IP" on a tile with neither address nor MAC, and the MAC when there is no address', async () => {
    const page = await env.context.newPage();
    await page.route((url) => url.pathname === '/api/interfaces', (route) => route.fulfill({
      json: [record('tun0', { type: 'tuntap' }), record('eth5', { mac: '52:54:00:ab:cd:ef' }), record('eth6', { mac: '52:54:00:ab:cd:01', ipv4: ['10.1.1.1/24', '10.1.1.2/24'] })],
    }));
    await page.goto(`${env.base}/`);
    await h.nextPoll(page);
    assert.deepEqual(await texts(page, '#port-matrix > div > div:nth-child(2)'), ['No IP', '52:54:00:ab:cd:ef', '10.1.1.1/24']);
    await page.close();
  });

  it('treats a null VLAN list as empty everywhere', async () => {
    const page = await env.context.newPage();
    await page.route((url) => url.pathname === '/api/vlans', (route) => route.fulfill({ body: 'null\n', contentType: 'application/json' }));
    await page.goto(`${env.base}/`);
    await h.nextPoll(page);
    assert.equal(await page.textContent('#badge-vlans-count'), '0');
    assert.equal(await page.textContent('#quick-vlans-table'), 'No VLANs configured. Click "+ Add" above to create one.');
    await page.click('#nav-vlans');
    await page.waitForSelector('#vlans-empty-state:not(.hidden)');
    assert.equal(await page.textContent('#vlans-table-count'), '0');
    await h.screenshot(page, 'vlans-empty');
    await page.close();
  });

  it('filters and searches the interface cards', async () => {
    const { page } = await h.openConsole(env, { fragment: 'interfaces' });
    await h.nextPoll(page);
    const { json: ifaces } = await h.api(env, 'GET', '/api/interfaces');
    const names = (pred) => ifaces.filter(pred).map((i) => i.name);
    const cards = () => texts(page, '#interfaces-grid > div > div:first-child > div:first-child span.font-mono.font-bold');
    const cases = [
      { filter: 'all', query: '', expect: names(() => true) },
      { filter: 'physical', query: '', expect: names((i) => !i.is_vlan && i.name !== 'lo') },
      { filter: 'vlans', query: '', expect: names((i) => i.is_vlan) },
      { filter: 'up', query: '', expect: names((i) => i.state === 'UP') },
      { filter: 'all', query: 'ETH', expect: names((i) => i.name.includes('eth')) },
      { filter: 'vlans', query: 'eth0', expect: names((i) => i.is_vlan && i.name.includes('eth0')) },
      { filter: 'all', query: 'loopback', expect: names((i) => (i.role || '').toLowerCase().includes('loopback')) },
    ];
    // The sample links: lo is never "physical", and the down eth0.20 is not "up".
    assert.ok(cases[1].expect.length > 0 && !cases[1].expect.includes('lo'));
    assert.ok(cases[3].expect.includes('lo') && !cases[3].expect.includes('eth0.20'));
    for (const c of cases) {
      await page.fill('#iface-search', c.query);
      await page.click(`#filter-${c.filter}`);
      assert.deepEqual(await cards(), c.expect, `${c.filter} / "${c.query}"`);
      assert.match(await page.getAttribute(`#filter-${c.filter}`, 'class'), /bg-slate-800 text-white border-slate-700/);
      // The search and the filter survive the next poll's redraw.
      await h.nextPoll(page);
      assert.deepEqual(await cards(), c.expect);
    }
    await page.fill('#iface-search', 'no-such-link');
    assert.equal(await page.textContent('#interfaces-grid'), 'No interfaces match the current filter.');
    await page.fill('#iface-search', '');
    await page.click('#filter-all');
    await h.screenshot(page, 'interfaces');
    await page.close();
  });

  it('searches the VLAN table by name, ID, description and address', async () => {
    const page = await env.context.newPage();
    const vlan = (name, id, extra) => record(name, { is_vlan: true, vlan_id: id, parent_name: 'eth0', ...extra });
    await page.route((url) => url.pathname === '/api/vlans', (route) => route.fulfill({
      json: [
        vlan('eth0.10', 10), vlan('eth0.100', 100), vlan('eth0.110', 110),
        vlan('eth0.20', 20, { ipv4: ['192.168.10.5/24'] }), vlan('eth0.30', 30, { description: 'Cameras', state: 'DOWN' }),
      ],
    }));
    await page.goto(`${env.base}/#vlans`);
    await h.nextPoll(page);
    const rows = () => texts(page, '#vlans-table-body tr td:nth-child(2)');
    const cases = [
      ['', ['eth0.10', 'eth0.100', 'eth0.110', 'eth0.20', 'eth0.30']],
      ['10', ['eth0.10', 'eth0.100', 'eth0.110', 'eth0.20']],
      ['CAMERA', ['eth0.30']],
      ['0.3', ['eth0.30']],
      ['zzz', []],
    ];
    for (const [query, expect] of cases) {
      await page.fill('#vlan-search', query);
      assert.deepEqual(await rows(), expect, `"${query}"`);
      assert.equal(await page.textContent('#vlans-table-count'), '5');
      assert.equal(await page.isVisible('#vlans-empty-state'), false);
    }
    await page.fill('#vlan-search', '');
    const row = await page.$$eval('#vlans-table-body tr', (trs) => [...trs[4].cells].map((c) => c.textContent));
    assert.deepEqual(row, ['VLAN 30', 'eth0.30', 'eth0', 'Unassigned', 'Cameras', '1500', 'DOWN', 'EditDelete']);
    await page.close();
  });

  it('draws the real routing table with the default route highlighted', async () => {
    const { page } = await h.openConsole(env, { fragment: 'routes' });
    await page.waitForFunction(() => document.querySelectorAll('#routes-table-body tr').length > 1);
    const rows = await page.$$eval('#routes-table-body tr', (trs) => trs.map((tr) => ({
      cells: [...tr.cells].map((c) => c.textContent),
      highlighted: tr.cells[0].classList.contains('text-brand-400'),
    })));
    const v4default = rows.find((r) => r.cells[0] === 'default' && r.cells[1] === '192.168.1.254');
    assert.deepEqual(v4default, { cells: ['default', '192.168.1.254', 'eth0', v4default.cells[3], '0', '0', 'Delete'], highlighted: true });
    const connected = rows.find((r) => r.cells[0] === '192.168.1.0/24');
    assert.deepEqual(connected, { cells: ['192.168.1.0/24', 'On-link', 'eth0', '2', '253', '0', ''], highlighted: false });
    await h.screenshot(page, 'routes');
    await page.close();
  });

  it('shows the routing table states for each answer', async () => {
    const page = await env.context.newPage();
    let answer;
    await page.route((url) => url.pathname === '/api/routes', (route) => route.fulfill(answer));
    const cases = [
      [{ status: 200, body: 'null\n' }, ['No active routes found.']],
      [{ status: 200, body: '[]\n' }, ['No active routes found.']],
      [{ status: 500, body: '{"error":true,"message":"boom"}\n' }, ['Failed to load routing table.']],
      [{ status: 200, body: 'not json' }, ['Failed to load routing table.']],
      [{ status: 200, json: [
        { destination: '::/0', gateway: 'fe80::1', interface: '', protocol: 3, scope: 0 },
        { destination: '0.0.0.0/0', gateway: '', interface: 'eth0', protocol: 4, scope: 0 },
      ] }, ['::/0fe80::1-300Delete', '0.0.0.0/0On-linketh0400Delete']],
    ];
    await page.goto(`${env.base}/#dashboard`);
    for (const [reply, expect] of cases) {
      answer = reply;
      await page.click('#nav-dashboard');
      await page.click('#nav-routes');
      await page.waitForFunction(() => document.getElementById('routes-table-body').textContent !== 'Loading routing table...');
      assert.deepEqual(await texts(page, '#routes-table-body tr'), expect);
    }
    const highlighted = await page.$$eval('#routes-table-body tr td:first-child', (tds) => tds.map((td) => td.classList.contains('text-brand-400')));
    assert.deepEqual(highlighted, [false, true]);
    await page.close();
  });

  it('previews the Debian configuration, and shows a server error in its place', async () => {
    const { page } = await h.openConsole(env, { fragment: 'persistence' });
    await page.waitForFunction(() => !/^(Loading|Generating)/.test(document.getElementById('debian-config-view').textContent));
    const { json } = await h.api(env, 'GET', '/api/debian/config');
    assert.match(await page.textContent('#debian-config-view'), /eth0\.10/);
    assert.match(json.content, /eth0\.10/);
    await h.screenshot(page, 'persistence');

    let answer;
    await page.route((url) => url.pathname === '/api/debian/config', (route) => route.fulfill(answer));
    const cases = [
      [{ status: 500, body: '{"error":true,"message":"failed to list links: boom"}\n' }, 'failed to list links: boom'],
      [{ status: 404, body: '404 page not found\n', contentType: 'text/plain; charset=utf-8' }, '404 page not found'],
      [{ status: 200, body: '{"content":"","path":"/etc/network/interfaces.d/vlans.cfg"}\n' }, '# Empty config'],
      [{ status: 200, body: '<html>' }, 'Failed to generate Debian network config.'],
      [{ status: 200, body: '{"content":"auto <b>x</b>\\n","path":"p"}' }, 'auto <b>x</b>\n'],
    ];
    for (const [reply, expect] of cases) {
      answer = reply;
      await page.getByText('Re-generate Preview').click();
      await page.waitForFunction(() => document.getElementById('debian-config-view').textContent !== 'Generating live configuration...');
      assert.equal(await page.textContent('#debian-config-view'), expect);
    }
    assert.equal(await page.$$eval('#debian-config-view *', (n) => n.length), 0);
    await page.close();
  });

  it('shows markup in a description or role as text', async () => {
    const markup = '<img src=x onerror="window.__injected=1"><b>bold</b>';
    const saved = await h.api(env, 'POST', '/api/interfaces/br0/metadata', { role: '<i>LAN</i>', description: markup });
    assert.equal(saved.status, 200);
    const { page } = await h.openConsole(env, { fragment: 'interfaces' });
    await h.nextPoll(page);
    const card = page.locator('#interfaces-grid > div', { hasText: markup });
    await card.waitFor();
    assert.equal(await card.locator('img, b, i').count(), 0);
    await page.click('#nav-dashboard');
    await h.nextPoll(page);
    assert.equal(await page.locator('#quick-interfaces-table', { hasText: '<i>LAN</i>' }).count(), 1);
    await page.evaluate(() => openIfaceModal('br0'));
    assert.equal(await page.inputValue('#modal-iface-desc'), markup);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.equal(await page.locator('main img, #iface-modal img').count(), 0);
    await h.api(env, 'POST', '/api/interfaces/br0/metadata', { role: '', description: '' });
    await page.close();
  });

  it('made no request outside the page origin', () => {
    assert.deepEqual(h.outsideOrigin(env), []);
  });
});
