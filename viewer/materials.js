// Materials built from /api/surface/{did}: the RGBA pixels become the colour map, the derived
// normal map (when there is one) the normal map, and the material category picks roughness,
// metalness and blending. One fetch per surface DID, one material per (DID, sidedness).
import * as THREE from 'three';
import { api, decodeBase64, formatDid } from './api.js';

const TRANSLUCENT = 0x10;

// Starting points per category; the surface's own roughness, when given, wins.
export const CATEGORY_DEFAULTS = {
  Stone: { roughness: 0.85, metalness: 0.0 },
  Wood: { roughness: 0.75, metalness: 0.0 },
  Metal: { roughness: 0.35, metalness: 0.9 },
  Sand: { roughness: 0.95, metalness: 0.0 },
  Lava: { roughness: 0.6, metalness: 0.0, emissive: 0.9 },
  Water: { roughness: 0.05, metalness: 0.1, transparent: true, opacity: 0.75 },
  Foliage: { roughness: 0.8, metalness: 0.0, alphaTest: 0.5, doubleSided: true },
  Cloth: { roughness: 0.9, metalness: 0.0, doubleSided: true },
  Dirt: { roughness: 0.95, metalness: 0.0 },
  Snow: { roughness: 0.6, metalness: 0.0 },
  Brick: { roughness: 0.85, metalness: 0.0 },
  Tile: { roughness: 0.5, metalness: 0.0 },
  Generic: { roughness: 0.7, metalness: 0.0 },
};

// How the alpha channel is used: 'opaque', 'cutout' (only fully clear or fully solid pixels) or
// 'blend' (a real share of partly transparent pixels).
export function alphaMode(rgba) {
  let clear = 0;
  let partial = 0;
  const n = rgba.length >> 2;
  for (let i = 3; i < rgba.length; i += 4) {
    const a = rgba[i];
    if (a === 255) continue;
    if (a <= 8) clear += 1;
    else partial += 1;
  }
  if (clear === 0 && partial === 0) return 'opaque';
  return partial > n * 0.05 ? 'blend' : 'cutout';
}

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

// Builds the material of one decoded surface answer. `doubleSided` is the geometry's wish; the
// category can add double-sidedness (foliage, cloth) but never take it away.
export function materialFromSurface(surface, doubleSided) {
  const defaults = CATEGORY_DEFAULTS[surface.category] ?? CATEGORY_DEFAULTS.Generic;
  const width = surface.width >>> 0;
  const height = surface.height >>> 0;
  const pixels = decodeBase64(surface.pixels);
  const params = {
    roughness: typeof surface.roughness === 'number' ? surface.roughness : defaults.roughness,
    metalness: defaults.metalness,
    side: doubleSided || defaults.doubleSided ? THREE.DoubleSide : THREE.FrontSide,
  };
  if (width === 0 || height === 0 || pixels.length < width * height * 4) {
    return fallbackMaterial(doubleSided);
  }
  const count = width * height;
  const rgba = pixels.subarray(0, count * 4);
  params.map = dataTexture(rgba, width, height, THREE.SRGBColorSpace);

  const normalBytes = decodeBase64(surface.normal_pixels);
  if (normalBytes.length >= count * 3) {
    params.normalMap = dataTexture(rgbToRgba(normalBytes, count), width, height, THREE.NoColorSpace);
    const scale = typeof surface.normal_scale === 'number' ? surface.normal_scale : 1;
    params.normalScale = new THREE.Vector2(scale, scale);
  }

  const translucent = (surface.surface_type & TRANSLUCENT) !== 0;
  const alpha = alphaMode(rgba);
  if (translucent || defaults.transparent || alpha === 'blend') {
    params.transparent = true;
    params.depthWrite = false;
    if (defaults.opacity !== undefined && alpha === 'opaque') params.opacity = defaults.opacity;
  } else if (alpha === 'cutout' || defaults.alphaTest) {
    params.alphaTest = defaults.alphaTest ?? 0.5;
  }
  if (defaults.emissive) {
    params.emissive = new THREE.Color(0xffffff);
    params.emissiveMap = params.map;
    params.emissiveIntensity = defaults.emissive;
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
