// Signing in to a server started with access tokens: the sign-in screen on
// the first 401, a wrong token's message, the views after a right one, the
// session kept across a reload within the tab, and signing out. The token
// must never appear in a URL or in localStorage.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

const TOKEN = 'e2e-token-7f3a91c4d2b85e60';

describe('console sign-in', { timeout: 180000 }, () => {
  let env;
  let dir;
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-tokens-'));
    const file = path.join(dir, 'tokens');
    fs.writeFileSync(file, `# e2e\n${TOKEN}\n`, { mode: 0o600 });
    env = await h.setUp({ tokenFile: file });
  });
  after(async () => {
    if (env) await env.tearDown();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const screenShown = (page) => page.evaluate(() => {
    const node = document.getElementById('signin-screen');
    return Boolean(node) && !node.classList.contains('hidden');
  });

  it('asks for the token, refuses a wrong one, loads the views with the right one and signs out', async () => {
    const { page, errors } = await h.openConsole(env);
    await page.locator('#signin-screen:not(.hidden)').waitFor();
    assert.equal(await page.locator('#signin-submit').textContent(), 'Sign in');
    assert.equal(await page.locator('#signout-btn').count(), 0, 'no sign-out entry before signing in');
    await h.screenshot(page, 'signin');

    await page.fill('#signin-token', 'not-the-token');
    await page.click('#signin-submit');
    const message = page.locator('#signin-message:not(.hidden)');
    await message.waitFor();
    assert.equal(await message.textContent(), 'Unauthorized: a valid access token is required');
    // A poll meeting 401 meanwhile leaves the message standing.
    await page.waitForTimeout(3000);
    assert.equal(await message.textContent(), 'Unauthorized: a valid access token is required');

    await page.fill('#signin-token', TOKEN);
    await Promise.all([page.waitForNavigation(), page.click('#signin-submit')]);
    await h.nextPoll(page);
    assert.equal(await screenShown(page), false);
    assert.notEqual(await page.locator('#stat-ifaces-total').textContent(), '0 Total', 'the dashboard has data');
    await page.locator('#signout-btn').waitFor();

    // A reload within the tab keeps the session.
    await page.reload();
    await h.nextPoll(page);
    assert.equal(await screenShown(page), false);
    assert.notEqual(await page.locator('#stat-ifaces-total').textContent(), '0 Total');

    const stores = await page.evaluate(() => ({
      local: JSON.stringify({ ...localStorage }),
      session: JSON.stringify({ ...sessionStorage }),
    }));
    assert.ok(!stores.local.includes(TOKEN), 'token in localStorage');
    assert.ok(stores.session.includes(TOKEN), 'token kept for the tab');
    assert.deepEqual(env.requests.filter((u) => u.includes(TOKEN) || u.includes('not-the-token')), []);
    assert.ok(!(await page.content()).includes(TOKEN), 'token in the page');

    await page.click('#signout-btn');
    await page.locator('#signin-screen:not(.hidden)').waitFor();
    assert.equal(await page.evaluate(() => JSON.stringify({ ...sessionStorage })).then((s) => s.includes(TOKEN)), false);
    await page.reload();
    await page.locator('#signin-screen:not(.hidden)').waitFor();
    assert.deepEqual(errors, []);
  });

  it('keeps the new token when a poll sent before signing in is refused after it', async () => {
    const { page, errors } = await h.openConsole(env);
    await page.locator('#signin-screen:not(.hidden)').waitFor();
    // Hold the polls sent without a token, and the reload that signing in
    // starts, so that their 401s reach the old page after the token is stored.
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let held = 0;
    await page.route('**/api/**', async (route) => {
      if (!route.request().headers().authorization) {
        held += 1;
        await released;
      }
      await route.continue().catch(() => {});
    });
    await page.route(`${env.base}/`, async (route) => {
      release();
      await new Promise((resolve) => { setTimeout(resolve, 1000); });
      await route.continue();
    });
    while (held === 0) await page.waitForTimeout(100);

    await page.fill('#signin-token', TOKEN);
    await Promise.all([page.waitForNavigation(), page.click('#signin-submit')]);
    await page.unrouteAll();
    await h.nextPoll(page);
    assert.equal(await screenShown(page), false, 'signed out by an answer to a request sent before signing in');
    assert.ok(await page.evaluate(() => JSON.stringify({ ...sessionStorage })).then((s) => s.includes(TOKEN)));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a new tab of a fresh browser session starts signed out', async () => {
    const { page } = await h.openConsole(env);
    await page.locator('#signin-screen:not(.hidden)').waitFor();
    await page.close();
  });
});
