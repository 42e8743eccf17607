// What the console tells and how it is reached: toasts over dialogs, the
// connection state, history, keyboard and screen-reader use (axe-core), the
// per-link traffic chart, the unsaved-changes mark and the idle page's motion.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./harness');

const POLL_MS = 2500;
const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The element at the middle of `selector`'s box lies inside it: nothing covers it.
function onTop(page, selector) {
  return page.$eval(selector, (node) => {
    const box = node.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return node.contains(hit);
  });
}

// The focused element, described by id, opener key or text.
function focused(page) {
  return page.evaluate(() => {
    const n = document.activeElement;
    return { id: n.id, opener: n.dataset.opener || '', text: n.textContent.trim(), inDialog: Boolean(n.closest('[role="dialog"]')) };
  });
}

// Presses Tab until `want` holds for the focused element; fails after `max`.
async function tabTo(page, want, max = 80) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    if (want(f)) return f;
  }
  throw new Error('never reached by Tab');
}

// The serious and critical findings of axe-core on the page as it is now.
async function axeFindings(page) {
  await page.evaluate(AXE_SOURCE);
  // The name of a control holds its visible words (speech input says those);
  // axe-core ships that rule switched off.
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ['violations'], rules: { 'label-content-name-mismatch': { enabled: true } } }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
}

describe('console access and state', { timeout: 600000 }, () => {
  let env;
  before(async () => { env = await h.setUp(); });
  after(async () => { if (env) await env.tearDown(); });

  it('declares English and announces toasts', async () => {
    const { page } = await h.openConsole(env);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(await page.$eval('#toast-container', (n) => [n.getAttribute('role'), n.getAttribute('aria-live')]), ['status', 'polite']);
    await page.close();
  });

  it('shows a failed action of the interface dialog over the dialog', async () => {
    const { page } = await h.openConsole(env, { fragment: 'interfaces' });
    await h.nextPoll(page);
    await h.openIfaceDialog(page, 'eth1');
    const cases = [
      { path: '/api/interfaces/eth1/mtu', act: async () => { await page.fill('#modal-iface-mtu', '1400'); await page.click('#iface-modal >> text=Set'); } },
      { path: '/api/interfaces/eth1/ip', act: async () => { await page.fill('#modal-new-ip', '10.9.9.9/24'); await page.click('text=+ Add IP'); } },
    ];
    for (const c of cases) {
      await page.route(h.at(c.path), (route) => route.fulfill({ status: 500, body: '{"error":true,"message":"refused for the test"}' }));
      await c.act();
      await h.toastTitled(page, 'Error');
      const last = '#toast-container > div:last-child';
      assert.equal(await onTop(page, last), true, `toast after ${c.path} is covered`);
      await page.unroute(h.at(c.path));
    }
    assert.equal(await page.isVisible('#iface-modal'), true);
    await page.close();
  });

  it('turns Offline within one poll when the server stops answering, Online on the next good one', async () => {
    const { page } = await h.openConsole(env);
    await h.nextPoll(page);
    assert.equal(await page.textContent('#conn-text'), 'Online');
    assert.equal(await page.isVisible('#stale-banner'), false);

    // As a stopped server looks to the browser: no connection at all.
    const refuse = (route) => route.abort('connectionrefused');
    await page.route('**/api/**', refuse);
    const cut = Date.now();
    await page.waitForFunction(() => document.getElementById('conn-text').textContent === 'Offline', null, { timeout: 2 * POLL_MS + 1000 });
    assert.ok(Date.now() - cut <= 2 * POLL_MS + 1000);
    assert.match(await page.getAttribute('#conn-status', 'class'), /text-rose-400/);
    assert.match(await page.getAttribute('#conn-dot', 'class'), /bg-rose-500/);
    assert.equal(await page.isVisible('#stale-banner'), true);
    assert.match(await page.textContent('#stale-banner'), /last good poll at \d\d:\d\d:\d\d/);

    await page.unroute('**/api/**', refuse);
    await page.waitForFunction(() => document.getElementById('conn-text').textContent === 'Online', null, { timeout: 2 * POLL_MS + 1000 });
    assert.match(await page.getAttribute('#conn-status', 'class'), /text-emerald-400/);
    assert.equal(await page.isVisible('#stale-banner'), false);
    await page.close();
  });

  it('follows Back and Forward through the views, and a reload opens the fragment', async () => {
    const { page } = await h.openConsole(env);
    const shown = () => page.evaluate(() => [...document.querySelectorAll('main > section:not(.hidden)')].map((s) => s.id).join(','));
    await page.click('#nav-vlans');
    await page.click('#nav-routes');
    assert.equal(await shown(), 'section-routes');
    const steps = [
      ['back', 'section-vlans', 'VLAN Virtual Networks'],
      ['back', 'section-dashboard', 'Dashboard Overview'],
      ['forward', 'section-vlans', 'VLAN Virtual Networks'],
      ['forward', 'section-routes', 'Kernel Routing Table'],
    ];
    for (const [way, section, title] of steps) {
      await (way === 'back' ? page.goBack() : page.goForward());
      await page.waitForFunction((s) => !document.getElementById(s).classList.contains('hidden'), section);
      assert.equal(await shown(), section, way);
      assert.equal(await page.textContent('#page-title'), title);
      assert.match(await page.getAttribute(`#nav-${section.slice(8)}`, 'class'), /text-brand-400/);
    }
    await page.reload();
    await page.waitForFunction(() => !document.getElementById('section-routes').classList.contains('hidden'));
    assert.equal(await shown(), 'section-routes');
    await page.close();
  });

  it('walks by keyboard alone from the dashboard to a saved MTU', async () => {
    const { page } = await h.openConsole(env);
    await h.nextPoll(page);
    const tile = await tabTo(page, (f) => f.opener === 'tile:eth1');
    assert.equal(tile.opener, 'tile:eth1');
    // Through a poll, which redraws the tiles: focus stays on eth1's.
    await h.nextPoll(page);
    assert.equal((await focused(page)).opener, 'tile:eth1');

    await page.keyboard.press('Enter');
    await page.waitForSelector('#iface-modal:not(.hidden)');
    const dialog = await page.$eval('#iface-modal [role="dialog"]', (d) => [d.getAttribute('aria-modal'), d.getAttribute('aria-labelledby')]);
    assert.deepEqual(dialog, ['true', 'iface-modal-label modal-iface-name']);
    assert.equal((await focused(page)).id, 'modal-iface-mtu');

    // Focus stays inside, and Escape closes nothing.
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press(i % 5 === 4 ? 'Shift+Tab' : 'Tab');
      assert.equal((await focused(page)).inDialog, true, `Tab ${i} left the dialog`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#iface-modal'), true);

    await tabTo(page, (f) => f.id === 'modal-iface-mtu');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('1400');
    await page.keyboard.press('Tab');
    assert.equal((await focused(page)).text, 'Set');
    const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/interfaces/eth1/mtu'), page.keyboard.press('Space')]);
    assert.equal(request.postData(), JSON.stringify({ mtu: 1400 }));
    assert.equal((await h.toastTitled(page, 'MTU Applied')).message, 'Set MTU to 1400 on eth1');
    assert.equal((await h.interfaceNamed(env, 'eth1')).mtu, 1400);

    await tabTo(page, (f) => f.text === 'Close' && f.inDialog);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#iface-modal.hidden', { state: 'attached' });
    assert.equal((await focused(page)).opener, 'tile:eth1', 'focus back on the opener');

    // Overview rows open the dialog too, on Space.
    await tabTo(page, (f) => f.opener === 'quick-iface:eth0');
    await page.keyboard.press('Space');
    await page.waitForSelector('#iface-modal:not(.hidden)');
    assert.equal(await page.textContent('#modal-iface-name'), 'eth0');
    await page.evaluate(() => closeIfaceModal());
    await h.api(env, 'POST', '/api/interfaces/eth1/mtu', { mtu: 1500 });
    await page.close();
  });

  it('draws focus rings in the brand colour', async () => {
    const { page } = await h.openConsole(env);
    await tabTo(page, (f) => f.id === 'nav-dashboard');
    const outline = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [s.outlineStyle, s.outlineColor];
    });
    assert.deepEqual(outline, ['solid', 'rgb(16, 185, 129)']);
    await page.close();
  });

  // A lease, so that the lease table has its "Make Static" button, and one
  // of DHCPv6; a pool with IPv6, so that its row of settings is drawn.
  const LEASE = [
    { family: 'ipv4', mac: '02:00:00:00:00:5a', address: '192.168.50.90', iaid: null, hostname: 'tablet', client_id: null, expires: null, static: false },
    { family: 'ipv6', mac: null, address: '2001:db8:1::1a7', iaid: 7, hostname: null, client_id: '00:01:00:01:2c:5f:aa:cc:02:00:00:00:00:5a', expires: null, static: false },
  ];
  const DHCP = {
    interfaces: [{
      interface: 'eth1', enabled: true, pool_first: '192.168.1.100', pool_last: '192.168.1.150', lease_time: 43200,
      ipv6: { router_advertisements: true, mode: 'stateful', pool_first: '2001:db8:1::100', pool_last: '2001:db8:1::1ff' },
    }],
    static_leases: [],
  };

  for (const width of [1440, 390]) {
    it(`has no serious or critical axe-core finding on any view or dialog at ${width} px`, async () => {
      const { page } = await h.openConsole(env, {
        viewport: { width, height: 900 },
        beforeLoad: async (p) => {
          await p.route(h.at('/api/dhcp/leases'), (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(LEASE) }));
          await p.route(h.at('/api/dhcp'), (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(DHCP) }));
        },
      });
      await h.nextPoll(page);
      const findings = {};
      for (const view of ['dashboard', 'interfaces', 'vlans', 'routes', 'firewall', 'dhcp', 'persistence']) {
        await page.evaluate((v) => navigate(v), view);
        await h.nextPoll(page);
        if (view === 'firewall') await page.waitForSelector('#fw-apply-btn:not([disabled])');
        if (view === 'dhcp') await page.waitForSelector('#dhcp-leases-body button');
        if (view === 'dhcp') await page.waitForSelector('tr[data-pool-ipv6="eth1"] input[data-dhcp-path$=".pool_last"]');
        findings[view] = await axeFindings(page);
      }
      await page.evaluate(() => navigate('interfaces'));
      await h.nextPoll(page);
      await h.openIfaceDialog(page, 'eth0');
      findings['interface dialog'] = await axeFindings(page);
      await page.click('#modal-btn-down');
      await page.waitForSelector('#confirm-modal:not(.hidden)');
      findings['link-down question'] = await axeFindings(page);
      await page.click('#confirm-cancel');
      await page.evaluate(() => { closeIfaceModal(); openVlanModal(); });
      findings['VLAN dialog'] = await axeFindings(page);
      await page.evaluate(() => closeVlanModal());
      if (width < 1024) {
        await page.click('#menu-btn');
        findings['open menu'] = await axeFindings(page);
      }
      assert.deepEqual(Object.entries(findings).filter(([, list]) => list.length > 0), []);
      await page.close();
    });
  }

  it('names "Make Static" by its visible words first', async () => {
    const { page } = await h.openConsole(env, {
      fragment: 'dhcp',
      beforeLoad: (p) => p.route(h.at('/api/dhcp/leases'), (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(LEASE) })),
    });
    const button = page.getByRole('button', { name: /^Make Static\b/ });
    await button.waitFor();
    assert.equal(await button.textContent(), 'Make Static');
    assert.match(await button.getAttribute('aria-label'), /^Make Static: 192\.168\.50\.90 for 02:00:00:00:00:5a$/);
    await page.close();
  });

  it('says Connecting until the first poll answers, and shows no counts before it', async () => {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const hold = async (route) => { await held; await route.continue().catch(() => {}); };
    const { page } = await h.openConsole(env, { beforeLoad: (p) => p.route('**/api/**', hold) });
    await page.waitForTimeout(POLL_MS + 500);
    const shown = () => page.evaluate(() => ({
      text: document.getElementById('conn-text').textContent,
      state: document.getElementById('conn-status').dataset.state,
      ping: !document.getElementById('conn-ping').classList.contains('hidden'),
      banner: !document.getElementById('stale-banner').classList.contains('hidden'),
      counts: ['stat-ifaces-up', 'badge-ifaces-count', 'badge-vlans-count', 'stat-vlans-count'].map((id) => document.getElementById(id).textContent),
    }));
    assert.deepEqual(await shown(), { text: 'Connecting', state: 'connecting', ping: false, banner: false, counts: ['–', '–', '–', '–'] });
    assert.match(await page.getAttribute('#conn-status', 'class'), /text-amber-400/);
    release();
    await page.unroute('**/api/**', hold);
    await page.waitForFunction(() => document.getElementById('conn-text').textContent === 'Online');
    const after = await shown();
    assert.deepEqual([after.state, after.ping, after.banner], ['online', true, false]);
    assert.ok(after.counts.every((c) => /^\d+$/.test(c)), after.counts.join(','));
    await page.close();
  });

  it('says sign-in is needed, not Offline, when the polls meet 401', async () => {
    const refuse = (route) => route.fulfill({ status: 401, contentType: 'application/json', body: '{"error":true,"message":"Unauthorized: a valid access token is required"}' });
    const { page } = await h.openConsole(env, { beforeLoad: (p) => p.route('**/api/**', refuse) });
    await page.waitForFunction(() => document.getElementById('conn-status').dataset.state !== 'connecting');
    assert.equal(await page.textContent('#conn-text'), 'Sign-in needed');
    assert.equal(await page.getAttribute('#conn-status', 'data-state'), 'signin');
    assert.match(await page.textContent('#stale-banner'), /^Sign-in needed: the server asks for an access token/);
    await page.locator('#signin-screen:not(.hidden)').waitFor();
    // A poll that gets no answer at all is still Offline.
    await page.unroute('**/api/**', refuse);
    const abort = (route) => route.abort('connectionrefused');
    await page.route('**/api/**', abort);
    await page.waitForFunction(() => document.getElementById('conn-text').textContent === 'Offline', null, { timeout: 2 * POLL_MS + 1000 });
    await page.unroute('**/api/**', abort);
    await page.close();
  });

  it('keeps Apply of the firewall off until the server\'s configuration is loaded', async () => {
    const abort = (route) => route.abort('connectionrefused');
    const { page } = await h.openConsole(env, { fragment: 'firewall', beforeLoad: (p) => p.route('**/api/**', abort) });
    await page.waitForFunction(() => document.getElementById('fw-state-title').textContent === 'Failed to load the firewall');
    assert.equal(await page.isDisabled('#fw-apply-btn'), true);
    await page.unroute('**/api/**', abort);
    const puts = [];
    page.on('request', (r) => { if (r.method() === 'PUT') puts.push(h.apiPath(r)); });
    await page.click('#fw-apply-btn', { force: true });
    await page.evaluate(() => { navigate('dashboard'); navigate('firewall'); });
    await page.waitForSelector('#fw-apply-btn:not([disabled])');
    assert.deepEqual(puts, []);
    await page.close();
  });

  it('follows the view in the title and aria-current, skips to the content, and puts focus on the view\'s heading', async () => {
    const { page } = await h.openConsole(env);
    await h.nextPoll(page);
    await page.keyboard.press('Tab');
    const skip = await focused(page);
    assert.deepEqual([skip.id, skip.text], ['skip-link', 'Skip to content']);
    const box = await page.locator('#skip-link').boundingBox();
    assert.ok(box && box.width > 40 && box.height > 10, 'visible once focused');
    await page.keyboard.press('Enter');
    assert.equal((await focused(page)).id, 'main-content');
    assert.equal(await page.evaluate(() => location.hash), '#dashboard', 'the skip link changes no view');

    const views = [['nav-vlans', 'VLAN Virtual Networks'], ['nav-firewall', 'Firewall & NAT'], ['nav-dhcp', 'DHCP Server & DNS'], ['nav-dashboard', 'Dashboard Overview']];
    for (const [nav, title] of views) {
      await page.click(`#${nav}`);
      const f = await focused(page);
      assert.deepEqual([f.id, f.text], ['page-title', title], nav);
      assert.equal(await page.title(), `${title} | Corvane Ostrane`);
      assert.deepEqual(await page.$$eval('[aria-current]', (n) => n.map((a) => `${a.id}=${a.getAttribute('aria-current')}`)), [`${nav}=page`]);
    }
    // By keyboard, and through history.
    await page.focus('#nav-routes');
    await page.keyboard.press('Enter');
    assert.deepEqual([(await focused(page)).id, await page.title()], ['page-title', 'Kernel Routing Table | Corvane Ostrane']);
    await page.goBack();
    await page.waitForFunction(() => document.title === 'Dashboard Overview | Corvane Ostrane');
    assert.equal((await focused(page)).id, 'page-title');
    await page.close();
  });

  it('keeps the title whole at 390 px and hides the page behind the open menu', async () => {
    const { page } = await h.openConsole(env, { viewport: { width: 390, height: 844 } });
    await h.nextPoll(page);
    for (const view of ['dashboard', 'interfaces', 'vlans', 'routes', 'firewall', 'dhcp', 'persistence']) {
      await page.evaluate((v) => navigate(v), view);
      const title = await page.$eval('#page-title', (n) => ({ text: n.textContent, cut: n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1, width: n.getBoundingClientRect().width }));
      assert.equal(title.cut, false, `${view}: "${title.text}" is cut (${title.width} px)`);
    }
    await page.click('#menu-btn');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().x === 0);
    assert.equal(await page.getAttribute('#menu-btn', 'aria-expanded'), 'true');
    // Beside the sidebar, what is hit is the cover, not the page under it.
    const beside = await page.evaluate(() => {
      const hit = document.elementFromPoint(340, 500);
      const style = getComputedStyle(hit);
      return { id: hit.id, alpha: Number((style.backgroundColor.match(/[\d.]+(?=\))/) || ['1'])[0]) };
    });
    assert.equal(beside.id, 'sidebar-backdrop');
    assert.ok(beside.alpha >= 0.9, `cover opacity ${beside.alpha}`);
    await h.screenshot(page, 'menu-open-390');
    // A tap on the cover closes the menu; choosing a view does too.
    await page.mouse.click(340, 500);
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
    assert.equal(await page.isVisible('#sidebar-backdrop'), false);
    await page.click('#menu-btn');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().x === 0);
    await page.click('#nav-routes');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
    assert.equal(await page.getAttribute('#menu-btn', 'aria-expanded'), 'false');
    await page.close();
  });

  it('charts the dialog link\'s receive and transmit rate over the last polls', async () => {
    const { page } = await h.openConsole(env);
    await h.nextPoll(page);
    await h.openIfaceDialog(page, 'eth1');
    const points = () => page.$$eval('#modal-iface-traffic svg polyline', (lines) => lines.map((l) => [l.dataset.series, l.getAttribute('points').split(' ').length]));
    const first = await points();
    assert.deepEqual(first.map(([s]) => s), ['rx', 'tx']);
    await h.nextPoll(page);
    const second = await points();
    assert.equal(second[0][1], first[0][1] + 1, 'one more sample after a poll');
    assert.match(await page.getAttribute('#modal-iface-traffic svg', 'aria-label'), /RX and TX of eth1/);
    assert.match(await page.textContent('#modal-iface-rx'), /B\/s$/);
    await page.evaluate(() => closeIfaceModal());
    await page.close();
  });

  it('marks every unsaved change until the files are saved, and shows what a save would write', async () => {
    const { page } = await h.openConsole(env, { fragment: 'persistence' });
    const mark = () => page.isVisible('#nav-unsaved');
    const changes = () => page.$$eval('#debian-config-changes li[data-change]', (items) => items.map((i) => `${i.dataset.change} ${i.textContent}`));
    // Never saved: every live VLAN is new.
    await page.waitForSelector('#nav-unsaved:not(.hidden)');
    assert.ok((await changes()).some((c) => /^new eth0\.10/.test(c)), (await changes()).join('\n'));
    assert.doesNotMatch(await page.textContent('#section-persistence'), /are not saved/);
    await page.waitForFunction(() => /\+\+\+ b\S*vlans\.cfg/.test(document.getElementById('debian-config-diff').textContent));

    await page.click('text=Save to Debian Config');
    await h.toastTitled(page, 'Configuration Saved');
    await page.waitForSelector('#nav-unsaved.hidden', { state: 'attached' });
    await page.waitForFunction(() => /matches the live VLANs/.test(document.getElementById('debian-config-changes').textContent));
    await page.waitForFunction(() => /would change no file/.test(document.getElementById('debian-config-diff').textContent));

    // A link's MTU changed through us makes it managed: the mark, the list
    // and the diff of the file that will hold it.
    assert.equal((await h.api(env, 'POST', '/api/interfaces/eth1/mtu', { mtu: 1400 })).status, 200);
    await page.waitForSelector('#nav-unsaved:not(.hidden)', { timeout: 3 * POLL_MS });
    await page.getByText('Re-generate Preview').click();
    await page.waitForFunction(() => [...document.querySelectorAll('#debian-managed li')].some((li) => li.textContent === 'eth1'));
    await page.waitForFunction(() => /\+ {4}mtu 1400/.test(document.getElementById('debian-config-diff').textContent));
    assert.equal(await mark(), true);
    await h.api(env, 'POST', '/api/interfaces/eth1/mtu', { mtu: 1500 });

    const cases = [
      { change: ['POST', '/api/interfaces/eth0.10/ip', { ip: '2001:db8:10::1/64' }], expect: /^changed eth0\.10 — address changed: saved 192\.168\.10\.1\/24, live 192\.168\.10\.1\/24, 2001:db8:10::1\/64/ },
      { change: ['POST', '/api/interfaces/eth0.10/mtu', { mtu: 1400 }], expect: /MTU changed: saved default, live 1400/ },
    ];
    for (const c of cases) {
      assert.equal((await h.api(env, ...c.change)).status, 200);
      await page.waitForSelector('#nav-unsaved:not(.hidden)', { timeout: 3 * POLL_MS });
      await page.getByText('Re-generate Preview').click();
      await page.waitForFunction((re) => [...document.querySelectorAll('#debian-config-changes li')].some((li) => new RegExp(re).test(`${li.dataset.change} ${li.textContent}`)), c.expect.source);
    }
    await page.click('text=Save to Debian Config');
    await page.waitForSelector('#nav-unsaved.hidden', { state: 'attached' });
    const { json } = await h.api(env, 'GET', '/api/debian/config');
    assert.match(json.saved, /iface eth0\.10 inet6 static\n {4}address 2001:db8:10::1\/64\n/);
    const preview = await h.api(env, 'GET', '/api/debian/preview');
    assert.deepEqual(preview.json.files, []);
    await page.close();
  });

  it('idles without blur on the sidebar or endless motion when asked for less, or hidden', async () => {
    const { page } = await h.openConsole(env);
    const motion = () => page.evaluate(() => ['conn-ping'].map((id) => getComputedStyle(document.getElementById(id)).animationName)
      .concat(getComputedStyle(document.querySelector('header .rounded-full.bg-emerald-500')).animationName));
    assert.equal(await page.$eval('#sidebar', (s) => getComputedStyle(s).backdropFilter), 'none');
    assert.deepEqual(await motion(), ['ping', 'pulse']);

    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await motion(), ['none', 'none']);
    await page.emulateMedia({ reducedMotion: 'no-preference' });

    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.deepEqual(await motion(), ['none', 'none']);
    await page.evaluate(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.deepEqual(await motion(), ['ping', 'pulse']);
    await page.close();
  });
});
