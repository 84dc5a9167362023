// The explorer on a large world, in headless Chromium, against the `vantrel serve` named by
// VANTREL_EXPLORER_URL (scripts/test-explorer.sh makes the world and starts it; skipped without
// it): the virtual model list scrolls to the last model with few rows in the page; the filters
// show exactly the models the index says match; the surfaces tab shows a surface's maps and its
// users; a copied address reloads to the same view; the keys move between models and frames.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ARTIFACTS, CHROMIUM, CHROMIUM_ARGS } from './browser.mjs';
import { canvasShot, differingShare, openViewerPage } from './viewer_page.mjs';

const baseUrl = process.env.VANTREL_EXPLORER_URL?.replace(/\/+$/, '');
const skip = !baseUrl && 'needs a vantrel serve of a large world (VANTREL_EXPLORER_URL; scripts/test-explorer.sh)';
const hex = (did) => `0x${(did >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;

let browser;
let index;   // /api/index
let listed;  // /api/models: the list's order
let shared;  // the page the list, filter and key tests share, in that order (page loads are slow)

async function apiJson(p) {
  const response = await fetch(`${baseUrl}${p}`);
  assert.equal(response.status, 200, `${p}: HTTP ${response.status}`);
  return response.json();
}

// Opens the viewer and waits for the index (the first answer on a cold world takes a while).
async function openExplorer(hash = '') {
  const opened = await openViewerPage(browser, baseUrl, hash);
  await opened.page.evaluate(() => window.vantrelViewer.indexReady());
  return opened;
}

const listStats = (page) => page.evaluate(() => window.vantrelViewer.listStats());
const stats = (page) => page.evaluate(() => window.vantrelViewer.stats());

describe('explorer on a large world', { skip }, () => {
  before(async () => {
    await fs.mkdir(ARTIFACTS, { recursive: true });
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
    [index, listed] = await Promise.all([apiJson('/api/index'), apiJson('/api/models')]);
    assert.ok(listed.models.length >= 3000, `only ${listed.models.length} models: not a large world`);
    shared = await openExplorer();
  });

  after(async () => {
    await shared?.page.close();
    await browser?.close();
  });

  test('the model list holds every model, a few rows in the page, and scrolls to the last', async () => {
    const { page, problems } = shared;
    const first = await listStats(page);
    assert.equal(first.total, listed.models.length);
    assert.equal(first.matching, listed.models.length);
    assert.ok(first.rows > 0 && first.rows < 100, `${first.rows} rows in the page`);
    assert.match(await page.locator('#model-count').textContent(), new RegExp(`^${listed.models.length.toLocaleString('en')} of `));
    // Broken records are listed with their cause, and the list still has every model.
    const disclosure = page.locator('#broken-records');
    assert.equal(await disclosure.locator('summary').textContent(), `${index.broken.length} broken`);
    await disclosure.locator('summary').click();
    for (const b of index.broken) {
      await page.locator('#broken-list li', { hasText: hex(b.did) }).filter({ hasText: b.error.slice(0, 40) }).waitFor();
    }

    // The last rows: the last model, and the last one that is not broken opens.
    const broken = new Set(index.broken.map((b) => b.did >>> 0));
    const last = listed.models.at(-1).did >>> 0;
    const lastGood = listed.models.map((m) => m.did >>> 0).filter((did) => !broken.has(did)).at(-1);
    await page.locator('#model-list').evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await page.locator(`#model-list li[data-did="${last}"]`).waitFor();
    assert.ok((await listStats(page)).rows < 100);
    await page.click(`#model-list li[data-did="${lastGood}"]`);
    await page.waitForFunction((d) => window.vantrelViewer.stats().loaded && window.vantrelViewer.stats().did === d, lastGood);
    assert.deepEqual(problems, []);
  });

  test('animated models with lights: the list shows exactly those the index names', async () => {
    const { page } = shared;
    await page.click('#model-more summary');
    await page.check('#filter-animated');
    await page.check('#filter-lit');
    const facts = new Map(index.models.map((m) => [m.did, m]));
    const want = listed.models.map((m) => m.did >>> 0).filter((did) => facts.get(did)?.has_cycles && facts.get(did)?.has_lights);
    assert.ok(want.length > 10 && want.length < listed.models.length / 4, `${want.length} models match`);
    assert.deepEqual(await page.evaluate(() => window.vantrelViewer.matchingModels()), want);
    assert.equal(await page.locator('#model-count').textContent(), `${want.length.toLocaleString('en')} of ${listed.models.length.toLocaleString('en')}`);
    const rows = await page.locator('#model-list li[data-did]').evaluateAll((lis) => lis.map((li) => Number(li.dataset.did)));
    assert.ok(rows.length > 0 && rows.every((did) => want.includes(did)), `rows shown: ${rows.map(hex)}`);

    // A search by DID narrows further: hex digits without 0x match anywhere in the DID.
    const target = want[Math.floor(want.length / 2)];
    await page.fill('#model-filter', hex(target).slice(4));
    const found = await page.evaluate(() => window.vantrelViewer.matchingModels());
    assert.ok(found.includes(target) && found.every((did) => want.includes(did)), found.map(hex).join(' '));
    await page.fill('#model-filter', hex(target));
    assert.deepEqual(await page.evaluate(() => window.vantrelViewer.matchingModels()), [target]);
  });

  test('the surfaces tab shows thumbnails, a surface\'s maps, category and users; a user opens', async () => {
    // A textured surface that some model draws.
    const surface = index.surfaces.find((s) => s.format !== 'solid' && s.models.length >= 2 && s.width >= 64);
    assert.ok(surface, 'no textured surface with two users');
    const { page, problems } = await openExplorer();
    try {
      await page.click('#tab-surface');
      await page.locator('#surface-grid [data-did] img').first().waitFor();
      const cells = await page.locator('#surface-grid [data-did]').count();
      assert.ok(cells > 0 && cells < 120, `${cells} cells in the page for ${index.surfaces.length} surfaces`);
      // Thumbnails are small: none wider or taller than 128 pixels.
      const thumb = page.locator('#surface-grid img').first();
      await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await thumb.elementHandle());
      const size = await thumb.evaluate((img) => [img.naturalWidth, img.naturalHeight]);
      assert.ok(Math.max(...size) <= 128, `thumbnail of ${size}`);

      await page.fill('#surface-filter', hex(surface.did));
      await page.click(`#surface-grid [data-did="${surface.did}"]`);
      await page.waitForFunction((d) => {
        const s = window.vantrelViewer.stats();
        return s.did === d && s.texture && s.normal && s.height;
      }, surface.did, { timeout: 60_000 });
      const shown = await stats(page);
      assert.equal(shown.category, surface.category);
      assert.equal(shown.users, surface.models.length);
      assert.match(await page.locator('#surface-heading').textContent(), new RegExp(surface.category));
      assert.match(await page.locator('#surface-info').textContent(), new RegExp(`${surface.format}.*${surface.width} × ${surface.height}`));
      for (const id of ['#texture-canvas', '#normal-canvas', '#height-canvas']) {
        const [w, h] = await page.locator(id).evaluate((c) => [c.width, c.height]);
        assert.deepEqual([w, h], [surface.width, surface.height], id);
      }
      // The channel toggles redraw the texture: blue off leaves no blue.
      await page.uncheck('#channel-b');
      const blue = await page.locator('#texture-canvas').evaluate((c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let most = 0;
        for (let i = 2; i < d.length; i += 4) most = Math.max(most, d[i]);
        return most;
      });
      assert.equal(blue, 0);
      await page.screenshot({ path: path.join(ARTIFACTS, 'explorer-surface.png') });

      const users = await page.locator('#surface-users button[data-did]').evaluateAll((b) => b.map((x) => Number(x.dataset.did)));
      assert.deepEqual(users, surface.models.slice(0, users.length));
      await page.click(`#surface-users button[data-did="${users[0]}"]`);
      await page.waitForFunction((d) => {
        const s = window.vantrelViewer.stats();
        return s.view === 'model' && s.shown === d;
      }, users[0], { timeout: 60_000 });
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('a copied address reloads to the same view', async () => {
    const animated = index.models.find((m) => m.has_cycles && m.cycles >= 2 && m.parts >= 2);
    const cycles = await apiJson(`/api/cycles/${hex(animated.did)}`);
    const stance = cycles.stances.find((s) => s.commands.length >= 2);
    const other = stance.commands.find((c) => !c.default);
    const { page } = await openExplorer(`#model=${hex(animated.did)}`);
    let url;
    let before;
    let shotBefore;
    try {
      await page.waitForFunction((d) => window.vantrelViewer.stats().loaded && window.vantrelViewer.stats().did === d, animated.did);
      await page.click(`#cycle-list li[data-stance="${stance.stance}"][data-command="${other.command}"]`);
      await page.waitForFunction((c) => window.vantrelViewer.stats().command === c, other.command);
      await page.selectOption('#speed-select', '0.5');
      await page.evaluate(() => window.vantrelViewer.setTime(0.3));
      await page.uncheck('#show-grid');
      await page.click('#model-more summary');
      await page.fill('#filter-parts-min', '2');
      // Move the camera back with the wheel (a zoom takes effect at once; a turn would ease out
      // over many frames of a software renderer), until the address stays the same.
      const framed = await page.evaluate(() => window.vantrelViewer.url());
      await page.mouse.move(700, 400);
      await page.mouse.wheel(0, 400);
      for (let last = ''; ;) {
        await page.waitForTimeout(300);
        url = await page.evaluate(() => window.vantrelViewer.url());
        if (url === last && url !== framed) break;
        last = url;
      }
      before = await stats(page);
      for (const part of ['speed=0.5', 't=0.3', 'cam=', 'grid=0', 'parts=2-', `command=${hex(other.command)}`]) {
        assert.ok(url.includes(part), `${url} lacks ${part}`);
      }
      shotBefore = await canvasShot(page, 'explorer-before-reload.png');
    } finally {
      await page.close();
    }
    const { page: again } = await openExplorer(url.slice(url.indexOf('#')));
    try {
      await again.waitForFunction((c) => window.vantrelViewer.stats().command === c, other.command);
      const after = await stats(again);
      for (const k of ['did', 'command', 'stance', 'time', 'playing', 'numFrames']) assert.equal(after[k], before[k], k);
      assert.equal(await again.locator('#show-grid').isChecked(), false);
      assert.equal(await again.locator('#speed-select').inputValue(), '0.5');
      assert.equal(await again.inputValue('#filter-parts-min'), '2');
      assert.equal(await again.evaluate(() => window.vantrelViewer.url()), url);
      const shotAfter = await canvasShot(again, 'explorer-after-reload.png');
      const differing = differingShare(shotBefore, shotAfter);
      assert.ok(differing < 0.02, `${(differing * 100).toFixed(1)} % of the view differs after the reload`);
    } finally {
      await again.close();
    }
  });

  test('keys move between models in the filtered order and step frames', async () => {
    const { page } = shared;
    // Animated models only (the filters the test before left, less the search and the lights).
    await page.fill('#model-filter', '');
    await page.uncheck('#filter-lit');
    assert.equal(await page.isChecked('#filter-animated'), true);
    const order = await page.evaluate(() => window.vantrelViewer.matchingModels());
    const shows = (did) => page.waitForFunction((d) => window.vantrelViewer.stats().loaded && window.vantrelViewer.stats().did === d, did);
    await page.click(`#model-list li[data-did="${order[0]}"]`);
    await shows(order[0]);
    await page.locator('#canvas').click();
    await page.keyboard.press('j');
    await shows(order[1]);
    await page.keyboard.press('j');
    await shows(order[2]);
    await page.keyboard.press('k');
    await shows(order[1]);
    assert.equal(await page.locator('#model-list li[aria-selected="true"]').getAttribute('data-did'), String(order[1]));

    // Space pauses; "." and "," step one frame, paused.
    assert.equal((await stats(page)).playing, true);
    await page.keyboard.press(' ');
    const paused = await stats(page);
    assert.equal(paused.playing, false);
    const framerate = paused.numFrames / paused.duration;
    const frame = Math.round(paused.time * framerate);
    await page.keyboard.press('.');
    const forward = await stats(page);
    assert.equal(Math.round(forward.time * framerate), (frame + 1) % paused.numFrames);
    assert.equal(forward.playing, false);
    await page.keyboard.press(',');
    await page.keyboard.press(',');
    assert.equal(Math.round((await stats(page)).time * framerate), (frame - 1 + paused.numFrames) % paused.numFrames);
    await page.keyboard.press(' ');
    assert.equal((await stats(page)).playing, true);
    // The keys are listed on the page.
    assert.match(await page.locator('#key-help').textContent(), /J \/ K.*Space.*, \/ \./);

    // The screenshot button downloads the view as a PNG.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#screenshot-button')]);
    assert.equal(download.suggestedFilename(), `vantrel-${hex(order[1])}.png`);
    const bytes = await fs.readFile(await download.path());
    assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47]);
  });
});
