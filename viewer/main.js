// The viewer page: model list, model view with its motion cycle and lights, landblock view.
// window.vantrelViewer is a small hook for scripted use (tests, console).
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { RoomEnvironment } from 'three/addons/environments/RoomEnvironment.js';
import { api, formatDid, parseDid } from './api.js';
import { MaterialLibrary } from './materials.js';
import { AnimatedModel, buildLights } from './model.js';
import { applyPlacementFilter, buildLandblock } from './landblock.js';

const $ = (id) => document.getElementById(id);
const MAX_LISTED_MODELS = 1000;

// --- scene ----------------------------------------------------------------------------------

const canvas = $('canvas');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
renderer.outputColorSpace = THREE.SRGBColorSpace;
renderer.toneMapping = THREE.ACESFilmicToneMapping;
renderer.toneMappingExposure = 1.0;

const scene = new THREE.Scene();
scene.background = new THREE.Color(0x1b2029);

// A soft studio environment gives metal and water something to reflect. It is built after the
// first model is on screen: on a software renderer it takes seconds.
function buildEnvironment() {
  const pmrem = new THREE.PMREMGenerator(renderer);
  scene.environment = pmrem.fromScene(new RoomEnvironment(), 0.04).texture;
  scene.environmentIntensity = 0.45;
  pmrem.dispose();
}

// The data's vertical axis is +z.
const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
camera.up.set(0, 0, 1);
camera.position.set(4, -5, 3);
const controls = new OrbitControls(camera, canvas);
controls.enableDamping = true;
controls.dampingFactor = 0.1;

const hemisphere = new THREE.HemisphereLight(0xdde6ff, 0x3d3428, 1.1);
hemisphere.position.set(0, 0, 1);
scene.add(hemisphere);
const sun = new THREE.DirectionalLight(0xfff4e0, 2.2);
sun.position.set(5, -7, 10);
scene.add(sun);
scene.add(sun.target);

let grid = null;
const content = new THREE.Group();
scene.add(content);

function resize() {
  const view = $('view');
  const width = Math.max(1, view.clientWidth);
  const height = Math.max(1, view.clientHeight);
  renderer.setSize(width, height, false);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
  renderNow();
}
new ResizeObserver(resize).observe($('view'));

function setGrid(box) {
  if (grid) {
    scene.remove(grid);
    grid.geometry.dispose();
    grid.material.dispose();
  }
  const size = box.isEmpty() ? new THREE.Vector3(2, 2, 2) : box.getSize(new THREE.Vector3());
  const extent = Math.max(size.x, size.y, 1) * 2.5;
  const step = 10 ** Math.floor(Math.log10(extent / 10));
  const cells = Math.min(200, Math.ceil(extent / step));
  grid = new THREE.GridHelper(cells * step, cells, 0x5a6478, 0x333a48);
  grid.rotation.x = Math.PI / 2;  // from the xz plane into the ground (xy) plane
  const center = box.isEmpty() ? new THREE.Vector3() : box.getCenter(new THREE.Vector3());
  grid.position.set(center.x, center.y, box.isEmpty() ? 0 : Math.min(0, box.min.z));
  grid.visible = $('show-grid').checked;
  scene.add(grid);
}

function frameBox(box) {
  if (box.isEmpty()) box = new THREE.Box3(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
  const sphere = box.getBoundingSphere(new THREE.Sphere());
  const radius = Math.max(sphere.radius, 0.05);
  const halfFov = THREE.MathUtils.degToRad(Math.min(camera.fov, camera.fov * camera.aspect)) / 2;
  const distance = (radius / Math.sin(halfFov)) * 0.9;
  const direction = new THREE.Vector3(0.8, -1.2, 0.75).normalize();
  camera.position.copy(sphere.center).addScaledVector(direction, distance);
  camera.near = distance / 200;
  camera.far = distance * 50;
  camera.updateProjectionMatrix();
  controls.target.copy(sphere.center);
  controls.update();
  sun.position.copy(sphere.center).add(new THREE.Vector3(0.5, -0.7, 1).multiplyScalar(radius * 4));
  sun.target.position.copy(sphere.center);
}

function contentBox() {
  const box = new THREE.Box3();
  content.traverse((o) => {
    if (o.isMesh && !o.name.startsWith('light marker') && o.name !== 'placement markers') box.expandByObject(o);
  });
  return box;
}

// The space the model sweeps through its whole cycle, so framing keeps every pose in view.
function modelBox(model) {
  const box = new THREE.Box3();
  const frames = Math.max(1, model.frameCount);
  for (let f = 0; f < frames; ++f) {
    model.setTime(f / model.framerate);
    box.expandByObject(model.root);
  }
  model.setTime(state.time);
  return box;
}

// --- state ----------------------------------------------------------------------------------

const state = {
  view: 'model',
  models: [],
  did: null,
  model: null,
  lights: null,
  lightCount: 0,
  playing: true,
  time: 0,
  landblock: null,       // {root, stats, rows, data}
  landblockLoading: null,
  loadToken: 0,
  errors: [],
};
const materials = new MaterialLibrary((err) => showError(err));
const modelCache = new Map();  // did -> Promise<keyframes answer> for landblock templates

// --- errors and status ----------------------------------------------------------------------

function showError(err) {
  const message = err instanceof Error ? err.message : String(err);
  state.errors.push(message);
  const list = $('errors');
  const item = document.createElement('li');
  const text = document.createElement('span');
  text.textContent = message;
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'dismiss';
  close.setAttribute('aria-label', 'Dismiss');
  close.textContent = '×';
  close.addEventListener('click', () => item.remove());
  item.append(text, close);
  list.append(item);
  while (list.children.length > 5) list.firstElementChild.remove();
}

function clearErrors() {
  $('errors').replaceChildren();
}

function setStatus(text) {
  const status = $('status');
  status.textContent = text ?? '';
  status.hidden = !text;
}

// --- model list -----------------------------------------------------------------------------

function renderModelList() {
  const filter = $('model-filter').value.trim().toLowerCase();
  const list = $('model-list');
  const matches = state.models.filter((m) => !filter
    || formatDid(m.did).toLowerCase().includes(filter)
    || String(m.did).includes(filter)
    || (m.kind ?? '').toLowerCase().includes(filter));
  const items = matches.slice(0, MAX_LISTED_MODELS).map((m) => {
    const li = document.createElement('li');
    li.role = 'option';
    li.dataset.did = String(m.did);
    li.tabIndex = 0;
    li.setAttribute('aria-selected', String(m.did === state.did));
    const did = document.createElement('span');
    did.className = 'did';
    did.textContent = formatDid(m.did);
    const kind = document.createElement('span');
    kind.className = `kind ${m.kind === 'setup' ? 'setup' : 'gfxobj'}`;
    kind.textContent = m.kind === 'setup' ? 'setup' : 'mesh';
    li.append(did, kind);
    return li;
  });
  list.replaceChildren(...items);
  const more = matches.length > MAX_LISTED_MODELS ? ` (first ${MAX_LISTED_MODELS} shown)` : '';
  $('model-count').textContent = `${matches.length} of ${state.models.length}${more}`;
}

$('model-filter').addEventListener('input', renderModelList);
$('model-list').addEventListener('click', (e) => {
  const li = e.target.closest('li[data-did]');
  if (li) selectModel(Number(li.dataset.did));
});
$('model-list').addEventListener('keydown', (e) => {
  const li = e.target.closest('li[data-did]');
  if (!li) return;
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    selectModel(Number(li.dataset.did));
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    (e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling)?.focus();
  }
});

function markSelected() {
  for (const li of $('model-list').children) {
    li.setAttribute('aria-selected', String(Number(li.dataset.did) === state.did));
  }
}

// --- model view -----------------------------------------------------------------------------

function cycleOptions() {
  const form = new FormData($('cycle-form'));
  const options = {};
  for (const name of ['stance', 'command', 'motion_table']) {
    const text = String(form.get(name) ?? '').trim();
    if (!text) continue;
    const value = parseDid(text);
    if (value === undefined) throw new Error(`${name.replace('_', ' ')}: '${text}' is not a number`);
    options[name] = formatDid(value);
  }
  return options;
}

function selectModel(did) {
  history.replaceState(null, '', `#model=${formatDid(did)}`);
  if (state.view !== 'model') setView('model');
  return loadModel(did);
}

function disposeModel() {
  if (state.model) {
    content.remove(state.model.root);
    state.model.dispose();
  }
  if (state.lights) {
    content.remove(state.lights);
    state.lights.traverse((o) => { if (o.isMesh) o.material.dispose(); });
  }
  state.model = null;
  state.lights = null;
  state.lightCount = 0;
}

async function loadModel(did) {
  const token = ++state.loadToken;
  state.did = did;
  markSelected();
  clearErrors();
  setStatus(`Loading ${formatDid(did)}…`);
  try {
    const options = cycleOptions();
    const [data, lightsAnswer] = await Promise.all([
      api.keyframes(did, options),
      api.lights(did).catch((err) => { showError(err); return { lights: [] }; }),
    ]);
    const model = await AnimatedModel.create(did, data, materials);
    if (token !== state.loadToken) {
      model.dispose();
      return modelStats();
    }
    disposeModel();
    state.model = model;
    content.add(model.root);
    const box = contentBox();
    const radius = box.isEmpty() ? 1 : box.getBoundingSphere(new THREE.Sphere()).radius;
    const lightList = lightsAnswer.lights ?? [];
    state.lights = buildLights(lightList, radius);
    state.lights.visible = $('show-lights').checked;
    state.lightCount = lightList.length;
    content.add(state.lights);
    state.time = 0;
    model.setTime(0);
    if (state.view === 'model') showModelContent();
    updateModelInfo();
    updateTimeline();
    setStatus(null);
  } catch (err) {
    if (token === state.loadToken) {
      disposeModel();
      updateModelInfo();
      updateTimeline();
      setStatus(null);
      showError(err);
    }
  }
  renderNow();
  return modelStats();
}

function showModelContent() {
  content.clear();
  if (state.model) content.add(state.model.root);
  if (state.lights) content.add(state.lights);
  const box = state.model ? modelBox(state.model) : new THREE.Box3();
  frameBox(box);
  setGrid(box);
  applyWireframe();
}

function fact(dl, name, value) {
  const dt = document.createElement('dt');
  dt.textContent = name;
  const dd = document.createElement('dd');
  dd.textContent = value;
  dl.append(dt, dd);
}

function updateEmptyState() {
  const empty = $('empty');
  const nothing = state.view === 'model' && !state.model;
  empty.hidden = !nothing;
  empty.textContent = state.did === null ? 'Pick a model from the list' : `${formatDid(state.did)} could not be drawn`;
}

function updateModelInfo() {
  updateEmptyState();
  const dl = $('model-info');
  dl.replaceChildren();
  const model = state.model;
  if (!model) {
    $('model-title').textContent = state.did === null ? 'No model' : `${formatDid(state.did)} (not loaded)`;
    return;
  }
  const entry = state.models.find((m) => m.did === model.did);
  $('model-title').textContent = formatDid(model.did);
  fact(dl, 'Kind', entry?.kind ?? ((model.did >>> 24) === 2 ? 'setup' : 'gfxobj'));
  fact(dl, 'Parts', String(model.parts.length));
  fact(dl, 'Triangles', model.triangleCount.toLocaleString('en'));
  const surfaces = new Set(model.data.part_tris.flat().map((t) => t.surface_did >>> 0));
  const categories = [...surfaces].map((d) => materials.categories.get(d)).filter(Boolean);
  const counts = {};
  for (const c of categories) counts[c] = (counts[c] ?? 0) + 1;
  const labels = Object.entries(counts).map(([c, n]) => (n > 1 ? `${c} ×${n}` : c)).join(', ');
  fact(dl, 'Surfaces', labels ? `${surfaces.size}: ${labels}` : String(surfaces.size));
  if (model.frameCount > 0) {
    fact(dl, 'Cycle', `${model.frameCount} frames at ${model.data.framerate > 0 ? model.data.framerate : `${model.framerate} (assumed)`} fps`);
    fact(dl, 'Stance', formatDid(model.data.resolved_stance ?? 0));
    fact(dl, 'Hooks', String(model.hooks.length));
  } else {
    fact(dl, 'Cycle', 'none (rest pose)');
  }
  fact(dl, 'Lights', String(state.lightCount));
}

// --- timeline -------------------------------------------------------------------------------

function updateTimeline() {
  const model = state.model;
  const show = state.view === 'model' && model && model.frameCount > 0;
  $('timeline').hidden = !show;
  const markers = $('hook-markers');
  markers.replaceChildren();
  if (!show) return;
  $('time-slider').max = String(model.duration);
  $('time-slider').step = String(model.duration / 1000);
  for (const hook of model.hooks) {
    const marker = document.createElement('button');
    marker.type = 'button';
    marker.className = 'hook';
    const share = model.duration > 0 ? Math.min(1, Math.max(0, hook.time / model.duration)) : 0;
    marker.style.left = `${share * 100}%`;
    marker.title = `hook type ${hook.type}, direction ${hook.direction} at ${Number(hook.time).toFixed(3)} s`;
    marker.addEventListener('click', () => setTime(hook.time));
    markers.append(marker);
  }
  syncTimeline();
  syncPlayButton();
}

function syncTimeline() {
  const model = state.model;
  if (!model || model.frameCount === 0) return;
  const t = ((state.time % model.duration) + model.duration) % model.duration;
  $('time-slider').value = String(t);
  $('time-label').textContent = `${t.toFixed(2)} / ${model.duration.toFixed(2)} s`;
}

function syncPlayButton() {
  const button = $('play-button');
  button.textContent = state.playing ? '❚❚' : '▶';
  button.setAttribute('aria-label', state.playing ? 'Pause' : 'Play');
}

function setTime(seconds) {
  state.playing = false;
  state.time = seconds;
  state.model?.setTime(seconds);
  syncTimeline();
  syncPlayButton();
  renderNow();
}

$('play-button').addEventListener('click', () => {
  state.playing = !state.playing;
  syncPlayButton();
});
$('time-slider').addEventListener('input', (e) => setTime(Number(e.target.value)));

// --- landblock view -------------------------------------------------------------------------

async function templateModel(did) {
  try {
    let pending = modelCache.get(did);
    if (!pending) {
      pending = api.keyframes(did);
      modelCache.set(did, pending);
    }
    return await AnimatedModel.create(did, await pending, materials);
  } catch (err) {
    showError(err);
    return null;
  }
}

function loadLandblock() {
  if (!state.landblockLoading) {
    state.landblockLoading = (async () => {
      setStatus('Loading landblock…');
      try {
        const data = await api.landblock();
        const built = await buildLandblock(data, templateModel, showError);
        state.landblock = { ...built, data };
        updateLandblockInfo();
      } catch (err) {
        showError(err);
        state.landblockLoading = null;
      } finally {
        setStatus(null);
      }
    })();
  }
  return state.landblockLoading;
}

function updateLandblockInfo() {
  const dl = $('landblock-info');
  dl.replaceChildren();
  const lb = state.landblock;
  if (!lb) return;
  fact(dl, 'Id', formatDid(lb.data.id ?? 0));
  fact(dl, 'Placements', String(lb.stats.rows));
  fact(dl, 'Buildings', String(lb.stats.buildings));
  fact(dl, 'Objects', String(lb.stats.objects));
  fact(dl, 'Distinct models', String(lb.stats.models));
  fact(dl, 'Instanced', `${lb.stats.instances} instances in ${lb.stats.instancedMeshes} meshes`);
  if (lb.stats.missingModels) fact(dl, 'Not loaded', String(lb.stats.missingModels));
  const counts = new Map();
  for (const row of lb.rows) counts.set(row.did, (counts.get(row.did) ?? 0) + 1);
  const items = [...counts].sort((a, b) => b[1] - a[1]).map(([did, n]) => {
    const li = document.createElement('li');
    const link = document.createElement('button');
    link.type = 'button';
    link.className = 'link did';
    link.textContent = formatDid(did);
    link.title = 'Open in the model view';
    link.addEventListener('click', () => selectModel(did));
    const count = document.createElement('span');
    count.className = 'muted';
    count.textContent = `×${n}`;
    li.append(link, count);
    return li;
  });
  $('landblock-models').replaceChildren(...items);
}

function applyLandblockFilters() {
  const lb = state.landblock;
  if (!lb) return;
  const showBuildings = $('show-buildings').checked;
  const showObjects = $('show-objects').checked;
  applyPlacementFilter(lb.root, (row) => (row.building ? showBuildings : showObjects));
  renderNow();
}
$('show-buildings').addEventListener('change', applyLandblockFilters);
$('show-objects').addEventListener('change', applyLandblockFilters);

async function showLandblock() {
  setView('landblock');
  await loadLandblock();
  if (state.view === 'landblock' && state.landblock) {
    content.clear();
    content.add(state.landblock.root);
    const box = contentBox();
    frameBox(box);
    setGrid(box);
    applyWireframe();
    applyLandblockFilters();
  }
  renderNow();
  return landblockStats();
}

// --- views and toggles ----------------------------------------------------------------------

function setView(view) {
  if (state.view === view) return;
  state.view = view;
  for (const tab of document.querySelectorAll('.tabs [data-view]')) {
    tab.setAttribute('aria-selected', String(tab.dataset.view === view));
  }
  $('model-panel').hidden = view !== 'model';
  $('model-info-panel').hidden = view !== 'model';
  $('landblock-panel').hidden = view !== 'landblock';
  if (view === 'model') {
    history.replaceState(null, '', state.did === null ? '#' : `#model=${formatDid(state.did)}`);
    showModelContent();
  } else {
    history.replaceState(null, '', '#landblock');
  }
  updateTimeline();
  updateEmptyState();
  renderNow();
}

for (const tab of document.querySelectorAll('.tabs [data-view]')) {
  tab.addEventListener('click', () => (tab.dataset.view === 'landblock' ? showLandblock() : setView('model')));
}

$('cycle-form').addEventListener('submit', (e) => {
  e.preventDefault();
  if (state.did !== null) loadModel(state.did);
});
$('show-lights').addEventListener('change', (e) => {
  if (state.lights) state.lights.visible = e.target.checked;
  renderNow();
});
$('show-grid').addEventListener('change', (e) => {
  if (grid) grid.visible = e.target.checked;
  renderNow();
});

function applyWireframe() {
  const on = $('show-wireframe').checked;
  content.traverse((o) => {
    if (!o.isMesh || o.name === 'placement markers' || o.name.startsWith('light marker')) return;
    for (const m of Array.isArray(o.material) ? o.material : [o.material]) m.wireframe = on;
  });
  renderNow();
}
$('show-wireframe').addEventListener('change', applyWireframe);
$('frame-button').addEventListener('click', () => {
  frameBox(state.view === 'model' && state.model ? modelBox(state.model) : contentBox());
  renderNow();
});

// --- render loop ----------------------------------------------------------------------------

const timer = new THREE.Timer();
function renderNow() {
  renderer.render(scene, camera);
}

renderer.setAnimationLoop((timestamp) => {
  timer.update(timestamp);
  const dt = Math.min(timer.getDelta(), 0.1);
  if (state.playing && state.view === 'model' && state.model && state.model.frameCount > 0) {
    state.time = (state.time + dt) % state.model.duration;
    state.model.setTime(state.time);
    syncTimeline();
  }
  controls.update();
  renderNow();
});

// --- scripted access ------------------------------------------------------------------------

function modelStats() {
  const m = state.model;
  return {
    view: state.view,
    did: state.did,
    loaded: Boolean(m && m.did === state.did),
    parts: m ? m.parts.length : 0,
    triangles: m ? m.triangleCount : 0,
    numFrames: m ? m.frameCount : 0,
    duration: m ? m.duration : 0,
    hooks: m ? m.hooks.length : 0,
    lights: state.lightCount,
  };
}

function landblockStats() {
  return state.landblock ? { view: state.view, ...state.landblock.stats } : { view: state.view, rows: 0 };
}

async function start() {
  try {
    const answer = await api.models();
    state.models = (answer.models ?? []).map((m) => ({ did: m.did >>> 0, kind: m.kind }));
    renderModelList();
  } catch (err) {
    showError(err);
    $('model-count').textContent = 'model list unavailable';
  }
  resize();
  const hash = new URLSearchParams(location.hash.slice(1));
  if (hash.has('landblock')) {
    await showLandblock();
    return;
  }
  const wanted = hash.has('model') ? parseDid(hash.get('model')) : undefined;
  const first = wanted ?? (state.models.find((m) => m.kind === 'setup') ?? state.models[0])?.did;
  if (first !== undefined) await loadModel(first);
  else showModelContent();
}

const ready = start().then(() => new Promise((resolve) => {
  setTimeout(() => {
    buildEnvironment();
    renderNow();
    resolve();
  }, 0);
}));
window.vantrelViewer = {
  ready,
  get errors() { return [...state.errors]; },
  models: () => state.models.map((m) => ({ ...m })),
  loadModel: (did) => selectModel(typeof did === 'string' ? parseDid(did) : did),
  showLandblock,
  showModel: () => { setView('model'); return modelStats(); },
  setTime,
  play: () => { state.playing = true; syncPlayButton(); },
  pause: () => { state.playing = false; syncPlayButton(); },
  stats: () => (state.view === 'landblock' ? landblockStats() : modelStats()),
  renderNow,
};
ready.then(() => { window.vantrelViewer.isReady = true; document.body.dataset.ready = 'true'; });
