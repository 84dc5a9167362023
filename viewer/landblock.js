// The landblock view from /api/landblock: every placement drawn at its position with its heading.
// A model DID that is placed more than once becomes one InstancedMesh per part; a DID placed once
// is a plain copy. A disc under every placement marks it as a building or as an object.
import * as THREE from 'three';
import { formatDid } from './api.js';

export const BUILDING_COLOUR = new THREE.Color(0xe8893a);
export const OBJECT_COLOUR = new THREE.Color(0x3ab6c8);

// Splits the column answer into rows; a column that is too short ends the table where it ends.
export function landblockRows(data) {
  const ids = data.model_ids ?? [];
  const positions = data.positions ?? [];
  const quaternions = data.quaternions ?? [];
  const scales = data.scales ?? [];
  const buildings = data.is_building ?? [];
  const count = Math.min(ids.length, Math.floor(positions.length / 3), Math.floor(quaternions.length / 4));
  const rows = [];
  for (let i = 0; i < count; ++i) {
    const q = quaternions.slice(i * 4, i * 4 + 4);
    const scale = typeof scales[i] === 'number' && scales[i] > 0 ? scales[i] : 1;
    rows.push({
      did: ids[i] >>> 0,
      landblock: (data.landblock_ids ?? [])[i],
      position: new THREE.Vector3(positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]),
      quaternion: new THREE.Quaternion(q[1], q[2], q[3], q[0]).normalize(),
      scale,
      building: buildings[i] === 1 || buildings[i] === true,
    });
  }
  return { rows, misaligned: count !== ids.length };
}

function placementMatrix(row) {
  return new THREE.Matrix4().compose(row.position, row.quaternion, new THREE.Vector3(row.scale, row.scale, row.scale));
}

// The box that holds every placed model: around each placement, the bounding sphere of its model
// (`sphere`, in the model's own space; null when the model is missing) moved, turned and scaled by
// the placement. A placement without a model counts by its position alone.
export function placementBox(entries) {
  const box = new THREE.Box3();
  for (const { row, sphere } of entries) {
    if (!sphere) {
      box.expandByPoint(row.position);
      continue;
    }
    const center = sphere.center.clone().applyMatrix4(placementMatrix(row));
    const radius = sphere.radius * row.scale;
    box.expandByPoint(center.clone().subScalar(radius));
    box.expandByPoint(center.clone().addScalar(radius));
  }
  return box;
}

function boundingSphere(model) {
  const box = new THREE.Box3().setFromObject(model.root);
  return box.isEmpty() ? null : box.getBoundingSphere(new THREE.Sphere());
}

function footprintRadius(model) {
  const box = new THREE.Box3().setFromObject(model.root);
  if (box.isEmpty()) return 1;
  return Math.max(0.5, Math.hypot(box.max.x - box.min.x, box.max.y - box.min.y) * 0.5);
}

// `loadModel(did)` resolves to a GltfModel (in rest pose) or null when it failed. Resolves
// to {root, stats, rows, bounds}: `bounds` is the placementBox of the rows.
export async function buildLandblock(data, loadModel, onError) {
  const root = new THREE.Group();
  root.name = `landblock ${formatDid(data.id ?? 0)}`;
  const { rows, misaligned } = landblockRows(data);
  if (misaligned) onError?.(new Error('landblock columns have different lengths; extra rows ignored'));

  const byModel = new Map();
  for (const row of rows) {
    if (!byModel.has(row.did)) byModel.set(row.did, []);
    byModel.get(row.did).push(row);
  }
  const templates = new Map();
  await Promise.all([...byModel.keys()].map(async (did) => templates.set(did, await loadModel(did))));

  const stats = {
    rows: rows.length, models: byModel.size, missingModels: 0, placed: 0, buildings: 0, objects: 0,
    instancedMeshes: 0, instances: 0, plainCopies: 0,
  };
  const markerRows = [];
  const bounded = [];
  const models = new THREE.Group();
  models.name = 'placements';
  root.add(models);

  for (const [did, list] of byModel) {
    const template = templates.get(did);
    if (!template) {
      stats.missingModels += 1;
      for (const row of list) bounded.push({ row, sphere: null });
      continue;
    }
    const radius = footprintRadius(template);
    const sphere = boundingSphere(template);
    for (const row of list) {
      bounded.push({ row, sphere });
      markerRows.push({ row, radius });
      stats.placed += 1;
      if (row.building) stats.buildings += 1;
      else stats.objects += 1;
    }
    if (list.length === 1) {
      const copy = template.root.clone();
      copy.applyMatrix4(placementMatrix(list[0]));
      copy.userData = { did, rows: list };
      models.add(copy);
      stats.plainCopies += 1;
      continue;
    }
    for (const part of template.parts) {
      const rest = new THREE.Matrix4().compose(part.restPosition, part.restQuaternion, part.restScale);
      for (const { mesh: source, matrix } of part.meshes) {
        const mesh = new THREE.InstancedMesh(source.geometry, source.material, list.length);
        mesh.name = `${formatDid(did)} part ${template.parts.indexOf(part)}`;
        const matrices = list.map((row) => placementMatrix(row).multiply(rest).multiply(matrix));
        matrices.forEach((m, i) => mesh.setMatrixAt(i, m));
        mesh.instanceMatrix.needsUpdate = true;
        mesh.computeBoundingSphere();
        mesh.computeBoundingBox();
        mesh.userData = { did, rows: list, matrices };
        models.add(mesh);
        stats.instancedMeshes += 1;
        stats.instances += list.length;
      }
    }
  }

  root.add(buildMarkers(markerRows));
  return { root, stats, rows, bounds: placementBox(bounded) };
}

// One instanced disc per placement, tinted by kind, lying just above the placement's base.
function buildMarkers(markerRows) {
  const geometry = new THREE.RingGeometry(0.82, 1, 40);
  const material = new THREE.MeshBasicMaterial({
    color: 0xffffff, transparent: true, opacity: 0.85, side: THREE.DoubleSide, depthWrite: false,
  });
  const mesh = new THREE.InstancedMesh(geometry, material, Math.max(1, markerRows.length));
  mesh.name = 'placement markers';
  mesh.count = markerRows.length;
  markerRows.forEach(({ row, radius }, i) => {
    const position = row.position.clone();
    position.z += 0.03;
    const m = new THREE.Matrix4().compose(position, row.quaternion, new THREE.Vector3(radius * 1.1, radius * 1.1, 1));
    mesh.setMatrixAt(i, m);
    mesh.setColorAt(i, row.building ? BUILDING_COLOUR : OBJECT_COLOUR);
  });
  mesh.instanceMatrix.needsUpdate = true;
  if (mesh.instanceColor) mesh.instanceColor.needsUpdate = true;
  mesh.renderOrder = 1;
  mesh.userData = {
    overlay: true,
    rows: markerRows.map((r) => r.row),
    matrices: markerRows.map((_, i) => mesh.getMatrixAt(i, new THREE.Matrix4())),
  };
  return mesh;
}

const HIDDEN = new THREE.Matrix4().makeScale(0, 0, 0);

// Shows only the placements for which `visible(row)` holds; instances that are filtered out
// collapse to nothing, so one model's buildings and objects can be told apart.
export function applyPlacementFilter(root, visible) {
  root.traverse((o) => {
    const { rows, matrices } = o.userData ?? {};
    if (!rows) return;
    if (o.isInstancedMesh) {
      rows.forEach((row, i) => o.setMatrixAt(i, visible(row) ? matrices[i] : HIDDEN));
      o.instanceMatrix.needsUpdate = true;
    } else {
      o.visible = rows.every(visible);
    }
  });
}
