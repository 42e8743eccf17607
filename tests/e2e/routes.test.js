// Static routes from the console against the real server: the dialog adds
// one (and shows the server's refusal), a row's Delete removes it after a
// confirmation, and under safe mode "Revert now" takes an added route away.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const ROUTE = { destination: '10.40.0.0/16', gateway: '192.168.1.2', interface: 'eth0', metric: 7 };

async function tableRoute(env, destination) {
  const { json } = await h.api(env, 'GET', '/api/routes');
  return (json || []).find((r) => r.destination === destination);
}

function row(page, destination) {
  return page.locator('#routes-table-body tr').filter({ has: page.locator(`td:first-child:text-is("${destination}")`) });
}

async function fillDialog(page, r) {
  await page.click('[data-click="openRouteModal"]');
  await page.waitForSelector('#route-modal:not(.hidden)');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'route-destination');
  await page.fill('#route-destination', r.destination);
  await page.fill('#route-gateway', r.gateway || '');
  await page.selectOption('#route-interface', r.interface || '');
  await page.fill('#route-metric', r.metric === undefined ? '' : String(r.metric));
}

describe('static routes in the console', { timeout: 240000 }, () => {
  let env;
  before(async () => { env = await h.setUp(); });
  after(async () => { if (env) await env.tearDown(); });

  it('adds a route from the dialog and deletes it from its row', async () => {
    const { page, errors } = await h.openConsole(env, { fragment: 'routes' });
    await h.nextPoll(page);
    await row(page, 'default').first().waitFor();

    await fillDialog(page, ROUTE);
    const [request] = await Promise.all([h.nextRequest(page, 'POST', '/api/routes'), page.click('#route-submit-btn')]);
    assert.deepEqual(JSON.parse(request.postData()), ROUTE);
    const added = await h.toastTitled(page, 'Route Added');
    assert.deepEqual([added.message, added.kind], ['Added route 10.40.0.0/16 via 192.168.1.2 dev eth0', 'success']);
    await page.waitForSelector('#route-modal.hidden', { state: 'attached' });
    const listed = await tableRoute(env, ROUTE.destination);
    assert.deepEqual(listed, { destination: '10.40.0.0/16', gateway: '192.168.1.2', interface: 'eth0', protocol: 4, scope: 0, metric: 7 });
    await row(page, ROUTE.destination).waitFor();
    assert.equal(await row(page, ROUTE.destination).locator('td').nth(5).textContent(), '7');
    await h.screenshot(page, 'routes-added');

    // The same route again: the server's refusal, and the dialog keeps what
    // was typed.
    await fillDialog(page, ROUTE);
    await page.click('#route-submit-btn');
    const refused = await h.toastTitled(page, 'Add Failed');
    assert.equal(refused.kind, 'error');
    assert.match(refused.message, /^file exists \(adding route 10\.40\.0\.0\/16/);
    assert.equal(await page.isVisible('#route-modal'), true);
    assert.equal(await page.inputValue('#route-destination'), ROUTE.destination);
    await page.click('#route-modal button[aria-label="Close"]');

    // Cancelled: nothing is sent. Confirmed: the route goes.
    const remove = row(page, ROUTE.destination).locator('button:has-text("Delete")');
    let question;
    page.once('dialog', (d) => { question = d.message(); d.dismiss(); });
    await remove.click();
    await page.waitForTimeout(300);
    assert.match(question, /delete the route 10\.40\.0\.0\/16 via 192\.168\.1\.2 dev eth0\?/);
    assert.ok(await tableRoute(env, ROUTE.destination));
    page.once('dialog', (d) => d.accept());
    const [deletion] = await Promise.all([h.nextRequest(page, 'DELETE', '/api/routes'), remove.click()]);
    assert.deepEqual(JSON.parse(deletion.postData()), ROUTE);
    const gone = await h.toastTitled(page, 'Route Deleted');
    assert.equal(gone.kind, 'success');
    await row(page, ROUTE.destination).waitFor({ state: 'detached' });
    assert.equal(await tableRoute(env, ROUTE.destination), undefined);

    // The kernel's own routes offer no Delete.
    assert.equal(await row(page, '192.168.1.0/24').first().locator('button').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('under safe mode an added route is reverted with the checkpoint', async () => {
    const { page, errors } = await h.openConsole(env, {
      fragment: 'routes',
      beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('corvane.safeMode', 'on')),
    });
    await h.nextPoll(page);
    await fillDialog(page, { destination: '10.41.0.0/16', interface: 'eth1' });
    const sent = [];
    page.on('request', (r) => { if (r.method() !== 'GET' && h.apiPath(r).startsWith('/api/')) sent.push(`${r.method()} ${h.apiPath(r)}`); });
    await page.click('#route-submit-btn');
    await h.toastTitled(page, 'Route Added');
    assert.deepEqual(sent, ['POST /api/checkpoint', 'POST /api/routes']);
    await page.waitForSelector('#safe-mode-bar:not(.hidden)');
    await row(page, '10.41.0.0/16').waitFor();

    await page.click('#safe-mode-revert');
    await row(page, '10.41.0.0/16').waitFor({ state: 'detached' });
    assert.equal(await tableRoute(env, '10.41.0.0/16'), undefined);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
