#!/usr/bin/env node
// The viewer's first view of a model in headless Chromium, against a running `vantrel serve`:
// for a seeded draw of models, each opened by its link (/#model=0x...) in a fresh browser
// context (empty cache), the time from navigation to the model on the stage, and to the first
// frame drawn with the environment built (the viewer's `isReady`), and the bytes moved over the
// network (headers and encoded bodies, as the browser counts them), split into the viewer's
// files and the API's answers. Each model is opened twice: first while the server has not
// computed it (cold), then again (warm: the server answers from memory, the browser still
// starts empty). The viewer may fetch the world's index after its first view; those bytes
// count. Prints medians and p90s.
//   node scripts/bench_first_view.mjs --url http://127.0.0.1:PORT [--models 20] [--seed 1]
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../tests/viewer/browser.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) => {
  if (a.startsWith('--')) pairs.push([a.slice(2), all[i + 1]]);
  return pairs;
}, []));
const url = (args.url ?? '').replace(/\/+$/, '');
const count = Number(args.models ?? 20);
const seed = Number(args.seed ?? 1);
if (!url) {
  console.error('usage: bench_first_view.mjs --url http://127.0.0.1:PORT [--models 20] [--seed 1]');
  process.exit(2);
}

// A small seeded generator (mulberry32), so a draw names the same models on every run.
function random(state) {
  return () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const hex = (did) => `0x${did.toString(16).toUpperCase().padStart(8, '0')}`;
const pct = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.round((p / 100) * (s.length - 1)))];
};

const listing = await (await fetch(`${url}/api/models`)).json();
const all = listing.models.map((m) => m.did);
const next = random(seed);
const drawn = [];
while (drawn.length < Math.min(count, all.length)) {
  const did = all[Math.floor(next() * all.length)];
  if (!drawn.includes(did)) drawn.push(did);
}

const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });

async function firstView(did) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const urls = new Map();
  const moved = { viewer: 0, api: 0 };
  cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, e.request.url));
  cdp.on('Network.loadingFinished', (e) => {
    const api = new URL(urls.get(e.requestId) ?? url).pathname.startsWith('/api/');
    moved[api ? 'api' : 'viewer'] += e.encodedDataLength;
  });
  await page.goto(`${url}/#model=${hex(did)}`);
  await page.waitForFunction(() => window.vantrelViewer?.isReady === true, null, { timeout: 120_000 });
  // Both count from the navigation's start: the model on the stage, then the first frame drawn
  // with the environment built (the viewer is ready).
  const staged = await page.evaluate(() => performance.getEntriesByName('vantrel:first-view')[0]?.startTime ?? NaN);
  const ms = await page.evaluate(() => new Promise((resolve) => {
    requestAnimationFrame(() => resolve(performance.now()));
  }));
  const errors = await page.evaluate(() => window.vantrelViewer.errors.length);
  await context.close();
  return { staged, ms, ...moved, errors };
}

for (const pass of ['cold', 'warm']) {
  const runs = [];
  for (const did of drawn) runs.push(await firstView(did));
  const ms = runs.map((r) => r.ms);
  const staged = runs.map((r) => r.staged);
  const api = runs.map((r) => r.api);
  const viewer = runs.map((r) => r.viewer);
  const errors = runs.reduce((n, r) => n + r.errors, 0);
  console.log(`bench-first-view: ${pass}, ${runs.length} models (seed ${seed}): first drawn frame median `
    + `${pct(ms, 50).toFixed(0)} ms, p90 ${pct(ms, 90).toFixed(0)} ms (the model on the stage: median `
    + `${pct(staged, 50).toFixed(0)} ms, p90 ${pct(staged, 90).toFixed(0)} ms); moved median ${pct(api, 50)} bytes of API answers `
    + `(p90 ${pct(api, 90)}) + ${pct(viewer, 50)} bytes of viewer files; ${errors} errors reported`);
}
await browser.close();
