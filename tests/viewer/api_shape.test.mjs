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
  assert.equal(typeof t.one_sided, 'boolean', where);
}

const ALPHA_MODES = ['OPAQUE', 'MASK', 'BLEND'];

function checkMaterial(m, where) {
  assert.ok(m && typeof m === 'object', `${where}: no material`);
  for (const key of ['roughness', 'metalness', 'alpha_cutoff']) {
    assert.ok(typeof m[key] === 'number' && m[key] >= 0 && m[key] <= 1, `${where}: ${key} ${m[key]}`);
  }
  assert.ok(ALPHA_MODES.includes(m.alpha_mode), `${where}: alpha_mode ${m.alpha_mode}`);
  assert.equal(typeof m.double_sided, 'boolean', where);
  assert.ok(typeof m.opacity === 'number' && m.opacity > 0 && m.opacity <= 1, `${where}: opacity ${m.opacity}`);
  assert.ok(typeof m.emissive === 'number' && m.emissive >= 0, `${where}: emissive ${m.emissive}`);
}

function checkCycles(c, did) {
  const where = `cycles of ${hex(did)}`;
  assert.equal(c.did, did, where);
  assert.ok(c.motion_table === null || isInt(c.motion_table), where);
  assert.ok(isInt(c.default_stance) && Array.isArray(c.stances), where);
  if (c.motion_table === null) assert.deepEqual(c.stances, [], `${where}: stances without a motion table`);
  for (const s of c.stances) {
    assert.ok(isInt(s.stance) && (s.default_command === null || isInt(s.default_command)), where);
    for (const k of s.commands) {
      assert.ok(isInt(k.command) && isInt(k.frames) && typeof k.framerate === 'number' && typeof k.default === 'boolean', `${where}: ${JSON.stringify(k)}`);
    }
    // The entry flagged default is the stance's default command, and there is at most one.
    const flagged = s.commands.filter((k) => k.default).map((k) => k.command);
    assert.deepEqual(flagged, s.commands.some((k) => k.command === s.default_command) ? [s.default_command] : [], where);
  }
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
      assert.ok(isNum(k.framerate) && isInt(k.resolved_stance) && isInt(k.command));
      assert.equal(k.command === 0, F === 0, `${hex(m.did)}: command ${k.command} with ${F} frames`);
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
      checkMaterial(s.material, `surface ${hex(did)}`);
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
      // The thumbnail: the same proportions within 128 pixels a side (the pixels when they fit).
      const thumb = await get(`/api/surface/${hex(did)}/thumb.png`);
      assert.equal(thumb.response.status, 200);
      const small = decodePng(thumb.bytes);
      const scale = Math.min(1, 128 / Math.max(s.width, s.height));
      assert.deepEqual([small.width, small.height], [s.width, s.height].map((v) => Math.max(1, Math.floor(v * scale))));
      assert.equal(small.channels, 4);
    }
  });

  test('index: facts of every listed model and surface, users that agree, broken records', async () => {
    const body = await models();
    const index = await getJson('/api/index');
    const broken = new Set(index.broken.map((b) => b.did));
    for (const b of index.broken) {
      assert.ok(isInt(b.did) && ['model', 'surface'].includes(b.record) && typeof b.error === 'string' && b.error, JSON.stringify(b));
    }
    // Every listed model is in the index, or broken with its cause.
    const facts = new Map(index.models.map((m) => [m.did, m]));
    for (const m of body.models) assert.ok(facts.has(m.did) !== broken.has(m.did), `${hex(m.did)}: in the index ${facts.has(m.did)}, broken ${broken.has(m.did)}`);
    for (const m of index.models) {
      const where = `index model ${hex(m.did)}`;
      assert.ok(['setup', 'gfxobj'].includes(m.kind), where);
      assert.ok([m.parts, m.triangles, m.cycles, m.lights].every(isInt), where);
      assert.equal(m.has_cycles, m.cycles > 0, where);
      assert.equal(m.has_lights, m.lights > 0, where);
      assert.deepEqual(m.surfaces, [...m.surfaces].sort((a, b) => a - b), where);
    }
    // A surface's users are exactly the models that name it.
    for (const s of index.surfaces) {
      const where = `index surface ${hex(s.did)}`;
      assert.ok(typeof s.format === 'string' && isInt(s.width) && isInt(s.height) && typeof s.category === 'string', where);
      assert.deepEqual(s.models, index.models.filter((m) => m.surfaces.includes(s.did)).map((m) => m.did), where);
    }
  });

  test('cycles: every model answers; keyframes play the default command or the one asked for', async () => {
    const body = await models();
    const sample = [...body.models.filter((m) => m.kind === 'setup').slice(0, 4), ...body.models.filter((m) => m.kind === 'gfxobj').slice(0, 2)];
    for (const m of sample) {
      const { response, bytes } = await get(`/api/cycles/${hex(m.did)}`);
      const c = JSON.parse(bytes.toString());
      const keyframes = await get(`/api/keyframes/${hex(m.did)}`);
      if (keyframes.response.status !== 200) continue;  // a model that cannot be built lists nothing to play
      assert.equal(response.status, 200, `${hex(m.did)}: ${bytes.toString()}`);
      checkCycles(c, m.did);
      if (m.kind === 'gfxobj') assert.equal(c.motion_table, null, `${hex(m.did)} is a mesh`);

      // Without a command: the default stance's default command (0, the rest pose, without one).
      const stance = c.stances.find((s) => s.stance === c.default_stance);
      const plays = stance?.default_command ?? 0;
      const k = JSON.parse(keyframes.bytes.toString());
      assert.equal(k.command, plays, `${hex(m.did)} without a command`);
      if (plays !== 0) {
        assert.equal(k.num_frames, stance.commands.find((x) => x.command === plays)?.frames, `${hex(m.did)} default cycle length`);
        assert.equal(k.resolved_stance, stance.stance);
      }

      // command=0 is the rest pose.
      const rest = await getJson(`/api/keyframes/${hex(m.did)}?command=0`);
      assert.deepEqual([rest.command, rest.num_frames, rest.part_frames, rest.hooks], [0, 0, [], []], `${hex(m.did)} at rest`);

      // Every listed command plays when asked for.
      for (const s of c.stances) {
        for (const x of s.commands.slice(0, 4)) {
          const asked = await getJson(`/api/keyframes/${hex(m.did)}?stance=${hex(s.stance)}&command=${hex(x.command)}`);
          assert.deepEqual([asked.command, asked.num_frames], [x.command, x.frames], `${hex(m.did)} ${hex(s.stance)}/${hex(x.command)}`);
        }
      }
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
      { path: '/api/cycles/0x12G', status: 400 },
      { path: '/api/nothing-here', status: 404 },
      { path: '/api/keyframes/0x02FFFFFF', status: 404, names: '0x02FFFFFF' },
    ];
    for (const c of cases) {
      const body = await getJson(c.path, c.status);
      assert.equal(typeof body.error, 'string', c.path);
      if (c.names) assert.ok(body.error.includes(c.names), `${c.path}: ${body.error}`);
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
