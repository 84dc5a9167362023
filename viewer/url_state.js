// The page's state in the address's hash, so that a copied link reopens the same view: the tab,
// the model or surface shown, the cycle and the paused time, the playback speed, the camera, the
// toggles, the model filters and the surface view's settings. Only what differs from the defaults
// is written; `#model=0x...` and `#landblock` (the older links) read as they always did.
import { formatDid, parseDid } from './api.js';

export const TABS = ['model', 'surface', 'landblock'];
export const SPEEDS = [0.25, 0.5, 1, 2, 4];
export const CHANNELS = 'rgba';

export const DEFAULT_FILTERS = Object.freeze({
  text: '', kind: '', animated: false, lit: false, parts: [null, null], triangles: [null, null], uses: null,
});

export function defaultState() {
  return {
    tab: 'model',
    model: null,        // DID
    surface: null,      // DID
    stance: null,       // the cycle asked for (null: the model's default)
    command: null,
    time: null,         // seconds into the cycle when paused there (null: playing)
    speed: 1,
    camera: null,       // [x, y, z, targetX, targetY, targetZ]
    lights: true,
    grid: true,
    wireframe: false,
    buildings: true,    // the landblock view's placements shown
    objects: true,
    filters: { ...DEFAULT_FILTERS, parts: [null, null], triangles: [null, null] },
    surfaceFilters: { text: '', format: '' },  // the surfaces grid's DID search and format
    channels: CHANNELS, // the surface view's channels shown, a subset of "rgba" in that order
    checker: true,      // the surface view's texture over a checkerboard (alpha shows)
    palette: null,      // DID of a palette in place of a P8 texture's own
    overlays: [],       // "PALETTE:OFFSET:LENGTH" texts
  };
}

// Numbers in the address: at most `digits` decimals, no trailing zeros.
export function round(value, digits = 3) {
  const f = 10 ** digits;
  const r = Math.round(value * f) / f;
  return Object.is(r, -0) ? 0 : r;
}

function parseRange(text) {
  const m = /^(\d*)-(\d*)$/.exec(text ?? '');
  if (!m) return [null, null];
  return [m[1] === '' ? null : Number(m[1]), m[2] === '' ? null : Number(m[2])];
}

function formatRange([lo, hi]) {
  return lo === null && hi === null ? null : `${lo ?? ''}-${hi ?? ''}`;
}

function parseNumber(text) {
  if (text === null || text.trim() === '') return null;
  const v = Number(text);
  return Number.isFinite(v) ? v : null;
}

const flag = (params, name, fallback) => (params.has(name) ? params.get(name) !== '0' : fallback);
const did = (params, name) => (params.has(name) ? parseDid(params.get(name)) ?? null : null);

// The state a hash ("#..." or "...") names; anything missing or unreadable keeps its default.
export function parseHash(hash) {
  const params = new URLSearchParams(String(hash ?? '').replace(/^#/, ''));
  const s = defaultState();
  if (params.has('landblock')) s.tab = 'landblock';
  if (TABS.includes(params.get('tab'))) s.tab = params.get('tab');
  s.model = did(params, 'model');
  s.surface = did(params, 'surface');
  if (!params.has('tab') && !params.has('landblock') && s.surface !== null && s.model === null) s.tab = 'surface';
  s.stance = did(params, 'stance');
  s.command = did(params, 'command');
  s.time = parseNumber(params.get('t'));
  const speed = parseNumber(params.get('speed'));
  if (speed !== null && speed > 0 && speed <= 16) s.speed = speed;
  const camera = (params.get('cam') ?? '').split(',').map(Number);
  if (camera.length === 6 && camera.every(Number.isFinite)) s.camera = camera;
  s.lights = flag(params, 'lights', true);
  s.grid = flag(params, 'grid', true);
  s.wireframe = flag(params, 'wire', false);
  s.buildings = flag(params, 'buildings', true);
  s.objects = flag(params, 'objects', true);
  const f = s.filters;
  f.text = params.get('q') ?? '';
  if (['setup', 'gfxobj'].includes(params.get('kind'))) f.kind = params.get('kind');
  f.animated = flag(params, 'animated', false);
  f.lit = flag(params, 'lit', false);
  f.parts = parseRange(params.get('parts'));
  f.triangles = parseRange(params.get('tris'));
  f.uses = did(params, 'uses');
  s.surfaceFilters = { text: params.get('sq') ?? '', format: params.get('format') ?? '' };
  if (params.has('ch')) s.channels = [...CHANNELS].filter((c) => params.get('ch').includes(c)).join('');
  s.checker = flag(params, 'checker', true);
  s.palette = did(params, 'palette');
  s.overlays = params.getAll('overlay').filter((o) => o !== '');
  return s;
}

// The hash of a state: "#model=0x..." for a model view with nothing else set, as older links read.
export function formatHash(state) {
  const d = defaultState();
  const out = [];
  const put = (name, value) => out.push([name, String(value)]);
  if (state.tab === 'landblock') {
    out.push(['landblock', '']);
  } else if (state.tab === 'surface') {
    put('tab', 'surface');
  }
  if (state.model !== null && state.model !== undefined) put('model', formatDid(state.model));
  if (state.surface !== null && state.surface !== undefined) put('surface', formatDid(state.surface));
  if (state.stance !== null && state.stance !== undefined) put('stance', formatDid(state.stance));
  if (state.command !== null && state.command !== undefined) put('command', formatDid(state.command));
  if (state.time !== null && state.time !== undefined) put('t', round(state.time));
  if (state.speed !== d.speed) put('speed', state.speed);
  if (state.camera) put('cam', state.camera.map((v) => round(v)).join(','));
  if (state.lights !== d.lights) put('lights', state.lights ? 1 : 0);
  if (state.grid !== d.grid) put('grid', state.grid ? 1 : 0);
  if (state.wireframe !== d.wireframe) put('wire', state.wireframe ? 1 : 0);
  if (state.buildings !== d.buildings) put('buildings', state.buildings ? 1 : 0);
  if (state.objects !== d.objects) put('objects', state.objects ? 1 : 0);
  const f = state.filters ?? DEFAULT_FILTERS;
  if (f.text) put('q', f.text);
  if (f.kind) put('kind', f.kind);
  if (f.animated) put('animated', 1);
  if (f.lit) put('lit', 1);
  const parts = formatRange(f.parts);
  if (parts) put('parts', parts);
  const tris = formatRange(f.triangles);
  if (tris) put('tris', tris);
  if (f.uses !== null && f.uses !== undefined) put('uses', formatDid(f.uses));
  if (state.surfaceFilters?.text) put('sq', state.surfaceFilters.text);
  if (state.surfaceFilters?.format) put('format', state.surfaceFilters.format);
  if (state.channels !== d.channels) put('ch', state.channels);
  if (state.checker !== d.checker) put('checker', state.checker ? 1 : 0);
  if (state.palette !== null && state.palette !== undefined) put('palette', formatDid(state.palette));
  for (const o of state.overlays ?? []) put('overlay', o);
  // A bare name ("landblock") is written without "=", as the older links were.
  const text = out.map(([k, v]) => (k === 'landblock' ? k : `${k}=${encodeURIComponent(v).replace(/%3A/g, ':').replace(/%2C/g, ',')}`)).join('&');
  return text ? `#${text}` : '#';
}
