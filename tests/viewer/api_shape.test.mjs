// The answers the viewer relies on, checked field by field: against VANTREL_VIEWER_URL when set
// (a running `vantrel serve`), else against the mock server, which must stay interchangeable.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startServerUnderTest } from './server_under_test.mjs';
import { decodePng } from './png.mjs';

let server;
let baseUrl;

before(async () => {
  server = await startServerUnderTest();
  baseUrl = server.url;
});
after(async () => { await server?.close(); });

async function get(path) {
  const response = await fetch(`${baseUrl}${path}`);
  return { response, bytes: Buffer.from(await response.arrayBuffer()) };
}

async function getJson(path, status = 200) {
  const { response, bytes } = await get(path);
  assert.equal(response.status, status, `${path}: ${bytes.toString()}`);
  assert.match(response.headers.get('content-type') ?? '', /application\/json/);
  return JSON.parse(bytes.toString());
}

const isInt = (v) => Number.isInteger(v) && v >= 0 && v <= 0xffffffff;
const isNum = (v) => typeof v === 'number' || v === null;  // NaN travels as null
const hex = (did) => `0x${did.toString(16).toUpperCase().padStart(8, '0')}`;
const base64Length = (text) => Buffer.from(text, 'base64').length;

function checkTri(t, where) {
  assert.equal(t.pos.length, 3, where);
  assert.equal(t.uv.length, 3, where);
  for (const p of t.pos) assert.ok(p.length === 3 && p.every(isNum), where);
  for (const uv of t.uv) assert.ok(uv.length === 2 && uv.every(isNum), where);
  assert.ok(t.normal.length === 3 && t.normal.every(isNum), where);
  assert.ok(isInt(t.surface_did), where);
}

let list;
async function models() {
  list ??= await getJson('/api/models');
  return list;
}

describe('API answers', () => {
  test('model list', async () => {
    const body = await models();
    assert.ok(Array.isArray(body.models) && Array.isArray(body.surfaces));
    for (const m of body.models) {
      assert.ok(isInt(m.did));
      assert.ok(m.kind === 'setup' || m.kind === 'gfxobj', JSON.stringify(m));
    }
    assert.ok(body.surfaces.every(isInt));
  });

  test('keyframes: per-part columns agree with part_count and num_frames', async () => {
    const body = await models();
    const sample = [...body.models.filter((m) => m.kind === 'setup').slice(0, 3), ...body.models.filter((m) => m.kind === 'gfxobj').slice(0, 2)];
    let checked = 0;
    for (const m of sample) {
      const { response, bytes } = await get(`/api/keyframes/${hex(m.did)}`);
      const k = JSON.parse(bytes.toString());
      if (response.status !== 200) {
        assert.equal(typeof k.error, 'string');
        continue;
      }
      checked += 1;
      const P = k.part_count;
      const F = k.num_frames;
      assert.equal(k.part_tris.length, P);
      assert.equal(k.rest_origins.length, 3 * P);
      assert.equal(k.rest_orientations.length, 4 * P);
      assert.equal(k.part_frames.length, 7 * P * F);
      assert.ok(isNum(k.framerate) && isInt(k.resolved_stance));
      k.part_tris.forEach((tris, p) => tris.slice(0, 50).forEach((t) => checkTri(t, `${hex(m.did)} part ${p}`)));
      for (const h of k.hooks) {
        assert.ok(typeof h.time === 'number' && isInt(h.type) && Number.isInteger(h.direction) && typeof h.data === 'string');
      }
      if (m.kind === 'gfxobj') assert.deepEqual([P, F, k.rest_orientations], [1, 0, [1, 0, 0, 0]]);
    }
    assert.ok(checked > 0, 'no model answered');
  });

  test('surface: pixel buffers match the size; PNG forms decode to it', async () => {
    const { surfaces } = await models();
    assert.ok(surfaces.length > 0, 'no surfaces listed');
    for (const did of surfaces.slice(0, 4)) {
      const s = await getJson(`/api/surface/${hex(did)}`);
      assert.ok(isInt(s.width) && isInt(s.height) && isInt(s.surface_type));
      assert.ok(['Stone', 'Wood', 'Metal', 'Sand', 'Lava', 'Water', 'Foliage', 'Cloth', 'Dirt', 'Snow', 'Brick', 'Tile', 'Generic'].includes(s.category), s.category);
      assert.ok(isNum(s.roughness) && isNum(s.normal_scale));
      const n = s.width * s.height;
      assert.equal(base64Length(s.pixels), n * 4);
      assert.ok([0, n * 3].includes(base64Length(s.normal_pixels)));
      assert.ok([0, n].includes(base64Length(s.height_pixels)));
      if (n === 0) continue;
      const { response, bytes } = await get(`/api/surface/${hex(did)}/pixels.png`);
      assert.equal(response.status, 200);
      assert.equal(response.headers.get('content-type'), 'image/png');
      const png = decodePng(bytes);
      assert.deepEqual([png.width, png.height], [s.width, s.height]);
    }
  });

  test('lights of every setup sampled', async () => {
    const body = await models();
    for (const m of body.models.filter((x) => x.kind === 'setup').slice(0, 3)) {
      const { lights } = await getJson(`/api/lights/${hex(m.did)}`);
      for (const l of lights) {
        for (const key of ['index', 'x', 'y', 'z', 'r', 'g', 'b', 'intensity', 'falloff', 'cone_angle']) {
          assert.ok(key in l, `light without ${key}`);
        }
        for (const c of [l.r, l.g, l.b]) assert.ok(c >= 0 && c <= 1);
      }
    }
  });

  test('landblock columns are aligned', async () => {
    const lb = await getJson('/api/landblock');
    const R = lb.model_ids.length;
    assert.ok(isInt(lb.id));
    assert.deepEqual(
      [lb.landblock_ids.length, lb.positions.length, lb.quaternions.length, lb.scales.length, lb.is_building.length],
      [R, 3 * R, 4 * R, R, R],
    );
    assert.ok(lb.is_building.every((b) => b === 0 || b === 1));
  });

  test('errors are JSON with the contract status', async () => {
    const cases = [
      { path: '/api/keyframes/0xZZ', status: 400 },
      { path: '/api/surface/not-a-did', status: 400 },
      { path: '/api/nothing-here', status: 404 },
    ];
    for (const c of cases) {
      const body = await getJson(c.path, c.status);
      assert.equal(typeof body.error, 'string', c.path);
    }
  });

  test('viewer files and three.js are served', async () => {
    for (const path of ['/', '/viewer/main.js', '/viewer/style.css', '/node_modules/three/build/three.module.js',
      '/node_modules/three/examples/jsm/controls/OrbitControls.js']) {
      const { response } = await get(path);
      assert.equal(response.status, 200, path);
    }
    // Sent as written (fetch would fold the dots away before sending).
    for (const raw of ['/viewer/../package.json', '/viewer/%2e%2e/package.json', '/node_modules/three/../../package.json']) {
      const status = await new Promise((resolve, reject) => {
        const { hostname, port } = new URL(baseUrl);
        const req = http.get({ hostname, port, path: raw }, (res) => { res.resume(); resolve(res.statusCode); });
        req.on('error', reject);
      });
      assert.notEqual(status, 200, `${raw} was served`);
    }
  });
});
