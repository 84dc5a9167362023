// The viewer page: wires the stage, the model list, the model view with its cycles and timeline,
// and the landblock view to the page's elements; switches between the two views; keeps the
// address (#model=0x... or #landblock) in step. window.vantrelViewer is a small hook for scripted
// use (tests, console).
import { api, formatDid, parseDid } from './api.js';
import { CycleList } from './cycles.js';
import { byId } from './dom.js';
import { LandblockView } from './landblock_view.js';
import { MaterialLibrary } from './materials.js';
import { Messages } from './messages.js';
import { ModelList } from './model_list.js';
import { ModelView } from './model_view.js';
import { Stage } from './scene.js';
import { Timeline } from './timeline.js';

const stage = new Stage(byId('canvas'), byId('view'));
const messages = new Messages(byId('errors'), byId('status'));
const materials = new MaterialLibrary((err) => messages.error(err));
let view = 'model';

const modelList = new ModelList({
  list: byId('model-list'), filter: byId('model-filter'), count: byId('model-count'), onPick: (did) => openModel(did),
});
const timeline = new Timeline({
  root: byId('timeline'), playButton: byId('play-button'), slider: byId('time-slider'),
  label: byId('time-label'), markers: byId('hook-markers'), onChange: () => stage.renderNow(),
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
  stage, materials, messages, timeline, cycles, modelList,
  title: byId('model-title'), facts: byId('model-info'), empty: byId('empty'),
  onShown: (model) => { if (view === 'model') history.replaceState(null, '', `#model=${formatDid(model.did)}`); },
});
const landblockView = new LandblockView({
  stage, materials, messages, facts: byId('landblock-info'), modelsPlaced: byId('landblock-models'),
  showBuildings: byId('show-buildings'), showObjects: byId('show-objects'), onOpenModel: (did) => openModel(did),
});
cycles.show(null);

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
  byId('landblock-panel').hidden = next !== 'landblock';
  modelView.setActive(next === 'model');
  landblockView.active = next === 'landblock';
  if (next === 'model') {
    const shown = modelView.model?.did;
    history.replaceState(null, '', shown === undefined ? '#' : `#model=${formatDid(shown)}`);
    modelView.present();
  } else {
    history.replaceState(null, '', '#landblock');
  }
  stage.renderNow();
}

async function openModel(did) {
  setView('model');
  await modelView.load(did);
  return stats();
}

async function showLandblock() {
  setView('landblock');
  await landblockView.show();
  return stats();
}

function stats() {
  return view === 'landblock' ? { view, ...landblockView.stats() } : { view, ...modelView.stats() };
}

for (const tab of document.querySelectorAll('.tabs [data-view]')) {
  tab.addEventListener('click', () => (tab.dataset.view === 'landblock' ? showLandblock() : setView('model')));
}

// --- toggles --------------------------------------------------------------------------------

byId('show-lights').addEventListener('change', (e) => {
  modelView.setLightsVisible(e.target.checked);
  stage.renderNow();
});
byId('show-grid').addEventListener('change', (e) => stage.setGridVisible(e.target.checked));
byId('show-wireframe').addEventListener('change', (e) => stage.setWireframe(e.target.checked));
byId('frame-button').addEventListener('click', () => (view === 'model' ? modelView.frame() : landblockView.frame()));

stage.start((dt) => timeline.advance(dt));

// --- start ----------------------------------------------------------------------------------

async function start() {
  try {
    const answer = await api.models();
    modelList.setModels((answer.models ?? []).map((m) => ({ did: m.did >>> 0, kind: m.kind })));
  } catch (err) {
    messages.error(err);
    modelList.unavailable();
  }
  stage.resize();
  const hash = new URLSearchParams(location.hash.slice(1));
  if (hash.has('landblock')) {
    await showLandblock();
    return;
  }
  const wanted = hash.has('model') ? parseDid(hash.get('model')) : undefined;
  const models = modelList.models;
  const first = wanted ?? (models.find((m) => m.kind === 'setup') ?? models[0])?.did;
  if (first !== undefined) await modelView.load(first);
  else modelView.present();
}

// The environment is built once the first view is on screen: it takes seconds on a software
// renderer.
const ready = start().then(() => new Promise((resolve) => {
  setTimeout(() => {
    stage.buildEnvironment();
    stage.renderNow();
    resolve();
  }, 0);
}));

window.vantrelViewer = {
  ready,
  // Every error reported since the page opened.
  get errors() { return [...messages.log]; },
  models: () => modelList.models.map((m) => ({ ...m })),
  loadModel: (did) => openModel(typeof did === 'string' ? parseDid(did) : did),
  showLandblock,
  showModel: () => { setView('model'); return stats(); },
  setTime: (seconds) => timeline.setTime(seconds),
  play: () => timeline.play(),
  pause: () => timeline.pause(),
  stats,
  renderNow: () => stage.renderNow(),
  // World matrices (16 numbers, column-major) of the shown model's parts, as last posed.
  partMatrices: () => {
    const model = modelView.model;
    if (!model) return [];
    model.root.updateMatrixWorld(true);
    return model.parts.map((p) => p.object.matrixWorld.toArray());
  },
  // Where the drawn meshes (markers left out) land on screen, in normalised device coordinates:
  // {min: [x, y], max: [x, y]}, -1..1 being the visible view; null when nothing is drawn.
  screenBounds: () => stage.screenBounds(stage.drawnBox()),
};
ready.then(() => { window.vantrelViewer.isReady = true; document.body.dataset.ready = 'true'; });
