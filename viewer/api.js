// Access to the Vantrel HTTP API. Every failure becomes an ApiError carrying the server's own
// error text ({"error": "..."}) when it sent one.

export class ApiError extends Error {
  constructor(path, status, message) {
    super(status ? `${path}: ${message} (HTTP ${status})` : `${path}: ${message}`);
    this.path = path;
    this.status = status;
  }
}

export function formatDid(did) {
  return `0x${(did >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
}

// Accepts "0x..." hexadecimal or decimal text; returns undefined when it is not a 32-bit DID.
export function parseDid(text) {
  const t = String(text).trim();
  const m = /^(?:0[xX]([0-9a-fA-F]{1,8})|([0-9]{1,10}))$/.exec(t);
  if (!m) return undefined;
  const value = m[1] !== undefined ? parseInt(m[1], 16) : Number(m[2]);
  return value <= 0xffffffff ? value : undefined;
}

// The address of everything the viewer asks the server for (API answers, the glTF files and the
// textures they name): one place that could map the server's paths onto another host or onto
// static files.
export function apiUrl(path) {
  return new URL(path, location.href).href;
}

async function request(path) {
  try {
    return await fetch(apiUrl(path));
  } catch (err) {
    throw new ApiError(path, 0, `request failed: ${err.message}`);
  }
}

// The server's error text of a failed answer ({"error": ...}), else the status text.
async function failure(path, response) {
  let body;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  const text = body && typeof body.error === 'string' ? body.error : response.statusText || 'request failed';
  return new ApiError(path, response.status, text);
}

export async function getJson(path) {
  const response = await request(path);
  if (!response.ok) throw await failure(path, response);
  let body;
  try {
    body = await response.json();
  } catch {
    throw new ApiError(path, response.status, 'answer is not JSON');
  }
  return body;
}

// The bytes of a binary answer and the address they came from.
export async function getBytes(path) {
  const response = await request(path);
  if (!response.ok) throw await failure(path, response);
  return { bytes: await response.arrayBuffer(), url: apiUrl(path) };
}

export function decodeBase64(text) {
  if (!text) return new Uint8Array(0);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) out[i] = binary.charCodeAt(i);
  return out;
}

function query(params) {
  const entries = Object.entries(params ?? {}).filter(([, v]) => v !== undefined && v !== '');
  return entries.length ? `?${new URLSearchParams(entries)}` : '';
}

export const api = {
  models: () => getJson('/api/models'),
  // The model as the viewer draws it: compact glTF whose textures are the surface answers, every
  // cycle an animation. options: {stance, command, motion_table}: the cycle that comes first (by
  // default the stance's default command) and the table that plays.
  modelGlb: (did, options) => getBytes(`/api/export/${formatDid(did)}.glb${query({ ...options, compress: 1, linked_textures: 1 })}`),
  // options: {stance, command, motion_table}; without a command the server plays the stance's
  // default command and says which in the answer's `command`.
  keyframes: (did, options) => getJson(`/api/keyframes/${formatDid(did)}${query(options)}`),
  // The stances of the model's motion table and the commands of each.
  cycles: (did) => getJson(`/api/cycles/${formatDid(did)}`),
  lights: (did) => getJson(`/api/lights/${formatDid(did)}`),
  surface: (did) => getJson(`/api/surface/${formatDid(did)}`),
  landblock: () => getJson('/api/landblock'),
  // The world's index: facts per model and surface, broken records with their cause. Heavy the
  // first time on a large world (seconds to minutes); kept by the server after.
  index: () => getJson('/api/index'),
};
