// Backup and restore in the Persistence view against the real server: the
// download named after host and date, then its restore: the dry run's list
// shown first, the restore applied through safe mode and kept from the bar.
'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./harness');

describe('backup and restore', { timeout: 180000 }, () => {
  let env;
  let page;
  before(async () => {
    env = await h.setUp({ safeMode: true });
    ({ page } = await h.openConsole(env, { fragment: 'persistence' }));
    await h.nextPoll(page);
  });
  after(async () => { if (env) await env.tearDown(); });

  it('downloads a backup, shows its dry run and restores it through safe mode', async () => {
    const meta = (description) => h.api(env, 'POST', '/api/interfaces/eth1/metadata', { role: 'LAN', description });
    assert.equal((await meta('before the backup')).status, 200);

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#backup-download')]);
    assert.match(download.suggestedFilename(), /^corvane-[A-Za-z0-9._-]+-\d{4}-\d{2}-\d{2}\.json$/);
    const file = await download.path();
    const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(doc.format, 1);
    assert.deepEqual(doc.metadata.eth1, { role: 'LAN', description: 'before the backup' });

    assert.equal((await meta('changed since')).status, 200);
    // Choosing the file runs the dry run only: no checkpoint, nothing changed.
    const dry = page.waitForResponse((r) => h.apiPath(r.request()) === '/api/restore');
    await page.setInputFiles('#restore-file', file);
    assert.equal(new URL((await dry).url()).search, '?dry_run=1');
    await page.waitForSelector('#restore-plan:not(.hidden)');
    const items = await page.$$eval('#restore-changes li', (nodes) => nodes.map((n) => n.textContent));
    assert.ok(items.includes('metadata — set eth1: role "LAN", description "before the backup"'), items.join('\n'));
    assert.equal((await h.api(env, 'GET', '/api/checkpoint')).json.checkpoint, null);
    assert.equal((await h.interfaceNamed(env, 'eth1')).description, 'changed since');
    await h.screenshot(page, 'restore-dry-run');

    const sent = [];
    const listener = (r) => { if (r.method() === 'POST') sent.push(h.apiPath(r)); };
    page.on('request', listener);
    await Promise.all([
      page.waitForResponse((r) => h.apiPath(r.request()) === '/api/restore'),
      page.click('#restore-apply'),
    ]);
    page.off('request', listener);
    assert.deepEqual(sent, ['/api/checkpoint', '/api/restore']);
    await page.waitForSelector('#safe-mode-bar:not(.hidden)');
    await h.toastTitled(page, 'Backup restored');
    assert.equal((await h.interfaceNamed(env, 'eth1')).description, 'before the backup');
    assert.ok(await page.isHidden('#restore-plan'));

    await page.click('#safe-mode-keep');
    await h.toastTitled(page, 'Changes kept');
    assert.equal((await h.api(env, 'GET', '/api/checkpoint')).json.checkpoint, null);
    assert.equal((await h.interfaceNamed(env, 'eth1')).description, 'before the backup');
  });
});
