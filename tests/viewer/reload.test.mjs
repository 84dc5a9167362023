// The viewer loaded twice in headless Chromium with one browser profile, against a real
// `vantrel serve` (VANTREL_VIEWER_URL; skipped against the mock, which neither tags nor counts):
// the second load must make no computation on the server and move under a tenth of the first
// load's bytes over the network (files reused while fresh, API answers revalidated: 304).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from './browser.mjs';
import { usingMock } from './server_under_test.mjs';

const baseUrl = process.env.VANTREL_VIEWER_URL?.replace(/\/+$/, '');

async function serverMetrics() {
  const response = await fetch(`${baseUrl}/api/metrics`);
  assert.equal(response.status, 200);
  return response.json();
}

// One load in a new tab: the resources the page asked for (from the network or the browser's
// cache) and the bytes received over the network for them (headers and encoded bodies, as the
// browser counts them).
async function loadViewer(context) {
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const load = { resources: 0, bytes: 0 };
  cdp.on('Network.requestWillBeSent', () => { load.resources += 1; });
  cdp.on('Network.loadingFinished', (e) => { load.bytes += e.encodedDataLength; });
  await page.goto(`${baseUrl}/`);
  await page.waitForFunction(() => window.vantrelViewer?.isReady === true, null, { timeout: 60_000 });
  await page.waitForLoadState('networkidle');
  await page.close();
  return load;
}

test('a second load of the viewer computes nothing and moves under a tenth of the bytes',
  { skip: usingMock && 'needs a real vantrel serve (VANTREL_VIEWER_URL)' }, async (t) => {
    const profile = await fs.mkdtemp(path.join(os.tmpdir(), 'vantrel-profile-'));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true, viewport: { width: 1280, height: 800 },
    });
    try {
      const first = await loadViewer(context);
      const between = await serverMetrics();
      const second = await loadViewer(context);
      const after = await serverMetrics();
      t.diagnostic(`first load: ${JSON.stringify(first)}`);
      t.diagnostic(`second load: ${JSON.stringify(second)}`);
      t.diagnostic(`server during the second load: ${after.computations_started - between.computations_started}`
        + ` computations, ${after.cache_hits - between.cache_hits} cache hits,`
        + ` ${after.not_modified - between.not_modified} answered 304`);
      assert.ok(first.bytes > 100_000, `the first load moved only ${first.bytes} bytes`);
      assert.equal(after.computations_started - between.computations_started, 0, 'computations in the second load');
      assert.ok(second.bytes < first.bytes / 10,
        `the second load moved ${second.bytes} bytes, the first ${first.bytes}`);
    } finally {
      await context.close();
      await fs.rm(profile, { recursive: true, force: true });
    }
  });
