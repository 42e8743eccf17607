// Without access tokens, a page of another site in the operator's browser
// must not change the router, while it may still read; the console's own
// page changes it as before. The other site is the same server under
// another origin (localhost instead of 127.0.0.1), so the browser sends its
// real Origin and Sec-Fetch-Site.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

describe('cross-site changes', { timeout: 120000 }, () => {
  let env;
  before(async () => { env = await h.setUp(); });
  after(async () => { if (env) await env.tearDown(); });

  it('refuses a change from another site and lets it read', async () => {
    const target = `${env.base}/api/interfaces/eth0/metadata`;
    const before = (await h.api(env, 'GET', '/api/interfaces/eth0')).json;
    const other = env.base.replace('127.0.0.1', 'localhost');
    const page = await env.context.newPage();
    // A page without the console's Content-Security-Policy, which would
    // keep its own scripts from reaching any other origin.
    await page.goto(`${other}/no-such-page`);

    // A form-like text/plain POST needs no preflight: only the server can stop it.
    const answered = page.waitForResponse((r) => r.url() === target && r.request().method() === 'POST');
    await page.evaluate((url) => fetch(url, {
      method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify({ role: 'WAN', description: 'set by another site' }),
    }), target);
    const response = await answered;
    assert.equal(response.status(), 403);
    const after = (await h.api(env, 'GET', '/api/interfaces/eth0')).json;
    assert.deepEqual({ role: after.role, description: after.description }, { role: before.role, description: before.description });

    // A JSON change is preflighted, allowed to be sent, and refused all the same.
    const json = await page.evaluate(async (url) => {
      const r = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"role":"WAN"}' });
      return { status: r.status, body: await r.json() };
    }, target);
    assert.equal(json.status, 403);
    assert.match(json.body.message, /-allow-origin http:\/\/localhost:\d+$/);

    // Reads stay open to other sites.
    const read = await page.evaluate(async (url) => (await fetch(url)).json(), `${env.base}/api/interfaces/eth0`);
    assert.equal(read.name, 'eth0');

    // The page's own origin changes the router as the console does.
    const own = await page.evaluate(async () => {
      const r = await fetch('/api/interfaces/eth0/metadata', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ role: 'LAN', description: 'own page' }),
      });
      return r.status;
    });
    assert.equal(own, 200);
    assert.equal((await h.api(env, 'GET', '/api/interfaces/eth0')).json.description, 'own page');
    await h.api(env, 'POST', '/api/interfaces/eth0/metadata', { role: before.role, description: before.description });
    await page.close();
  });
});
