#!/usr/bin/env node
// CPU that Debian's Chromium (headless, no GPU) spends on the console left
// open and idle: the whole browser process tree's user+system time, read from
// /proc over a window after the page has settled, as a share of one core.
//   node bench/console-idle-cpu.js [--reduced-motion] [--seconds N] BINARY...
// Each binary runs in scripts/sandbox in turn; give the anchor first so the
// figures come out side by side from the same machine and moment.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startSandbox } = require('../tests/e2e/harness');

const SETTLE_MS = 3000;
const TICKS = 100; // USER_HZ on Linux

// The browser is a child of this process, beside the sandbox, whose subtree
// (the server) is left out.
function treeCpuTicks(rootPid, skipPid) {
  const stats = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(entry), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch { /* gone meanwhile */ }
  }
  let total = 0;
  const queue = [rootPid];
  while (queue.length) {
    const pid = queue.pop();
    if (pid === skipPid) continue;
    const s = stats.get(pid);
    if (s && pid !== rootPid) total += s.ticks;
    for (const [child, cs] of stats) if (cs.ppid === pid) queue.push(child);
  }
  return total;
}

async function measure(bin, seconds, reducedMotion) {
  const sandbox = await startSandbox(['--no-traffic'], bin);
  const browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
    const page = await context.newPage();
    await page.goto(`${sandbox.base}/`);
    await page.waitForTimeout(SETTLE_MS);
    const before = treeCpuTicks(process.pid, sandbox.child.pid);
    await page.waitForTimeout(seconds * 1000);
    const used = treeCpuTicks(process.pid, sandbox.child.pid) - before;
    return (100 * used) / TICKS / seconds;
  } finally {
    await browser.close();
    await sandbox.stop();
  }
}

(async () => {
  const args = process.argv.slice(2);
  const reduced = args.includes('--reduced-motion');
  const secIdx = args.indexOf('--seconds');
  const seconds = secIdx >= 0 ? Number(args[secIdx + 1]) : 20;
  const bins = args.filter((a, i) => !a.startsWith('--') && (secIdx < 0 || i !== secIdx + 1));
  for (const bin of bins) {
    const pct = await measure(path.resolve(bin), seconds, reduced);
    console.log(`${bin}: ${pct.toFixed(1)}% of one core over ${seconds} s${reduced ? ' (reduced motion)' : ''}`);
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
