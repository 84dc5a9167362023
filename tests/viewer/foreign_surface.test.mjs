// A mesh whose surface list names its surface by a DID with another top byte than the surface
// type's is textured like the same record under a surface DID. Runs against a `vantrel serve` of
// the folder that tests/tools/foreign_surface_world writes (VANTREL_FOREIGN_SURFACE_URL, set by
// scripts/test-server.sh); skipped otherwise.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ARTIFACTS, launchBrowser } from './browser.mjs';
import { decodePng } from './png.mjs';

const baseUrl = process.env.VANTREL_FOREIGN_SURFACE_URL?.replace(/\/+$/, '');

const FOREIGN_SURFACE = '0x0AA0B4E9';
const BRICK = '0x0800A003';
const FOREIGN_MESH = 0x0100b0e9;
const BRICK_MESH = 0x0100b008;
const MISSING_MESH = 0x0100b000;

let browser;
before(async () => { if (baseUrl) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The canvas once `did` is drawn, with the viewer's errors on the way.
async function drawn(did) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  try {
    await page.goto(`${baseUrl}/#model=0x${did.toString(16).toUpperCase().padStart(8, '0')}`);
    await page.waitForFunction(() => window.vantrelViewer?.isReady === true, null, { timeout: 60_000 });
    await page.waitForLoadState('networkidle');
    const stats = await page.evaluate(() => window.vantrelViewer.stats());
    assert.equal(stats.shown, did, JSON.stringify(stats));
    await page.evaluate(() => window.vantrelViewer.renderNow());
    const file = path.join(ARTIFACTS, `surface-${did.toString(16)}.png`);
    const image = decodePng(await page.locator('#canvas').screenshot({ path: file }));
    return { image, errors: await page.evaluate(() => window.vantrelViewer.errors) };
  } finally {
    await page.close();
  }
}

// Share of the pixels whose colour differs by more than `tolerance` in some channel.
function differingShare(a, b, tolerance = 8) {
  assert.deepEqual([a.width, a.height], [b.width, b.height]);
  let differing = 0;
  for (let p = 0; p < a.width * a.height; ++p) {
    for (let c = 0; c < 3; ++c) {
      if (Math.abs(a.pixels[p * a.channels + c] - b.pixels[p * b.channels + c]) > tolerance) {
        differing += 1;
        break;
      }
    }
  }
  return differing / (a.width * a.height);
}

test('a surface named by a DID of another type is textured like the same record under a surface DID',
  { skip: !baseUrl && 'needs VANTREL_FOREIGN_SURFACE_URL (scripts/test-server.sh)' }, async () => {
    // The API answers both DIDs with the same bytes.
    for (const suffix of ['', '/pixels.png', '/normal.png']) {
      const [foreign, brick] = await Promise.all([FOREIGN_SURFACE, BRICK].map(async (did) => {
        const response = await fetch(`${baseUrl}/api/surface/${did}${suffix}`);
        assert.equal(response.status, 200, `${did}${suffix}`);
        return Buffer.from(await response.arrayBuffer());
      }));
      assert.ok(foreign.equals(brick), `/api/surface/${FOREIGN_SURFACE}${suffix} differs from ${BRICK}'s`);
    }

    const foreign = await drawn(FOREIGN_MESH);
    const brick = await drawn(BRICK_MESH);
    const missing = await drawn(MISSING_MESH);
    assert.deepEqual(foreign.errors, []);
    assert.deepEqual(brick.errors, []);
    assert.ok(missing.errors.some((e) => /0x0800FFFF/.test(String(e))), JSON.stringify(missing.errors));
    assert.ok(differingShare(foreign.image, brick.image) < 0.01, 'the two meshes look different');
    // The textured grid is not what a mesh whose surface cannot be had looks like.
    assert.ok(differingShare(foreign.image, missing.image) > 0.05, 'the foreign surface drew untextured');
  });
