// The firewall view against the real server, whose nftables table lives in
// the sandbox's namespace: zones from roles, the preview of an edited
// configuration, refusals shown at their field, forwarding, port forwards
// that an apply really puts in place, and applies in safe mode, kept or
// reverted.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

// The interface rows as drawn: name, role, zone chosen, where it came from.
function interfaceRows(page) {
  return page.$$eval('#fw-ifaces-body tr[data-iface]', (rows) => rows.map((r) => ({
    name: r.dataset.iface,
    role: r.children[1].textContent,
    zone: r.dataset.zone,
    from: r.children[3].textContent,
    filtered: r.children[4].textContent,
  })));
}

async function openFirewall(env) {
  const { page, errors } = await h.openConsole(env, { fragment: 'firewall' });
  await page.waitForSelector('#fw-ifaces-body tr[data-iface]');
  return { page, errors };
}

async function addForward(page, fields) {
  for (const [id, value] of Object.entries(fields)) {
    if (id === 'fw-pf-protocol' || id === 'fw-pf-zone') await page.selectOption(`#${id}`, value);
    else await page.fill(`#${id}`, String(value));
  }
  await page.click('#fw-pf-form button[type=submit]');
}

// The main area scrolls by itself, so a whole view needs a tall window.
async function screenshotWhole(page, name) {
  const size = page.viewportSize();
  await page.setViewportSize({ width: size.width, height: 2600 });
  await h.screenshot(page, name);
  await page.setViewportSize(size);
}

async function clickSending(page, selector, method, pathname) {
  const [request, response] = await Promise.all([
    h.nextRequest(page, method, pathname),
    page.waitForResponse((r) => r.request().method() === method && h.apiPath(r.request()) === pathname),
    page.click(selector),
  ]);
  await page.waitForTimeout(100);
  return { request, response };
}

// Clicks `selector` and resolves with the API changes that went out until
// `method pathname` was answered, in their order.
async function changesSent(page, selector, method, pathname) {
  const sent = [];
  const listener = (r) => { if (r.method() !== 'GET' && h.apiPath(r).startsWith('/api/')) sent.push(`${r.method()} ${h.apiPath(r)}`); };
  page.on('request', listener);
  try {
    const { response } = await clickSending(page, selector, method, pathname);
    assert.equal(response.status(), 200);
  } finally {
    page.off('request', listener);
  }
  return sent;
}

const applySent = (page) => changesSent(page, '#fw-apply-btn', 'PUT', '/api/firewall');

// The comments of the rules running in the sandbox's table.
async function runningRules(env) {
  const { status, json } = await h.api(env, 'GET', '/api/firewall/counters');
  assert.equal(status, 200);
  return json.rules.map((r) => r.comment);
}

describe('firewall view', { timeout: 300000 }, () => {
  let env;
  before(async () => {
    env = await h.setUp();
    for (const [name, role] of [['eth0', 'WAN'], ['eth1', 'LAN'], ['eth0.10', 'GUEST']]) {
      const res = await h.api(env, 'POST', `/api/interfaces/${name}/metadata`, { role, description: '' });
      assert.equal(res.status, 200, res.text);
    }
  });
  after(async () => { if (env) await env.tearDown(); });

  it('opens from the navigation and shows each zone from its role before anything is filtered', async () => {
    const { page, errors } = await h.openConsole(env);
    await page.click('#nav-firewall');
    assert.equal(await page.textContent('#page-title'), 'Firewall & NAT');
    assert.equal(await page.evaluate(() => location.hash), '#firewall');
    assert.equal(await page.locator('#nav-firewall').getByText('Phase 2').count(), 0);
    await page.waitForSelector('#fw-ifaces-body tr[data-iface]');

    const rows = Object.fromEntries((await interfaceRows(page)).map((r) => [r.name, r]));
    const cases = [
      { name: 'eth0', role: 'WAN', zone: 'WAN', from: 'role WAN' },
      { name: 'eth1', role: 'LAN', zone: 'LAN', from: 'role LAN' },
      { name: 'eth0.10', role: 'GUEST', zone: 'GUEST', from: 'role GUEST' },
      { name: 'br0', role: rows.br0 && rows.br0.role, zone: '', from: 'none' },
    ];
    for (const c of cases) {
      assert.ok(rows[c.name], `row of ${c.name}`);
      assert.deepEqual(
        { role: rows[c.name].role, zone: rows[c.name].zone, from: rows[c.name].from },
        { role: c.role, zone: c.zone, from: c.from }, c.name);
      assert.equal(rows[c.name].filtered, 'No (not applied)', c.name);
    }

    // The proposal is the server's defaults, and the page says nothing runs.
    assert.equal(await page.textContent('#fw-state-title'), 'Nothing is filtered yet');
    assert.equal(await page.textContent('#fw-state-tag'), 'Not applied');
    assert.equal(await page.isVisible('#fw-dirty-tag'), false);
    const { json } = await h.api(env, 'GET', '/api/firewall');
    assert.equal(json.enabled, false);
    const drawn = await page.evaluate(() => ({
      wanInput: document.querySelector('[data-fw-path="zones.WAN.input"]').value,
      wanMasquerade: document.querySelector('[data-fw-path="zones.WAN.masquerade"]').checked,
      lanToWan: document.querySelector('[data-fw-path="forward.LAN.WAN"]').textContent,
      guestToLan: document.querySelector('[data-fw-path="forward.GUEST.LAN"]').textContent,
    }));
    assert.deepEqual(drawn, {
      wanInput: json.configuration.zones.WAN.input,
      wanMasquerade: json.configuration.zones.WAN.masquerade,
      lanToWan: json.configuration.forward.LAN.WAN,
      guestToLan: json.configuration.forward.GUEST.LAN,
    });
    await page.waitForFunction(() => /nothing is filtered until the first apply/.test(document.getElementById('fw-counters-body').textContent));
    await screenshotWhole(page, 'firewall-before-apply');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('previews the edited configuration and applies nothing', async () => {
    const { page } = await openFirewall(env);
    await page.click('[data-fw-path="forward.GUEST.LAN"]');
    await page.selectOption('[data-fw-path="interfaces.br0"]', 'DMZ');
    assert.equal(await page.isVisible('#fw-dirty-tag'), true);

    const { request, response } = await clickSending(page, 'text=Preview Ruleset', 'POST', '/api/firewall/preview');
    const body = request.postDataJSON();
    assert.equal(body.forward.GUEST.LAN, 'accept');
    assert.deepEqual(body.interfaces, { br0: 'DMZ' });
    assert.equal(response.status(), 200);
    const ruleset = await page.textContent('#fw-preview');
    assert.match(ruleset, /counter accept comment "GUEST to LAN"/);
    assert.match(ruleset, /^# DMZ: br0$/m);
    assert.match(ruleset, /^# WAN: eth0$/m);
    // The test's requests reach the server over the namespace's loopback.
    assert.equal(await page.textContent('#fw-preview-meta'),
      'Preview of the configuration above, not applied. This request arrives on lo (no zone); no zone is kept open for the console.');

    const { json } = await h.api(env, 'GET', '/api/firewall');
    assert.equal(json.enabled, false);
    assert.equal(json.configuration.forward.GUEST.LAN, 'drop');

    // Discarding goes back to what the server holds.
    await page.click('text=Discard Changes');
    await page.waitForFunction(() => document.querySelector('[data-fw-path="forward.GUEST.LAN"]').textContent === 'drop');
    assert.equal(await page.isVisible('#fw-dirty-tag'), false);
    await page.close();
  });

  it('drops the unsaved mark once an edit is undone, whatever order the members come back in', async () => {
    // A configuration as the server writes it after an apply: interface
    // zones chosen and a port range. An edit that removes a member and one
    // that puts it back leave it last in its record.
    const served = async (route) => {
      const res = await route.fetch();
      const json = await res.json();
      json.configuration.interfaces = { eth0: 'WAN', eth1: 'LAN' };
      json.configuration.port_forwards = [{ name: 'games', protocol: 'udp', zone: 'WAN', port: 7000, port_end: 7010, to_address: '192.168.1.60' }];
      await route.fulfill({ response: res, json });
    };
    const { page } = await h.openConsole(env, { fragment: 'firewall', beforeLoad: (p) => p.route(h.at('/api/firewall'), served) });
    await page.waitForSelector('#fw-pf-body tr[data-forward="games"]');
    const cases = [
      { what: 'a zone left to the role and chosen again', field: '[data-fw-path="interfaces.eth0"]', away: '', back: 'WAN' },
      { what: 'the end of a port range emptied and typed again', field: '[data-fw-path="port_forwards[0].port_end"]', away: '', back: '7010' },
    ];
    for (const c of cases) {
      const set = (value) => (c.field.includes('interfaces') ? page.selectOption(c.field, value) : page.fill(c.field, value));
      await set(c.away);
      assert.equal(await page.isVisible('#fw-dirty-tag'), true, c.what);
      await set(c.back);
      assert.equal(await page.isVisible('#fw-dirty-tag'), false, c.what);
    }
    await page.close();
  });

  it('shows a refused value next to its field and keeps the running configuration', async () => {
    const { page } = await openFirewall(env);
    const cases = [
      { add: { 'fw-pf-name': 'cam', 'fw-pf-port': 8554, 'fw-pf-to-address': '192.168.1.300' }, field: 'to_address', says: 'must be an IPv4 address' },
      { add: { 'fw-pf-name': 'games', 'fw-pf-port': 7000, 'fw-pf-port-end': 6000, 'fw-pf-to-address': '192.168.1.60' }, field: 'port_end', says: 'must not be below port' },
      { add: { 'fw-pf-name': 'a/b', 'fw-pf-port': 9000, 'fw-pf-to-address': '192.168.1.61' }, field: 'name', says: 'must be 1 to 32 letters, digits, spaces or ._-' },
    ];
    for (const c of cases) {
      await addForward(page, c.add);
      const path = `port_forwards[0].${c.field}`;
      const { response } = await clickSending(page, '#fw-apply-btn', 'PUT', '/api/firewall');
      assert.equal(response.status(), 400);
      const shown = await page.evaluate((p) => {
        const control = document.querySelector(`[data-fw-path="${p}"]`);
        const note = document.getElementById(control.getAttribute('aria-describedby'));
        return {
          invalid: control.getAttribute('aria-invalid'),
          next: control.nextElementSibling === note,
          note: note.textContent,
          banner: document.getElementById('fw-error').textContent,
        };
      }, path);
      assert.deepEqual(shown, { invalid: 'true', next: true, note: c.says, banner: `${path}: ${c.says}` });
      const toast = await h.toastTitled(page, 'Apply Refused');
      assert.equal(toast.message, `${path}: ${c.says}`);

      // Editing the form takes the message away; the row goes again.
      await page.click('#fw-pf-body button:text-is("Delete")');
      assert.equal(await page.locator('#section-firewall .fw-field-error').count(), 0);
      assert.equal(await page.isVisible('#fw-error'), false);
    }
    const { json } = await h.api(env, 'GET', '/api/firewall');
    assert.equal(json.enabled, false);
    assert.deepEqual(json.configuration.port_forwards, []);
    await page.close();
  });

  it('switches IP forwarding on and off', async () => {
    const { page } = await openFirewall(env);
    const initial = (await h.api(env, 'GET', '/api/firewall')).json.forwarding;
    assert.equal(await page.getAttribute('#fw-forwarding-switch', 'aria-checked'), String(initial.ipv4 && initial.ipv6));
    for (const on of [true, false]) {
      if (String(on) === await page.getAttribute('#fw-forwarding-switch', 'aria-checked')) continue;
      const { request, response } = await clickSending(page, '#fw-forwarding-switch', 'PUT', '/api/firewall/forwarding');
      assert.deepEqual(request.postDataJSON(), { enabled: on });
      assert.equal(response.status(), 200);
      assert.equal(await page.getAttribute('#fw-forwarding-switch', 'aria-checked'), String(on));
      const word = on ? 'on' : 'off';
      assert.equal(await page.textContent('#fw-forwarding-state'), `IPv4 ${word} · IPv6 ${word}`);
      assert.deepEqual((await h.api(env, 'GET', '/api/firewall')).json.forwarding, { ipv4: on, ipv6: on, absent: [] });
    }
    await page.close();
  });

  it('applies an added port forward, counts while shown, and deletes it again', async () => {
    const { page, errors } = await openFirewall(env);
    await addForward(page, {
      'fw-pf-name': 'web', 'fw-pf-protocol': 'tcp', 'fw-pf-zone': 'WAN', 'fw-pf-port': 8443,
      'fw-pf-to-address': '192.168.1.50', 'fw-pf-to-port': 443,
    });
    assert.deepEqual(await page.$$eval('#fw-pf-body tr[data-forward]', (rows) => rows.map((r) => r.dataset.forward)), ['web']);
    assert.equal(await page.textContent('#fw-pf-count'), '1');

    let { response } = await clickSending(page, '#fw-apply-btn', 'PUT', '/api/firewall');
    assert.equal(response.status(), 200);
    // br0 has no role and eth0.20 the server's "VLAN": the apply says they pass unfiltered.
    const applied = await h.toastTitled(page, 'Firewall Applied');
    assert.equal(applied.kind, 'info');
    assert.match(applied.message, /^Not filtered, every packet passes: .*br0 \(no role, and no zone chosen for it\)/);
    assert.match(applied.message, /eth0\.20 \(role "VLAN" is not a zone, and no zone chosen for it\)/);
    let { json } = await h.api(env, 'GET', '/api/firewall');
    assert.equal(json.enabled, true);
    assert.deepEqual(json.configuration.port_forwards, [
      { name: 'web', protocol: 'tcp', zone: 'WAN', port: 8443, to_address: '192.168.1.50', to_port: 443 },
    ]);
    // Not a green "Firewall active" alone while some interfaces pass everything.
    await page.waitForFunction(() => document.getElementById('fw-state-title').textContent === 'Firewall active, but not on every interface');
    assert.equal(await page.textContent('#fw-state-tag'), 'Partly filtering');
    assert.equal(await page.textContent('#fw-state-text'), `${json.warning} Every packet on an interface that is not filtered passes.`);
    assert.match(json.warning, /br0 \(no role, and no zone chosen for it\)/);
    const rows = Object.fromEntries((await interfaceRows(page)).map((r) => [r.name, r.filtered]));
    assert.deepEqual([rows.eth0, rows.eth1, rows.br0], ['Yes', 'Yes', 'No: no role, and no zone chosen for it']);
    assert.match(await page.textContent('#fw-preview'), /dnat ip to 192\.168\.1\.50:443/);

    // The running table's counters, read again with the polls.
    await page.waitForFunction(() => document.querySelectorAll('#fw-counters-body tr').length > 1);
    assert.match(await page.textContent('#fw-counters-body'), /port forward web/);
    await h.nextPoll(page);
    await page.waitForRequest((r) => h.apiPath(r) === '/api/firewall/counters');
    await screenshotWhole(page, 'firewall');

    // Elsewhere in the console they are not asked for.
    await page.click('#nav-routes');
    await page.waitForTimeout(200);
    let asked = 0;
    const count = (r) => { if (h.apiPath(r) === '/api/firewall/counters') asked += 1; };
    page.on('request', count);
    await h.nextPoll(page);
    await h.nextPoll(page);
    page.off('request', count);
    assert.equal(asked, 0);

    await page.click('#nav-firewall');
    await page.waitForSelector('#fw-pf-body tr[data-forward="web"]');
    await page.click('#fw-pf-body tr[data-forward="web"] button:text-is("Delete")');
    assert.equal(await page.textContent('#fw-pf-body'), 'No port forwards.');
    ({ response } = await clickSending(page, '#fw-apply-btn', 'PUT', '/api/firewall'));
    assert.equal(response.status(), 200);
    ({ json } = await h.api(env, 'GET', '/api/firewall'));
    assert.deepEqual(json.configuration.port_forwards, []);
    const counters = (await h.api(env, 'GET', '/api/firewall/counters')).json.rules;
    assert.ok(counters.length > 0);
    assert.equal(counters.some((r) => r.comment === 'port forward web'), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('says plainly that an apply filtering no interface filters nothing', async () => {
    const { page, errors } = await openFirewall(env);
    const before = (await h.api(env, 'GET', '/api/firewall')).json.configuration;
    for (const name of ['eth0', 'eth1', 'eth0.10']) await page.selectOption(`[data-fw-path="interfaces.${name}"]`, 'NONE');
    const { response } = await clickSending(page, '#fw-apply-btn', 'PUT', '/api/firewall');
    assert.equal(response.status(), 200);
    const answer = await response.json();
    assert.match(answer.warning, /^No interface is filtered: /);
    assert.equal(answer.interfaces.filter((i) => i.filtered).length, 0);
    const toast = await h.toastTitled(page, 'Firewall Applied, Nothing Filtered');
    assert.equal(toast.kind, 'error');
    assert.equal(toast.message, answer.warning);
    await page.waitForFunction(() => document.getElementById('fw-state-title').textContent === 'Firewall applied, but no interface is filtered');
    assert.equal(await page.textContent('#fw-state-tag'), 'Filtering nothing');
    assert.match(await page.textContent('#fw-state-text'), /eth0 \(taken out of the firewall by the configuration \(zone NONE\)\)/);
    const status = (await h.api(env, 'GET', '/api/firewall')).json;
    assert.equal(status.warning, answer.warning);
    const eth0 = status.interfaces.find((i) => i.name === 'eth0');
    assert.deepEqual([eth0.filtered, eth0.unfiltered_reason], [false, 'taken out of the firewall by the configuration (zone NONE)']);
    assert.deepEqual(errors, []);
    await page.close();
    const restored = await h.api(env, 'PUT', '/api/firewall', before);
    assert.equal(restored.status, 200, restored.text);
  });

  it('applies in safe mode: a kept change stays, one reverted at its deadline or from the bar goes back', async () => {
    const { page, errors } = await openFirewall(env);
    await page.click('#safe-mode-switch');
    assert.equal(await page.getAttribute('#safe-mode-switch', 'aria-checked'), 'true');
    const checkpoint = async () => (await h.api(env, 'GET', '/api/checkpoint')).json;
    try {
      // A preview changes nothing, so it opens no checkpoint.
      assert.deepEqual(await changesSent(page, 'text=Preview Ruleset', 'POST', '/api/firewall/preview'), ['POST /api/firewall/preview']);
      assert.equal((await checkpoint()).checkpoint, null);

      // Kept: a port forward, confirmed from the bar.
      await addForward(page, {
        'fw-pf-name': 'nas', 'fw-pf-protocol': 'tcp', 'fw-pf-zone': 'WAN', 'fw-pf-port': 2222,
        'fw-pf-to-address': '192.168.1.20', 'fw-pf-to-port': 22,
      });
      assert.deepEqual(await applySent(page), ['POST /api/checkpoint', 'PUT /api/firewall']);
      await page.waitForSelector('#safe-mode-bar:not(.hidden)');
      assert.ok((await checkpoint()).checkpoint);
      await Promise.all([h.nextRequest(page, 'POST', '/api/checkpoint/confirm'), page.click('text=Keep changes')]);
      assert.equal((await h.toastTitled(page, 'Changes kept')).kind, 'success');
      await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
      assert.equal((await checkpoint()).checkpoint, null);
      const kept = (await h.api(env, 'GET', '/api/firewall')).json;
      assert.equal(kept.enabled, true);
      assert.deepEqual(kept.configuration.port_forwards, [
        { name: 'nas', protocol: 'tcp', zone: 'WAN', port: 2222, to_address: '192.168.1.20', to_port: 22 },
      ]);
      assert.ok((await runningRules(env)).includes('port forward nas'));

      // Left unconfirmed: IOT's input policy flipped. The console asks for a
      // minute; the test shortens the window to the server's least.
      const was = kept.configuration.zones.IOT.input;
      const flipped = was === 'drop' ? 'accept' : 'drop';
      const flip = async () => {
        await page.selectOption('[data-fw-path="zones.IOT.input"]', flipped);
        assert.deepEqual(await applySent(page), ['POST /api/checkpoint', 'PUT /api/firewall']);
        await page.waitForSelector('#safe-mode-bar:not(.hidden)');
        assert.equal((await h.api(env, 'GET', '/api/firewall')).json.configuration.zones.IOT.input, flipped);
        assert.ok((await runningRules(env)).includes(`IOT input: ${flipped}`));
        assert.match(await page.textContent('#fw-preview'), new RegExp(`comment "IOT input: ${flipped}"`));
        assert.match(await page.textContent('#fw-preview-meta'), /^The ruleset now running\. /);
      };
      // Back to the kept configuration, on the server, in its table, and in
      // the view, which shows it as it is rather than as a draft to apply.
      const isBack = async (reason) => {
        await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
        const s = await checkpoint();
        assert.equal(s.checkpoint, null);
        assert.equal(s.last_rollback.reason, reason);
        assert.deepEqual(s.last_rollback.failed, []);
        assert.deepEqual((await h.api(env, 'GET', '/api/firewall')).json.configuration, kept.configuration);
        const rules = await runningRules(env);
        assert.ok(rules.includes(`IOT input: ${was}`));
        assert.equal(rules.includes(`IOT input: ${flipped}`), false);
        assert.ok(rules.includes('port forward nas'));
        await page.waitForFunction((p) => document.querySelector('[data-fw-path="zones.IOT.input"]').value === p, was);
        await page.waitForFunction((p) => document.getElementById('fw-preview').textContent.includes(`comment "IOT input: ${p}"`), was);
        assert.equal(await page.isVisible('#fw-dirty-tag'), false);
        assert.deepEqual(await page.$$eval('#fw-pf-body tr[data-forward]', (rows) => rows.map((r) => r.dataset.forward)), ['nas']);
        assert.match(await page.textContent('#fw-preview-meta'), /^The ruleset now running\. /);
      };

      await flip();
      const shortened = await h.api(env, 'POST', '/api/checkpoint/extend', { timeout: 10 });
      assert.equal(shortened.status, 200, shortened.text);
      const toast = await h.toastTitled(page, 'Changes reverted');
      assert.equal(toast.message, 'The unconfirmed changes were reverted at their deadline');
      assert.equal((await checkpoint()).last_rollback.checkpoint, shortened.json.id);
      await isBack('timeout');

      // Reverted from the bar while another view is shown: coming back shows
      // the kept configuration too.
      await flip();
      await page.click('#nav-routes');
      await Promise.all([h.nextRequest(page, 'POST', '/api/checkpoint/rollback'), page.click('text=Revert now')]);
      assert.equal((await h.toastTitled(page, 'Changes reverted')).kind, 'success');
      await page.click('#nav-firewall');
      await isBack('request');
      assert.deepEqual(errors, []);
    } finally {
      // A failure in the window must not leave a checkpoint to undo later tests' changes.
      await h.api(env, 'POST', '/api/checkpoint/confirm');
      await page.click('#safe-mode-switch');
      await page.close();
    }
  });
});
