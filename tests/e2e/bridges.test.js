// Bridges and bonds in the console against the real server: a bridge made
// from two free ports in its dialog, shown on its card, tile and in the
// interface dialog, and deleted again after the question.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('bridges and bonds', { timeout: 180000 }, () => {
  let env;
  let page;
  let errors;
  before(async () => {
    env = await h.setUp();
    ({ page, errors } = await h.openConsole(env, { fragment: 'interfaces' }));
    await h.nextPoll(page);
  });
  after(async () => { if (env) await env.tearDown(); });

  it('offers only links without a master, and explains each bond mode', async () => {
    await page.click('button[data-click="openBondModal"]');
    await page.waitForSelector('#master-modal:not(.hidden)');
    const offered = await page.$$eval('#master-members input', (boxes) => boxes.map((b) => b.value));
    assert.ok(offered.includes('eth0') && offered.includes('eth1'), offered.join(' '));
    for (const name of ['lo', 'br0']) assert.ok(!offered.includes(name), `${name} offered`);
    const help = {};
    for (const mode of ['active-backup', '802.3ad', 'balance-xor', 'balance-tlb', 'balance-alb']) {
      await page.selectOption('#master-mode', mode);
      help[mode] = await page.textContent('#master-mode-help');
      assert.ok(help[mode].length > 20, mode);
    }
    assert.equal(new Set(Object.values(help)).size, 5);
    // LACP's rate only for 802.3ad, the hash policy not for active-backup.
    await page.selectOption('#master-mode', '802.3ad');
    assert.ok(await page.isVisible('#master-lacp'));
    await page.selectOption('#master-mode', 'active-backup');
    assert.ok(!(await page.isVisible('#master-lacp')));
    assert.ok(!(await page.isVisible('#master-hash')));
    await page.click('#master-modal button[aria-label="Close"]');
  });

  // Members are listed in the kernel's link order.
  const PORTS = /Ports: (eth0, eth1|eth1, eth0)/;

  it('makes a bridge from two free ports, shows its members, and deletes it', async () => {
    await page.click('button[data-click="openBridgeModal"]');
    await page.waitForSelector('#master-modal:not(.hidden)');
    await page.fill('#master-name', 'br7');
    await page.check('#master-members input[value="eth0"]');
    await page.check('#master-members input[value="eth1"]');
    await page.check('#master-stp');
    const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/bridges'), page.click('#master-submit-btn')]);
    const sent = JSON.parse(request.postData());
    sent.ports.sort();
    assert.deepEqual(sent, { name: 'br7', move_addresses: false, ports: ['eth0', 'eth1'], stp: true, vlan_filtering: false });
    const toast = await h.toastTitled(page, 'Bridge Created');
    // The ports' own addresses stay where they were, and the toast says so.
    assert.match(toast.message, /Created br7 with 2 member\(s\)\. Addresses kept on members: .*eth0 192\.168\.1\.10\/24/);
    assert.equal((await h.interfaceNamed(env, 'eth0')).master, 'br7');

    await h.card(page, 'br7').locator('div', { hasText: PORTS }).last().waitFor();
    await h.card(page, 'eth1').locator('text=Member of br7').waitFor();
    await page.evaluate(() => navigate('dashboard'));
    await page.locator('#port-matrix > div', { hasText: 'br7' }).locator('div', { hasText: PORTS }).last().waitFor();
    await h.openIfaceDialog(page, 'eth0');
    assert.equal(await page.textContent('#modal-iface-membership'), 'Member of br7');
    assert.ok(await page.isHidden('#modal-delete-master-btn'));
    await h.closeDialogs(page);

    await page.evaluate(() => navigate('interfaces'));
    await h.card(page, 'br7').locator('button:has-text("Delete Bridge")').click();
    await page.waitForSelector('#confirm-modal:not(.hidden)');
    assert.match(await page.textContent('#confirm-list'), /Members released \(not deleted\): (eth0, eth1|eth1, eth0)/);
    const [del] = await Promise.all([h.nextRequest(page, 'DELETE', '/api/bridges/br7'), page.click('#confirm-ok')]);
    assert.ok(del);
    await h.toastTitled(page, 'Bridge Deleted');
    await h.card(page, 'br7').waitFor({ state: 'detached' });
    assert.equal((await h.interfaceNamed(env, 'eth0')).master, null);
    assert.ok(await h.interfaceNamed(env, 'eth1'), 'ports are released, not deleted');
    assert.deepEqual(errors, []);
  });
});
