// The console's actions against the real server: the request each one sends,
// the toast it shows on success and failure, and what it refreshes.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./harness');

// Records the requests of a page to one API path while `fn` runs.
async function requestsDuring(page, method, pathname, fn) {
  const seen = [];
  const listener = (r) => { if (r.method() === method && h.apiPath(r) === pathname) seen.push(r); };
  page.on('request', listener);
  try {
    await fn();
    await page.waitForTimeout(300);
  } finally {
    page.off('request', listener);
  }
  return seen;
}

// Clicks and returns the request that the click sent.
async function clickSending(page, selector, method, pathname) {
  const [request] = await Promise.all([h.nextRequest(page, method, pathname), page.click(selector)]);
  return request;
}

describe('console actions', { timeout: 300000 }, () => {
  let env;
  let page;
  before(async () => {
    env = await h.setUp();
    ({ page } = await h.openConsole(env, { fragment: 'interfaces' }));
    await h.nextPoll(page);
  });
  after(async () => { if (env) await env.tearDown(); });

  it('toggles a link from its card pill, both ways', async () => {
    for (const [from, to] of [['UP', 'down'], ['DOWN', 'up']]) {
      const pill = h.card(page, 'eth1').locator('button[title="Click to toggle link state"]');
      await pill.filter({ hasText: from }).waitFor();
      const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/interfaces/eth1/state'), pill.click()]);
      assert.equal(request.postData(), JSON.stringify({ state: to }));
      assert.equal(request.headers()['content-type'], 'application/json');
      const toast = await h.toastTitled(page, 'Interface Updated');
      assert.deepEqual([toast.message, toast.kind], [`Interface eth1 is now ${to.toUpperCase()}`, 'success']);
      assert.match(toast.className, /border-emerald-500\/40/);
      assert.equal((await h.interfaceNamed(env, 'eth1')).state, to.toUpperCase());
      await h.card(page, 'eth1').locator(`button:has-text("${to.toUpperCase()}")`).waitFor();
    }
  });

  const failures = [
    { what: 'an error body', reply: { status: 500, body: '{"error":true,"message":"operation not permitted"}\n' }, title: 'Error', message: 'operation not permitted' },
    { what: 'an error without message', reply: { status: 500, body: '{}' }, title: 'Error', message: 'Failed to toggle interface state' },
    { what: 'a plain-text refusal', reply: { status: 502, body: 'Bad Gateway\n' }, title: 'Error', message: 'Bad Gateway' },
    { what: 'an empty refusal', reply: { status: 503, body: '' }, title: 'Error', message: 'Failed to toggle interface state' },
    { what: 'a success that is not JSON', reply: { status: 200, body: 'OK' }, title: 'Error', message: /JSON/ },
  ];
  for (const f of failures) {
    it(`reports a link-state failure with ${f.what}`, async () => {
      await page.route(h.at('/api/interfaces/eth1/state'), (route) => route.fulfill(f.reply));
      try {
        await h.card(page, 'eth1').locator('button[title="Click to toggle link state"]').click();
        const toast = await h.toastTitled(page, f.title);
        assert.equal(toast.kind, 'error');
        if (f.message instanceof RegExp) assert.match(toast.message, f.message);
        else assert.equal(toast.message, f.message);
      } finally {
        await page.unroute(h.at('/api/interfaces/eth1/state'));
      }
    });
  }

  // The server answers a path or method that no handler takes with a plain-text
  // 404, not with an error body. Each action goes to the real server under
  // another method or path, and its toast must carry the server's words.
  const refusals = [
    {
      what: 'a link-state change', method: 'POST', path: '/api/interfaces/eth1/state', to: { method: 'PUT' },
      title: 'Error',
      start: (page) => h.card(page, 'eth1').locator('button[title="Click to toggle link state"]').click(),
    },
    {
      what: 'a VLAN deletion', method: 'DELETE', path: '/api/vlans/eth0.10', to: { path: '/api/vlans/eth0.10/nothing' },
      title: 'Delete Failed',
      start: async (page) => {
        page.once('dialog', (d) => d.accept());
        await h.card(page, 'eth0.10').getByRole('button', { name: 'Delete VLAN' }).click();
      },
    },
    {
      what: 'an MTU change', method: 'POST', path: '/api/interfaces/eth1/mtu', to: { path: '/api/interfaces/eth1/nothing' },
      title: 'Error',
      start: async (page) => {
        await h.openIfaceDialog(page, 'eth1');
        await page.getByRole('button', { name: 'Set', exact: true }).click();
      },
    },
    {
      what: 'a new address', method: 'POST', path: '/api/interfaces/eth1/ip', to: { method: 'PUT' },
      title: 'Error',
      start: async (page) => {
        await h.openIfaceDialog(page, 'eth1');
        await page.fill('#modal-new-ip', '10.99.0.9/24');
        await page.click('text=+ Add IP');
      },
    },
    {
      what: 'a VLAN creation', method: 'POST', path: '/api/vlans', to: { method: 'PUT' },
      title: 'Creation Failed',
      start: async (page) => {
        await page.evaluate(() => openVlanModal('eth0'));
        await page.fill('#vlan-id', '31');
        await page.click('#vlan-submit-btn');
      },
    },
    {
      what: 'saving the configuration', method: 'POST', path: '/api/debian/apply', to: { method: 'PUT' },
      title: 'Error',
      start: async (page) => {
        await page.click('#nav-persistence');
        await page.click('text=Save to Debian Config');
      },
    },
  ];
  it('shows the server\'s plain-text refusal of each action in its toast', async () => {
    for (const r of refusals) {
      const answered = page.waitForEvent('requestfinished', { predicate: (q) => q.method() !== 'GET' });
      await page.route(h.at(r.path), (route) => {
        if (route.request().method() !== r.method) return route.fallback();
        return route.continue({ method: r.to.method, url: r.to.path && `${env.base}${r.to.path}` });
      });
      try {
        await r.start(page);
        const response = await (await answered).response();
        assert.equal(response.headers()['content-type'], 'text/plain; charset=utf-8', r.what);
        const toast = await h.toastTitled(page, r.title);
        assert.deepEqual([toast.message, toast.kind], ['404 page not found', 'error'], r.what);
      } finally {
        await page.unroute(h.at(r.path));
        await h.closeDialogs(page);
      }
    }
    assert.ok(await h.interfaceNamed(env, 'eth0.10'), 'the refused deletion deleted nothing');
    await page.click('#nav-interfaces');
  });

  it('sends UP from the dialog even when the link is up, and refills the dialog', async () => {
    await h.openIfaceDialog(page, 'eth0');
    await page.fill('#modal-iface-desc', 'typed but not saved');
    const request = await clickSending(page, '#modal-btn-up', 'POST', '/api/interfaces/eth0/state');
    assert.equal(request.postData(), '{"state":"up"}');
    const toast = await h.toastTitled(page, 'Interface Updated');
    assert.equal(toast.message, 'Interface eth0 is now UP');
    await page.waitForFunction(() => document.getElementById('modal-iface-desc').value === '');
    assert.equal(await page.isVisible('#iface-modal'), true);
  });

  // Nothing undoes a link set down with safe mode off, and the kernel drops
  // the link's routes and IPv6 addresses with it: the console asks first for
  // the uplink and for the link this console is reached through, naming what
  // goes, and sends nothing unless confirmed. Other links go down at once.
  it('asks before setting down the uplink or the console\'s own link, naming the losses', async () => {
    await h.closeDialogs(page);
    const question = async () => {
      await page.waitForSelector('#confirm-modal:not(.hidden)');
      return page.evaluate(() => ({
        title: document.getElementById('confirm-title').textContent,
        items: [...document.querySelectorAll('#confirm-list li')].map((li) => li.textContent),
        focused: document.activeElement.id,
      }));
    };
    const cases = [
      { name: 'eth0', expect: [/^default route \S+ via 192\.168\.1\.254$/, /^default route \S+ via 2001:db8:1::fe$/, /^IPv6 address 2001:db8:1::10\/64$/], not: /fe80|this console/ },
      { name: 'lo', expect: [/^this console's connection \(127\.0\.0\.1:\d+\)$/], not: /default route|::1/ },
    ];
    for (const c of cases) {
      const pill = h.card(page, c.name).locator('button[title="Click to toggle link state"]');
      await pill.filter({ hasText: 'UP' }).waitFor();
      const sent = await requestsDuring(page, 'POST', `/api/interfaces/${c.name}/state`, async () => {
        await pill.click();
        const asked = await question();
        assert.equal(asked.title, `Set ${c.name} down?`);
        assert.equal(asked.focused, 'confirm-cancel', 'Cancel has the focus');
        for (const re of c.expect) assert.ok(asked.items.some((i) => re.test(i)), `${c.name}: ${re} in ${asked.items.join(' | ')}`);
        assert.ok(!asked.items.some((i) => c.not.test(i)), `${c.name}: ${asked.items.join(' | ')}`);
        await page.click('#confirm-cancel');
        await page.waitForSelector('#confirm-modal.hidden', { state: 'attached' });
      });
      assert.deepEqual(sent, [], `${c.name}: cancelled, nothing sent`);
      assert.equal((await h.interfaceNamed(env, c.name)).state, 'UP');
    }

    // From the interface dialog the question stands over it, keeps the focus,
    // and a confirmation sends the request. The kernel is spared: the uplink
    // stays up for the tests that follow.
    await page.route(h.at('/api/interfaces/eth0/state'), (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"success":true}' }));
    try {
      await h.openIfaceDialog(page, 'eth0');
      await page.click('#modal-btn-down');
      await question();
      for (let i = 0; i < 6; i++) {
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('#confirm-modal'))), true, `Tab ${i} left the question`);
      }
      const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/interfaces/eth0/state'), page.click('#confirm-ok')]);
      assert.equal(request.postData(), '{"state":"down"}');
      assert.equal((await h.toastTitled(page, 'Interface Updated')).message, 'Interface eth0 is now DOWN');
      assert.equal(await page.isVisible('#iface-modal'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'modal-btn-down', 'focus back on DOWN');
    } finally {
      await page.unroute(h.at('/api/interfaces/eth0/state'));
    }

    // A link that carries neither goes down without a question.
    await page.route(h.at('/api/interfaces/br0/state'), (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"success":true}' }));
    try {
      await h.openIfaceDialog(page, 'br0');
      await clickSending(page, '#modal-btn-down', 'POST', '/api/interfaces/br0/state');
      assert.equal(await page.isVisible('#confirm-modal'), false);
    } finally {
      await page.unroute(h.at('/api/interfaces/br0/state'));
    }
    await h.closeDialogs(page);
  });

  const mtuCases = [
    { typed: '', sent: null },
    { typed: '0', sent: null },
    { typed: '67', sent: null },
    { typed: '67.9', sent: null },
    { typed: '68', sent: 68 },
    { typed: '9500', sent: 9500 },
    { typed: '1500', sent: 1500 },
  ];
  for (const c of mtuCases) {
    it(`MTU "${c.typed}" ${c.sent === null ? 'is refused in the page' : `is sent as ${c.sent}`}`, async () => {
      await h.openIfaceDialog(page, 'eth1');
      await page.fill('#modal-iface-mtu', c.typed);
      const sent = await requestsDuring(page, 'POST', '/api/interfaces/eth1/mtu', async () => {
        await page.getByRole('button', { name: 'Set', exact: true }).click();
        if (c.sent === null) {
          const toast = await h.toastTitled(page, 'Invalid MTU');
          assert.deepEqual([toast.message, toast.kind], ['MTU must be at least 68', 'error']);
        } else {
          const toast = await h.toastTitled(page, 'MTU Applied');
          assert.equal(toast.message, `Set MTU to ${c.sent} on eth1`);
        }
      });
      assert.deepEqual(sent.map((r) => r.postData()), c.sent === null ? [] : [JSON.stringify({ mtu: c.sent })]);
      if (c.sent !== null) {
        assert.equal((await h.interfaceNamed(env, 'eth1')).mtu, c.sent);
        assert.equal(await page.isVisible('#iface-modal'), true);
      }
    });
  }

  it('shows the server\'s message for an MTU it refuses', async () => {
    await h.openIfaceDialog(page, 'eth1');
    await page.fill('#modal-iface-mtu', '70000');
    await page.getByRole('button', { name: 'Set', exact: true }).click();
    const toast = await h.toastTitled(page, 'Error');
    assert.equal(toast.message, 'invalid MTU size: 70000');
    assert.equal((await h.interfaceNamed(env, 'eth1')).mtu, 1500);
  });

  it('adds an address and redraws the dialog\'s list', async () => {
    await h.openIfaceDialog(page, 'eth1');
    await page.fill('#modal-new-ip', '  10.99.0.1/24 ');
    const request = await clickSending(page, 'text=+ Add IP', 'POST', '/api/interfaces/eth1/ip');
    assert.equal(request.postData(), '{"ip":"10.99.0.1/24"}');
    const toast = await h.toastTitled(page, 'IP Added');
    assert.equal(toast.message, 'Bound 10.99.0.1/24 to eth1');
    await page.locator('#modal-ip-list', { hasText: '10.99.0.1/24' }).waitFor();
    assert.equal(await page.inputValue('#modal-new-ip'), '');
    assert.ok((await h.interfaceNamed(env, 'eth1')).ipv4.includes('10.99.0.1/24'));
  });

  it('does nothing for an empty address and reports a malformed one', async () => {
    await h.openIfaceDialog(page, 'eth1');
    await page.fill('#modal-new-ip', '   ');
    const none = await requestsDuring(page, 'POST', '/api/interfaces/eth1/ip', () => page.click('text=+ Add IP'));
    assert.equal(none.length, 0);
    await page.fill('#modal-new-ip', '10.99.0.7');
    await page.click('text=+ Add IP');
    const toast = await h.toastTitled(page, 'Error');
    assert.match(toast.message, /^invalid IP\/CIDR "10\.99\.0\.7"/);
    assert.equal(await page.inputValue('#modal-new-ip'), '10.99.0.7');
  });

  it('asks before removing an address and sends it with its prefix length', async () => {
    page.removeAllListeners('dialog');
    const row = (ip) => page.locator('#modal-ip-list > div', { hasText: ip }).getByRole('button', { name: 'Remove' });

    await h.openIfaceDialog(page, 'eth1');
    let question = '';
    page.once('dialog', (d) => { question = d.message(); d.dismiss(); });
    const none = await requestsDuring(page, 'DELETE', '/api/interfaces/eth1/ip', () => row('10.99.0.1/24').click());
    assert.equal(question, 'Remove IP 10.99.0.1/24 from eth1?');
    assert.equal(none.length, 0);

    // eth0 keeps its IPv6 address: eth1 lost its own when its MTU went below 1280.
    for (const [name, ip] of [['eth1', '10.99.0.1/24'], ['eth0', '2001:db8:1::10/64']]) {
      await h.openIfaceDialog(page, name);
      page.once('dialog', (d) => d.accept());
      const [request] = await Promise.all([h.nextRequest(page, 'DELETE', `/api/interfaces/${name}/ip`), row(ip).click()]);
      assert.equal(request.postData(), JSON.stringify({ ip }));
      assert.equal(request.headers()['content-type'], 'application/json');
      const toast = await h.toastTitled(page, 'IP Removed');
      assert.equal(toast.message, `Removed ${ip} from ${name}`);
      await page.waitForFunction((gone) => !document.getElementById('modal-ip-list').textContent.includes(gone), ip);
      const after = await h.interfaceNamed(env, name);
      assert.ok(![...(after.ipv4 || []), ...(after.ipv6 || [])].includes(ip));
    }
  });

  // The role list shows what the server holds, and saving a new description
  // alone stores that role again: never one the operator did not pick. A
  // role the server fills in for a link without one (lo, VLANs, eth0*) is
  // no stored role and stays unstored.
  it('shows and keeps the role the server holds when only the description is saved', async () => {
    const stored = () => JSON.parse(fs.readFileSync(env.metadataFile, 'utf8')).interfaces;
    const six = [['WAN', 'WAN / Uplink'], ['LAN', 'LAN'], ['DMZ', 'DMZ'], ['GUEST', 'Guest'], ['IOT', 'IoT'], ['MGMT', 'Management']];
    const cases = [
      { name: 'eth1', store: '', value: '', label: 'No role', saved: '', reported: '' },
      { name: 'eth0', value: '', label: 'No role', saved: '', reported: 'WAN/LAN', fallback: true },
      { name: 'eth0.10', value: '', label: 'No role', saved: '', reported: 'VLAN', fallback: true },
      { name: 'lo', value: '', label: 'No role', saved: '', reported: 'LOOPBACK', fallback: true },
      ...six.map(([role, label]) => ({ name: 'eth1', store: role, value: role, label, saved: role, reported: role })),
      { name: 'eth1', store: 'BACKUP', value: 'BACKUP', label: 'BACKUP', saved: 'BACKUP', reported: 'BACKUP', extra: true },
      // Only on a link where the server fills in no role is "WAN/LAN" a stored one.
      { name: 'br0', store: 'WAN/LAN', value: 'WAN/LAN', label: 'WAN/LAN', saved: 'WAN/LAN', reported: 'WAN/LAN', extra: true },
    ];
    for (const [i, c] of cases.entries()) {
      const what = `${c.name} holding ${JSON.stringify(c.store ?? 'nothing')}`;
      if (c.store !== undefined) {
        assert.equal((await h.api(env, 'POST', `/api/interfaces/${c.name}/metadata`, { role: c.store, description: 'before' })).status, 200);
        await h.nextPoll(page);
      }
      assert.equal((await h.interfaceNamed(env, c.name)).role, c.reported, what);
      await h.openIfaceDialog(page, c.name);
      const list = await page.evaluate(() => {
        const select = document.getElementById('modal-iface-role');
        const note = document.getElementById('modal-iface-role-note');
        return { count: select.options.length, value: select.value, label: select.selectedOptions[0].textContent, note: !note.classList.contains('hidden') };
      });
      assert.deepEqual(list, { count: c.extra ? 8 : 7, value: c.value, label: c.label, note: Boolean(c.fallback) }, what);

      const description = `saved ${i}`;
      await page.fill('#modal-iface-desc', description);
      const [request] = await Promise.all([h.nextRequest(page, 'POST', `/api/interfaces/${c.name}/metadata`), page.click('text=Save Changes')]);
      await h.toastTitled(page, 'Saved');
      assert.deepEqual(JSON.parse(request.postData()), { role: c.saved, description }, what);
      // The file may also hold the link's managed mark, from an earlier change of it.
      const { role: storedRole, description: storedDescription } = stored()[c.name];
      assert.deepEqual({ role: storedRole, description: storedDescription }, { role: c.saved, description }, what);
      assert.equal((await h.interfaceNamed(env, c.name)).role, c.reported, `${what}: shown after saving`);
    }

    // "No role" clears a role.
    await h.api(env, 'POST', '/api/interfaces/eth1/metadata', { role: 'LAN', description: 'inside' });
    await h.nextPoll(page);
    await h.openIfaceDialog(page, 'eth1');
    await page.selectOption('#modal-iface-role', { label: 'No role' });
    const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/interfaces/eth1/metadata'), page.click('text=Save Changes')]);
    assert.equal(request.postData(), '{"role":"","description":"inside"}');
    await h.toastTitled(page, 'Saved');
    assert.deepEqual({ role: stored().eth1.role, description: stored().eth1.description }, { role: '', description: 'inside' });
    await h.nextPoll(page);
    assert.equal(await h.card(page, 'eth1').locator('span.rounded.bg-slate-800').first().textContent(), 'No role');
    await h.api(env, 'POST', '/api/interfaces/br0/metadata', { role: '', description: '' });
  });

  it('saves role and description', async () => {
    await h.openIfaceDialog(page, 'eth0');
    await page.fill('#modal-iface-desc', '  Lab uplink  ');
    let [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/interfaces/eth0/metadata'), page.click('text=Save Changes')]);
    assert.equal(request.postData(), '{"role":"","description":"Lab uplink"}', 'no role: the server\'s default is none');
    let toast = await h.toastTitled(page, 'Saved');
    assert.equal(toast.message, 'Interface metadata updated successfully');
    await page.waitForSelector('#iface-modal.hidden', { state: 'attached' });
    assert.equal(await page.evaluate(() => state.currentModalIface), null);
    // The dialog opens on what the page last fetched.
    await h.nextPoll(page);

    await h.openIfaceDialog(page, 'eth0');
    await page.selectOption('#modal-iface-role', 'DMZ');
    [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/interfaces/eth0/metadata'), page.click('text=Save Changes')]);
    assert.equal(request.postData(), '{"role":"DMZ","description":"Lab uplink"}');
    toast = await h.toastTitled(page, 'Saved');
    const after = await h.interfaceNamed(env, 'eth0');
    assert.deepEqual([after.role, after.description], ['DMZ', 'Lab uplink']);
  });

  it('keeps the dialog open and shows the message when saving metadata fails', async () => {
    await h.openIfaceDialog(page, 'eth1');
    await page.fill('#modal-iface-desc', 'will fail');
    const cases = [
      [{ status: 500, body: '{"error":true,"message":"failed to write /x: read-only file system"}\n' }, 'failed to write /x: read-only file system'],
      [{ status: 500, body: 'oops' }, 'oops'],
      [{ status: 500, body: '' }, 'Failed to save metadata'],
    ];
    for (const [reply, message] of cases) {
      await page.route(h.at('/api/interfaces/eth1/metadata'), (route) => route.fulfill(reply));
      await page.click('text=Save Changes');
      const toast = await h.toastTitled(page, 'Error');
      assert.deepEqual([toast.message, toast.kind], [message, 'error']);
      await page.unroute(h.at('/api/interfaces/eth1/metadata'));
    }
    assert.equal(await page.isVisible('#iface-modal'), true);
    assert.equal(await page.inputValue('#modal-iface-desc'), 'will fail');
    await h.screenshot(page, 'interface-dialog');
    await page.click('#iface-modal >> text=Close');
  });

  it('fills the VLAN dialog: parents, selection, name suggestion and presets', async () => {
    const { json: ifaces } = await h.api(env, 'GET', '/api/interfaces');
    const eligible = ifaces.filter((i) => !i.is_vlan && i.name !== 'lo');
    await page.click('header >> text=+ Create VLAN');
    await page.waitForSelector('#vlan-modal:not(.hidden)');
    const options = await page.$$eval('#vlan-parent option', (os) => os.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, eligible.map((i) => [i.name, `${i.name} (${i.role || 'Interface'} - ${i.state})`]));
    assert.equal(await page.inputValue('#vlan-parent'), eligible[0].name);
    assert.deepEqual(
      await page.evaluate(() => ['vlan-id', 'vlan-name', 'vlan-ip', 'vlan-desc', 'vlan-mtu'].map((id) => document.getElementById(id).value)),
      ['', '', '', '', '1500'],
    );
    assert.equal(await page.isChecked('#vlan-autoup'), true);

    await page.selectOption('#vlan-parent', 'eth0');
    await page.fill('#vlan-id', '20');
    assert.equal(await page.getAttribute('#vlan-name', 'placeholder'), 'eth0.20');
    assert.equal(await page.inputValue('#vlan-name'), '');
    await page.selectOption('#vlan-parent', 'br0');
    assert.equal(await page.getAttribute('#vlan-name', 'placeholder'), 'br0.20');
    await page.fill('#vlan-id', '');
    assert.equal(await page.getAttribute('#vlan-name', 'placeholder'), 'br0.20');

    const presets = [['', '/24', '192.168.10.1/24'], ['20', '/23', '192.168.20.1/23'], ['7', '/16', '192.168.7.1/16']];
    for (const [id, cidr, expect] of presets) {
      await page.fill('#vlan-id', id);
      await page.click(`#vlan-modal button:text-is("${cidr}")`);
      assert.equal(await page.inputValue('#vlan-ip'), expect);
    }
    assert.equal(await page.isVisible('#vlan-modal'), true, 'presets do not submit');
    await page.click('#vlan-modal >> text=Cancel');
    assert.equal(await page.isVisible('#vlan-modal'), false);

    // "+ Add VLAN" on a card preselects that interface.
    await h.card(page, 'br0').getByRole('button', { name: '+ Add VLAN' }).click();
    assert.equal(await page.inputValue('#vlan-parent'), 'br0');
    assert.equal(await page.inputValue('#vlan-ip'), '', 'fields are reset at each opening');
    await h.screenshot(page, 'vlan-dialog');
    await page.click('#vlan-modal >> text=Cancel');
  });

  it('offers every interface as parent when there are only lo and VLANs', async () => {
    const only = [
      { name: 'lo', state: 'UP', role: 'LOOPBACK', is_vlan: false },
      { name: 'eth0.5', state: 'DOWN', role: '', is_vlan: true, vlan_id: 5 },
    ];
    await page.route(h.at('/api/interfaces'), (route) => route.fulfill({ json: only }));
    await h.nextPoll(page);
    await page.evaluate(() => openVlanModal());
    assert.deepEqual(await page.$$eval('#vlan-parent option', (os) => os.map((o) => o.textContent)), ['lo (LOOPBACK - UP)', 'eth0.5 (Interface - DOWN)']);
    await page.click('#vlan-modal >> text=Cancel');
    await page.unroute(h.at('/api/interfaces'));
    // A poll already under way may still carry the fake list.
    await h.nextPoll(page);
    await h.nextPoll(page);
  });

  const invalid = [
    { field: '#vlan-id', value: '' },
    { field: '#vlan-id', value: '0' },
    { field: '#vlan-id', value: '4095' },
    { field: '#vlan-id', value: '1.5' },
    { field: '#vlan-mtu', value: '67' },
    { field: '#vlan-mtu', value: '9001' },
  ];
  for (const c of invalid) {
    it(`blocks the VLAN form with ${c.field} = "${c.value}"`, async () => {
      await page.evaluate(() => openVlanModal('eth0'));
      await page.fill('#vlan-id', '30');
      await page.fill(c.field, c.value);
      const sent = await requestsDuring(page, 'POST', '/api/vlans', async () => {
        await page.press('#vlan-desc', 'Enter');
        await page.click('#vlan-submit-btn');
      });
      assert.equal(sent.length, 0);
      assert.equal(await page.$eval(c.field, (input) => input.validity.valid), false);
      assert.equal(await page.isVisible('#vlan-modal'), true);
      await page.click('#vlan-modal >> text=Cancel');
    });
  }

  it('shows "Creating..." while the request runs and reports the kernel\'s refusal', async () => {
    await page.evaluate(() => openVlanModal('eth0'));
    await page.fill('#vlan-id', '30');
    await page.fill('#vlan-desc', 'Cameras');
    let release;
    await page.route(h.at('/api/vlans'), async (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      await new Promise((r) => { release = r; });
      return route.continue();
    });
    const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/vlans'), page.press('#vlan-id', 'Enter')]);
    assert.deepEqual(
      await page.$eval('#vlan-submit-btn', (b) => [b.disabled, b.textContent]),
      [true, 'Creating...'],
    );
    release();
    assert.equal(request.postData(), JSON.stringify({
      parent_name: 'eth0', vlan_id: 30, name: '', ip_address: '', role: 'LAN', description: 'Cameras', mtu: 1500, auto_up: true,
    }));
    const toast = await h.toastTitled(page, 'Creation Failed');
    assert.equal(toast.kind, 'error');
    assert.ok(toast.message.length > 0 && toast.message !== 'Failed to create VLAN', `server's message, got "${toast.message}"`);
    assert.deepEqual(
      await page.$eval('#vlan-submit-btn', (b) => [b.disabled, b.textContent]),
      [false, 'Create VLAN'],
    );
    assert.equal(await page.isVisible('#vlan-modal'), true);
    assert.equal(await page.inputValue('#vlan-desc'), 'Cameras');
    await page.unroute(h.at('/api/vlans'));
    await page.click('#vlan-modal >> text=Cancel');
  });

  it('creates a VLAN: the full request, toast, closed dialog and VLAN view', async () => {
    await page.click('#nav-dashboard');
    await page.route(h.at('/api/vlans'), (route) => {
      if (route.request().method() !== 'POST') return route.fallback();
      return route.fulfill({ status: 201, json: { name: 'lab.30', vlan_id: 30, is_vlan: true } });
    });
    await page.evaluate(() => openVlanModal('eth0'));
    await page.fill('#vlan-id', '30');
    await page.fill('#vlan-name', ' lab.30 ');
    await page.click('#vlan-modal button:text-is("/24")');
    await page.selectOption('#vlan-role', 'GUEST');
    await page.fill('#vlan-desc', 'Guest');
    await page.fill('#vlan-mtu', '');
    await page.uncheck('#vlan-autoup');
    const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/vlans'), page.click('#vlan-submit-btn')]);
    assert.equal(request.postData(), JSON.stringify({
      parent_name: 'eth0', vlan_id: 30, name: 'lab.30', ip_address: '192.168.30.1/24', role: 'GUEST', description: 'Guest', mtu: 1500, auto_up: false,
    }));
    const toast = await h.toastTitled(page, 'VLAN Created');
    assert.deepEqual([toast.message, toast.kind], ['Successfully created lab.30 (VLAN 30)', 'success']);
    await page.waitForFunction(() => location.hash === '#vlans');
    assert.equal(await page.isVisible('#vlan-modal'), false);
    assert.equal(await page.isVisible('#section-vlans'), true);
    // The role list keeps the last choice for the next opening.
    await page.evaluate(() => openVlanModal());
    assert.equal(await page.inputValue('#vlan-role'), 'GUEST');
    await page.click('#vlan-modal >> text=Cancel');
    await page.unroute(h.at('/api/vlans'));
  });

  it('asks before deleting a VLAN and deletes it from the VLAN table', async () => {
    page.removeAllListeners('dialog');
    await page.click('#nav-vlans');
    await h.nextPoll(page);
    const deleteButton = page.locator('#vlans-table-body tr', { hasText: 'eth0.20' }).getByRole('button', { name: 'Delete' });

    let question = '';
    page.once('dialog', (d) => { question = d.message(); d.dismiss(); });
    const none = await requestsDuring(page, 'DELETE', '/api/vlans/eth0.20', () => deleteButton.click());
    assert.equal(question, 'Are you sure you want to delete VLAN interface eth0.20? All network traffic on this tag will immediately halt.');
    assert.equal(none.length, 0);

    await h.screenshot(page, 'vlans');
    page.once('dialog', (d) => d.accept());
    await Promise.all([h.nextRequest(page, 'DELETE', '/api/vlans/eth0.20'), deleteButton.click()]);
    const toast = await h.toastTitled(page, 'VLAN Deleted');
    assert.equal(toast.message, 'Interface eth0.20 removed from Linux kernel');
    assert.equal(await h.interfaceNamed(env, 'eth0.20'), undefined);
    await page.locator('#vlans-table-body tr', { hasText: 'eth0.20' }).waitFor({ state: 'detached' });
  });

  it('reports a failed VLAN deletion and closes the dialog after one from it', async () => {
    page.removeAllListeners('dialog');
    page.on('dialog', (d) => d.accept());
    try {
      await page.route(h.at('/api/vlans/eth0.10'), (route) => route.fulfill({
        status: 500, body: '{"error":true,"message":"failed to delete link: operation not permitted"}\n',
      }));
      await h.openIfaceDialog(page, 'eth0.10');
      assert.equal(await page.isVisible('#modal-delete-vlan-btn'), true);
      assert.equal(await page.textContent('#modal-iface-badge'), 'VLAN 10');
      await page.click('#modal-delete-vlan-btn');
      const failed = await h.toastTitled(page, 'Delete Failed');
      assert.equal(failed.message, 'failed to delete link: operation not permitted');
      assert.equal(await page.isVisible('#iface-modal'), true);
      await page.unroute(h.at('/api/vlans/eth0.10'));

      await page.route(h.at('/api/vlans/eth0.10'), (route) => route.fulfill({ status: 200, json: { name: 'eth0.10', success: true } }));
      await page.click('#modal-delete-vlan-btn');
      await h.toastTitled(page, 'VLAN Deleted');
      assert.equal(await page.isVisible('#iface-modal'), false);
      await page.unroute(h.at('/api/vlans/eth0.10'));

      await h.openIfaceDialog(page, 'eth0');
      assert.equal(await page.isVisible('#modal-delete-vlan-btn'), false);
      await page.click('#iface-modal >> text=Close');
    } finally {
      page.removeAllListeners('dialog');
    }
  });

  it('saves the Debian configuration without a body and reloads the preview', async () => {
    await page.click('#nav-persistence');
    await page.waitForFunction(() => !/^(Loading|Generating)/.test(document.getElementById('debian-config-view').textContent));
    const reloaded = h.nextRequest(page, 'GET', '/api/debian/config');
    const request = await clickSending(page, 'text=Save to Debian Config', 'POST', '/api/debian/apply');
    assert.equal(request.postData(), null);
    assert.equal(request.headers()['content-type'], undefined);
    const toast = await h.toastTitled(page, 'Configuration Saved');
    assert.equal(toast.message, 'Configuration saved to /etc/network/interfaces.d/vlans.cfg');
    await reloaded;

    const cases = [
      [{ status: 500, body: '{"error":true,"message":"failed to write /etc/network/interfaces.d/vlans.cfg: read-only file system"}' }, 'Error', 'failed to write /etc/network/interfaces.d/vlans.cfg: read-only file system'],
      [{ status: 500, body: '{"error":true}' }, 'Error', 'Failed to save configuration'],
      [{ status: 200, body: '{"success":true}' }, 'Configuration Saved', 'Saved to /etc/network/interfaces.d/vlans.cfg'],
    ];
    for (const [reply, title, message] of cases) {
      await page.route(h.at('/api/debian/apply'), (route) => route.fulfill(reply));
      await page.click('text=Save to Debian Config');
      const t = await h.toastTitled(page, title);
      assert.equal(t.message, message);
      await page.unroute(h.at('/api/debian/apply'));
    }
  });

  it('spins the refresh icon during a manual refresh only', async () => {
    const spinning = () => page.$eval('#refresh-spinner', (s) => s.classList.contains('animate-spin'));
    await h.nextPoll(page);
    assert.equal(await spinning(), false);
    await page.click('button[title="Manual Refresh"]');
    assert.equal(await spinning(), true);
    await page.waitForFunction(() => !document.getElementById('refresh-spinner').classList.contains('animate-spin'));
  });

  it('reports an unreachable server with the browser\'s error text', async () => {
    await page.route(h.at('/api/debian/apply'), (route) => route.abort('connectionrefused'));
    await page.click('text=Save to Debian Config');
    const toast = await h.toastTitled(page, 'Error');
    assert.equal(toast.message, 'Failed to fetch');
    await page.unroute(h.at('/api/debian/apply'));
  });

  it('made no request outside the page origin', () => {
    assert.deepEqual(h.outsideOrigin(env), []);
  });
});
