// Materials built from /api/surface/{did}: the RGBA pixels become the colour map, the derived
// normal map (when there is one) the normal map. How the surface is shaded (roughness, metalness,
// alpha handling, sides, opacity, glow) arrives decided in the answer's `material`; this module
// only translates it into three.js terms. One fetch per surface DID, one material per
// (DID, sidedness).
import * as THREE from 'three';
import { api, decodeBase64, formatDid } from './api.js';

// What a surface answer without a `material` is drawn with: plain, opaque, one colour map.
const PLAIN_MATERIAL = {
  roughness: 0.7, metalness: 0, alpha_mode: 'OPAQUE', alpha_cutoff: 0.5, double_sided: false, opacity: 1, emissive: 0,
};

function dataTexture(data, width, height, colourSpace) {
  const texture = new THREE.DataTexture(data, width, height, THREE.RGBAFormat, THREE.UnsignedByteType);
  // Rows arrive top row first and texture coordinates have v = 0 at the top row: no flip.
  texture.flipY = false;
  texture.wrapS = THREE.RepeatWrapping;
  texture.wrapT = THREE.RepeatWrapping;
  texture.magFilter = THREE.LinearFilter;
  texture.minFilter = THREE.LinearMipmapLinearFilter;
  texture.generateMipmaps = true;
  texture.anisotropy = 4;
  texture.colorSpace = colourSpace;
  texture.needsUpdate = true;
  return texture;
}

function rgbToRgba(rgb, count) {
  const out = new Uint8Array(count * 4);
  for (let i = 0; i < count; ++i) {
    out[i * 4] = rgb[i * 3];
    out[i * 4 + 1] = rgb[i * 3 + 1];
    out[i * 4 + 2] = rgb[i * 3 + 2];
    out[i * 4 + 3] = 255;
  }
  return out;
}

// The three.js parameters that carry a surface's `material` decisions. `doubleSided` is the
// geometry's wish (a triangle without an explicit back face); the material can add
// double-sidedness but never take it away. BLEND draws transparent without depth writes, MASK
// discards pixels below the cutoff, and an opacity below 1 always draws transparent.
export function shadingParameters(material, doubleSided) {
  const m = { ...PLAIN_MATERIAL, ...(material ?? {}) };
  const params = {
    roughness: m.roughness,
    metalness: m.metalness,
    side: doubleSided || m.double_sided ? THREE.DoubleSide : THREE.FrontSide,
  };
  if (m.alpha_mode === 'BLEND' || m.opacity < 1) {
    params.transparent = true;
    params.depthWrite = false;
    if (m.opacity < 1) params.opacity = m.opacity;
  } else if (m.alpha_mode === 'MASK') {
    params.alphaTest = m.alpha_cutoff;
  }
  return { params, emissive: m.emissive };
}

// Builds the material of one decoded surface answer (see shadingParameters for `doubleSided`).
export function materialFromSurface(surface, doubleSided) {
  const width = surface.width >>> 0;
  const height = surface.height >>> 0;
  const pixels = decodeBase64(surface.pixels);
  if (width === 0 || height === 0 || pixels.length < width * height * 4) {
    return fallbackMaterial(doubleSided);
  }
  const { params, emissive } = shadingParameters(surface.material, doubleSided);
  const count = width * height;
  params.map = dataTexture(pixels.subarray(0, count * 4), width, height, THREE.SRGBColorSpace);

  const normalBytes = decodeBase64(surface.normal_pixels);
  if (normalBytes.length >= count * 3) {
    params.normalMap = dataTexture(rgbToRgba(normalBytes, count), width, height, THREE.NoColorSpace);
    const scale = typeof surface.normal_scale === 'number' ? surface.normal_scale : 1;
    params.normalScale = new THREE.Vector2(scale, scale);
  }
  // A glowing surface glows in its own colours.
  if (emissive > 0) {
    params.emissive = new THREE.Color(0xffffff);
    params.emissiveMap = params.map;
    params.emissiveIntensity = emissive;
  }
  const material = new THREE.MeshStandardMaterial(params);
  material.name = `${surface.category ?? 'Generic'}`;
  return material;
}

export function fallbackMaterial(doubleSided) {
  const material = new THREE.MeshStandardMaterial({
    color: 0x9a9a9a, roughness: 0.8, metalness: 0,
    side: doubleSided ? THREE.DoubleSide : THREE.FrontSide,
  });
  material.name = 'missing surface';
  return material;
}

// Fetches each surface once and hands out shared materials. Failures are reported through
// `onError` and leave a plain grey material in place.
export class MaterialLibrary {
  constructor(onError) {
    this.onError = onError;
    this.surfaces = new Map();   // did -> Promise<surface JSON | null>
    this.materials = new Map();  // `${did}:${side}` -> Promise<Material>
    this.categories = new Map(); // did -> category label
  }

  surface(did) {
    let pending = this.surfaces.get(did);
    if (!pending) {
      pending = did === 0
        ? Promise.resolve(null)
        : api.surface(did).then((s) => {
          this.categories.set(did, s.category ?? 'Generic');
          if (!(s.width > 0 && s.height > 0)) this.onError?.(new Error(`surface ${formatDid(did)} has no pixels`));
          return s;
        }, (err) => {
          this.onError?.(err);
          return null;
        });
      this.surfaces.set(did, pending);
    }
    return pending;
  }

  material(did, doubleSided) {
    const key = `${did}:${doubleSided ? 2 : 1}`;
    let pending = this.materials.get(key);
    if (!pending) {
      pending = this.surface(did).then((s) => (s ? materialFromSurface(s, doubleSided) : fallbackMaterial(doubleSided)));
      this.materials.set(key, pending);
    }
    return pending;
  }

  dispose() {
    for (const pending of this.materials.values()) {
      pending.then((m) => {
        m.map?.dispose();
        m.normalMap?.dispose();
        m.dispose();
      });
    }
    this.materials.clear();
    this.surfaces.clear();
  }
}
