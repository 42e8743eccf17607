// Shared set-up of the browser tests: the real server in scripts/sandbox,
// Debian's Chromium through playwright-core, and small helpers to watch the
// page's requests and toasts.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '../..');
const SHOTS_DIR = process.env.CORVANE_E2E_SHOTS || path.join(ROOT, 'build/e2e-screenshots');
const CHROMIUM = process.env.CORVANE_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
const START_TIMEOUT_MS = 60000;

// Starts scripts/sandbox (with its options, e.g. --no-traffic) on a server
// binary and resolves with its console URL.
function startSandbox(options = [], bin = process.env.CORVANE_BINARY || path.join(ROOT, 'build/corvane-router')) {
  const child = spawn(path.join(ROOT, 'scripts/sandbox'), [...options, bin], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`sandbox did not start:\n${output}`));
    }, START_TIMEOUT_MS);
    const onData = (chunk) => {
      output += chunk;
      const match = /Console: (http:\/\/127\.0\.0\.1:\d+)\/\n.*; metadata: (\S+)\. /.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve({ base: match[1], metadataFile: match[2], child, stop: () => stopChild(child) });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`sandbox exited with ${code}:\n${output}`));
    });
  });
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

// One sandbox and one fresh browser profile for a test file. Every request the
// browser makes is recorded, so a file can check that none left the origin.
// Safe mode starts off, unless the file asks for the operator's default (on):
// a change would otherwise open a checkpoint whose deadline undoes it in the
// middle of a later test. `sandbox` holds options of scripts/sandbox; with
// tokenFile the server asks for access tokens from that file.
async function setUp({ safeMode = false, sandbox: options = [], tokenFile } = {}) {
  const sandbox = await startSandbox(tokenFile ? [...options, '--token-file', tokenFile] : options);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-profile-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: { width: 1440, height: 900 },
    });
  } catch (err) {
    await sandbox.stop();
    throw err;
  }
  if (!safeMode) {
    // Only on a store without a choice, so that a test may still switch it.
    await context.addInitScript(() => {
      if (localStorage.getItem('corvane.safeMode') === null) localStorage.setItem('corvane.safeMode', 'off');
    });
  }
  const requests = [];
  context.on('request', (r) => requests.push(r.url()));
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  return {
    base: sandbox.base,
    // The metadata store as the server wrote it, for what was saved rather
    // than what the API shows.
    metadataFile: sandbox.metadataFile,
    context,
    requests,
    async tearDown() {
      await context.close().catch(() => {});
      await sandbox.stop();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the console on a fresh page. Page errors are collected; a test that
// expects none checks `errors`.
async function openConsole(env, { fragment = '', viewport, beforeLoad } = {}) {
  const page = await env.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${env.base}/${fragment ? `#${fragment}` : ''}`);
  return { page, errors };
}

// Opens the interface dialog of that link, as its card or tile would.
async function openIfaceDialog(page, name) {
  await page.evaluate((n) => openIfaceModal(n), name);
  await page.waitForSelector('#iface-modal:not(.hidden)');
}

// Closes whichever dialog is open by its Close button.
async function closeDialogs(page) {
  for (const dialog of ['#iface-modal', '#vlan-modal']) {
    if (await page.isVisible(dialog)) await page.click(`${dialog} button[aria-label="Close"]`);
  }
}

// The card of that link in the interface view.
function card(page, name) {
  return page.locator('#interfaces-grid > div').filter({ has: page.locator(`span.font-bold:text-is("${name}")`) });
}

function apiPath(request) {
  return new URL(request.url()).pathname;
}

// Resolves with the next request of that method to that API path.
function nextRequest(page, method, pathname) {
  return page.waitForRequest((r) => r.method() === method && apiPath(r) === pathname);
}

// Resolves once the three answers of the next poll have arrived whole, and the page
// has had time to store and draw them.
async function nextPoll(page) {
  // Only requests sent from now on: one already under way may carry an
  // answer from before the caller's change.
  const paths = ['/api/system/status', '/api/interfaces', '/api/vlans'];
  const sent = new Set();
  const onRequest = (r) => { if (paths.includes(apiPath(r))) sent.add(r); };
  page.on('request', onRequest);
  try {
    const finished = (pathname) => page.waitForEvent('requestfinished', { predicate: (r) => sent.has(r) && apiPath(r) === pathname });
    await Promise.all(paths.map(finished));
  } finally {
    page.off('request', onRequest);
  }
  await page.waitForTimeout(150);
}

// The toasts standing now, oldest first.
function toasts(page) {
  return page.$$eval('#toast-container > div', (nodes) => nodes.map((n) => ({
    title: n.children[0].textContent,
    message: n.children[1].textContent,
    kind: n.dataset.kind,
    className: n.className,
    seen: n.dataset.seen === '1',
  })));
}

// Marks every toast shown so far as seen: toastTitled and a test's look at
// toasts() then concern only what comes after (a toast stays 4 s, longer
// than some tests take).
function seeToasts(page) {
  return page.$$eval('#toast-container > div', (nodes) => nodes.forEach((n) => { n.dataset.seen = '1'; }));
}

// Waits for a toast with that title that no earlier call has returned, and
// returns it.
async function toastTitled(page, title) {
  const locator = page.locator('#toast-container > div:not([data-seen])').filter({
    has: page.locator('div:first-child', { hasText: title }),
  }).first();
  await locator.waitFor();
  return locator.evaluate((n) => {
    n.dataset.seen = '1';
    return {
      title: n.children[0].textContent,
      message: n.children[1].textContent,
      kind: n.dataset.kind,
      className: n.className,
    };
  });
}

// A direct API call from the test, for set-up and for checking the outcome.
async function api(env, method, pathname, body) {
  const init = { method };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers = { 'Content-Type': 'application/json' };
  }
  const res = await fetch(`${env.base}${pathname}`, init);
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: res.status, json, text };
}

async function interfaceNamed(env, name) {
  const { json } = await api(env, 'GET', '/api/interfaces');
  return (json || []).find((i) => i.name === name);
}

async function screenshot(page, name) {
  const file = path.join(SHOTS_DIR, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  // Named in the test output, so a run's log says where each view's picture is.
  console.log(`screenshot ${name}: ${file}`);
}

// One matcher per API path: page.unroute only removes a route given the
// same matcher object that page.route got.
const matchers = new Map();
function at(pathname) {
  if (!matchers.has(pathname)) matchers.set(pathname, (url) => url.pathname === pathname);
  return matchers.get(pathname);
}

function outsideOrigin(env) {
  return env.requests.filter((u) => !u.startsWith(`${env.base}/`) && !u.startsWith('data:'));
}

module.exports = {
  startSandbox, setUp, openConsole, openIfaceDialog, closeDialogs, card, nextRequest, nextPoll, toasts, seeToasts, toastTitled, api, interfaceNamed,
  screenshot, outsideOrigin, apiPath, at,
};
