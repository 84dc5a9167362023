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

export async function getJson(path) {
  let response;
  try {
    response = await fetch(path);
  } catch (err) {
    throw new ApiError(path, 0, `request failed: ${err.message}`);
  }
  let body;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  if (!response.ok) {
    const text = body && typeof body.error === 'string' ? body.error : response.statusText || 'request failed';
    throw new ApiError(path, response.status, text);
  }
  if (body === undefined) throw new ApiError(path, response.status, 'answer is not JSON');
  return body;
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
