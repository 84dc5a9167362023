// Drives the viewer in headless Chromium. Against VANTREL_VIEWER_URL when set (a running
// `vantrel serve`, or a static site with VANTREL_VIEWER_API_URL naming a server of the same world
// for the test's own API requests), else against the mock server started here. Screenshots go
// to build-viewer-artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ARTIFACTS, CHROMIUM, CHROMIUM_ARGS } from './browser.mjs';
import { canvasShot, differingShare, dominantShare, openViewerPage } from './viewer_page.mjs';
import { startServerUnderTest, usingMock } from './server_under_test.mjs';


let server;
let baseUrl;
let apiUrl;  // where the test itself asks the API (the viewer's own server unless a static site)
let browser;

before(async () => {
  await fs.mkdir(ARTIFACTS, { recursive: true });
  server = await startServerUnderTest();
  baseUrl = server.url;
  apiUrl = process.env.VANTREL_VIEWER_API_URL?.replace(/\/+$/, '') ?? baseUrl;
  browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const openViewer = (hash = '') => openViewerPage(browser, baseUrl, hash);

async function apiJson(path) {
  const response = await fetch(`${apiUrl}${path}`);
  assert.equal(response.status, 200, `${path}: HTTP ${response.status}`);
  return response.json();
}

const hex = (did) => `0x${(did >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;

// The cycles answer of the listed models (the first dozen) that the server can build: each of
// those must answer.
async function cyclesOfModels(page) {
  const models = await page.evaluate(() => window.vantrelViewer.models());
  const out = [];
  for (const m of models.slice(0, 12)) {
    if ((await fetch(`${apiUrl}/api/keyframes/${hex(m.did)}`)).status !== 200) continue;
    out.push({ ...m, cycles: await apiJson(`/api/cycles/${hex(m.did)}`) });
  }
  return out;
}

// The commands of a cycles answer's default stance, and its default command (0 when none).
function defaultStance(cycles) {
  const stance = cycles.stances.find((s) => s.stance === cycles.default_stance) ?? cycles.stances[0];
  return { stance: stance?.stance, commands: stance?.commands ?? [], defaultCommand: stance?.default_command ?? 0 };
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

// The drawn meshes lie inside the view (normalised device coordinates within -1..1 on both axes)
// and fill at least `share` of it along one axis.
async function assertFramed(page, share, what) {
  const bounds = await page.evaluate(() => window.vantrelViewer.screenBounds());
  assert.ok(bounds, `${what}: nothing drawn`);
  const text = `${what}: ${JSON.stringify(bounds)}`;
  for (const v of [...bounds.min, ...bounds.max]) assert.ok(v >= -1 && v <= 1, `${text} reaches out of the view`);
  const extent = Math.max(bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1]) / 2;
  assert.ok(extent >= share, `${text} fills only ${extent.toFixed(2)} of the view`);
}

const partMatrices = (page) => page.evaluate(() => window.vantrelViewer.partMatrices());

function largestDifference(a, b) {
  let most = 0;
  a.forEach((m, p) => m.forEach((v, i) => { most = Math.max(most, Math.abs(v - b[p][i])); }));
  return most;
}

describe('viewer', () => {
  test('draws the first model framed whole and animating, without console errors', async (t) => {
    const { page, problems } = await openViewer();
    try {
      // The model the page opens with: every part of it in view, and not a speck.
      const opened = await page.evaluate(() => window.vantrelViewer.stats());
      assert.ok(opened.loaded && opened.triangles > 0, JSON.stringify(opened));
      await assertFramed(page, 0.4, 'model on opening');

      const stats = await loadAnimatedModel(page);
      assert.ok(stats.parts >= 1 && stats.triangles > 0, JSON.stringify(stats));
      await assertFramed(page, 0.4, `${hex(stats.did)} after loading`);
      if (usingMock) {
        assert.deepEqual(
          { parts: stats.parts, numFrames: stats.numFrames, hooks: stats.hooks, lights: stats.lights },
          { parts: 2, numFrames: 20, hooks: 1, lights: 2 },
        );
      }
      if (stats.numFrames <= 1) {
        t.diagnostic('no model with a motion cycle in this source: animation not compared');
        assert.deepEqual(problems, []);
        return;
      }

      // It plays on its own: the parts move between two moments without any input.
      assert.equal(stats.playing, true);
      const before = await partMatrices(page);
      await page.waitForTimeout(400);
      assert.ok(largestDifference(before, await partMatrices(page)) > 1e-4, 'the parts did not move while playing');

      // Every hook has a marker labelled by its type.
      const labels = await page.locator('#hook-markers .hook').allTextContents();
      assert.equal(labels.length, stats.hooks);
      for (const label of labels) assert.match(label, /^hook \d+$/);
      if (usingMock) assert.deepEqual(labels, ['hook 1']);

      await page.evaluate(() => window.vantrelViewer.setTime(0));
      const first = await canvasShot(page, 'model-t0.png');
      assert.ok(dominantShare(first) < 0.95, 'the model view is a single colour');
      await page.evaluate((d) => window.vantrelViewer.setTime(d * 0.4), stats.duration);
      const second = await canvasShot(page, 'model-t1.png');
      assert.ok(differingShare(first, second) > 0.002, 'two animation times look the same');
      assert.match(await page.locator('#time-label').textContent(), /^\d+\.\d\d \/ \d+\.\d\d s$/);

      // "Frame view" brings the whole model back after the user moved the camera away.
      await page.mouse.move(800, 400);
      await page.mouse.wheel(0, -2000);
      await page.waitForTimeout(300);
      const zoomed = await page.evaluate(() => window.vantrelViewer.screenBounds());
      assert.ok([...zoomed.min, ...zoomed.max].some((v) => Math.abs(v) > 1), `zooming in kept ${JSON.stringify(zoomed)} in view`);
      await page.click('#frame-button');
      await assertFramed(page, 0.4, 'model after Frame view');

      await page.screenshot({ path: path.join(ARTIFACTS, 'page-model.png') });
      assert.deepEqual(problems, []);
      assert.deepEqual(await page.evaluate(() => window.vantrelViewer.errors), []);
    } finally {
      await page.close();
    }
  });

  test('the cycle list plays the default cycle and switches to a picked one', async (t) => {
    const { page, problems } = await openViewer();
    try {
      const withCycles = (await cyclesOfModels(page)).find((m) => defaultStance(m.cycles).commands.length >= 2);
      if (!withCycles) {
        t.skip('no model with two cycles in this source');
        return;
      }
      const { stance, commands, defaultCommand } = defaultStance(withCycles.cycles);
      const loaded = await page.evaluate((did) => window.vantrelViewer.loadModel(did), withCycles.did);
      assert.equal(loaded.command, defaultCommand, 'plays the default command');
      assert.equal(loaded.numFrames, commands.find((c) => c.command === defaultCommand)?.frames ?? 0);

      const entries = page.locator('#cycle-list li[role="option"]');
      assert.equal(await entries.count(), withCycles.cycles.stances.reduce((n, s) => n + s.commands.length, 0));
      const selected = page.locator('#cycle-list li[aria-selected="true"]');
      assert.equal(await selected.count(), 1);
      assert.equal(Number(await selected.getAttribute('data-command')), defaultCommand);
      assert.equal(await page.locator('#cycle-empty').isVisible(), false);

      // The parts' poses at a few moments of the default cycle, then of another one.
      const poses = async (duration) => {
        const out = [];
        for (const share of [0.1, 0.3, 0.6]) {
          await page.evaluate((s) => window.vantrelViewer.setTime(s), duration * share);
          out.push(...(await partMatrices(page)));
        }
        return out;
      };
      const defaultPoses = await poses(loaded.duration);
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-cycle-default.png') });

      const other = commands.find((c) => c.command !== defaultCommand);
      await page.click(`#cycle-list li[data-stance="${stance}"][data-command="${other.command}"]`);
      await page.waitForFunction((c) => window.vantrelViewer.stats().command === c, other.command, { timeout: 30_000 });
      const switched = await page.evaluate(() => window.vantrelViewer.stats());
      assert.equal(switched.numFrames, other.frames);
      assert.equal(switched.playing, true);
      assert.equal(Number(await selected.getAttribute('data-command')), other.command);
      assert.ok(largestDifference(defaultPoses, await poses(switched.duration)) > 1e-3, 'the picked cycle poses the parts as the default one did');
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-cycle-other.png') });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  // The sample world's figure (what `vantrel serve` serves by default): its walk is listed and,
  // picked in the list, moves the figure's parts.
  test('the figure walks: its listed walk moves its parts between two times', async (t) => {
    const FIGURE = 0x0200a001;
    const WALK = 0x45000005;
    if (usingMock) {
      t.skip('the sample world\'s figure is served by `vantrel serve`');
      return;
    }
    // The list names a cycle by the command bits its key keeps: the walk's are 0x0005.
    const cycles = await apiJson(`/api/cycles/${hex(FIGURE)}`);
    const isWalk = (c) => (c.command & 0xffff) === (WALK & 0xffff);
    const stance = cycles.stances.find((s) => s.commands.some(isWalk));
    assert.ok(stance, `no walk among the figure's cycles: ${JSON.stringify(cycles)}`);
    const listed = stance.commands.find(isWalk);
    assert.equal(listed.frames, 32);
    assert.equal((await apiJson(`/api/keyframes/${hex(FIGURE)}?command=${hex(WALK)}`)).num_frames, listed.frames);
    const { page, problems } = await openViewer();
    try {
      const loaded = await page.evaluate((did) => window.vantrelViewer.loadModel(did), FIGURE);
      assert.equal(loaded.parts, 11, JSON.stringify(loaded));
      assert.notEqual(loaded.command, listed.command, 'the figure opens on its idle, not its walk');
      await page.click(`#cycle-list li[data-stance="${stance.stance}"][data-command="${listed.command}"]`);
      await page.waitForFunction((c) => window.vantrelViewer.stats().command === c, listed.command, { timeout: 30_000 });
      const walking = await page.evaluate(() => window.vantrelViewer.stats());
      assert.equal(walking.numFrames, 32);
      assert.equal(walking.playing, true);
      await page.evaluate((s) => window.vantrelViewer.setTime(s), walking.duration * 0.1);
      const early = await partMatrices(page);
      await page.evaluate((s) => window.vantrelViewer.setTime(s), walking.duration * 0.6);
      const late = await partMatrices(page);
      assert.equal(early.length, 11);
      assert.ok(largestDifference(early, late) > 0.05, 'the walk leaves the figure\'s parts where they were');
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-figure-walk.png') });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('a model without a motion table says so and stays at rest', async (t) => {
    const { page, problems } = await openViewer();
    try {
      const still = (await cyclesOfModels(page)).find((m) => m.cycles.motion_table === null);
      if (!still) {
        t.skip('every model of this source has a motion table');
        return;
      }
      const stats = await page.evaluate((did) => window.vantrelViewer.loadModel(did), still.did);
      assert.ok(stats.loaded, JSON.stringify(stats));
      assert.deepEqual([stats.numFrames, stats.command, stats.playing], [0, 0, false]);
      await page.locator('#cycle-empty', { hasText: 'No motion cycles' }).waitFor();
      assert.equal(await page.locator('#cycle-list li').count(), 0);
      assert.equal(await page.locator('#timeline').isVisible(), false);
      await assertFramed(page, 0.4, hex(still.did));
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('landblock view frames its placements, repeated models instanced', async () => {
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
        // Four pedestals and two houses, an InstancedMesh per primitive (surface and sidedness) of
        // each part: the pedestal's two parts draw two each, the house six.
        assert.equal(stats.instancedMeshes, 2 + 2 + 6);
        assert.equal(stats.instances, 4 * 4 + 2 * 6);
      }
      await assertFramed(page, 0.6, 'landblock placements');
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

  test('a failed request shows its error and keeps the last good model; a view change clears it', async () => {
    const { page } = await openViewer();
    try {
      const good = await page.evaluate(() => window.vantrelViewer.stats());
      assert.ok(good.loaded, JSON.stringify(good));
      const before = await canvasShot(page, 'before-error.png');

      // No record class has the top byte 0x7F: every server refuses this DID.
      const stats = await page.evaluate(() => window.vantrelViewer.loadModel(0x7f000001));
      assert.deepEqual([stats.loaded, stats.did, stats.shown], [false, 0x7f000001, good.shown]);
      assert.equal(stats.triangles, good.triangles);
      const shown = page.locator('#errors li');
      await shown.first().waitFor();
      assert.match(await shown.first().textContent(), /0x7F000001/);
      assert.equal(await page.locator('#empty').isVisible(), false);
      assert.equal(await page.locator('#model-list li[aria-selected="true"]').getAttribute('data-did'), String(good.shown));
      const after = await canvasShot(page, 'after-error.png');
      assert.ok(dominantShare(after) < 0.95, 'the model left the view');
      assert.ok(differingShare(before, after) < 0.5, 'the view changed beyond the animation');

      if (usingMock) {
        await page.click('#model-list li[data-did="' + 0x02000099 + '"]');
        await page.locator('#errors li', { hasText: 'model 0x02000099' }).waitFor();
        assert.match(
          await page.locator('#errors li').last().textContent(),
          /model 0x02000099: failed to fill whole buffer at byte 4 \(HTTP 422\)/,
        );
        assert.equal((await page.evaluate(() => window.vantrelViewer.stats())).shown, good.shown);
      }
      await page.screenshot({ path: path.join(ARTIFACTS, 'page-error.png') });

      // Messages belong to the view they came from.
      await page.click('#tab-landblock');
      assert.equal(await page.locator('#errors li').count(), 0);
      await page.click('#tab-model');
      assert.equal(await page.locator('#errors li').count(), 0);
      assert.equal((await page.evaluate(() => window.vantrelViewer.stats())).shown, good.shown);
    } finally {
      await page.close();
    }
  });
});
