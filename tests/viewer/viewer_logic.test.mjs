// The viewer's data handling, run in node without a browser: landblock rows and the box of the
// placements, and the framing distances. (Models, cycles and materials come from the server's
// glTF files: the browser tests cover them.)
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { landblockRows, placementBox } from '../../viewer/landblock.js';
import { fitBoxDistance, fitDistance } from '../../viewer/framing.js';
import { canonicalUrl, manifestBucket } from '../../viewer/api.js';

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) < 1e-5, `${what}: ${actual} != ${expected}`);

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
