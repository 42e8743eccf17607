// Sessions of named tokens: the header names the token and its scope; a read
// token's console shows every view with each change control disabled and a
// tooltip saying why, and an admin's has none disabled for that reason.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

const READER = 'e2e-reader-4b9d1f7a20c6';
const ADMIN = 'e2e-admin-93e0c5d8a1f2';
const TIP = 'Token "monitor" may only read';
const VIEWS = ['dashboard', 'interfaces', 'vlans', 'routes', 'firewall', 'dhcp', 'persistence'];

function digest(token) {
  return crypto.createHash('sha256').update(token).digest('hex');
}

// Every control the page marks as changing the router, with how it stands.
function changeControls(page) {
  return page.evaluate(() => [...document.querySelectorAll(
    '[data-change-control], [data-click="applyMTU"], [data-click="openVlanModal"], [data-click="applyFirewall"], '
    + '[data-click="applyDhcp"], [data-click="saveDebianConfig"], [data-click="toggleForwarding"], '
    + '[data-click="addInterfaceIP"], form[data-submit] button[type="submit"]',
  )].map((c) => ({
    what: `${c.dataset.click || c.dataset.submit || ''} ${c.textContent.trim().slice(0, 30)}`,
    disabled: c.disabled === true,
    readOnly: c.hasAttribute('data-read-only'),
    title: c.title,
  })));
}

describe('sessions of named tokens', { timeout: 240000 }, () => {
  let env;
  let dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-scopes-'));
    const file = path.join(dir, 'tokens');
    fs.writeFileSync(file, `monitor read sha256:${digest(READER)}\nops admin sha256:${digest(ADMIN)}\n`, { mode: 0o600 });
    env = await h.setUp({ tokenFile: file });
  });
  after(async () => {
    if (env) await env.tearDown();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const signedIn = (token) => ({
    beforeLoad: (page) => page.addInitScript((t) => sessionStorage.setItem('corvane.token', t), token),
  });

  it('a read token sees every view with its change controls disabled', async () => {
    const { page, errors } = await h.openConsole(env, signedIn(READER));
    await page.locator('#session-who').waitFor();
    assert.equal(await page.locator('#session-name').textContent(), 'monitor');
    assert.equal(await page.locator('#session-scope').textContent(), 'read');
    await page.locator('#signout-btn').waitFor();
    await h.nextPoll(page);

    for (const view of VIEWS) {
      await page.evaluate((v) => navigate(v), view);
      await page.locator(`#section-${view}:not(.hidden)`).waitFor();
      // Rows and cards arrive after the view shows.
      if (view === 'interfaces') await page.locator('#interfaces-grid [data-change-control]').first().waitFor();
      await page.waitForTimeout(500);
      const controls = await changeControls(page);
      const open = controls.filter((c) => !c.disabled || !c.readOnly || c.title !== TIP);
      assert.deepEqual(open, [], `${view}: change controls left usable`);
      if (view === 'interfaces') {
        assert.ok(controls.some((c) => c.what.includes('Add VLAN')), 'the cards\' own buttons are covered');
      }
    }
    await h.screenshot(page, 'scopes-read-dhcp');

    // A control that the view re-enables stays disabled, and the dialog's
    // controls are disabled as it opens; reading the link still works.
    await page.evaluate(() => navigate('interfaces'));
    await h.openIfaceDialog(page, 'eth0');
    const mtu = page.locator('#iface-modal [data-click="applyMTU"]');
    assert.equal(await mtu.isDisabled(), true);
    assert.equal(await mtu.getAttribute('title'), TIP);
    await mtu.evaluate((b) => { b.disabled = false; });
    await page.waitForFunction(() => document.querySelector('#iface-modal [data-click="applyMTU"]').disabled);
    await h.closeDialogs(page);
    const create = page.locator('header [data-click="openVlanModal"]');
    await create.click({ force: true });
    assert.equal(await page.isVisible('#vlan-modal'), false, 'a disabled control opened its dialog');
    await h.screenshot(page, 'scopes-read');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a read token sees a pool\'s IPv6 settings, each disabled', async () => {
    const asAdmin = (method, body) => fetch(`${env.base}/api/dhcp`, {
      method,
      headers: { Authorization: `Bearer ${ADMIN}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const before = await (await asAdmin('GET')).json();
    const pool = {
      interface: 'eth1', pool_first: '192.168.1.100', pool_last: '192.168.1.150',
      ipv6: { mode: 'stateful', pool_first: '2001:db8:1::100', pool_last: '2001:db8:1::1ff' },
    };
    const put = await asAdmin('PUT', { interfaces: [pool], static_leases: [] });
    assert.equal(put.status, 200, await put.text());

    const { page, errors } = await h.openConsole(env, { ...signedIn(READER), fragment: 'dhcp' });
    const row = page.locator('tr[data-pool-ipv6="eth1"]');
    await row.locator('input[data-dhcp-path$=".pool_last"]').waitFor();
    await h.nextPoll(page);
    const controls = await row.locator('select, input').evaluateAll((nodes) => nodes.map((n) => ({
      path: n.getAttribute('data-dhcp-path'), disabled: n.disabled, title: n.title,
    })));
    assert.deepEqual(controls.map((c) => c.path.replace(/^dhcp:interfaces\[0\]\.ipv6\./, '')),
      ['mode', 'router_advertisements', 'pool_first', 'pool_last']);
    for (const c of controls) assert.deepEqual({ disabled: c.disabled, title: c.title }, { disabled: true, title: TIP }, c.path);
    assert.deepEqual(errors, []);
    await page.close();
    assert.equal((await asAdmin('PUT', before)).status, 200);
  });

  it('an admin token is named and keeps every control', async () => {
    const { page, errors } = await h.openConsole(env, signedIn(ADMIN));
    await page.locator('#session-who').waitFor();
    assert.equal(await page.locator('#session-name').textContent(), 'ops');
    assert.equal(await page.locator('#session-scope').textContent(), 'admin');
    await h.nextPoll(page);
    for (const view of ['interfaces', 'persistence']) {
      await page.evaluate((v) => navigate(v), view);
      await page.locator(`#section-${view}:not(.hidden)`).waitFor();
      if (view === 'interfaces') await page.locator('#interfaces-grid [data-change-control]').first().waitFor();
      await page.waitForTimeout(500);
      const controls = await changeControls(page);
      assert.ok(controls.length > 0, view);
      assert.deepEqual(controls.filter((c) => c.readOnly || c.title === TIP), [], view);
    }
    assert.equal(await page.locator('header [data-click="openVlanModal"]').isDisabled(), false);
    assert.equal(await page.locator('[data-read-only]').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
