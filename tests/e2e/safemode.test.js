// Safe mode against the real server: the switch and its memory, the
// checkpoint the first change opens and later ones extend, the countdown,
// "Keep changes" and "Revert now" (in reach over a dialog too), a refused
// change that leaves no checkpoint, a change that cuts the page off from the
// server, which then reverts it at its deadline by itself, and a rollback
// that could not undo everything, reported as such.
//
// The browser reaches the server through scripts/sandbox's forwarder, which
// connects to 127.0.0.1 inside the server's namespace: setting that
// namespace's lo down is a real cut of the page's only path.
'use strict';

const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const COUNTDOWN = /^Unconfirmed changes: reverting in (\d+) s$/;

// Sets eth1's MTU from the dialog; resolves with the API requests of the
// change, in the order they were sent.
async function setMTU(page, mtu) {
  const sent = [];
  const listener = (r) => { if (r.method() !== 'GET' && h.apiPath(r).startsWith('/api/')) sent.push(`${r.method()} ${h.apiPath(r)}`); };
  page.on('request', listener);
  try {
    await h.openIfaceDialog(page, 'eth1');
    await page.fill('#modal-iface-mtu', String(mtu));
    await Promise.all([
      page.waitForResponse((r) => h.apiPath(r.request()) === '/api/interfaces/eth1/mtu'),
      page.click('#iface-modal button[data-click="applyMTU"]'),
    ]);
    await h.closeDialogs(page);
  } finally {
    page.off('request', listener);
  }
  return sent;
}

async function countdown(page) {
  const text = await page.textContent('#safe-mode-text');
  const m = COUNTDOWN.exec(text);
  assert.ok(m, text);
  return Number(m[1]);
}

async function checkpoint(env) {
  return (await h.api(env, 'GET', '/api/checkpoint')).json;
}

describe('safe mode', { timeout: 400000 }, () => {
  let env;
  let page;
  before(async () => {
    env = await h.setUp({ safeMode: true });
    ({ page } = await h.openConsole(env, { fragment: 'interfaces' }));
    await h.nextPoll(page);
  });
  after(async () => { if (env) await env.tearDown(); });
  // A test that fails in a checkpoint's window leaves it open: kept, so that
  // its deadline cannot undo the next test's changes.
  afterEach(async () => { await h.api(env, 'POST', '/api/checkpoint/confirm'); });

  it('is on by default, and the choice outlives a reload', async () => {
    const sw = page.locator('#safe-mode-switch');
    assert.equal(await sw.getAttribute('aria-checked'), 'true');
    assert.equal(await sw.getAttribute('role'), 'switch');
    for (const expected of ['false', 'true']) {
      await sw.click();
      assert.equal(await sw.getAttribute('aria-checked'), expected);
      await page.reload();
      await h.nextPoll(page);
      assert.equal(await sw.getAttribute('aria-checked'), expected);
    }
    assert.equal(await page.isVisible('#safe-mode-bar'), false);
  });

  it('opens a checkpoint with the first change, counts down, extends with the next, and keeps them', async () => {
    const first = await setMTU(page, 1400);
    assert.deepEqual(first, ['POST /api/checkpoint', 'POST /api/interfaces/eth1/mtu']);
    await page.waitForSelector('#safe-mode-bar:not(.hidden)');
    const start = await countdown(page);
    const t0 = Date.now();
    assert.ok(start >= 58 && start <= 60, `starts at ${start}`);
    const opened = (await checkpoint(env)).checkpoint;
    assert.equal(opened.timeout, 60);
    await h.screenshot(page, 'safe-mode-bar');

    // Down by the seconds that passed (a loaded machine may take more than asked).
    await page.waitForTimeout(2200);
    const later = await countdown(page);
    const passed = (Date.now() - t0) / 1000;
    assert.ok(later < start && Math.abs(start - later - passed) <= 1.5, `${start}, ${passed} s later ${later}`);

    const second = await setMTU(page, 1450);
    assert.deepEqual(second, ['POST /api/checkpoint/extend', 'POST /api/interfaces/eth1/mtu']);
    const extended = (await checkpoint(env)).checkpoint;
    assert.equal(extended.id, opened.id);
    assert.ok(Date.parse(extended.expires) > Date.parse(opened.expires));
    assert.ok(await countdown(page) >= 58);

    await Promise.all([h.nextRequest(page, 'POST', '/api/checkpoint/confirm'), page.click('text=Keep changes')]);
    const toast = await h.toastTitled(page, 'Changes kept');
    assert.equal(toast.kind, 'success');
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    assert.deepEqual(await checkpoint(env), { checkpoint: null, last_rollback: null });
    assert.equal((await h.interfaceNamed(env, 'eth1')).mtu, 1450);
  });

  it('reverts on "Revert now", and the view shows the old values again', async () => {
    const before = String((await h.interfaceNamed(env, 'eth1')).mtu);
    await setMTU(page, 1300);
    await h.card(page, 'eth1').getByText('1300', { exact: true }).waitFor();
    await page.waitForSelector('#safe-mode-bar:not(.hidden)');
    await Promise.all([h.nextRequest(page, 'POST', '/api/checkpoint/rollback'), page.click('text=Revert now')]);
    const toast = await h.toastTitled(page, 'Changes reverted');
    assert.equal(toast.kind, 'success');
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    await h.card(page, 'eth1').getByText(before, { exact: true }).waitFor();
    assert.equal(String((await h.interfaceNamed(env, 'eth1')).mtu), before);
    const s = await checkpoint(env);
    assert.equal(s.checkpoint, null);
    assert.equal(s.last_rollback.reason, 'request');
    assert.deepEqual(s.last_rollback.failed, []);
  });

  it('says the server will revert when a change cuts the page off, and that it did once it answers', async () => {
    await h.openIfaceDialog(page, 'lo');
    const [opened] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST' && h.apiPath(r.request()) === '/api/checkpoint'),
      page.click('#modal-btn-down'),
    ]);
    const { id, expires } = await opened.json();
    await page.waitForSelector('#safe-mode-bar[data-state="lost"]', { timeout: 15000 });
    const text = await page.textContent('#safe-mode-text');
    assert.match(text, /^The server is not answering\. It will revert the changes at \d\d:\d\d:\d\d unless they are kept; retrying…$/);
    assert.equal(await page.isDisabled('text=Keep changes'), true);
    assert.equal(await page.isDisabled('text=Revert now'), true);
    await h.screenshot(page, 'safe-mode-lost');

    // The server reverts at its deadline, 60 s after the change; the page
    // then gets through again (requests stuck in the cut may hold it up).
    const reverted = page.locator('#toast-container > div').filter({ has: page.locator('div:first-child', { hasText: 'Changes reverted' }) }).first();
    await reverted.waitFor({ timeout: 150000 });
    await h.seeToasts(page);
    assert.ok(Date.now() >= Date.parse(expires) - 1000, 'not before the deadline');
    assert.match(await reverted.locator('div:nth-child(2)').textContent(), /answers again/);
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    const s = await checkpoint(env);
    assert.equal(s.checkpoint, null);
    assert.equal(s.last_rollback.checkpoint, id);
    assert.equal(s.last_rollback.reason, 'timeout');
    assert.equal((await h.interfaceNamed(env, 'lo')).state, 'UP');
    await h.closeDialogs(page);
    await h.nextPoll(page);
    await h.card(page, 'lo').locator('button[title="Click to toggle link state"]', { hasText: 'UP' }).waitFor();
  });

  it('keeps "Keep changes" and "Revert now" in reach while a dialog is open', async () => {
    const before = String((await h.interfaceNamed(env, 'eth1')).mtu);
    // A change made in the dialog, which stays open.
    const change = async (mtu) => {
      await page.fill('#modal-iface-mtu', String(mtu));
      await Promise.all([
        page.waitForResponse((r) => h.apiPath(r.request()) === '/api/interfaces/eth1/mtu'),
        page.click('#iface-modal button[data-click="applyMTU"]'),
      ]);
      await page.waitForSelector('#safe-mode-bar:not(.hidden)');
    };
    await h.openIfaceDialog(page, 'eth1');
    await change(1320);
    // The dialog starts below the bar, which covers none of it.
    const bar = await page.locator('#safe-mode-bar').boundingBox();
    const panel = await page.locator('#iface-modal [role="dialog"]').boundingBox();
    assert.ok(panel.y >= bar.y + bar.height, `dialog at ${panel.y}, bar down to ${bar.y + bar.height}`);
    await h.screenshot(page, 'safe-mode-over-dialog');

    // By mouse.
    await Promise.all([h.nextRequest(page, 'POST', '/api/checkpoint/rollback'), page.click('#safe-mode-revert', { timeout: 5000 })]);
    assert.equal((await h.toastTitled(page, 'Changes reverted')).kind, 'success');
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    assert.equal(await page.isVisible('#iface-modal'), true);
    assert.equal(String((await h.interfaceNamed(env, 'eth1')).mtu), before);

    // By keyboard: Shift+Tab goes from the dialog to the bar, and nowhere else.
    await change(1340);
    await page.focus('#modal-iface-mtu');
    const trail = [];
    for (let i = 0; i < 20 && trail.at(-1) !== 'safe-mode-keep'; i++) {
      await page.keyboard.press('Shift+Tab');
      trail.push(await page.evaluate(() => {
        const node = document.activeElement;
        if (node.closest('#iface-modal')) return 'dialog';
        return node.id || node.tagName;
      }));
    }
    assert.deepEqual(trail.filter((t) => t !== 'dialog'), ['safe-mode-revert', 'safe-mode-keep'], trail.join(' '));
    await Promise.all([h.nextRequest(page, 'POST', '/api/checkpoint/confirm'), page.keyboard.press('Enter')]);
    assert.equal((await h.toastTitled(page, 'Changes kept')).kind, 'success');
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    assert.equal(await page.isVisible('#iface-modal'), true);
    assert.equal((await h.interfaceNamed(env, 'eth1')).mtu, 1340);
    await h.closeDialogs(page);
  });

  it('closes at once the checkpoint of a refused change: nothing to keep, nothing reverted', async () => {
    const earlier = (await checkpoint(env)).last_rollback;
    await h.seeToasts(page);
    const mtuPath = '/api/interfaces/eth1/mtu';
    // The server gets a body it refuses (400).
    const spoil = (route) => route.continue({ postData: '{"mtu":"big"}' });
    await page.route(h.at(mtuPath), spoil);
    try {
      await h.openIfaceDialog(page, 'eth1');
      await page.fill('#modal-iface-mtu', '1400');
      const [changed, closed] = await Promise.all([
        page.waitForResponse((r) => h.apiPath(r.request()) === mtuPath),
        page.waitForResponse((r) => h.apiPath(r.request()) === '/api/checkpoint/close', { timeout: 10000 }),
        page.click('#iface-modal button[data-click="applyMTU"]'),
      ]);
      assert.equal(changed.status(), 400);
      assert.equal(closed.status(), 200);
    } finally {
      await page.unroute(h.at(mtuPath), spoil);
    }
    const toast = await h.toastTitled(page, 'Nothing to keep');
    assert.equal(toast.kind, 'info');
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    assert.deepEqual(await checkpoint(env), { checkpoint: null, last_rollback: earlier });
    // Nothing is left for a deadline to report.
    await page.waitForTimeout(2500);
    const shown = (await h.toasts(page)).filter((t) => !t.seen);
    assert.ok(!shown.some((t) => /revert/i.test(t.title)), JSON.stringify(shown));
    await h.closeDialogs(page);
  });

  it('says the deadline has passed while offline, then names what the rollback could not undo', async () => {
    // A short checkpoint that the page takes up when it loads.
    const opened = await h.api(env, 'POST', '/api/checkpoint', { timeout: 10 });
    assert.equal(opened.status, 201);
    await page.reload();
    await page.waitForSelector('#safe-mode-bar:not(.hidden)');
    // An ifb link named like a VLAN, deleted: the rollback cannot make it again.
    assert.equal((await h.api(env, 'DELETE', '/api/vlans/eth0.20')).status, 200);

    const cut = (route) => route.abort();
    await page.route('**/api/**', cut);
    try {
      await page.waitForSelector('#safe-mode-bar[data-state="lost"]', { timeout: 8000 });
      await page.waitForFunction(() => document.getElementById('safe-mode-text').textContent.includes('deadline passed'), null, { timeout: 20000 });
      assert.ok(Date.now() >= Date.parse(opened.json.expires) - 1000, 'not before the deadline');
      const text = await page.textContent('#safe-mode-text');
      assert.match(text, /^The server is not answering\. The deadline passed at \d\d:\d\d:\d\d: the server has reverted the changes, or does so as soon as it runs again; retrying…$/);
      assert.equal(await page.isDisabled('#safe-mode-keep'), true);
      await h.screenshot(page, 'safe-mode-deadline-passed');
      for (let i = 0; i < 100 && (await checkpoint(env)).checkpoint !== null; i++) await page.waitForTimeout(100);
    } finally {
      await page.unroute('**/api/**', cut);
    }
    const toast = await h.toastTitled(page, 'Revert incomplete');
    assert.equal(toast.kind, 'error');
    assert.match(toast.message, /^The server answers again\. 1 of \d+ changes could not be undone at their deadline: recreate ifb eth0\.20: only VLANs, bridges and bonds can be made again$/);
    await page.waitForSelector('#safe-mode-bar', { state: 'hidden' });
    const s = await checkpoint(env);
    assert.equal(s.last_rollback.checkpoint, opened.json.id);
    assert.deepEqual(s.last_rollback.failed, [{ step: 'recreate ifb eth0.20', error: 'only VLANs, bridges and bonds can be made again' }]);
  });

  it('off, a change goes out alone, as before', async () => {
    await page.click('#safe-mode-switch');
    assert.equal(await page.getAttribute('#safe-mode-switch', 'aria-checked'), 'false');
    assert.deepEqual(await setMTU(page, 1500), ['POST /api/interfaces/eth1/mtu']);
    await page.waitForTimeout(300);
    assert.equal(await page.isVisible('#safe-mode-bar'), false);
    assert.equal((await checkpoint(env)).checkpoint, null);
  });
});
