// The page shell: what stands before any data arrives, navigation by
// fragment, the sidebar toggle, and that nothing is fetched from another host.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const STATIC_DIR = path.resolve(__dirname, '../../src/web/static');

describe('console shell', { timeout: 240000 }, () => {
  let env;
  before(async () => { env = await h.setUp(); });
  after(async () => { if (env) await env.tearDown(); });

  it('shows its initial texts and hidden parts while the API is unreachable', async () => {
    const { page } = await h.openConsole(env, {
      beforeLoad: (p) => p.route((url) => url.pathname.startsWith('/api/'), (route) => route.abort()),
    });
    // Two polls fail; the page must stay as the markup left it.
    await page.waitForTimeout(3000);

    const texts = {
      'side-gateway-ip': 'GW: Scanning...',
      'side-hostname': 'debian-lxc',
      'side-uptime': '0h 0m',
      'side-cpu-val': '0.00',
      'side-ram-val': '0%',
      'badge-ifaces-count': '–',
      'badge-vlans-count': '–',
      'page-title': 'Dashboard Overview',
      'page-subtitle': 'Live router performance and interface management',
      'stat-ifaces-up': '–',
      'stat-ifaces-total': '– Total',
      'stat-ifaces-down': '– DOWN',
      'stat-vlans-count': '–',
      'stat-traffic-rx': '0 B/s',
      'stat-traffic-tx': '0 B/s',
      'stat-os-name': 'Debian 13 (Trixie)',
      'stat-kernel-ver': 'Kernel Linux',
      'stat-mem-val': '0 MB',
      'stat-uptime-val': '0m',
      'vlans-table-count': '–',
      // No answer ever came: no data is passed off as the last good one.
      'conn-text': 'Offline',
      'stale-banner': 'Offline: the server does not answer. No data has been received yet.',
      'debian-config-view': 'Loading config preview...',
      'modal-iface-name': 'eth0',
      'modal-iface-badge': 'Ethernet',
      'vlan-submit-btn': 'Create VLAN',
    };
    const shown = await page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent.trim()])), Object.keys(texts));
    assert.deepEqual(shown, texts);

    const hidden = await page.evaluate(() => Object.fromEntries([
      'section-dashboard', 'section-interfaces', 'section-vlans', 'section-routes', 'section-persistence',
      'vlan-modal', 'iface-modal', 'vlans-empty-state', 'modal-delete-vlan-btn',
    ].map((id) => [id, document.getElementById(id).classList.contains('hidden')])));
    assert.deepEqual(hidden, {
      'section-dashboard': false,
      'section-interfaces': true,
      'section-vlans': true,
      'section-routes': true,
      'section-persistence': true,
      'vlan-modal': true,
      'iface-modal': true,
      'vlans-empty-state': true,
      'modal-delete-vlan-btn': true,
    });

    const placeholders = await page.evaluate(() => Object.fromEntries(
      ['iface-search', 'vlan-search', 'vlan-id', 'vlan-name', 'vlan-ip', 'vlan-desc', 'modal-new-ip', 'modal-iface-desc']
        .map((id) => [id, document.getElementById(id).placeholder])));
    assert.deepEqual(placeholders, {
      'iface-search': 'Search interfaces...',
      'vlan-search': 'Filter VLAN ID or subnet...',
      'vlan-id': 'e.g. 10',
      'vlan-name': 'e.g. eth0.10',
      'vlan-ip': 'e.g. 192.168.10.1/24 (leave blank for unnumbered)',
      'vlan-desc': 'e.g. Guest WiFi Subnet',
      'modal-new-ip': '192.168.100.1/24',
      'modal-iface-desc': 'e.g. Primary WAN Fiber',
    });

    const roles = await page.evaluate(() => ['vlan-role', 'modal-iface-role'].map((id) =>
      [...document.getElementById(id).options].map((o) => `${o.value}=${o.textContent}`)));
    assert.deepEqual(roles, [
      ['LAN=LAN', 'GUEST=Guest Network', 'IOT=IoT / Smart Home', 'DMZ=DMZ / Isolated', 'MGMT=Management', 'WAN=WAN / Uplink'],
      ['=No role', 'WAN=WAN / Uplink', 'LAN=LAN', 'DMZ=DMZ', 'GUEST=Guest', 'IOT=IoT', 'MGMT=Management'],
    ]);

    const bars = await page.evaluate(() => ['side-cpu-bar', 'side-ram-bar'].map((id) => {
      const bar = document.getElementById(id);
      return Math.round((bar.getBoundingClientRect().width / bar.parentElement.getBoundingClientRect().width) * 100);
    }));
    assert.deepEqual(bars, [15, 25]);

    assert.match(await page.getAttribute('#nav-dashboard', 'class'), /text-brand-400/);
    assert.equal(await page.title(), 'Dashboard Overview | Corvane Ostrane');
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.className]), ['en', 'dark']);
    await page.close();
  });

  it('styles the page from its own style sheet and fonts', async () => {
    const { page } = await h.openConsole(env);
    await page.evaluate(() => document.fonts.ready);
    const look = await page.evaluate(() => ({
      background: getComputedStyle(document.body).backgroundColor,
      font: getComputedStyle(document.body).fontFamily,
      mono: getComputedStyle(document.getElementById('side-hostname')).fontFamily,
      sans: document.fonts.check('700 14px "Plus Jakarta Sans"'),
      monoLoaded: document.fonts.check('400 12px "JetBrains Mono"'),
      dialog: getComputedStyle(document.querySelector('#vlan-modal .animate-in')).animationName,
    }));
    assert.equal(look.background, 'rgb(11, 16, 30)');
    assert.match(look.font, /^"Plus Jakarta Sans"/);
    assert.match(look.mono, /^"JetBrains Mono"/);
    assert.equal(look.sans, true);
    assert.equal(look.monoLoaded, true);
    assert.equal(look.dialog, 'modalIn');
    await h.screenshot(page, 'dashboard-at-load');
    await page.close();
  });

  const fragments = [
    { fragment: 'routes', title: 'Kernel Routing Table', section: 'section-routes', nav: 'nav-routes', fetches: '/api/routes' },
    { fragment: 'persistence', title: 'Debian Configuration', section: 'section-persistence', nav: 'nav-persistence', fetches: '/api/debian/config' },
    { fragment: 'firewall', title: 'Firewall & NAT', section: 'section-firewall', nav: 'nav-firewall', fetches: '/api/firewall' },
    { fragment: 'dhcp', title: 'DHCP Server & DNS', section: 'section-dhcp', nav: 'nav-dhcp', fetches: '/api/dhcp' },
    { fragment: 'vlans', title: 'VLAN Virtual Networks', section: 'section-vlans', nav: 'nav-vlans' },
    { fragment: 'interfaces', title: 'Network Interfaces', section: 'section-interfaces', nav: 'nav-interfaces' },
    { fragment: '', title: 'Dashboard Overview', section: 'section-dashboard', nav: 'nav-dashboard' },
    { fragment: 'foo', title: 'Dashboard Overview', section: null, nav: null },
  ];
  for (const c of fragments) {
    it(`opens the page at "#${c.fragment}"`, async () => {
      const page = await env.context.newPage();
      const fetched = c.fetches ? h.nextRequest(page, 'GET', c.fetches) : null;
      await page.goto(`${env.base}/${c.fragment ? `#${c.fragment}` : ''}`);
      if (fetched) await fetched;
      await h.nextPoll(page);
      const seen = await page.evaluate(() => ({
        title: document.getElementById('page-title').textContent,
        sections: [...document.querySelectorAll('main > section')].filter((s) => !s.classList.contains('hidden')).map((s) => s.id),
        navs: [...document.querySelectorAll('.nav-link')].filter((a) => a.classList.contains('text-brand-400')).map((a) => a.id),
        current: [...document.querySelectorAll('[aria-current]')].map((a) => `${a.id}=${a.getAttribute('aria-current')}`),
        documentTitle: document.title,
        hash: location.hash,
        matrix: document.getElementById('port-matrix').children.length,
        badge: document.getElementById('badge-ifaces-count').textContent,
      }));
      assert.equal(seen.title, c.title);
      assert.deepEqual(seen.sections, c.section ? [c.section] : []);
      assert.deepEqual(seen.navs, c.nav ? [c.nav] : []);
      assert.deepEqual(seen.current, c.nav ? [`${c.nav}=page`] : []);
      assert.equal(seen.documentTitle, `${c.title} | Corvane Ostrane`);
      assert.equal(seen.hash, `#${c.fragment || 'dashboard'}`);
      // Counters follow every poll; views are drawn only when shown.
      assert.ok(Number(seen.badge) > 0, seen.badge);
      assert.equal(seen.matrix > 0, c.section === 'section-dashboard');
      await page.close();
    });
  }

  it('shows the routing table loading at once when opened at #routes', async () => {
    const page = await env.context.newPage();
    let release;
    await page.route((url) => url.pathname === '/api/routes', async (route) => {
      await new Promise((r) => { release = r; });
      await route.continue();
    });
    await page.goto(`${env.base}/#routes`);
    await page.waitForFunction(() => document.getElementById('routes-table-body').textContent === 'Loading routing table...');
    release();
    await page.waitForFunction(() => document.getElementById('routes-table-body').textContent !== 'Loading routing table...');
    await page.close();
  });

  it('switches views from the navigation', async () => {
    const { page } = await h.openConsole(env);
    const views = [
      ['nav-interfaces', 'Network Interfaces', 'Physical links, MTU tuning, IP assignment and link control'],
      ['nav-vlans', 'VLAN Virtual Networks', 'IEEE 802.1Q sub-interface segmentation and routing'],
      ['nav-routes', 'Kernel Routing Table', 'Active IPv4 / IPv6 Linux kernel routes and gateways'],
      ['nav-firewall', 'Firewall & NAT', 'Zones, forwarding, port forwards and NAT on nftables'],
      ['nav-dhcp', 'DHCP Server & DNS', 'Address pools, leases and local names served by dnsmasq'],
      ['nav-persistence', 'Debian Configuration', 'Native /etc/network/interfaces.d/ persistence manager'],
      ['nav-dashboard', 'Dashboard Overview', 'Live router performance and interface management'],
    ];
    for (const [nav, title, subtitle] of views) {
      await page.click(`#${nav}`);
      assert.deepEqual([await page.textContent('#page-title'), await page.textContent('#page-subtitle')], [title, subtitle]);
      assert.match(await page.getAttribute(`#${nav}`, 'class'), /bg-brand-500\/10 text-brand-400/);
    }
    await page.close();
  });

  it('runs its controls from its modules under a policy that refuses inline script', async () => {
    const { page, errors } = await h.openConsole(env, {
      beforeLoad: (p) => p.addInitScript(() => {
        window.violations = [];
        document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective));
      }),
    });
    await h.nextPoll(page);
    const inline = await page.$$eval('*', (nodes) => nodes.flatMap((n) =>
      [...n.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${n.id || n.tagName} ${a.name}`)));
    assert.deepEqual(inline, []);
    assert.deepEqual(await page.evaluate(() => window.violations), []);
    assert.deepEqual(errors, []);

    // A handler in the markup, as the page had before, must not run.
    await page.evaluate(() => {
      const probe = document.createElement('button');
      probe.setAttribute('onclick', 'window.ranInline = true');
      document.body.append(probe);
      probe.click();
    });
    await page.waitForFunction(() => window.violations.length > 0);
    assert.equal(await page.evaluate(() => window.ranInline), undefined);
    assert.deepEqual(await page.evaluate(() => window.violations), ['script-src-attr']);
    await page.close();
  });

  const widths = [
    { width: 800, menu: true },
    { width: 1280, menu: false },
  ];
  for (const c of widths) {
    it(`${c.menu ? 'toggles' : 'keeps'} the sidebar at ${c.width} px`, async () => {
      const { page } = await h.openConsole(env, { viewport: { width: c.width, height: 800 } });
      const menu = page.locator('header button[aria-label="Menu"]');
      const sidebarX = async () => {
        await page.waitForTimeout(350);
        return (await page.locator('#sidebar').boundingBox()).x;
      };
      assert.equal(await menu.isVisible(), c.menu);
      if (c.menu) {
        assert.ok(await sidebarX() < 0, 'sidebar starts out of view');
        await menu.click();
        assert.equal(await sidebarX(), 0);
        await h.screenshot(page, 'sidebar-open-narrow');
        await menu.click();
        assert.ok(await sidebarX() < 0, 'sidebar slides out again');
      } else {
        assert.equal(await sidebarX(), 0);
        await page.evaluate(() => toggleSidebar());
        assert.equal(await sidebarX(), 0, 'the class has no effect from lg up');
      }
      await page.close();
    });
  }

  it('made no request outside the page origin and loaded its own fonts', () => {
    assert.deepEqual(h.outsideOrigin(env), []);
    const paths = env.requests.map((u) => new URL(u).pathname);
    assert.ok(paths.includes('/style.css'));
    assert.ok(paths.includes('/app.js'));
    // Every module reached the browser from the binary, as JavaScript: Chromium
    // runs a module only with a script type.
    const modules = fs.readdirSync(STATIC_DIR, { recursive: true }).filter((f) => f.endsWith('.js')).map((f) => `/${f}`);
    assert.ok(modules.length > 1);
    assert.deepEqual(modules.filter((m) => !paths.includes(m)), []);
    assert.ok(paths.some((p) => /^\/fonts\/plus-jakarta-sans-latin-\d+-normal\.woff2$/.test(p)));
    assert.ok(paths.some((p) => /^\/fonts\/jetbrains-mono-latin-\d+-normal\.woff2$/.test(p)));
  });
});
