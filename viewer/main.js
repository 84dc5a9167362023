// The page: wires the stage, the model list and its filters, the model view with its cycles and
// timeline, the surfaces tab, the landblock view, the world's index, the keys and the address
// (every view's state in its hash, url_state.js) to the page's elements, and switches between the
// three tabs. window.vantrelViewer is a small hook for scripted use (tests, console).
import * as THREE from 'three';
import { api, formatDid, parseDid } from './api.js';
import { CycleList } from './cycles.js';
import { byId } from './dom.js';
import { mergeModels, WorldIndex } from './index.js';
import { installKeys, KEY_HELP } from './keys.js';
import { LandblockView } from './landblock_view.js';
import { Messages } from './messages.js';
import { ModelList } from './model_list.js';
import { ModelView } from './model_view.js';
import { Stage } from './scene.js';
import { SurfaceList } from './surface_list.js';
import { SurfaceView } from './surface_view.js';
import { Timeline } from './timeline.js';
import { defaultState, formatHash, parseHash } from './url_state.js';

const stage = new Stage(byId('canvas'), byId('view'));
const messages = new Messages(byId('errors'), byId('status'));
let view = 'model';
let index = null;        // the WorldIndex, once loaded
let plain = { models: [], surfaces: [] };  // /api/models
let restoring = true;    // the address is being applied: nothing is written back yet

const modelList = new ModelList({
  elements: {
    list: byId('model-list'), filter: byId('model-filter'), count: byId('model-count'), more: byId('model-more'),
    kind: byId('filter-kind'), animated: byId('filter-animated'), lit: byId('filter-lit'),
    partsMin: byId('filter-parts-min'), partsMax: byId('filter-parts-max'),
    trisMin: byId('filter-tris-min'), trisMax: byId('filter-tris-max'), uses: byId('filter-uses'),
    status: byId('index-status'), broken: byId('broken-records'), brokenList: byId('broken-list'),
  },
  onPick: (did) => openModel(did),
  onFilter: () => saveState(),
});
const surfaceList = new SurfaceList({
  grid: byId('surface-grid'), filter: byId('surface-filter'), format: byId('surface-format'), count: byId('surface-count'),
  onPick: (did) => openSurface(did), onFilter: () => saveState(),
});
const timeline = new Timeline({
  root: byId('timeline'), playButton: byId('play-button'), slider: byId('time-slider'),
  label: byId('time-label'), markers: byId('hook-markers'), speed: byId('speed-select'),
  stepBack: byId('step-back'), stepForward: byId('step-forward'),
  onChange: () => stage.renderNow(), onState: () => saveState(),
});
const cycles = new CycleList({
  list: byId('cycle-list'), empty: byId('cycle-empty'), form: byId('cycle-form'),
  onPick: (options) => {
    const did = modelView.model?.did ?? modelView.requested;
    if (did !== null) modelView.load(did, options);
  },
  onError: (err) => messages.error(err),
});
const modelView = new ModelView({
  stage, messages, timeline, cycles, modelList,
  title: byId('model-title'), facts: byId('model-info'), empty: byId('empty'),
  onShown: () => saveState(),
});
const surfaceView = new SurfaceView({
  el: {
    root: byId('surface-view'), heading: byId('surface-heading'), empty: byId('surface-empty'),
    texture: byId('texture-canvas'), textureFrame: byId('texture-frame'),
    normal: byId('normal-canvas'), normalNone: byId('normal-none'), height: byId('height-canvas'), heightNone: byId('height-none'),
    channels: { r: byId('channel-r'), g: byId('channel-g'), b: byId('channel-b'), a: byId('channel-a') },
    checker: byId('checker-toggle'), facts: byId('surface-info'), paletteForm: byId('palette-form'),
    palette: byId('palette-input'), overlay: byId('overlay-input'),
    users: byId('surface-users'), usersCount: byId('surface-users-count'),
  },
  messages, onOpenModel: (did) => openModel(did), onChange: () => saveState(),
});
const landblockView = new LandblockView({
  stage, messages, facts: byId('landblock-info'), modelsPlaced: byId('landblock-models'),
  showBuildings: byId('show-buildings'), showObjects: byId('show-objects'), onOpenModel: (did) => openModel(did),
});
cycles.show(null);
byId('key-help').textContent = KEY_HELP;

// --- the address ----------------------------------------------------------------------------

function currentState() {
  const s = defaultState();
  s.tab = view;
  s.model = modelView.requested;
  const options = modelView.model && modelView.model.did === s.model ? modelView.options : null;
  s.stance = options?.stance ? parseDid(options.stance) ?? null : null;
  s.command = options?.command ? parseDid(options.command) ?? null : null;
  s.time = timeline.animated && !timeline.playing ? timeline.time : null;
  s.speed = timeline.speed;
  if ((view === 'model' && modelView.model) || (view === 'landblock' && landblockView.landblock)) s.camera = stage.cameraState();
  s.lights = byId('show-lights').checked;
  s.grid = byId('show-grid').checked;
  s.wireframe = byId('show-wireframe').checked;
  s.buildings = byId('show-buildings').checked;
  s.objects = byId('show-objects').checked;
  const filters = modelList.filters;
  s.filters = { ...filters, uses: filters.uses === -1 ? null : filters.uses };
  s.surfaceFilters = surfaceList.filters;
  s.surface = surfaceView.did;
  Object.assign(s, surfaceView.settings());
  return s;
}

let saveTimer = null;
function writeState() {
  clearTimeout(saveTimer);
  saveTimer = null;
  if (!restoring) history.replaceState(null, '', formatHash(currentState()));
}
// Writes the address shortly after the last change (the camera changes every frame while it moves).
function saveState() {
  if (restoring) return;
  clearTimeout(saveTimer);
  saveTimer = setTimeout(writeState, 150);
}
stage.controls.addEventListener('change', () => saveState());

// --- views ----------------------------------------------------------------------------------

function setView(next) {
  if (view === next) return;
  view = next;
  messages.clear();  // errors and status belong to the view they came from
  for (const tab of document.querySelectorAll('.tabs [data-view]')) {
    tab.setAttribute('aria-selected', String(tab.dataset.view === next));
  }
  byId('model-panel').hidden = next !== 'model';
  byId('model-info-panel').hidden = next !== 'model';
  byId('surface-panel').hidden = next !== 'surface';
  byId('landblock-panel').hidden = next !== 'landblock';
  byId('toggles-panel').hidden = next === 'surface';
  modelView.setActive(next === 'model');
  surfaceView.setActive(next === 'surface');
  stage.setShown(next !== 'surface');
  landblockView.active = next === 'landblock';
  if (next === 'model') modelView.present();
  if (next === 'surface') surfaceList.list.refresh();
  stage.renderNow();
  saveState();
}

async function openModel(did, options) {
  setView('model');
  await modelView.load(did, options);
  saveState();
  return stats();
}

async function openSurface(did, { keepPalette = false } = {}) {
  setView('surface');
  surfaceList.select(did);
  await surfaceView.show(did, index?.surfaceByDid.get(did) ?? null, { keepPalette });
  saveState();
  return surfaceView.stats();
}

async function showLandblock() {
  setView('landblock');
  await landblockView.show();
  saveState();
  return stats();
}

function stats() {
  if (view === 'landblock') return { view, ...landblockView.stats() };
  if (view === 'surface') return { view, ...surfaceView.stats() };
  return { view, ...modelView.stats() };
}

for (const tab of document.querySelectorAll('.tabs [data-view]')) {
  tab.addEventListener('click', () => {
    if (tab.dataset.view === 'landblock') {
      showLandblock();
    } else if (tab.dataset.view === 'surface') {
      // The surface of the address, else the first listed, on the first visit.
      const did = surfaceView.did ?? surfaceList.matches[0]?.did;
      if (did !== undefined && surfaceView.shown !== did) openSurface(did, { keepPalette: true });
      else setView('surface');
    } else {
      setView(tab.dataset.view);
    }
  });
}

// --- toggles, keys --------------------------------------------------------------------------

function applyToggles({ lights, grid, wireframe, buildings, objects }) {
  byId('show-buildings').checked = buildings;
  byId('show-objects').checked = objects;
  byId('show-lights').checked = lights;
  byId('show-grid').checked = grid;
  byId('show-wireframe').checked = wireframe;
  modelView.setLightsVisible(lights);
  stage.setGridVisible(grid);
  stage.setWireframe(wireframe);
}

byId('show-lights').addEventListener('change', (e) => {
  modelView.setLightsVisible(e.target.checked);
  stage.renderNow();
  saveState();
});
byId('show-grid').addEventListener('change', (e) => { stage.setGridVisible(e.target.checked); saveState(); });
byId('show-wireframe').addEventListener('change', (e) => { stage.setWireframe(e.target.checked); saveState(); });
for (const id of ['show-buildings', 'show-objects']) byId(id).addEventListener('change', () => saveState());
byId('frame-button').addEventListener('click', () => (view === 'model' ? modelView.frame() : landblockView.frame()));
byId('screenshot-button').addEventListener('click', () => screenshot());

// Downloads the 3D view as a PNG named after what it shows.
async function screenshot() {
  try {
    const blob = await stage.screenshot();
    const link = document.createElement('a');
    const what = view === 'landblock' ? 'landblock' : formatDid(modelView.model?.did ?? 0);
    link.download = `vantrel-${what}.png`;
    link.href = URL.createObjectURL(blob);
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10_000);
  } catch (err) {
    messages.error(err);
  }
}

// The next or previous model or surface in the list's filtered order.
function move(step) {
  if (view === 'model') {
    const did = modelList.neighbour(modelView.requested, step);
    if (did !== undefined) openModel(did);
  } else if (view === 'surface') {
    const did = surfaceList.neighbour(surfaceView.did, step);
    if (did !== undefined) openSurface(did);
  }
}

installKeys(document, {
  next: () => move(1),
  previous: () => move(-1),
  playPause: () => {
    if (view === 'model' && timeline.animated) (timeline.playing ? timeline.pause() : timeline.play());
  },
  stepForward: () => { if (view === 'model') timeline.step(1); },
  stepBack: () => { if (view === 'model') timeline.step(-1); },
});

stage.start((dt) => timeline.advance(dt));

// --- start ----------------------------------------------------------------------------------

function showModels() {
  modelList.setModels(mergeModels(plain.models, index), { hasFacts: index !== null });
  if (index) surfaceList.setSurfaces(index.surfaces, index.formats);
  else surfaceList.setSurfaces((plain.surfaces ?? []).map((did) => ({ did: did >>> 0 })));
  if (modelView.requested !== null) modelList.select(modelView.requested);
  if (surfaceView.did !== null) surfaceList.select(surfaceView.did);
}

// The index takes seconds to minutes on a large world the first time: the plain list serves
// meanwhile, and the filters on facts wait.
async function loadIndex() {
  try {
    index = await WorldIndex.load();
  } catch (err) {
    modelList.setIndexStatus('error', { error: err.message });
    return;
  }
  modelList.setIndexStatus('ready');
  modelList.setBroken(index.broken);
  showModels();
  if (surfaceView.did !== null) surfaceView.setFacts(index.surfaceByDid.get(surfaceView.did) ?? null);
}

async function start() {
  const state = parseHash(location.hash);
  applyToggles(state);
  timeline.setSpeed(state.speed);
  modelList.setFilters(state.filters);
  surfaceList.setFilters(state.surfaceFilters);
  surfaceView.setSettings(state);
  modelList.setIndexStatus('loading', { since: performance.now() });
  // The surfaces tab needs the index's facts at once; a model view asks for it once the model is
  // on screen, so that the first view does not wait behind a computation over the whole world.
  let indexed = state.tab === 'surface' ? loadIndex() : null;
  const cycle = {};
  if (state.stance !== null) cycle.stance = formatDid(state.stance);
  if (state.command !== null) cycle.command = formatDid(state.command);
  stage.resize();
  // The model of the address loads beside the model list, not after it.
  const linked = state.tab === 'model' && state.model !== null
    ? modelView.load(state.model >>> 0, Object.keys(cycle).length ? cycle : undefined)
    : null;
  try {
    plain = await api.models();
  } catch (err) {
    messages.error(err);
    modelList.unavailable();
  }
  showModels();
  stage.resize();
  const first = state.model ?? (plain.models?.find((m) => m.kind === 'setup') ?? plain.models?.[0])?.did;
  if (state.tab === 'landblock') {
    await showLandblock();
  } else if (state.tab === 'surface') {
    // The model of the address loads behind the surface, for the Models tab.
    if (state.model !== null) modelView.load(state.model, Object.keys(cycle).length ? cycle : undefined);
    setView('surface');
    // The surface of the address, else the first listed.
    const surface = state.surface ?? surfaceList.matches[0]?.did;
    if (surface !== undefined) await openSurface(surface, { keepPalette: true });
  } else if (first !== undefined) {
    if (state.surface !== null) surfaceView.did = state.surface;
    await (linked ?? modelView.load(first >>> 0, Object.keys(cycle).length ? cycle : undefined));
    if (state.time !== null) timeline.setTime(state.time);
  } else {
    modelView.present();
  }
  if (state.camera && state.tab !== 'surface') stage.setCameraState(state.camera);
  // When the first view is on the stage (before its environment is built): what a benchmark of
  // the first view reads.
  performance.mark('vantrel:first-view');
  restoring = false;
  writeState();
  indexed ??= loadIndex();
  return { indexed };
}

// The environment is built once the first view is on screen: it takes seconds on a software
// renderer.
let indexReady;
const ready = start().then(({ indexed }) => {
  indexReady = indexed;
  return new Promise((resolve) => {
    setTimeout(() => {
      stage.buildEnvironment();
      stage.renderNow();
      resolve();
    }, 0);
  });
});

window.vantrelViewer = {
  ready,
  // Resolves once the index has loaded (or failed to).
  indexReady: () => ready.then(() => indexReady),
  get errors() { return [...messages.log]; },
  models: () => modelList.models.map((m) => ({ did: m.did, kind: m.kind })),
  // The models the filters let through, in their order.
  matchingModels: () => modelList.matches.map((m) => m.did),
  // Rows of the model list in the page, models that match, models in all.
  listStats: () => ({ rows: modelList.rowsInPage(), matching: modelList.matches.length, total: modelList.models.length }),
  loadModel: (did) => openModel(typeof did === 'string' ? parseDid(did) : did),
  showSurface: (did) => openSurface(typeof did === 'string' ? parseDid(did) : did),
  showLandblock,
  showModel: () => { setView('model'); return stats(); },
  setTime: (seconds) => timeline.setTime(seconds),
  play: () => timeline.play(),
  pause: () => timeline.pause(),
  stats,
  // The address with every change written (it is written shortly after the last change).
  url: () => { writeState(); return location.href; },
  renderNow: () => stage.renderNow(),
  // World matrices (16 numbers, column-major) of the shown model's parts, as last posed.
  partMatrices: () => {
    const model = modelView.model;
    if (!model) return [];
    model.root.updateMatrixWorld(true);
    return model.parts.map((p) => p.object.matrixWorld.toArray());
  },
  // The GPU's textures (renderer.info) and the bytes of the shown model's: those uploaded as
  // blocks beside the RGBA bytes they stand for, and the rest.
  textureMemory: () => {
    const seen = new Set();
    const out = { textures: stage.renderer.info.memory.textures, blockTextures: 0, blockBytes: 0, blockRgbaBytes: 0, otherBytes: 0 };
    modelView.model?.root.traverse((o) => {
      for (const m of o.isMesh ? [o.material].flat() : []) {
        for (const t of [m.map, m.normalMap, m.emissiveMap]) {
          if (!t || seen.has(t)) continue;
          seen.add(t);
          const { width, height } = t.image;
          const bytes = THREE.TextureUtils.getByteLength(width, height, t.format, t.type);
          if (t.isCompressedTexture) {
            out.blockTextures += 1;
            out.blockBytes += bytes;
            out.blockRgbaBytes += THREE.TextureUtils.getByteLength(width, height, THREE.RGBAFormat, THREE.UnsignedByteType);
          } else {
            out.otherBytes += bytes;
          }
        }
      }
    });
    return out;
  },
  // Where the drawn meshes (markers left out) land on screen, in normalised device coordinates:
  // {min: [x, y], max: [x, y]}, -1..1 being the visible view; null when nothing is drawn.
  screenBounds: () => stage.screenBounds(stage.drawnBox()),
};
ready.then(() => { window.vantrelViewer.isReady = true; document.body.dataset.ready = 'true'; });
