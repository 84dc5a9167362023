// A model's own point lights from /api/lights/{did}.
import * as THREE from 'three';

// Point lights of a model (positions in model space) with a small sphere marking each.
export function buildLights(lights, modelRadius) {
  const group = new THREE.Group();
  group.name = 'model lights';
  const helperRadius = Math.max(0.02, modelRadius * 0.03);
  const sphere = new THREE.SphereGeometry(helperRadius, 16, 12);
  for (const l of lights) {
    const colour = new THREE.Color(l.r ?? 1, l.g ?? 1, l.b ?? 1);
    const distance = l.falloff > 0 ? l.falloff : 0;
    const light = new THREE.PointLight(colour, Math.max(0, l.intensity ?? 1) * LIGHT_INTENSITY_SCALE, distance, 1);
    light.position.set(l.x ?? 0, l.y ?? 0, l.z ?? 0);
    light.name = `light ${l.index}`;
    group.add(light);
    const marker = new THREE.Mesh(sphere, new THREE.MeshBasicMaterial({ color: colour }));
    marker.position.copy(light.position);
    marker.name = `light marker ${l.index}`;
    marker.userData.overlay = true;
    group.add(marker);
  }
  return group;
}

// The data's intensities are small numbers meant for a renderer without physical units.
export const LIGHT_INTENSITY_SCALE = 3;

export function disposeLights(group) {
  group.traverse((o) => {
    if (!o.isMesh) return;
    o.geometry.dispose();
    o.material.dispose();
  });
}
