// A model from /api/keyframes/{did}: one Object3D per part, placed by its rest pose or by the
// motion cycle at a given time; each part's triangles (in the part's own space) form one
// BufferGeometry with a draw group per surface.
import * as THREE from 'three';

// Builds the geometry of one part. A triangle marked `one_sided` (it comes with an explicit back
// face) is drawn from its front only, so the pair never fights over the same pixels; every other
// triangle is drawn from both sides. Returns {geometry, slots: [{surfaceDid, doubleSided}]}, one
// slot per draw group (group i uses material index i), in order of first appearance.
export function buildPartGeometry(tris) {
  const buckets = new Map();
  for (const t of tris) {
    const doubleSided = t.one_sided !== true;
    const key = `${t.surface_did >>> 0}:${doubleSided ? 2 : 1}`;
    let bucket = buckets.get(key);
    if (!bucket) {
      bucket = { surfaceDid: t.surface_did >>> 0, doubleSided, tris: [] };
      buckets.set(key, bucket);
    }
    bucket.tris.push(t);
  }
  const count = tris.length * 3;
  const positions = new Float32Array(count * 3);
  const normals = new Float32Array(count * 3);
  const uvs = new Float32Array(count * 2);
  const geometry = new THREE.BufferGeometry();
  const slots = [];
  let v = 0;
  for (const bucket of buckets.values()) {
    const start = v;
    for (const t of bucket.tris) {
      for (let k = 0; k < 3; ++k, ++v) {
        const p = t.pos[k], uv = t.uv?.[k] ?? [0, 0];
        positions.set([p[0], p[1], p[2]], v * 3);
        normals.set([t.normal[0], t.normal[1], t.normal[2]], v * 3);
        uvs.set([uv[0], uv[1]], v * 2);
      }
    }
    geometry.addGroup(start, v - start, slots.length);
    slots.push({ surfaceDid: bucket.surfaceDid, doubleSided: bucket.doubleSided });
  }
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
  geometry.setAttribute('uv', new THREE.BufferAttribute(uvs, 2));
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  return { geometry, slots };
}

// Quaternions travel as w, x, y, z; three.js takes x, y, z, w.
function readQuaternion(array, offset, target) {
  return target.set(array[offset + 1], array[offset + 2], array[offset + 3], array[offset]).normalize();
}

const FALLBACK_FRAMERATE = 30;

export class AnimatedModel {
  // `data` is the keyframes answer; `materials` a MaterialLibrary. Use AnimatedModel.create.
  constructor(did, data) {
    this.did = did;
    this.data = data;
    this.root = new THREE.Group();
    this.root.name = `model ${did}`;
    this.parts = [];
    this.triangleCount = 0;
    const frames = data.num_frames >>> 0;
    const partCount = data.part_count >>> 0;
    const partFrames = data.part_frames ?? [];
    this.frameCount = frames > 0 && partFrames.length >= frames * partCount * 7 ? frames : 0;
    this.framerate = data.framerate > 0 ? data.framerate : FALLBACK_FRAMERATE;
    this.duration = this.frameCount > 0 ? this.frameCount / this.framerate : 0;
    this.hooks = data.hooks ?? [];
    // The cycle that plays: its stance and command (command 0 is the rest pose; undefined when
    // the answer does not say).
    this.stance = data.resolved_stance >>> 0;
    this.command = typeof data.command === 'number' ? data.command >>> 0 : undefined;
  }

  static async create(did, data, materials) {
    const model = new AnimatedModel(did, data);
    await model.#buildParts(materials);
    model.setTime(0);
    return model;
  }

  async #buildParts(materials) {
    const { data } = this;
    const partCount = data.part_count >>> 0;
    const pending = [];
    for (let p = 0; p < partCount; ++p) {
      const object = new THREE.Group();
      object.name = `part ${p}`;
      const origins = data.rest_origins ?? [];
      const orientations = data.rest_orientations ?? [];
      const restPosition = new THREE.Vector3();
      const restQuaternion = new THREE.Quaternion();
      if (origins.length >= (p + 1) * 3) restPosition.fromArray(origins, p * 3);
      if (orientations.length >= (p + 1) * 4) readQuaternion(orientations, p * 4, restQuaternion);
      object.position.copy(restPosition);
      object.quaternion.copy(restQuaternion);
      const tris = data.part_tris?.[p] ?? [];
      const part = { object, restPosition, restQuaternion, mesh: null, geometry: null, materials: [] };
      if (tris.length > 0) {
        const { geometry, slots } = buildPartGeometry(tris);
        this.triangleCount += tris.length;
        part.geometry = geometry;
        pending.push(Promise.all(slots.map((s) => materials.material(s.surfaceDid, s.doubleSided))).then((list) => {
          part.materials = list;
          part.mesh = new THREE.Mesh(geometry, list);
          part.mesh.castShadow = true;
          part.mesh.receiveShadow = true;
          object.add(part.mesh);
        }));
      }
      this.parts.push(part);
      this.root.add(object);
    }
    await Promise.all(pending);
  }

  // Poses every part at `seconds` into the cycle (looping), interpolating between neighbouring
  // keyframes: origins linearly, orientations by spherical interpolation. Without a cycle the
  // parts keep their rest poses.
  setTime(seconds) {
    if (this.frameCount === 0) {
      for (const part of this.parts) {
        part.object.position.copy(part.restPosition);
        part.object.quaternion.copy(part.restQuaternion);
      }
      return;
    }
    const frames = this.frameCount;
    const partCount = this.parts.length;
    const position = ((seconds * this.framerate) % frames + frames) % frames;
    const f0 = Math.floor(position) % frames;
    const f1 = (f0 + 1) % frames;
    const alpha = position - Math.floor(position);
    const values = this.data.part_frames;
    const a = new THREE.Quaternion();
    const b = new THREE.Quaternion();
    for (let p = 0; p < partCount; ++p) {
      const i0 = (f0 * partCount + p) * 7;
      const i1 = (f1 * partCount + p) * 7;
      const object = this.parts[p].object;
      object.position.set(
        values[i0] + (values[i1] - values[i0]) * alpha,
        values[i0 + 1] + (values[i1 + 1] - values[i0 + 1]) * alpha,
        values[i0 + 2] + (values[i1 + 2] - values[i0 + 2]) * alpha,
      );
      readQuaternion(values, i0 + 3, a);
      readQuaternion(values, i1 + 3, b);
      object.quaternion.slerpQuaternions(a, b, alpha);
    }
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
    for (const part of this.parts) part.geometry?.dispose();
  }
}
