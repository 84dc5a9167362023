// The mock's glTF answer (/api/export/{did}.glb), shaped as the server's exporter writes a model
// from the same data: a z-up-to-y-up root over a node per part at its rest pose, a mesh per part
// with a primitive per (surface, sidedness), a material per surface and sidedness carrying the
// surface's material decisions and its category in extras, textures linked to the surface
// answers (../surface/0x.../pixels.png, normal.png), lights as KHR_lights_punctual and every cycle
// as a named animation with its hooks in extras, the asked cycle first. Plain floats: the viewer
// reads the compact form through the same loader.
import { cyclesBody, keyframesBody, lights, surfaces, STANCE } from './mock_data.mjs';

const hex = (did) => `0x${(did >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;

class Builder {
  constructor() {
    this.chunks = [];
    this.length = 0;
    this.gltf = { asset: { version: '2.0' }, accessors: [], bufferViews: [], nodes: [], meshes: [] };
  }

  // A float accessor of `type` (SCALAR, VEC2, ...) over `values`; bounds for positions and times.
  floats(values, type, bounds = false) {
    const size = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4 }[type];
    const bytes = Buffer.from(new Float32Array(values).buffer);
    this.gltf.bufferViews.push({ buffer: 0, byteOffset: this.length, byteLength: bytes.length });
    this.chunks.push(bytes);
    this.length += bytes.length;
    const accessor = { bufferView: this.gltf.bufferViews.length - 1, componentType: 5126, count: values.length / size, type };
    if (bounds) {
      accessor.min = [...Array(size)].map((_, c) => Math.min(...values.filter((_, i) => i % size === c)));
      accessor.max = [...Array(size)].map((_, c) => Math.max(...values.filter((_, i) => i % size === c)));
    }
    this.gltf.accessors.push(accessor);
    return this.gltf.accessors.length - 1;
  }

  glb() {
    const bin = Buffer.concat(this.chunks);
    this.gltf.buffers = [{ byteLength: bin.length }];
    let json = Buffer.from(JSON.stringify(this.gltf));
    json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
    const header = Buffer.alloc(12);
    header.writeUInt32LE(0x46546c67, 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + 8 + json.length + 8 + bin.length, 8);
    const chunk = (type, bytes) => {
      const h = Buffer.alloc(8);
      h.writeUInt32LE(bytes.length, 0);
      h.writeUInt32LE(type, 4);
      return [h, bytes];
    };
    return Buffer.concat([header, ...chunk(0x4e4f534a, json), ...chunk(0x004e4942, bin)]);
  }
}

// Textures and materials, one per surface and sidedness as the exporter makes them.
function material(b, did, doubleSided) {
  const gltf = b.gltf;
  gltf.images ??= [];
  gltf.textures ??= [];
  gltf.materials ??= [];
  gltf.samplers ??= [{ magFilter: 9729, minFilter: 9987, wrapS: 10497, wrapT: 10497 }];
  const texture = (output) => {
    gltf.images.push({ uri: `../surface/${hex(did)}/${output}` });
    gltf.textures.push({ sampler: 0, source: gltf.images.length - 1 });
    return gltf.textures.length - 1;
  };
  const s = surfaces.get(did);
  const m = s.material;
  const def = {
    name: `surface ${hex(did)}${doubleSided ? ' double-sided' : ''}`,
    pbrMetallicRoughness: { baseColorTexture: { index: texture('pixels.png') }, metallicFactor: m.metalness, roughnessFactor: m.roughness },
    alphaMode: m.alpha_mode,
    doubleSided: doubleSided || m.double_sided,
    extras: { category: s.category },
  };
  if (m.alpha_mode === 'MASK') def.alphaCutoff = m.alpha_cutoff;
  if (s.normal.length > 0) def.normalTexture = { index: texture('normal.png'), scale: s.normalScale ?? 1 };
  gltf.materials.push(def);
  return gltf.materials.length - 1;
}

function partMesh(b, tris, part, materials) {
  const buckets = new Map();
  for (const t of tris) {
    const key = `${t.surface_did}:${t.one_sided ? 1 : 2}`;
    if (!buckets.has(key)) buckets.set(key, { did: t.surface_did, doubleSided: !t.one_sided, tris: [] });
    buckets.get(key).tris.push(t);
  }
  const primitives = [];
  for (const { did, doubleSided, tris: list } of buckets.values()) {
    const key = `${did}:${doubleSided}`;
    if (!materials.has(key)) materials.set(key, material(b, did, doubleSided));
    const position = list.flatMap((t) => t.pos.flat());
    const normal = list.flatMap((t) => [...t.normal, ...t.normal, ...t.normal]);
    const uv = list.flatMap((t) => t.uv.flat());
    primitives.push({
      attributes: { POSITION: b.floats(position, 'VEC3', true), NORMAL: b.floats(normal, 'VEC3'), TEXCOORD_0: b.floats(uv, 'VEC2') },
      material: materials.get(key),
    });
  }
  b.gltf.meshes.push({ name: `part ${part}`, primitives });
  return b.gltf.meshes.length - 1;
}

// w, x, y, z as x, y, z, w; neighbouring keys kept in one hemisphere.
function rotations(values, stride, offset, count) {
  const out = [];
  let previous = [0, 0, 0, 1];
  for (let k = 0; k < count; ++k) {
    const i = k * stride + offset;
    let q = [values[i + 1], values[i + 2], values[i + 3], values[i]];
    if (q.reduce((s, v, c) => s + v * previous[c], 0) < 0) q = q.map((v) => -v);
    out.push(...q);
    previous = q;
  }
  return out;
}

function animation(b, k, stance, command, isDefault) {
  const parts = k.part_count;
  const frames = k.num_frames;
  const times = [...Array(frames + 1)].map((_, f) => f / k.framerate);
  const input = b.floats(times, 'SCALAR', true);
  const samplers = [];
  const channels = [];
  for (let p = 0; p < parts; ++p) {
    // Frame-major poses of 7 floats, frame 0 repeated to close the loop.
    const poses = [...Array(frames + 1)].flatMap((_, f) => k.part_frames.slice(((f % frames) * parts + p) * 7, ((f % frames) * parts + p) * 7 + 7));
    const translation = poses.filter((_, i) => i % 7 < 3);
    samplers.push({ input, output: b.floats(translation, 'VEC3'), interpolation: 'LINEAR' });
    channels.push({ sampler: samplers.length - 1, target: { node: 1 + p, path: 'translation' } });
    samplers.push({ input, output: b.floats(rotations(poses, 7, 3, frames + 1), 'VEC4'), interpolation: 'LINEAR' });
    channels.push({ sampler: samplers.length - 1, target: { node: 1 + p, path: 'rotation' } });
  }
  const extras = { stance, command, default: isDefault };
  if (k.hooks.length > 0) extras.hooks = k.hooks;
  b.gltf.animations ??= [];
  b.gltf.animations.push({ name: `stance ${hex(stance)} command ${hex(command)}`, samplers, channels, extras });
}

// The glb of model `did` with the cycle of (stance, command) first; undefined for an unknown model.
export function exportGlb(did, { stance, command } = {}) {
  const rest = keyframesBody(did, { command: 0 });
  if (!rest) return undefined;
  const b = new Builder();
  const root = { name: hex(did), rotation: [-Math.SQRT1_2, 0, 0, Math.SQRT1_2], children: [] };
  b.gltf.nodes.push(root);
  b.gltf.scenes = [{ nodes: [0] }];
  b.gltf.scene = 0;
  const materials = new Map();
  for (let p = 0; p < rest.part_count; ++p) {
    const r = rest.rest_orientations.slice(p * 4, p * 4 + 4);
    b.gltf.nodes.push({
      name: `part ${p}`, translation: rest.rest_origins.slice(p * 3, p * 3 + 3), rotation: [r[1], r[2], r[3], r[0]],
      mesh: partMesh(b, rest.part_tris[p], p, materials),
    });
    root.children.push(p + 1);
  }
  for (const l of lights.get(did) ?? []) {
    b.gltf.extensions ??= { KHR_lights_punctual: { lights: [] } };
    b.gltf.extensionsUsed = ['KHR_lights_punctual'];
    const list = b.gltf.extensions.KHR_lights_punctual.lights;
    list.push({ name: `light ${l.index}`, type: 'point', color: [l.r, l.g, l.b], intensity: l.intensity, range: l.falloff });
    b.gltf.nodes.push({ name: `light ${l.index}`, translation: [l.x, l.y, l.z], extensions: { KHR_lights_punctual: { light: list.length - 1 } } });
    root.children.push(b.gltf.nodes.length - 1);
  }
  const played = keyframesBody(did, { stance, command });
  if (played.num_frames > 0) animation(b, played, played.resolved_stance, played.command, played.command === cyclesBody(did).stances[0]?.default_command);
  for (const s of cyclesBody(did).stances) {
    for (const c of s.commands) {
      if (played.num_frames > 0 && s.stance === played.resolved_stance && c.command === played.command) continue;
      animation(b, keyframesBody(did, { stance: s.stance, command: c.command }), s.stance ?? STANCE, c.command, c.default);
    }
  }
  return b.glb();
}
