// The viewer's data handling, run in node without a browser: keyframe interpolation, draw groups
// by the carried sidedness, materials by the carried shading decisions, landblock rows and the
// box of the placements, and the framing distances.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { AnimatedModel, buildPartGeometry } from '../../viewer/model.js';
import { landblockRows, placementBox } from '../../viewer/landblock.js';
import { fitBoxDistance, fitDistance } from '../../viewer/framing.js';
import { materialFromSurface } from '../../viewer/materials.js';
import { canonicalUrl, manifestBucket } from '../../viewer/api.js';

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-5, `${what}: ${actual} != ${expected}`);

function tri(pos, surfaceDid = 0x08000001, oneSided = false) {
  const a = new THREE.Vector3(...pos[0]), b = new THREE.Vector3(...pos[1]), c = new THREE.Vector3(...pos[2]);
  const n = b.clone().sub(a).cross(c.clone().sub(a)).normalize();
  return { pos, uv: [[0, 0], [1, 0], [0, 1]], normal: n.toArray(), surface_did: surfaceDid, one_sided: oneSided };
}

// A one-part model whose two keyframes move along x and turn a quarter about z (w,x,y,z order).
function twoFrameModel(framerate) {
  const h = Math.SQRT1_2;
  return new AnimatedModel(0x02000001, {
    part_count: 1,
    part_tris: [[]],
    rest_origins: [5, 6, 7],
    rest_orientations: [1, 0, 0, 0],
    part_frames: [0, 0, 0, 1, 0, 0, 0, 2, 0, 0, h, 0, 0, h],
    num_frames: 2,
    framerate,
    hooks: [],
  });
}

describe('AnimatedModel.setTime', () => {
  function pose(model, t) {
    model.parts.push({ object: new THREE.Object3D(), restPosition: new THREE.Vector3(5, 6, 7), restQuaternion: new THREE.Quaternion() });
    model.setTime(t);
    const o = model.parts[0].object;
    return { x: o.position.x, angle: 2 * Math.atan2(o.quaternion.z, o.quaternion.w), w: o.quaternion.w };
  }

  const cases = [
    { name: 'first keyframe', t: 0, x: 0, angle: 0 },
    { name: 'halfway: origin lerped, orientation slerped', t: 0.25, x: 1, angle: Math.PI / 4 },
    { name: 'second keyframe', t: 0.5, x: 2, angle: Math.PI / 2 },
    { name: 'last keyframe blends back into the first', t: 0.75, x: 1, angle: Math.PI / 4 },
    { name: 'loops after the duration', t: 1.25, x: 1, angle: Math.PI / 4 },
    { name: 'negative time counts back from the end', t: -0.25, x: 1, angle: Math.PI / 4 },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const p = pose(twoFrameModel(2), c.t);
      close(p.x, c.x, 'origin x');
      close(p.angle, c.angle, 'heading');
    });
  }

  test('a model without a cycle keeps its rest pose', () => {
    const model = twoFrameModel(2);
    model.frameCount = 0;
    model.parts.push({ object: new THREE.Object3D(), restPosition: new THREE.Vector3(5, 6, 7), restQuaternion: new THREE.Quaternion() });
    model.setTime(0.3);
    assert.deepEqual(model.parts[0].object.position.toArray(), [5, 6, 7]);
  });

  test('frames shorter than num_frames x part_count x 7 are not played', () => {
    const model = new AnimatedModel(1, {
      part_count: 2, part_tris: [[], []], rest_origins: [], rest_orientations: [], part_frames: [0, 0, 0, 1, 0, 0, 0],
      num_frames: 1, framerate: 30, hooks: [],
    });
    assert.equal(model.frameCount, 0);
  });

  test('a zero framerate plays at 30 frames per second', () => {
    assert.equal(twoFrameModel(0).duration, 2 / 30);
  });
});

describe('part geometry', () => {
  const a = [0, 0, 0], b = [1, 0, 0], c = [0, 1, 0], d = [1, 1, 0];

  test('one draw group per surface and carried sidedness, covering every vertex once', () => {
    // Two one-sided pairs (front and back of different surfaces), plus one two-sided triangle.
    const tris = [tri([a, b, c], 1, true), tri([b, d, c], 2, true), tri([a, c, b], 2, true), tri([b, c, d], 1, true), tri([a, b, d], 1)];
    const { geometry, slots } = buildPartGeometry(tris);
    assert.deepEqual(slots, [
      { surfaceDid: 1, doubleSided: false },
      { surfaceDid: 2, doubleSided: false },
      { surfaceDid: 1, doubleSided: true },
    ]);
    assert.equal(geometry.getAttribute('position').count, 15);
    assert.deepEqual(geometry.groups.map((g) => [g.start, g.count, g.materialIndex]), [[0, 6, 0], [6, 6, 1], [12, 3, 2]]);
    // The one-sided triangles are drawn as given: the group's first vertex is tris[0]'s first corner.
    assert.deepEqual([...geometry.getAttribute('position').array.slice(0, 9)], [...a, ...b, ...c]);
  });

  test('a triangle without the flag is drawn from both sides', () => {
    const { slots } = buildPartGeometry([{ ...tri([a, b, c]), one_sided: undefined }]);
    assert.deepEqual(slots, [{ surfaceDid: 0x08000001, doubleSided: true }]);
  });
});

describe('materialFromSurface applies the carried material', () => {
  // A 1x1 surface whose only pixel is half transparent: the pixels alone decide nothing here.
  const surface = (material) => ({
    width: 1, height: 1, surface_type: 0, category: 'Generic', roughness: null, normal_scale: null,
    pixels: Buffer.from([10, 20, 30, 128]).toString('base64'), normal_pixels: '', height_pixels: '', material,
  });
  const base = { roughness: 0.85, metalness: 0, alpha_mode: 'OPAQUE', alpha_cutoff: 0.5, double_sided: false, opacity: 1, emissive: 0 };
  const cases = [
    {
      name: 'OPAQUE: neither blended nor cut out',
      material: base, doubleSided: false,
      want: { transparent: false, depthWrite: true, alphaTest: 0, opacity: 1, side: THREE.FrontSide, roughness: 0.85, metalness: 0 },
    },
    {
      name: 'MASK: cut out at the cutoff',
      material: { ...base, alpha_mode: 'MASK', alpha_cutoff: 0.3 }, doubleSided: false,
      want: { transparent: false, depthWrite: true, alphaTest: 0.3 },
    },
    {
      name: 'BLEND: transparent without depth writes, at the carried opacity',
      material: { ...base, alpha_mode: 'BLEND', opacity: 0.75, roughness: 0.05, metalness: 0.1 }, doubleSided: false,
      want: { transparent: true, depthWrite: false, alphaTest: 0, opacity: 0.75, roughness: 0.05, metalness: 0.1 },
    },
    {
      name: 'OPAQUE below full opacity still blends',
      material: { ...base, opacity: 0.5 }, doubleSided: false,
      want: { transparent: true, depthWrite: false, opacity: 0.5 },
    },
    {
      name: 'the material asks for both sides of a one-sided triangle',
      material: { ...base, double_sided: true }, doubleSided: false, want: { side: THREE.DoubleSide },
    },
    {
      name: 'a two-sided triangle stays two-sided on a one-sided material',
      material: base, doubleSided: true, want: { side: THREE.DoubleSide },
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const m = materialFromSurface(surface(c.material), c.doubleSided);
      for (const [key, value] of Object.entries(c.want)) assert.equal(m[key], value, key);
      assert.ok(m.map, 'colour map');
      assert.equal(m.emissiveMap, null);
    });
  }

  test('a glowing surface glows with its colour map at the carried intensity', () => {
    const m = materialFromSurface(surface({ ...base, emissive: 0.9 }), false);
    assert.equal(m.emissiveMap, m.map);
    assert.equal(m.emissiveIntensity, 0.9);
    assert.deepEqual(m.emissive.toArray(), [1, 1, 1]);
  });
});

describe('landblock rows and their box', () => {
  test('reads the columns row by row with the heading quaternion in w,x,y,z order', () => {
    const s = Math.sin(Math.PI / 8), co = Math.cos(Math.PI / 8);
    const { rows, misaligned } = landblockRows({
      id: 0xa9b4fffe, model_ids: [0x01000010, 0x02000111], landblock_ids: [1, 1],
      positions: [10, 20, 30, 100, 110, 120], quaternions: [co, 0, 0, s, 1, 0, 0, 0],
      scales: [1, 2], is_building: [0, 1],
    });
    assert.equal(misaligned, false);
    assert.equal(rows.length, 2);
    assert.deepEqual(rows[0].position.toArray(), [10, 20, 30]);
    close(new THREE.Euler().setFromQuaternion(rows[0].quaternion).z, Math.PI / 4, 'heading');
    assert.deepEqual([rows[0].building, rows[1].building, rows[1].scale], [false, true, 2]);
  });

  test('short columns end the table where they end', () => {
    const { rows, misaligned } = landblockRows({
      model_ids: [1, 2, 3], positions: [0, 0, 0, 1, 1, 1], quaternions: [1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0],
      scales: [], is_building: [],
    });
    assert.equal(rows.length, 2);
    assert.equal(misaligned, true);
    assert.equal(rows[1].scale, 1);
  });

  test('the box of the placements holds each model sphere, moved, turned and scaled', () => {
    const s = Math.SQRT1_2;  // a quarter turn about z: +x becomes +y
    const { rows } = landblockRows({
      model_ids: [1, 2, 3], positions: [10, 0, 0, -5, 0, 0, 0, 40, 0],
      quaternions: [s, 0, 0, s, 1, 0, 0, 0, 1, 0, 0, 0], scales: [2, 1, 1], is_building: [0, 0, 0],
    });
    const box = placementBox([
      { row: rows[0], sphere: new THREE.Sphere(new THREE.Vector3(1, 0, 1), 1) },  // centre (10, 2, 2), radius 2
      { row: rows[1], sphere: new THREE.Sphere(new THREE.Vector3(0, 0, 0), 0.5) },
      { row: rows[2], sphere: null },  // a missing model counts by its position
    ]);
    assert.deepEqual([box.min.toArray(), box.max.toArray()], [[-5.5, -0.5, -0.5], [12, 40, 4]]);
  });
});

describe('framing', () => {
  // The half-angle under which a sphere of `radius` is seen from `distance`, against the view's.
  const seen = (radius, distance) => Math.asin(radius / distance);
  const halfV = (fov) => (fov * Math.PI) / 360;
  const halfH = (fov, aspect) => Math.atan(Math.tan(halfV(fov)) * aspect);

  const cases = [
    { name: 'wide view: the height limits', fov: 45, aspect: 1.6 },
    { name: 'tall view: the width limits', fov: 45, aspect: 0.5 },
    { name: 'square view', fov: 60, aspect: 1 },
  ];
  for (const c of cases) {
    test(`a framed sphere fits both directions with the margin (${c.name})`, () => {
      const d = fitDistance(2, c.fov, c.aspect, 1.2);
      const narrower = Math.min(halfV(c.fov), halfH(c.fov, c.aspect));
      close(seen(2 * 1.2, d), narrower, 'grown sphere touches the narrower side');
      assert.ok(seen(2, d) < narrower, 'the sphere itself stays inside');
    });
  }

  test('box fit: every corner projects inside the view with the margin, one on its edge', () => {
    const fov = 45, aspect = 1.5, margin = 1.1;
    const toCamera = new THREE.Vector3(0.3, -0.8, 0.6).normalize();
    const right = new THREE.Vector3(0, 0, 1).cross(toCamera).normalize();
    const up = toCamera.clone().cross(right);
    const half = [60, 40, 3];  // a flat, wide layout
    const corners = [];
    for (let i = 0; i < 8; ++i) corners.push([i & 1 ? half[0] : -half[0], i & 2 ? half[1] : -half[1], i & 4 ? half[2] : -half[2]]);
    const d = fitBoxDistance(corners, toCamera.toArray(), right.toArray(), up.toArray(), fov, aspect, margin);

    const camera = new THREE.PerspectiveCamera(fov, aspect, 0.1, 10_000);
    camera.up.set(0, 0, 1);
    camera.position.copy(toCamera).multiplyScalar(d);
    camera.lookAt(0, 0, 0);
    camera.updateMatrixWorld();
    let most = 0;
    for (const q of corners) {
      const p = new THREE.Vector3(...q).project(camera);
      most = Math.max(most, Math.abs(p.x), Math.abs(p.y));
    }
    // At most 1/margin of the half-view in the projected plane, reached by some corner.
    close(most, 1 / margin, 'widest corner');
    // And much closer than the bounding sphere would put the camera.
    assert.ok(d < 0.8 * fitDistance(Math.hypot(...half), fov, aspect, margin), `${d}`);
  });
});

// The same URLs and buckets as the tool's site writer (tests/app/site_test.cpp).
describe('static site manifest keys', () => {
  test('canonical URLs', () => {
    const cases = [
      ['/api/models', '/api/models'],
      ['/api/keyframes/0x0200A001?stance=0x0&command=0x45000005', '/api/keyframes/0x0200A001?command=0x45000005&stance=0x00000000'],
      ['/api/export/0x0200A001.glb?linked_textures=1&compress=1', '/api/export/0x0200A001.glb?compress=1&linked_textures=1'],
      ['/api/surface/0x0800A00F/pixels.png?overlay=0x0400A002:0:8&palette=0x0400a002&overlay=1:2:3',
        '/api/surface/0x0800A00F/pixels.png?overlay=0x0400A002:0:8&overlay=1:2:3&palette=0x0400A002'],
    ];
    for (const [url, canonical] of cases) assert.equal(canonicalUrl(url), canonical, url);
  });
  test('buckets', () => {
    assert.equal(manifestBucket('/api/models', 2 ** 20), 0xcb39d);
    assert.equal(manifestBucket('/api/models', 7), 2);
  });
});
