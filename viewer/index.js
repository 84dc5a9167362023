// The world's index (/api/index) as the explorer uses it: per model its kind, parts, triangles,
// cycles, lights and surfaces; per surface its format, size, category and users; per unusable
// record its cause. And the model filters: DID search, kind, animated, lit, parts and triangle
// ranges, a surface used. The plain model list (/api/models) stands in until the index is there:
// its models carry no facts, and the filters on facts wait for the index.
import { api, formatDid } from './api.js';

// The hexadecimal digits a search names, and whether it was written with 0x (then the DID starts
// with them); undefined when the text is not a DID's digits.
export function parseDidSearch(text) {
  const t = String(text ?? '').trim();
  const m = /^(0[xX])?([0-9a-fA-F]{1,8})$/.exec(t);
  if (!m) return undefined;
  return { digits: m[2].toUpperCase(), prefixed: m[1] !== undefined };
}

// Whether a DID matches a search: "0x0210" matches the DIDs that start 0x0210..., "2100A"
// matches any whose eight hex digits hold 2100A, and "0x2100005" matches 0x02100005 as well.
export function didMatches(did, search) {
  const hex = formatDid(did).slice(2);
  if (!search.prefixed) return hex.includes(search.digits);
  return hex.startsWith(search.digits) || parseInt(search.digits, 16) === did >>> 0;
}

const inRange = (value, [lo, hi]) => (lo === null || value >= lo) && (hi === null || value <= hi);

// Whether the filters need the index's facts (beyond the DID and the kind).
export function needsFacts(filters) {
  return Boolean(filters.animated || filters.lit || filters.uses !== null
    || filters.parts.some((v) => v !== null) || filters.triangles.some((v) => v !== null));
}

// The models that pass the filters, in their order. A model is {did, kind, facts?, broken?}:
// without facts (the index not there yet, or the record broken) it passes only filters that need
// none. A search that is no DID's digits matches nothing.
export function filterModels(models, filters) {
  const text = filters.text.trim();
  const search = text ? parseDidSearch(text) : null;
  if (search === undefined) return [];
  const facts = needsFacts(filters);
  return models.filter((m) => {
    if (search && !didMatches(m.did, search)) return false;
    if (filters.kind && m.kind !== filters.kind) return false;
    if (!facts) return true;
    const f = m.facts;
    if (!f) return false;
    if (filters.animated && !f.has_cycles) return false;
    if (filters.lit && !f.has_lights) return false;
    if (!inRange(f.parts, filters.parts) || !inRange(f.triangles, filters.triangles)) return false;
    if (filters.uses !== null && !f.surfaces.includes(filters.uses)) return false;
    return true;
  });
}

// The surfaces that pass a DID search and a format ('' any), in their order.
export function filterSurfaces(surfaces, { text = '', format = '' } = {}) {
  const t = text.trim();
  const search = t ? parseDidSearch(t) : null;
  if (search === undefined) return [];
  return surfaces.filter((s) => (!search || didMatches(s.did, search)) && (!format || s.format === format));
}

// The model list of the explorer: the plain list's models with the index's facts and causes
// merged in (a model the index lists but the plain list does not is added at the end).
export function mergeModels(plain, index) {
  if (!index) return plain.map((m) => ({ did: m.did >>> 0, kind: m.kind }));
  const facts = new Map(index.models.map((m) => [m.did >>> 0, m]));
  const broken = new Map(index.broken.filter((b) => b.record === 'model').map((b) => [b.did >>> 0, b.error]));
  const out = plain.map((m) => {
    const did = m.did >>> 0;
    const entry = { did, kind: m.kind };
    if (facts.has(did)) entry.facts = facts.get(did);
    if (broken.has(did)) entry.broken = broken.get(did);
    facts.delete(did);
    return entry;
  });
  for (const [did, f] of facts) out.push({ did, kind: f.kind, facts: f });
  return out;
}

// The index once loaded: its lists as they came, and lookups by DID.
export class WorldIndex {
  constructor(answer) {
    this.models = answer.models ?? [];
    this.surfaces = (answer.surfaces ?? []).map((s) => ({ ...s, did: s.did >>> 0 }));
    this.broken = answer.broken ?? [];
    this.surfaceByDid = new Map(this.surfaces.map((s) => [s.did, s]));
    this.formats = [...new Set(this.surfaces.map((s) => s.format))].sort();
  }

  static async load() {
    return new WorldIndex(await api.index());
  }
}
