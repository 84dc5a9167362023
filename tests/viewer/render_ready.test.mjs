// What the viewer draws from the server's render-ready answers (a running `vantrel serve` of the
// built-in sample world, VANTREL_VIEWER_URL; skipped against the mock, which serves no KTX 2.0):
// the browser's own decoding of each served KTX 2.0 texture against the library's exact RGBA, the
// GPU bytes of block-compressed textures against RGBA (from the viewer's renderer), the figure's
// cycles played from its glTF animations, and the figure as the viewer drew it before it read
// glTF (tests/viewer/fixtures/figure_before.png, the JSON-built viewer on the same server).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { ARTIFACTS, launchBrowser } from './browser.mjs';
import { decodePng } from './png.mjs';
import { differingShare, openViewerPage } from './viewer_page.mjs';

const baseUrl = process.env.VANTREL_VIEWER_URL?.replace(/\/+$/, '');
const skip = !baseUrl && 'needs a real vantrel serve (VANTREL_VIEWER_URL; scripts/test-server.sh)';
const FIGURE = 0x0200a001;
const HOUSE = 0x0200a002;
const hex = (did) => `0x${(did >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;

let browser;
before(async () => { if (baseUrl) browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The RGBA texels of a KTX 2.0 texture as the browser's GPU decodes them: the texture drawn
// texel for texel into an 8-bit target with nearest sampling, as stored (no sRGB conversion).
async function gpuTexels(page, url) {
  return page.evaluate(async (address) => {
    const THREE = await import('three');
    const { KTX2Loader } = await import('three/addons/loaders/KTX2Loader.js');
    const renderer = new THREE.WebGLRenderer();
    try {
      const texture = await new KTX2Loader().detectSupport(renderer).loadAsync(address);
      texture.colorSpace = THREE.NoColorSpace;
      texture.minFilter = THREE.NearestFilter;
      texture.magFilter = THREE.NearestFilter;
      const { width, height } = texture.image;
      const target = new THREE.WebGLRenderTarget(width, height);
      const material = new THREE.ShaderMaterial({
        uniforms: { map: { value: texture } },
        vertexShader: 'varying vec2 vUv; void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }',
        fragmentShader: 'uniform sampler2D map; varying vec2 vUv; void main() { gl_FragColor = texture2D(map, vUv); }',
      });
      const scene = new THREE.Scene();
      scene.add(new THREE.Mesh(new THREE.PlaneGeometry(2, 2), material));
      renderer.setRenderTarget(target);
      renderer.render(scene, new THREE.Camera());
      // Row i of the target (from the bottom) sampled v = (i + 0.5) / height: the image's row i.
      const texels = new Uint8Array(width * height * 4);
      renderer.readRenderTargetPixels(target, 0, 0, width, height, texels);
      return { width, height, texels: Array.from(texels) };
    } finally {
      renderer.dispose();
    }
  }, url);
}

describe('render-ready answers in the browser', { skip }, () => {
  test('every served KTX 2.0 texture decodes in the browser to the library\'s RGBA within 2 per channel', async (t) => {
    const { page, problems } = await openViewerPage(browser, baseUrl);
    try {
      const { surfaces } = await (await fetch(`${baseUrl}/api/models`)).json();
      let checked = 0;
      for (const did of surfaces) {
        const url = `${baseUrl}/api/surface/${hex(did)}/texture.ktx2`;
        if ((await fetch(url)).status !== 200) continue;
        const want = decodePng(Buffer.from(await (await fetch(`${baseUrl}/api/surface/${hex(did)}/pixels.png`)).arrayBuffer()));
        const got = await gpuTexels(page, url);
        assert.deepEqual([got.width, got.height], [want.width, want.height], hex(did));
        let most = 0;
        for (let i = 0; i < got.texels.length; ++i) most = Math.max(most, Math.abs(got.texels[i] - want.pixels[i]));
        t.diagnostic(`${hex(did)} (${want.width} x ${want.height}): largest difference ${most}`);
        assert.ok(most <= 2, `${hex(did)}: a channel differs by ${most}`);
        checked += 1;
      }
      assert.ok(checked > 0, 'the sample world serves no KTX 2.0 texture');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('block-compressed textures take at most a quarter of their RGBA bytes on the GPU', async (t) => {
    const { page, problems } = await openViewerPage(browser, baseUrl, `#model=${hex(HOUSE)}`);
    try {
      await page.evaluate(() => window.vantrelViewer.renderNow());
      const m = await page.evaluate(() => window.vantrelViewer.textureMemory());
      t.diagnostic(`renderer: ${m.textures} textures; ${m.blockTextures} block textures, ${m.blockBytes} bytes ` +
        `against ${m.blockRgbaBytes} as RGBA (${(m.blockBytes / m.blockRgbaBytes).toFixed(3)}x); others ${m.otherBytes} bytes`);
      assert.ok(m.blockTextures > 0, JSON.stringify(m));
      assert.ok(m.textures >= m.blockTextures, JSON.stringify(m));
      assert.ok(4 * m.blockBytes <= m.blockRgbaBytes, JSON.stringify(m));
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('a model without cycles comes as one mesh and keeps its count of parts', async () => {
    const glb = Buffer.from(await (await fetch(`${baseUrl}/api/export/${hex(HOUSE)}.glb?compress=1&linked_textures=1`)).arrayBuffer());
    const gltf = JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString());
    assert.equal(gltf.meshes.length, 1);
    assert.equal(gltf.nodes[0].extras?.parts, 3);
    const { page, problems } = await openViewerPage(browser, baseUrl, `#model=${hex(HOUSE)}`);
    try {
      const stats = await page.evaluate(() => window.vantrelViewer.stats());
      assert.equal(stats.parts, 3, JSON.stringify(stats));
      assert.ok(stats.triangles > 0, JSON.stringify(stats));
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('the figure\'s cycles play from its glTF animations, switched without a request', async () => {
    const { page, problems } = await openViewerPage(browser, baseUrl, `#model=${hex(FIGURE)}`);
    try {
      const cycles = await (await fetch(`${baseUrl}/api/cycles/${hex(FIGURE)}`)).json();
      const listed = cycles.stances.flatMap((s) => s.commands.map((c) => ({ stance: s.stance, ...c })));
      const name = (c) => `stance ${hex(c.stance)} command ${hex(c.command)}`;
      let stats = await page.evaluate(() => window.vantrelViewer.stats());
      assert.equal(stats.animations, listed.length);
      assert.equal(stats.animation, name(listed.find((c) => c.default)));
      const requests = [];
      page.on('request', (r) => requests.push(r.url()));
      const other = listed.find((c) => !c.default);
      await page.click(`#cycle-list li[data-command="${other.command}"]`);
      await page.waitForFunction((n) => window.vantrelViewer.stats().animation === n, name(other));
      stats = await page.evaluate(() => window.vantrelViewer.stats());
      assert.equal(stats.numFrames, other.frames);
      assert.deepEqual(requests.filter((u) => u.includes('/api/')), []);
      // The parts move with the clip's time.
      const at = async (s) => page.evaluate((time) => { window.vantrelViewer.setTime(time); return window.vantrelViewer.partMatrices(); }, s);
      assert.notDeepEqual(await at(0), await at(stats.duration / 2));
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('the figure looks as the viewer drew it from the JSON answers', async (t) => {
    const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
    try {
      await page.goto(`${baseUrl}/#model=${hex(FIGURE)}&t=0&cam=2.022,-3.008,2.821,0,0.025,0.925`);
      await page.waitForFunction(() => window.vantrelViewer?.isReady === true, null, { timeout: 60_000 });
      await page.waitForLoadState('networkidle');
      await page.evaluate(() => { window.vantrelViewer.pause(); window.vantrelViewer.setTime(0); window.vantrelViewer.renderNow(); });
      await page.waitForTimeout(300);
      await page.evaluate(() => window.vantrelViewer.renderNow());
      const after = decodePng(await page.locator('#canvas').screenshot({ path: path.join(ARTIFACTS, 'figure_after.png') }));
      const before = decodePng(await fs.readFile(new URL('./fixtures/figure_before.png', import.meta.url)));
      const [over8, over32] = [8, 32].map((tolerance) => differingShare(before, after, tolerance));
      t.diagnostic(`pixels differing from the JSON-built view: ${(100 * over8).toFixed(1)} % by more than 8, ` +
        `${(100 * over32).toFixed(2)} % by more than 32 of 255 (block textures, lossy normal maps, quantized geometry)`);
      assert.ok(over8 < 0.2 && over32 < 0.02, `${over8} / ${over32}`);
    } finally {
      await page.close();
    }
  });
});
