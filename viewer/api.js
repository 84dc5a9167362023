// Access to the Vantrel HTTP API. Every failure becomes an ApiError carrying the server's own
// error text ({"error": "..."}) when it sent one.
//
// Every API URL goes through apiFetch / resolveUrl. Served by `vantrel serve`, a URL is fetched as
// it is. On a static site (`vantrel site`: the page names its site document in
// <meta name="vantrel-site">), the URL is put in canonical form (canonicalUrl) and looked up in the
// site's manifest: the bucket that holds it (FNV-1a of the URL modulo the number of buckets) is
// fetched once and kept; the answer is the immutable file it names, or the error answer with the
// status the server would send. A URL the site does not hold (a palette overlay, a typed cycle)
// goes to the site's live server when it names one, else is answered 404.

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

const siteMeta = typeof document !== 'undefined' ? document.querySelector('meta[name="vantrel-site"]') : null;

// True on a static site; parameterised requests may still reach a live server (siteLive()).
export const staticSite = siteMeta !== null;

let site = null;  // the site document's promise, with a promise per bucket once asked for

function siteDocument() {
  site ??= (async () => {
    const url = new URL(siteMeta.content, document.baseURI);
    const response = await fetch(url);
    if (!response.ok) throw new ApiError(url.pathname, response.status, 'site document unavailable');
    const doc = await response.json();
    return { live: doc.live ?? null, files: doc.buckets, buckets: new Map() };
  })();
  site.catch(() => { site = null; });  // the next request tries again
  return site;
}

// The origin of the site's live server, or null (none, or not a static site).
export async function siteLive() {
  return staticSite ? (await siteDocument()).live : null;
}

// The URL as the site's manifest keys it: the path, the query's parameters sorted by name (values
// of one name in their order), 0x values with 8 upper-case hexadecimal digits.
export function canonicalUrl(url) {
  const u = new URL(url, 'http://site.invalid/');
  const params = [...u.searchParams].map(([name, value]) => {
    const did = /^0[xX]/.test(value) ? parseDid(value) : undefined;
    return [name, did === undefined ? value : formatDid(did)];
  });
  params.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const query = params.map(([n, v]) => `${n}=${v}`).join('&');
  return query ? `${u.pathname}?${query}` : u.pathname;
}

// FNV-1a (32 bits) of the URL's bytes, modulo the number of buckets.
export function manifestBucket(canonical, buckets) {
  let h = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(canonical)) h = Math.imul(h ^ byte, 0x01000193) >>> 0;
  return h % buckets;
}

// The manifest entry of an API URL: {file, status} (file an absolute URL), or {live} for one the
// site does not hold but its live server answers, or null.
async function lookUp(url) {
  const doc = await siteDocument();
  const key = canonicalUrl(url);
  const index = manifestBucket(key, doc.files.length);
  let bucket = doc.buckets.get(index);
  if (!bucket) {
    bucket = fetch(new URL(doc.files[index], document.baseURI)).then((r) => {
      if (!r.ok) throw new ApiError(doc.files[index], r.status, 'manifest unavailable');
      return r.json();
    });
    doc.buckets.set(index, bucket);
    bucket.catch(() => doc.buckets.delete(index));  // the next request tries again
  }
  const entry = (await bucket)[key];
  if (entry !== undefined) {
    const [status, file] = Array.isArray(entry) ? entry : [200, entry];
    return { status, file: new URL(file, document.baseURI).href };
  }
  return doc.live ? { live: new URL(key, doc.live).href } : null;
}

// The URL to load an API answer from (for loaders that fetch by themselves): the URL itself from
// a server, the site's file or live URL on a static site; null when the site holds no answer for
// it (or holds an error answer).
export async function resolveUrl(url) {
  if (!staticSite) return url;
  const entry = await lookUp(url);
  if (entry?.live) return entry.live;
  return entry?.status === 200 ? entry.file : null;
}

// fetch() of an API URL, from the server or through the static site's manifest (see above).
export async function apiFetch(url, init) {
  if (!staticSite) return fetch(url, init);
  const entry = await lookUp(url);
  if (entry?.live) return fetch(entry.live, init);
  if (!entry) {
    const body = JSON.stringify({ error: `${canonicalUrl(url)} is not in this static site` });
    return new Response(body, { status: 404, headers: { 'Content-Type': 'application/json' } });
  }
  const response = await fetch(entry.file, init);
  if (entry.status === 200 || !response.ok) return response;
  return new Response(await response.blob(), { status: entry.status, headers: { 'Content-Type': 'application/json' } });
}

// On a static site without a live server, the controls that ask for parameterised answers
// (typed cycles, palettes) are hidden (style.css: .static-site).
if (staticSite) {
  document.documentElement.classList.add('static-site');
  siteDocument().then((doc) => {
    if (doc.live) document.documentElement.classList.remove('static-site');
  }, () => {});
}

// On a static site, the files of URLs that a loader fetches by itself (the textures a glTF file
// names), looked up ahead by prepareUrls so that apiUrl can answer at once.
const prepared = new Map();

export async function prepareUrls(urls) {
  if (!staticSite) return;
  await Promise.all(urls.map(async (url) => {
    const key = canonicalUrl(url);
    if (!prepared.has(key)) prepared.set(key, await resolveUrl(url));
  }));
}

// The address a loader fetches for `path` (an API path or an absolute URL on this origin): the
// path itself from a server; on a static site, the file prepareUrls found for it (a URL it did
// not prepare, or one the site does not hold, is left as it is and fails as the server's would).
export function apiUrl(path) {
  const href = new URL(path, location.href).href;
  return (staticSite && prepared.get(canonicalUrl(href))) || href;
}

async function request(path) {
  try {
    return await apiFetch(path);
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

// The bytes of a binary answer and its API address (what the file's relative URIs resolve against).
export async function getBytes(path) {
  const response = await request(path);
  if (!response.ok) throw await failure(path, response);
  return { bytes: await response.arrayBuffer(), url: new URL(path, location.href).href };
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
