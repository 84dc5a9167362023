// A model from the server's glTF answer (/api/export/{did}.glb, compact, its textures linked to
// the surface answers): the parts as the file places them under its root, every motion cycle as
// one of its animations (played by an AnimationMixer), hooks and cycle names from the
// animations' extras, each material's surface category from the material's extras, and its
// lights, which the viewer draws its own way (lights.js).
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { KTX2Loader } from 'three/addons/loaders/KTX2Loader.js';
import { MeshoptDecoder } from 'three/addons/libs/meshopt_decoder.module.js';
import { api, apiUrl, prepareUrls } from './api.js';

// The served KTX 2.0 textures hold sRGB BC1 / BC3 blocks, zstd-supercompressed (KTX2Loader
// inflates them itself; no transcoder). A browser that cannot sample such blocks takes the
// WebP each texture also names.
function samplesBlocks(renderer) {
  return renderer.extensions.has('WEBGL_compressed_texture_s3tc') &&
    renderer.extensions.has('WEBGL_compressed_texture_s3tc_srgb');
}

// One loader per renderer: its KTX 2.0 loader keeps what it learned of the renderer. Every URL it
// fetches (the textures the file names) goes through apiUrl, as the file itself does.
const loaders = new WeakMap();
export function modelLoader(renderer) {
  let loader = loaders.get(renderer);
  if (!loader) {
    const manager = new THREE.LoadingManager();
    manager.setURLModifier((url) => (/^(blob|data):/.test(url) ? url : apiUrl(url)));
    loader = new GLTFLoader(manager);
    loader.setMeshoptDecoder(MeshoptDecoder);
    if (samplesBlocks(renderer)) loader.setKTX2Loader(new KTX2Loader(manager).detectSupport(renderer));
    loaders.set(renderer, loader);
  }
  return loader;
}

// The URIs of the images a glb file names (its JSON chunk's images), so that a static site can look
// up their files before the loader asks for them; none when the bytes are not a readable glb.
export function glbImageUris(bytes) {
  const view = new DataView(bytes);
  if (bytes.byteLength < 20 || view.getUint32(0, true) !== 0x46546c67 || view.getUint32(16, true) !== 0x4e4f534a) {
    return [];
  }
  const length = view.getUint32(12, true);
  if (20 + length > bytes.byteLength) return [];
  try {
    const json = JSON.parse(new TextDecoder().decode(new Uint8Array(bytes, 20, length)));
    return (json.images ?? []).map((image) => image.uri).filter((uri) => typeof uri === 'string' && !/^(blob|data):/.test(uri));
  } catch {
    return [];
  }
}

// A cycle key keeps the low 16 bits of a command; a stance's default command is listed in full.
const sameCommand = (a, b) => ((a ^ b) & 0xffff) === 0;

export class GltfModel {
  // Use GltfModel.load.
  constructor(did, gltf) {
    this.did = did;
    this.root = new THREE.Group();
    this.root.name = `model ${did}`;
    this.parts = [];      // the objects the cycles move; a model without cycles may come as one
    this.partCount = 0;   // the model's parts, as many as the file's root says it joined
    this.triangleCount = 0;
    this.lights = [];     // as the lights answer lists them: {index, x, y, z, r, g, b, intensity, falloff}
    this.surfaces = new Map();  // surface DID -> category
    this.problems = new Set();  // why a surface is drawn plain (the file's material extras)
    this.cycles = [];     // {clip, stance, command, isDefault, hooks, frames, framerate}
    this.motionTable = null;
    this.mixer = null;
    this.#build(gltf);
    this.play(this.cycles[0] ?? null);
  }

  // Loads `did` from the server's glTF answer with `options` ({stance, command, motion_table}:
  // which cycle comes first, which table plays); rejects with the server's error text.
  static async load(did, options, renderer) {
    const { bytes, url } = await api.modelGlb(did, options);
    const base = new URL('./', url).href;
    await prepareUrls(glbImageUris(bytes).map((uri) => new URL(uri, base).href));
    const gltf = await modelLoader(renderer).parseAsync(bytes, base);
    return new GltfModel(did, gltf);
  }

  #build(gltf) {
    const json = gltf.parser.json;
    const scene = gltf.scene;
    // The file's root turns the game's z-up space into glTF's y-up; the stage is z-up.
    const fileRoot = scene.children[0] ?? new THREE.Group();
    fileRoot.quaternion.identity();
    fileRoot.position.set(0, 0, 0);
    this.root.add(fileRoot);
    const rootDef = json.nodes?.[json.scenes?.[json.scene ?? 0]?.nodes?.[0]] ?? {};
    const lightDefs = json.extensions?.KHR_lights_punctual?.lights ?? [];
    const nodes = gltf.parser.associations;
    const objectOf = new Map();
    fileRoot.traverse((o) => {
      const a = nodes.get(o);
      if (a?.nodes !== undefined) objectOf.set(a.nodes, o);
    });
    for (const index of rootDef.children ?? []) {
      const def = json.nodes[index];
      const object = objectOf.get(index);
      const light = def.extensions?.KHR_lights_punctual?.light;
      if (light !== undefined) {
        const l = lightDefs[light] ?? {};
        const [x, y, z] = def.translation ?? [0, 0, 0];
        const [r, g, b] = l.color ?? [1, 1, 1];
        this.lights.push({
          index: Number(/(\d+)$/.exec(def.name ?? '')?.[1] ?? light), x, y, z, r, g, b,
          intensity: l.intensity ?? 1, falloff: l.range ?? 0,
        });
        object?.removeFromParent();  // drawn by lights.js with the viewer's own look
        continue;
      }
      if (!object) continue;
      const part = {
        object, restPosition: object.position.clone(), restQuaternion: object.quaternion.clone(),
        restScale: object.scale.clone(), meshes: [],
      };
      object.updateMatrixWorld(true);
      const toPart = object.matrixWorld.clone().invert();
      object.traverse((o) => {
        if (!o.isMesh) return;
        o.castShadow = true;
        o.receiveShadow = true;
        const g = o.geometry;
        this.triangleCount += (g.index ? g.index.count : g.attributes.position.count) / 3;
        part.meshes.push({ mesh: o, matrix: toPart.clone().multiply(o.matrixWorld) });
        for (const m of Array.isArray(o.material) ? o.material : [o.material]) {
          const did = /^surface (0x[0-9A-F]{8})/.exec(m.name ?? '')?.[1];
          if (did) this.surfaces.set(Number(did), m.userData.category ?? null);
          if (m.userData.error) this.problems.add(m.userData.error);
        }
      });
      this.parts.push(part);
    }
    // A model without cycles comes with its parts joined into one mesh; the root keeps their count.
    this.partCount = Number.isInteger(rootDef.extras?.parts) ? rootDef.extras.parts : this.parts.length;
    this.mixer = new THREE.AnimationMixer(fileRoot);
    gltf.animations.forEach((clip, i) => {
      const extras = json.animations?.[i]?.extras ?? {};
      const times = clip.tracks[0]?.times ?? [];
      const frames = Math.max(0, times.length - 1);
      if (frames === 0 || !(clip.duration > 0)) return;
      this.cycles.push({
        clip, stance: extras.stance >>> 0, command: extras.command >>> 0, isDefault: extras.default === true,
        hooks: extras.hooks ?? [], frames, framerate: frames / clip.duration,
      });
    });
  }

  // The cycle of (stance, command), undefined when the file has none.
  cycle(stance, command) {
    return this.cycles.find((c) => c.stance === stance && sameCommand(c.command, command));
  }

  // Plays `cycle` (one of this.cycles) from its start; null leaves the model at rest.
  play(cycle) {
    this.mixer.stopAllAction();
    this.current = cycle;
    this.frameCount = cycle ? cycle.frames : 0;
    this.framerate = cycle ? cycle.framerate : 30;
    this.duration = cycle ? cycle.clip.duration : 0;
    this.hooks = cycle ? cycle.hooks : [];
    this.stance = cycle ? cycle.stance : (this.cycles[0]?.stance ?? 0);
    this.command = cycle ? cycle.command : 0;
    if (cycle) this.mixer.clipAction(cycle.clip).play();
    this.setTime(0);
  }

  // The cycles as the cycles answer lists them: stances ascending, commands by cycle key.
  cyclesAnswer() {
    const stances = new Map();
    for (const c of this.cycles) {
      if (!stances.has(c.stance)) stances.set(c.stance, { stance: c.stance, default_command: null, commands: [] });
      const s = stances.get(c.stance);
      if (c.isDefault) s.default_command = c.command;
      s.commands.push({ command: c.command, frames: c.frames, framerate: c.framerate, default: c.isDefault });
    }
    const list = [...stances.values()].sort((a, b) => a.stance - b.stance);
    for (const s of list) s.commands.sort((a, b) => (a.command & 0xffff) - (b.command & 0xffff));
    return { stances: list };
  }

  // Poses the model at `seconds` into the playing cycle (looping); at rest without one.
  setTime(seconds) {
    if (!this.current) {
      for (const part of this.parts) {
        part.object.position.copy(part.restPosition);
        part.object.quaternion.copy(part.restQuaternion);
      }
      return;
    }
    const d = this.duration;
    this.mixer.setTime(((seconds % d) + d) % d);
  }

  // The space the model sweeps through its whole cycle (its rest pose when it has none), so that
  // framing keeps every pose in view. Leaves the model posed at `restoreTime`.
  sweptBox(restoreTime = 0) {
    const box = new THREE.Box3();
    const frames = Math.max(1, this.frameCount);
    for (let f = 0; f < frames; ++f) {
      this.setTime(f / this.framerate);
      box.expandByObject(this.root);
    }
    this.setTime(restoreTime);
    return box;
  }

  dispose() {
    this.mixer.stopAllAction();
    this.root.traverse((o) => {
      if (!o.isMesh) return;
      o.geometry.dispose();
      for (const m of Array.isArray(o.material) ? o.material : [o.material]) {
        for (const t of [m.map, m.normalMap, m.emissiveMap]) t?.dispose();
        m.dispose();
      }
    });
  }
}
