// Drives the viewer in headless Chromium. Against VANTREL_VIEWER_URL when set (a running
// `vantrel serve`), else against the mock server started here. Screenshots go to
// build-viewer-artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { decodePng } from './png.mjs';
import { startServerUnderTest, usingMock } from './server_under_test.mjs';

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ARTIFACTS = path.join(REPO_ROOT, 'build-viewer-artifacts');
const CHROMIUM = process.env.VANTREL_CHROMIUM ?? '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

let server;
let baseUrl;
let browser;

before(async () => {
  await fs.mkdir(ARTIFACTS, { recursive: true });
  server = await startServerUnderTest();
  baseUrl = server.url;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens the viewer in a fresh page and records every console error and uncaught exception.
async function openViewer(hash = '') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  await page.goto(`${baseUrl}/${hash}`);
  await page.waitForFunction(() => window.vantrelViewer?.isReady === true, null, { timeout: 60_000 });
  return { page, problems };
}

async function canvasShot(page, name) {
  const file = path.join(ARTIFACTS, name);
  const bytes = await page.locator('#canvas').screenshot({ path: file });
  return decodePng(bytes);
}

// Share of the pixels taken by the most frequent colour.
function dominantShare(image) {
  const counts = new Map();
  const { pixels, channels } = image;
  const n = pixels.length / channels;
  let best = 0;
  for (let i = 0; i < pixels.length; i += channels) {
    const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
    const c = (counts.get(key) ?? 0) + 1;
    counts.set(key, c);
    if (c > best) best = c;
  }
  return best / n;
}

// Share of the pixels whose colour differs by more than `tolerance` in some channel.
function differingShare(a, b, tolerance = 8) {
  assert.equal(a.width, b.width);
  assert.equal(a.height, b.height);
  let differing = 0;
  const n = a.width * a.height;
  for (let p = 0; p < n; ++p) {
    for (let c = 0; c < 3; ++c) {
      if (Math.abs(a.pixels[p * a.channels + c] - b.pixels[p * b.channels + c]) > tolerance) {
        differing += 1;
        break;
      }
    }
  }
  return differing / n;
}

// The first setup (in list order) that loads with a motion cycle, else the first model that loads.
async function loadAnimatedModel(page) {
  const models = await page.evaluate(() => window.vantrelViewer.models());
  assert.ok(models.length > 0, 'the model list is empty');
  const candidates = [...models.filter((m) => m.kind === 'setup').slice(0, 10), ...models.slice(0, 3)];
  let fallback;
  for (const m of candidates) {
    const stats = await page.evaluate((did) => window.vantrelViewer.loadModel(did), m.did);
    if (stats.loaded && stats.triangles > 0) {
      if (stats.numFrames > 1) return stats;
      fallback ??= m.did;
    }
  }
  assert.ok(fallback !== undefined, 'no model of the list could be drawn');
  return page.evaluate((did) => window.vantrelViewer.loadModel(did), fallback);
}

describe('viewer', () => {
  test('draws a model and animates it without console errors', async (t) => {
    const { page, problems } = await openViewer();
    try {
      const stats = await loadAnimatedModel(page);
      assert.ok(stats.parts >= 1 && stats.triangles > 0, JSON.stringify(stats));
      if (usingMock) {
        assert.deepEqual(
          { parts: stats.parts, numFrames: stats.numFrames, hooks: stats.hooks, lights: stats.lights },
          { parts: 2, numFrames: 20, hooks: 1, lights: 2 },
        );
        assert.equal(await page.locator('#hook-markers .hook').count(), 1);
      }

      await page.evaluate(() => window.vantrelViewer.setTime(0));
      const first = await canvasShot(page, 'model-t0.png');
      assert.ok(dominantShare(first) < 0.95, 'the model view is a single colour');

      if (stats.numFrames > 1) {
        await page.evaluate((d) => window.vantrelViewer.setTime(d * 0.4), stats.duration);
        const second = await canvasShot(page, 'model-t1.png');
        assert.ok(differingShare(first, second) > 0.002, 'two animation times look the same');
        assert.match(await page.locator('#time-label').textContent(), /^\d+\.\d\d \/ \d+\.\d\d s$/);
      } else {
        t.diagnostic('no model with a motion cycle in this source: animation not compared');
      }
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-model.png') });
      assert.deepEqual(problems, []);
      assert.deepEqual(await page.evaluate(() => window.vantrelViewer.errors), []);
    } finally {
      await page.close();
    }
  });

  test('landblock view places several models, repeated ones instanced', async () => {
    const { page, problems } = await openViewer();
    try {
      await page.click('#tab-landblock');
      await page.waitForFunction(() => {
        const s = window.vantrelViewer.stats();
        return s.view === 'landblock' && s.rows > 0;
      }, null, { timeout: 60_000 });
      const stats = await page.evaluate(() => window.vantrelViewer.stats());
      assert.ok(stats.placed >= 2, JSON.stringify(stats));
      if (usingMock) {
        assert.deepEqual(
          { rows: stats.rows, placed: stats.placed, buildings: stats.buildings, objects: stats.objects, models: stats.models },
          { rows: 6, placed: 6, buildings: 2, objects: 4, models: 2 },
        );
        // Four pedestals of two parts and two one-part houses: three InstancedMeshes.
        assert.equal(stats.instancedMeshes, 3);
        assert.equal(stats.instances, 4 * 2 + 2);
      }
      await page.waitForTimeout(100);
      const shot = await canvasShot(page, 'landblock.png');
      assert.ok(dominantShare(shot) < 0.95, 'the landblock view is a single colour');
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-landblock.png') });
      assert.equal(await page.locator('#timeline').isVisible(), false);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('errors from the API are shown in the page', async () => {
    const { page } = await openViewer();
    try {
      // No record class has the top byte 0x7F: every server refuses this DID.
      const stats = await page.evaluate(() => window.vantrelViewer.loadModel(0x7f000001));
      assert.equal(stats.loaded, false);
      const shown = page.locator('#errors li');
      await shown.first().waitFor();
      assert.match(await shown.first().textContent(), /0x7F000001/);

      if (usingMock) {
        await page.click('#model-list li[data-did="' + 0x02000099 + '"]');
        await page.locator('#errors li', { hasText: 'triangulate setup 0x02000099' }).waitFor();
        assert.match(
          await page.locator('#errors li').first().textContent(),
          /build_entity_animation_data_inner: triangulate setup 0x02000099 \(HTTP 500\)/,
        );
        await page.screenshot({ path: path.join(ARTIFACTS, 'page-error.png') });
      }
    } finally {
      await page.close();
    }
  });
});
