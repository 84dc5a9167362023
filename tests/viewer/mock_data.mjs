// Generated API data for the viewer's mock server: a two-part animated setup, a one-part house
// mesh, four surfaces (one of them translucent water), two lights and a landblock that places both
// models several times. Every body is shaped as `vantrel serve` answers it.

export const ANIMATED_SETUP = 0x02000001;
export const HOUSE_MESH = 0x01000002;
export const BROKEN_SETUP = 0x02000099;

export const SURFACE_STONE = 0x08000001;
export const SURFACE_METAL = 0x08000002;
export const SURFACE_WATER = 0x08000003;
export const SURFACE_ROOF = 0x08000004;

const FRAME_COUNT = 10;
const FRAMERATE = 10;

// --- geometry -------------------------------------------------------------------------------

function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
function normalise(v) {
  const len = Math.hypot(v[0], v[1], v[2]) || 1;
  return [v[0] / len, v[1] / len, v[2] / len];
}

function tri(pos, uv, surfaceDid) {
  return { pos, uv, normal: normalise(cross(sub(pos[1], pos[0]), sub(pos[2], pos[0]))), surface_did: surfaceDid };
}

// Twelve outward-facing triangles of an axis-aligned box, each face mapped to the full texture.
// `repeat` tiles the texture that many times across every face.
export function boxTris(center, half, surfaceDid, repeat = 1) {
  const [cx, cy, cz] = center;
  const [hx, hy, hz] = half;
  const corner = (sx, sy, sz) => [cx + sx * hx, cy + sy * hy, cz + sz * hz];
  // Each face: four corners counter-clockwise seen from outside.
  const faces = [
    [corner(1, -1, -1), corner(1, 1, -1), corner(1, 1, 1), corner(1, -1, 1)],      // +x
    [corner(-1, 1, -1), corner(-1, -1, -1), corner(-1, -1, 1), corner(-1, 1, 1)],  // -x
    [corner(1, 1, -1), corner(-1, 1, -1), corner(-1, 1, 1), corner(1, 1, 1)],      // +y
    [corner(-1, -1, -1), corner(1, -1, -1), corner(1, -1, 1), corner(-1, -1, 1)],  // -y
    [corner(-1, -1, 1), corner(1, -1, 1), corner(1, 1, 1), corner(-1, 1, 1)],      // +z
    [corner(-1, 1, -1), corner(1, 1, -1), corner(1, -1, -1), corner(-1, -1, -1)],  // -z
  ];
  const r = repeat;
  const uvs = [[0, r], [r, r], [r, 0], [0, 0]];
  const out = [];
  for (const q of faces) {
    out.push(tri([q[0], q[1], q[2]], [uvs[0], uvs[1], uvs[2]], surfaceDid));
    out.push(tri([q[0], q[2], q[3]], [uvs[0], uvs[2], uvs[3]], surfaceDid));
  }
  return out;
}

// A flat quad in the xy plane facing +z.
function quadTris(center, half, surfaceDid) {
  const [cx, cy, cz] = center;
  const a = [cx - half, cy - half, cz], b = [cx + half, cy - half, cz];
  const c = [cx + half, cy + half, cz], d = [cx - half, cy + half, cz];
  return [
    tri([a, b, c], [[0, 1], [1, 1], [1, 0]], surfaceDid),
    tri([a, c, d], [[0, 1], [1, 0], [0, 0]], surfaceDid),
  ];
}

// A gabled roof: two sloped quads plus the two triangular gable ends.
function roofTris(halfX, halfY, baseZ, ridgeZ, surfaceDid) {
  const p = (x, y, z) => [x, y, z];
  const a = p(-halfX, -halfY, baseZ), b = p(halfX, -halfY, baseZ);
  const c = p(halfX, halfY, baseZ), d = p(-halfX, halfY, baseZ);
  const r0 = p(-halfX, 0, ridgeZ), r1 = p(halfX, 0, ridgeZ);
  return [
    tri([a, b, r1], [[0, 1], [2, 1], [2, 0]], surfaceDid),
    tri([a, r1, r0], [[0, 1], [2, 0], [0, 0]], surfaceDid),
    tri([c, d, r0], [[0, 1], [2, 1], [2, 0]], surfaceDid),
    tri([c, r0, r1], [[0, 1], [2, 0], [0, 0]], surfaceDid),
    tri([b, c, r1], [[0, 1], [1, 1], [0.5, 0]], surfaceDid),
    tri([d, a, r0], [[0, 1], [1, 1], [0.5, 0]], surfaceDid),
  ];
}

// --- animated setup -------------------------------------------------------------------------

function quatAboutZ(angle) { return [Math.cos(angle / 2), 0, 0, Math.sin(angle / 2)]; }
function quatAboutY(angle) { return [Math.cos(angle / 2), 0, Math.sin(angle / 2), 0]; }

function animatedSetupKeyframes() {
  // Part 0: a stone pedestal with a metal cap. Part 1: a metal arm with a water-glass tip,
  // hinged at its own origin, which sits on top of the pedestal.
  const part0 = [
    ...boxTris([0, 0, 0.5], [0.6, 0.6, 0.5], SURFACE_STONE, 2),
    ...boxTris([0, 0, 1.05], [0.4, 0.4, 0.05], SURFACE_METAL),
  ];
  const part1 = [
    ...boxTris([0.7, 0, 0.1], [0.7, 0.12, 0.1], SURFACE_METAL),
    ...boxTris([1.45, 0, 0.35], [0.2, 0.2, 0.35], SURFACE_WATER),
  ];
  const restOrigins = [0, 0, 0, 0, 0, 1.1];
  const restOrientations = [1, 0, 0, 0, 1, 0, 0, 0];
  const partFrames = [];
  for (let f = 0; f < FRAME_COUNT; ++f) {
    const phase = (f / FRAME_COUNT) * Math.PI * 2;
    // Part 0 bobs up and down; part 1 swings around the vertical axis and tilts.
    partFrames.push(0, 0, 0.15 * Math.sin(phase), 1, 0, 0, 0);
    const swing = quatAboutZ(phase);
    const tilt = quatAboutY(-0.3 * Math.sin(phase));
    partFrames.push(0, 0, 1.1 + 0.15 * Math.sin(phase), ...quatMultiply(swing, tilt));
  }
  const hookData = (bytes) => Buffer.from(bytes).toString('base64');
  return {
    part_count: 2,
    part_tris: [part0, part1],
    rest_origins: restOrigins,
    rest_orientations: restOrientations,
    part_frames: partFrames,
    num_frames: FRAME_COUNT,
    framerate: FRAMERATE,
    resolved_stance: 0x8000003d,
    hooks: [
      { time: 3 / FRAMERATE, type: 1, direction: 1, data: hookData([1, 0, 0, 0]) },
      { time: 7 / FRAMERATE, type: 13, direction: -1, data: hookData([2, 0, 0, 0, 0, 0, 128, 63]) },
    ],
  };
}

function quatMultiply(a, b) {
  const [aw, ax, ay, az] = a;
  const [bw, bx, by, bz] = b;
  return [
    aw * bw - ax * bx - ay * by - az * bz,
    aw * bx + ax * bw + ay * bz - az * by,
    aw * by - ax * bz + ay * bw + az * bx,
    aw * bz + ax * by - ay * bx + az * bw,
  ];
}

function houseMeshKeyframes() {
  return {
    part_count: 1,
    part_tris: [[
      ...boxTris([0, 0, 1.5], [3, 2.5, 1.5], SURFACE_STONE, 3),
      ...roofTris(3.3, 2.8, 3, 4.6, SURFACE_ROOF),
      ...quadTris([0, 0, 0.02], 4, SURFACE_WATER),
    ]],
    rest_origins: [0, 0, 0],
    rest_orientations: [1, 0, 0, 0],
    part_frames: [],
    num_frames: 0,
    framerate: 0,
    resolved_stance: 0,
    hooks: [],
  };
}

// --- surfaces -------------------------------------------------------------------------------

// RGBA pixels of a two-colour checker with a little per-pixel noise from a fixed-seed generator.
function checkerPixels(size, cells, colourA, colourB, alpha = 255) {
  const out = Buffer.alloc(size * size * 4);
  let seed = 12345;
  const noise = () => { seed = (seed * 1103515245 + 12345) >>> 0; return ((seed >>> 16) & 31) - 16; };
  const cell = size / cells;
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const useA = (Math.floor(x / cell) + Math.floor(y / cell)) % 2 === 0;
      const c = useA ? colourA : colourB;
      const n = noise();
      const i = (y * size + x) * 4;
      out[i] = clampByte(c[0] + n);
      out[i + 1] = clampByte(c[1] + n);
      out[i + 2] = clampByte(c[2] + n);
      out[i + 3] = alpha;
    }
  }
  return out;
}

function clampByte(v) { return Math.max(0, Math.min(255, Math.round(v))); }

// Tangent-space normals of bevelled tiles: flat (128,128,255) inside, tilted towards the grout.
function tileNormalPixels(size, cells) {
  const out = Buffer.alloc(size * size * 3);
  const cell = size / cells;
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const fx = (x % cell) / cell - 0.5;
      const fy = (y % cell) / cell - 0.5;
      let nx = Math.abs(fx) > 0.4 ? Math.sign(fx) * 0.6 : 0;
      let ny = Math.abs(fy) > 0.4 ? Math.sign(fy) * 0.6 : 0;
      const nz = Math.sqrt(Math.max(0, 1 - nx * nx - ny * ny));
      const i = (y * size + x) * 3;
      out[i] = clampByte((nx + 1) * 0.5 * 255);
      out[i + 1] = clampByte((ny + 1) * 0.5 * 255);
      out[i + 2] = clampByte(nz * 255);
    }
  }
  return out;
}

function heightPixels(size) {
  const out = Buffer.alloc(size * size);
  for (let i = 0; i < out.length; ++i) out[i] = (i * 7) & 255;
  return out;
}

function surfaceBody(s) {
  return {
    width: s.size,
    height: s.size,
    surface_type: s.surfaceType,
    category: s.category,
    roughness: s.roughness,
    normal_scale: s.normalScale,
    pixels: s.pixels.toString('base64'),
    normal_pixels: s.normal.toString('base64'),
    height_pixels: s.height.toString('base64'),
  };
}

export const surfaces = new Map([
  [SURFACE_STONE, {
    size: 64, surfaceType: 0x2, category: 'Stone', roughness: null, normalScale: null,
    pixels: checkerPixels(64, 4, [150, 145, 135], [95, 92, 88]),
    normal: tileNormalPixels(64, 4), height: heightPixels(64),
  }],
  [SURFACE_METAL, {
    size: 32, surfaceType: 0x2, category: 'Metal', roughness: 0.3, normalScale: 2,
    pixels: checkerPixels(32, 2, [200, 170, 90], [170, 140, 70]),
    normal: tileNormalPixels(32, 2), height: Buffer.alloc(0),
  }],
  [SURFACE_WATER, {
    size: 16, surfaceType: 0x12 | 0x40, category: 'Water', roughness: null, normalScale: null,
    pixels: checkerPixels(16, 2, [40, 110, 200], [30, 90, 180], 150),
    normal: Buffer.alloc(0), height: Buffer.alloc(0),
  }],
  [SURFACE_ROOF, {
    size: 32, surfaceType: 0x2, category: 'Brick', roughness: null, normalScale: 1.5,
    pixels: checkerPixels(32, 8, [160, 60, 45], [120, 40, 30]),
    normal: tileNormalPixels(32, 8), height: heightPixels(32),
  }],
]);

// --- public tables --------------------------------------------------------------------------

export const keyframes = new Map([
  [ANIMATED_SETUP, animatedSetupKeyframes()],
  [HOUSE_MESH, houseMeshKeyframes()],
]);

export const modelList = {
  models: [
    { did: HOUSE_MESH, kind: 'gfxobj' },
    { did: ANIMATED_SETUP, kind: 'setup' },
    { did: BROKEN_SETUP, kind: 'setup' },
  ],
  surfaces: [...surfaces.keys()],
};

export const lights = new Map([
  [ANIMATED_SETUP, [
    { index: 1, x: 1.2, y: -1.0, z: 2.2, r: 1.0, g: 0.55, b: 0.2, intensity: 1.5, falloff: 6, cone_angle: 0 },
    { index: 3, x: -1.2, y: 1.0, z: 1.8, r: 0.3, g: 0.6, b: 1.0, intensity: 1.2, falloff: 5, cone_angle: 0.5 },
  ]],
]);

function headingQuat(angle) { return quatAboutZ(angle); }

// Four animated pedestals (objects) around two houses (buildings).
export function landblockBody() {
  const rows = [
    { did: ANIMATED_SETUP, pos: [10, 10, 0], heading: 0, building: 0 },
    { did: ANIMATED_SETUP, pos: [22, 8, 0], heading: Math.PI / 4, building: 0 },
    { did: ANIMATED_SETUP, pos: [16, 24, 0], heading: Math.PI / 2, building: 0 },
    { did: ANIMATED_SETUP, pos: [4, 20, 0], heading: -Math.PI / 3, building: 0 },
    { did: HOUSE_MESH, pos: [30, 24, 0], heading: Math.PI / 6, building: 1 },
    { did: HOUSE_MESH, pos: [8, 34, 0], heading: -Math.PI / 2, building: 1 },
  ];
  const id = 0xA9B4FFFE;
  return {
    id,
    model_ids: rows.map((r) => r.did),
    landblock_ids: rows.map(() => id),
    positions: rows.flatMap((r) => r.pos),
    quaternions: rows.flatMap((r) => headingQuat(r.heading)),
    scales: rows.map(() => 1),
    is_building: rows.map((r) => r.building),
  };
}

export function surfaceJson(did) {
  const s = surfaces.get(did);
  return s ? surfaceBody(s) : undefined;
}
