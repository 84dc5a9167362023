// The 3D stage: renderer, camera and orbit controls, the studio environment, the two scene lights,
// the ground grid, the content group that holds what a view shows, and framing. The data's
// vertical axis is +z.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { RoomEnvironment } from 'three/addons/environments/RoomEnvironment.js';
import { fitBoxDistance, fitDistance } from './framing.js';

// How a view is framed: where the camera looks from (unit vector from the framed centre towards
// the camera) and what has to fit the view. A model is seen from the front right, somewhat from
// above, and fitted by its bounding sphere, so that any pose and any turn of it stays in view. A
// layout of placements is seen from the south, well above, and fitted by its box's corners: the
// bounding sphere of a flat, wide box would leave most of the view empty.
export const MODEL_FRAMING = { direction: new THREE.Vector3(0.8, -1.2, 0.75).normalize(), fit: 'sphere' };
export const LAYOUT_FRAMING = { direction: new THREE.Vector3(0.25, -0.8, 0.7).normalize(), fit: 'box' };
const SUN_DIRECTION = new THREE.Vector3(0.5, -0.7, 1);
const UNIT_BOX = new THREE.Box3(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));

// Meshes flagged `userData.overlay` (light and placement markers) are drawn but are no part of
// the model: no wireframe, no share in the drawn extent.
export const isOverlay = (object) => object.userData?.overlay === true;

export class Stage {
  constructor(canvas, container) {
    this.container = container;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
    this.renderer.outputColorSpace = THREE.SRGBColorSpace;
    this.renderer.toneMapping = THREE.ACESFilmicToneMapping;
    this.renderer.toneMappingExposure = 1.0;

    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x1b2029);

    this.camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
    this.camera.up.set(0, 0, 1);
    this.camera.position.set(4, -5, 3);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableDamping = true;
    this.controls.dampingFactor = 0.1;
    // The controls move the camera in their update and in their own input handlers (a zoom).
    this.cameraMoved = false;
    this.controls.addEventListener('change', () => { this.cameraMoved = true; });

    const hemisphere = new THREE.HemisphereLight(0xdde6ff, 0x3d3428, 1.1);
    hemisphere.position.set(0, 0, 1);
    this.scene.add(hemisphere);
    this.sun = new THREE.DirectionalLight(0xfff4e0, 2.2);
    this.sun.position.set(5, -7, 10);
    this.scene.add(this.sun, this.sun.target);

    this.grid = null;
    this.gridVisible = true;
    this.wireframe = false;
    this.content = new THREE.Group();
    this.content.name = 'content';
    this.scene.add(this.content);

    new ResizeObserver(() => this.resize()).observe(container);
  }

  // A soft studio environment gives metal and water something to reflect. Building it takes
  // seconds on a software renderer, so the page calls this once the first view is on screen.
  buildEnvironment() {
    const pmrem = new THREE.PMREMGenerator(this.renderer);
    this.scene.environment = pmrem.fromScene(new RoomEnvironment(), 0.04).texture;
    this.scene.environmentIntensity = 0.45;
    pmrem.dispose();
  }

  resize() {
    const width = Math.max(1, this.container.clientWidth);
    const height = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.renderNow();
  }

  // Replaces what is shown. `box` is the space the objects take: it sizes the grid and places the
  // camera by `framing`, or not at all when `framing` is null (the same model with another cycle
  // keeps the user's camera).
  show(objects, box, framing) {
    this.content.clear();
    for (const o of objects) if (o) this.content.add(o);
    if (framing) this.frame(box, framing);
    this.#setGrid(box);
    this.setWireframe(this.wireframe);
  }

  // Points the camera at the box's centre from the framing's direction, as close as lets the
  // whole of it (its bounding sphere or its corners, as the framing says) fit the vertical and the
  // horizontal field of view with a margin.
  frame(box, framing = MODEL_FRAMING) {
    if (!box || box.isEmpty()) box = UNIT_BOX;
    const { direction, fit } = framing;
    const radius = Math.max(box.getBoundingSphere(new THREE.Sphere()).radius, 0.05);
    const { fov, aspect } = this.camera;
    let distance = fitDistance(radius, fov, aspect);
    if (fit === 'box') {
      const right = new THREE.Vector3().crossVectors(this.camera.up, direction).normalize();
      const up = new THREE.Vector3().crossVectors(direction, right);
      const half = box.getSize(new THREE.Vector3()).multiplyScalar(0.5);
      const corners = [];
      for (let i = 0; i < 8; ++i) corners.push([i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z]);
      distance = Math.max(radius * 0.5, fitBoxDistance(corners, direction.toArray(), right.toArray(), up.toArray(), fov, aspect));
    }
    const center = box.getCenter(new THREE.Vector3());
    this.camera.position.copy(center).addScaledVector(direction, distance);
    // Room to orbit and zoom without clipping.
    this.camera.near = distance / 200;
    this.camera.far = distance * 50;
    this.camera.updateProjectionMatrix();
    this.controls.target.copy(center);
    this.controls.update();
    this.sun.position.copy(center).addScaledVector(SUN_DIRECTION, radius * 4);
    this.sun.target.position.copy(center);
    this.renderNow();
  }

  #setGrid(box) {
    if (this.grid) {
      this.scene.remove(this.grid);
      this.grid.geometry.dispose();
      this.grid.material.dispose();
    }
    const empty = !box || box.isEmpty();
    const size = empty ? new THREE.Vector3(2, 2, 2) : box.getSize(new THREE.Vector3());
    const extent = Math.max(size.x, size.y, 1) * 2.5;
    const step = 10 ** Math.floor(Math.log10(extent / 10));
    const cells = Math.min(200, Math.ceil(extent / step));
    this.grid = new THREE.GridHelper(cells * step, cells, 0x5a6478, 0x333a48);
    this.grid.rotation.x = Math.PI / 2;  // from the xz plane into the ground (xy) plane
    const center = empty ? new THREE.Vector3() : box.getCenter(new THREE.Vector3());
    this.grid.position.set(center.x, center.y, empty ? 0 : Math.min(0, box.min.z));
    this.grid.visible = this.gridVisible;
    this.scene.add(this.grid);
  }

  setGridVisible(on) {
    this.gridVisible = on;
    if (this.grid) this.grid.visible = on;
    this.renderNow();
  }

  setWireframe(on) {
    this.wireframe = on;
    this.content.traverse((o) => {
      if (!o.isMesh || isOverlay(o)) return;
      for (const m of Array.isArray(o.material) ? o.material : [o.material]) m.wireframe = on;
    });
    this.renderNow();
  }

  // The smallest box around the drawn meshes (markers left out), from their vertices.
  drawnBox() {
    const box = new THREE.Box3();
    this.content.updateMatrixWorld(true);
    this.content.traverse((o) => {
      if (o.isMesh && !isOverlay(o)) box.union(new THREE.Box3().expandByObject(o, !o.isInstancedMesh));
    });
    return box;
  }

  // Where a box lands on screen: the min and max of its projected corners in normalised device
  // coordinates (-1..1 is the visible view on both axes), or null for an empty box.
  screenBounds(box) {
    if (!box || box.isEmpty()) return null;
    this.camera.updateMatrixWorld();
    const min = [Infinity, Infinity];
    const max = [-Infinity, -Infinity];
    for (let i = 0; i < 8; ++i) {
      const p = new THREE.Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z)
        .project(this.camera);
      min[0] = Math.min(min[0], p.x); min[1] = Math.min(min[1], p.y);
      max[0] = Math.max(max[0], p.x); max[1] = Math.max(max[1], p.y);
    }
    return { min, max };
  }

  renderNow() {
    this.renderer.render(this.scene, this.camera);
  }

  // The camera as a link keeps it: its position and the point it orbits, six numbers.
  cameraState() {
    return [...this.camera.position.toArray(), ...this.controls.target.toArray()];
  }

  // Places the camera as cameraState() gave it, keeping the near and far planes in proportion.
  setCameraState([x, y, z, tx, ty, tz]) {
    this.camera.position.set(x, y, z);
    this.controls.target.set(tx, ty, tz);
    const distance = Math.max(this.camera.position.distanceTo(this.controls.target), 1e-3);
    this.camera.near = distance / 200;
    this.camera.far = distance * 50;
    this.camera.updateProjectionMatrix();
    this.controls.update();
    this.renderNow();
  }

  // The view as a PNG (a Blob): drawn afresh and read back in the same task, before the browser
  // may clear the drawing buffer.
  screenshot() {
    this.renderNow();
    return new Promise((resolve, reject) => {
      this.renderer.domElement.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('screenshot failed'))), 'image/png');
    });
  }

  // Whether the view is on screen: a view covered by another (the surfaces tab) is not drawn.
  setShown(shown) {
    this.shown = shown;
    if (shown) this.renderNow();
  }

  // Renders the display frames in which something moved, while shown: `beforeRender(dt)`
  // advances whatever moves (dt in seconds, at most 0.1 so a stalled tab does not jump) and says
  // whether it did; the camera moves while the user turns it and as it eases out. A still view is
  // not drawn again (every other change calls renderNow), which leaves a software renderer's
  // processor to the page.
  start(beforeRender) {
    const timer = new THREE.Timer();
    this.shown = true;
    this.renderer.setAnimationLoop((timestamp) => {
      timer.update(timestamp);
      if (!this.shown) return;
      const moved = beforeRender(Math.min(timer.getDelta(), 0.1));
      this.controls.update();
      if (moved || this.cameraMoved) this.renderNow();
      this.cameraMoved = false;
    });
  }
}
