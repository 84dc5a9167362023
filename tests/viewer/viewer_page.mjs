// What the browser tests share: opening the viewer in a fresh page (every console error, uncaught
// exception and failed request recorded), screenshots of its canvas, and comparisons of them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { ARTIFACTS } from './browser.mjs';
import { decodePng } from './png.mjs';

// Opens the viewer in a fresh page and records every console error and uncaught exception.
export async function openViewerPage(browser, baseUrl, hash = '') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  await page.goto(`${baseUrl}/${hash}`);
  await page.waitForFunction(() => window.vantrelViewer?.isReady === true, null, { timeout: 60_000 });
  return { page, problems };
}

export async function canvasShot(page, name) {
  const file = path.join(ARTIFACTS, name);
  const bytes = await page.locator('#canvas').screenshot({ path: file });
  return decodePng(bytes);
}

// Share of the pixels taken by the most frequent colour.
export function dominantShare(image) {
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
export function differingShare(a, b, tolerance = 8) {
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

