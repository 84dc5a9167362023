// Generated API data for the viewer's mock server: a two-part animated setup with an idle and a
// walk cycle, a one-part house mesh with a two-faced sign and a cut-out hedge, five surfaces (one of
// them translucent water), two lights, a landblock that places both models several times, and the
// world's index of all of it (with the broken setup's cause). Every
// body is shaped as `vantrel serve` answers it. The render decisions the server carries (a
// triangle's `one_sided`, a surface's `material`) are written out by hand here, as the server
// would decide them for this data.

export const ANIMATED_SETUP = 0x02000001;
export const HOUSE_MESH = 0x01000002;
export const BROKEN_SETUP = 0x02000099;

export const SURFACE_STONE = 0x08000001;
export const SURFACE_METAL = 0x08000002;
export const SURFACE_WATER = 0x08000003;
export const SURFACE_ROOF = 0x08000004;
export const SURFACE_LEAVES = 0x08000005;

// The animated setup's motion table: one stance with an idle (default) and a walk cycle.
export const MOTION_TABLE = 0x09000001;
export const STANCE = 0x3d;
export const IDLE = 0x41000003;
export const WALK = 0x45000005;

// --- geometry -------------------------------------------------------------------------------

function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
function cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
function normalise(v) {
  const len = Math.hypot(v[0], v[1], v[2]) || 1;
  return [v[0] / len, v[1] / len, v[2] / len];
}

// `oneSided`: the triangle comes with an explicit back face in the same part.
function tri(pos, uv, surfaceDid, oneSided = false) {
  return {
    pos, uv, normal: normalise(cross(sub(pos[1], pos[0]), sub(pos[2], pos[0]))), surface_did: surfaceDid, one_sided: oneSided,
  };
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

// A vertical quad in the yz plane at `x`, its front facing +x with one surface and its explicit
// back face (the same corners wound the other way) facing -x with another: four one-sided
// triangles.
function signTris(x, y0, y1, z0, z1, frontDid, backDid) {
  const a = [x, y0, z0], b = [x, y1, z0], c = [x, y1, z1], d = [x, y0, z1];
  const uv = [[0, 1], [1, 1], [1, 0], [0, 0]];
  return [
    tri([a, b, c], [uv[0], uv[1], uv[2]], frontDid, true),
    tri([a, c, d], [uv[0], uv[2], uv[3]], frontDid, true),
    tri([b, a, d], [uv[0], uv[1], uv[2]], backDid, true),
    tri([b, d, c], [uv[0], uv[2], uv[3]], backDid, true),
  ];
}

// A vertical quad in the xz plane at `y` facing -y: one triangle per corner triple, no back face.
function hedgeTris(y, x0, x1, z0, z1, surfaceDid) {
  const a = [x0, y, z0], b = [x1, y, z0], c = [x1, y, z1], d = [x0, y, z1];
  return [
    tri([a, b, c], [[0, 2], [3, 2], [3, 0]], surfaceDid),
    tri([a, c, d], [[0, 2], [3, 0], [0, 0]], surfaceDid),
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
const hookData = (bytes) => Buffer.from(bytes).toString('base64');

// Part 0: a stone pedestal with a metal cap. Part 1: a metal arm with a water-glass tip, hinged at
// its own origin, which sits on top of the pedestal.
function animatedSetupModel() {
  return {
    part_count: 2,
    part_tris: [
      [...boxTris([0, 0, 0.5], [0.6, 0.6, 0.5], SURFACE_STONE, 2), ...boxTris([0, 0, 1.05], [0.4, 0.4, 0.05], SURFACE_METAL)],
      [...boxTris([0.7, 0, 0.1], [0.7, 0.12, 0.1], SURFACE_METAL), ...boxTris([1.45, 0, 0.35], [0.2, 0.2, 0.35], SURFACE_WATER)],
    ],
    rest_origins: [0, 0, 0, 0, 0, 1.1],
    rest_orientations: [1, 0, 0, 0, 1, 0, 0, 0],
  };
}

// The cycles of the animated setup, by command: frames of seven floats per part (origin, then the
// w,x,y,z quaternion), the frame rate and the hooks.
const CYCLES = new Map([
  // Idle: the pedestal stands still, the arm sways a little to each side.
  [IDLE, (() => {
    const frames = 20;
    const framerate = 10;
    const partFrames = [];
    for (let f = 0; f < frames; ++f) {
      const phase = (f / frames) * Math.PI * 2;
      partFrames.push(0, 0, 0, 1, 0, 0, 0);
      partFrames.push(0, 0, 1.1, ...quatAboutZ(0.5 * Math.sin(phase)));
    }
    return {
      frames, framerate, partFrames,
      hooks: [{ time: 10 / framerate, type: 1, direction: 1, data: hookData([1, 0, 0, 0]) }],
    };
  })()],
  // Walk: the pedestal bobs up and down, the arm swings all the way round and tilts.
  [WALK, (() => {
    const frames = 10;
    const framerate = 10;
    const partFrames = [];
    for (let f = 0; f < frames; ++f) {
      const phase = (f / frames) * Math.PI * 2;
      partFrames.push(0, 0, 0.15 * Math.sin(phase), 1, 0, 0, 0);
      const swing = quatAboutZ(phase);
      const tilt = quatAboutY(-0.3 * Math.sin(phase));
      partFrames.push(0, 0, 1.1 + 0.15 * Math.sin(phase), ...quatMultiply(swing, tilt));
    }
    return {
      frames, framerate, partFrames,
      hooks: [
        { time: 3 / framerate, type: 1, direction: 1, data: hookData([1, 0, 0, 0]) },
        { time: 7 / framerate, type: 13, direction: -1, data: hookData([2, 0, 0, 0, 0, 0, 128, 63]) },
      ],
    };
  })()],
]);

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

// A house with a sign board beside it (brick in front, stone behind) and a hedge in front of it.
function houseMeshModel() {
  return {
    part_count: 1,
    part_tris: [[
      ...boxTris([0, 0, 1.5], [3, 2.5, 1.5], SURFACE_STONE, 3),
      ...roofTris(3.3, 2.8, 3, 4.6, SURFACE_ROOF),
      ...quadTris([0, 0, 0.02], 4, SURFACE_WATER),
      ...signTris(3.6, -1, 1, 0.4, 1.8, SURFACE_ROOF, SURFACE_STONE),
      ...hedgeTris(-3, -2.6, -0.4, 0, 1.2, SURFACE_LEAVES),
    ]],
    rest_origins: [0, 0, 0],
    rest_orientations: [1, 0, 0, 0],
  };
}

// --- surfaces -------------------------------------------------------------------------------

// RGBA pixels of a two-colour checker with a little per-pixel noise from a fixed-seed generator.
// The cells of colour B take `alphaB` (0 cuts holes).
function checkerPixels(size, cells, colourA, colourB, alpha = 255, alphaB = alpha) {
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
      out[i + 3] = useA ? alpha : alphaB;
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
    material: s.material,
    pixels: s.pixels.toString('base64'),
    normal_pixels: s.normal.toString('base64'),
    height_pixels: s.height.toString('base64'),
  };
}

// The shading each surface gets: its category's starting point, its own roughness when it has one,
// and the alpha handling its pixels and flags call for.
const OPAQUE = { alpha_mode: 'OPAQUE', alpha_cutoff: 0.5, double_sided: false, opacity: 1, emissive: 0 };

export const surfaces = new Map([
  [SURFACE_STONE, {
    size: 64, surfaceType: 0x2, category: 'Stone', roughness: null, normalScale: null,
    pixels: checkerPixels(64, 4, [150, 145, 135], [95, 92, 88]),
    normal: tileNormalPixels(64, 4), height: heightPixels(64),
    material: { ...OPAQUE, roughness: 0.85, metalness: 0 },
  }],
  [SURFACE_METAL, {
    size: 32, surfaceType: 0x2, category: 'Metal', roughness: 0.3, normalScale: 2,
    pixels: checkerPixels(32, 2, [200, 170, 90], [170, 140, 70]),
    normal: tileNormalPixels(32, 2), height: Buffer.alloc(0),
    material: { ...OPAQUE, roughness: 0.3, metalness: 0.9 },
  }],
  // Translucent, with partly transparent pixels: blended at full opacity (the pixels carry it).
  [SURFACE_WATER, {
    size: 16, surfaceType: 0x12 | 0x40, category: 'Water', roughness: null, normalScale: null,
    pixels: checkerPixels(16, 2, [40, 110, 200], [30, 90, 180], 150),
    normal: Buffer.alloc(0), height: Buffer.alloc(0),
    material: { ...OPAQUE, roughness: 0.05, metalness: 0.1, alpha_mode: 'BLEND' },
  }],
  [SURFACE_ROOF, {
    size: 32, surfaceType: 0x2, category: 'Brick', roughness: null, normalScale: 1.5,
    pixels: checkerPixels(32, 8, [160, 60, 45], [120, 40, 30]),
    normal: tileNormalPixels(32, 8), height: heightPixels(32),
    material: { ...OPAQUE, roughness: 0.85, metalness: 0 },
  }],
  // Leaves with fully clear holes: cut out, drawn from both sides.
  [SURFACE_LEAVES, {
    size: 32, surfaceType: 0x2, category: 'Foliage', roughness: null, normalScale: null,
    pixels: checkerPixels(32, 8, [70, 140, 60], [40, 90, 35], 255, 0),
    normal: Buffer.alloc(0), height: Buffer.alloc(0),
    material: { ...OPAQUE, roughness: 0.8, metalness: 0, alpha_mode: 'MASK', double_sided: true },
  }],
]);

// --- public tables --------------------------------------------------------------------------

const models = new Map([
  [ANIMATED_SETUP, { ...animatedSetupModel(), motionTable: MOTION_TABLE }],
  [HOUSE_MESH, { ...houseMeshModel(), motionTable: null }],
]);

export const modelList = {
  models: [
    { did: HOUSE_MESH, kind: 'gfxobj' },
    { did: ANIMATED_SETUP, kind: 'setup' },
    { did: BROKEN_SETUP, kind: 'setup' },
  ],
  surfaces: [...surfaces.keys()],
};

export const hasModel = (did) => models.has(did);

// GET /api/cycles/{did}: the stances and commands of the model's motion table; undefined for an
// unknown model.
export function cyclesBody(did) {
  const model = models.get(did);
  if (!model) return undefined;
  if (model.motionTable === null) return { did, motion_table: null, default_stance: 0, stances: [] };
  return {
    did,
    motion_table: model.motionTable,
    default_stance: STANCE,
    stances: [{
      stance: STANCE,
      default_command: IDLE,
      commands: [...CYCLES].map(([command, c]) => ({
        command, frames: c.frames, framerate: c.framerate, default: command === IDLE,
      })),
    }],
  };
}

// GET /api/keyframes/{did}?stance=&command=: the model with the cycle of (stance, command). No
// command plays the stance's default command; stance 0 (or none) means the default stance; a
// command the stance lacks, command 0 and a model without a motion table give the rest pose
// (command 0). Undefined for an unknown model.
export function keyframesBody(did, { stance, command } = {}) {
  const model = models.get(did);
  if (!model) return undefined;
  const { motionTable, ...body } = model;
  const stanceUsed = stance ? stance : STANCE;
  const commandUsed = command ?? IDLE;
  const cycle = motionTable !== null && stanceUsed === STANCE ? CYCLES.get(commandUsed) : undefined;
  if (!cycle) {
    return {
      ...body, part_frames: [], num_frames: 0, framerate: 0, resolved_stance: stance ?? 0, hooks: [], command: 0,
    };
  }
  return {
    ...body,
    part_frames: cycle.partFrames,
    num_frames: cycle.frames,
    framerate: cycle.framerate,
    resolved_stance: stanceUsed,
    hooks: cycle.hooks,
    command: commandUsed,
  };
}

export const lights = new Map([
  [ANIMATED_SETUP, [
    { index: 1, x: 1.2, y: -1.0, z: 2.2, r: 1.0, g: 0.55, b: 0.2, intensity: 1.5, falloff: 6, cone_angle: 0 },
    { index: 3, x: -1.2, y: 1.0, z: 1.8, r: 0.3, g: 0.6, b: 1.0, intensity: 1.2, falloff: 5, cone_angle: 0.5 },
  ]],
]);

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
    quaternions: rows.flatMap((r) => quatAboutZ(r.heading)),
    scales: rows.map(() => 1),
    is_building: rows.map((r) => r.building),
  };
}

export function surfaceJson(did) {
  const s = surfaces.get(did);
  return s ? surfaceBody(s) : undefined;
}

// Each surface's pixel format as the index names it.
const FORMATS = new Map([
  [SURFACE_STONE, 'DXT1'], [SURFACE_METAL, 'A8R8G8B8'], [SURFACE_WATER, 'DXT5'], [SURFACE_ROOF, 'P8'], [SURFACE_LEAVES, 'DXT3'],
]);

// GET /api/index: the facts of each model and surface, the surfaces' users, the broken setup.
export function indexBody() {
  const surfacesOf = (m) => [...new Set(m.part_tris.flat().map((t) => t.surface_did))].sort((a, b) => a - b);
  const modelEntries = modelList.models.filter((m) => models.has(m.did)).map(({ did, kind }) => {
    const m = models.get(did);
    const cycles = cyclesBody(did).stances.reduce((n, s) => n + s.commands.length, 0);
    const lightCount = (lights.get(did) ?? []).length;
    return {
      did, kind, parts: m.part_count, triangles: m.part_tris.flat().length,
      has_cycles: cycles > 0, cycles, has_lights: lightCount > 0, lights: lightCount, surfaces: surfacesOf(m),
    };
  });
  return {
    fingerprint: null,
    models: modelEntries,
    surfaces: [...surfaces].map(([did, s]) => ({
      did, format: FORMATS.get(did), width: s.size, height: s.size, category: s.category,
      models: modelEntries.filter((m) => m.surfaces.includes(did)).map((m) => m.did),
    })),
    broken: [{ did: BROKEN_SETUP, record: 'model', error: `model ${'0x' + BROKEN_SETUP.toString(16).toUpperCase().padStart(8, '0')}: failed to fill whole buffer at byte 4` }],
  };
}
