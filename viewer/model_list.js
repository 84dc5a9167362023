// The list of models in the sidebar: every model of the world in a virtual list (only the rows in
// view are in the page), narrowed by the filters (DID search, kind, animated, lit, parts and
// triangle ranges, a surface used), the count of those that match, and the broken records with
// their cause. Picked by click or keyboard (Enter / Space, arrows to move). The list only
// reports picks and filter changes; the page loads.
import { formatDid, parseDid } from './api.js';
import { filterModels, needsFacts } from './index.js';
import { DEFAULT_FILTERS } from './url_state.js';
import { VirtualList } from './virtual_list.js';

const ROW_HEIGHT = 28;

export class ModelList {
  // `onPick(did)` runs when the user picks a model, `onFilter()` when the filters change.
  // `elements`: list, filter (the search field), count, kind, animated, lit, partsMin, partsMax,
  // trisMin, trisMax, uses, status (the index's state), broken (<details>), brokenList.
  constructor({ elements, onPick, onFilter }) {
    this.el = elements;
    this.onPick = onPick;
    this.onFilter = onFilter;
    this.models = [];     // [{did, kind, facts?, broken?}]
    this.matches = [];
    this.selected = null;
    this.hasFacts = false;
    this.list = new VirtualList({
      container: elements.list, rowHeight: ROW_HEIGHT, spacerTag: 'li', render: (m) => this.#row(m),
    });
    const inputs = ['filter', 'kind', 'animated', 'lit', 'partsMin', 'partsMax', 'trisMin', 'trisMax', 'uses'];
    for (const name of inputs) {
      elements[name].addEventListener(elements[name].type === 'checkbox' || elements[name].tagName === 'SELECT' ? 'change' : 'input', () => {
        this.render();
        this.onFilter?.();
      });
    }
    elements.list.addEventListener('click', (e) => {
      const li = e.target.closest('li[data-did]');
      if (li) onPick(Number(li.dataset.did));
    });
    elements.list.addEventListener('keydown', (e) => {
      const li = e.target.closest('li[data-did]');
      if (!li) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        onPick(Number(li.dataset.did));
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const next = Number(li.dataset.index) + (e.key === 'ArrowDown' ? 1 : -1);
        this.list.scrollToIndex(next);
        this.list.elementAt(next)?.focus();
      }
    });
  }

  // Models from the plain list or, merged with the index's facts, from index.mergeModels.
  setModels(models, { hasFacts = false } = {}) {
    this.models = models;
    this.hasFacts = hasFacts;
    this.byDid = new Map(models.map((m) => [m.did, m]));
    this.render();
  }

  unavailable() {
    this.el.count.textContent = 'model list unavailable';
  }

  kindOf(did) {
    return this.byDid?.get(did)?.kind;
  }

  // The index's progress: 'loading' (since `since`, a time in ms), 'ready', or an error.
  setIndexStatus(status, { since = 0, error = null } = {}) {
    const s = this.el.status;
    clearInterval(this.statusTimer);
    s.hidden = status === 'ready';
    s.classList.toggle('loading', status === 'loading');
    if (status === 'loading') {
      const tick = () => { s.textContent = `Indexing the world… ${Math.round((performance.now() - since) / 1000)} s`; };
      tick();
      this.statusTimer = setInterval(tick, 1000);
    } else if (status === 'error') {
      s.textContent = `Index unavailable: ${error}`;
    }
    for (const name of ['animated', 'lit', 'partsMin', 'partsMax', 'trisMin', 'trisMax', 'uses']) {
      this.el[name].disabled = status !== 'ready';
    }
  }

  // Lists the broken records ({did, record, error}) under an "N broken" disclosure; a broken
  // model's DID opens it (to show why it fails).
  setBroken(broken) {
    const { broken: details, brokenList } = this.el;
    details.hidden = broken.length === 0;
    details.querySelector('summary').textContent = `${broken.length} broken`;
    brokenList.replaceChildren(...broken.map((b) => {
      const li = document.createElement('li');
      const name = document.createElement(b.record === 'model' ? 'button' : 'span');
      name.className = b.record === 'model' ? 'link did' : 'did';
      name.textContent = formatDid(b.did);
      if (b.record === 'model') {
        name.type = 'button';
        name.addEventListener('click', () => this.onPick(b.did >>> 0));
      }
      const why = document.createElement('span');
      why.className = 'muted';
      why.textContent = `${b.record}: ${b.error}`;
      li.append(name, why);
      return li;
    }));
  }

  get filters() {
    const e = this.el;
    const num = (input) => (input.value.trim() === '' || !Number.isFinite(Number(input.value)) ? null : Number(input.value));
    return {
      text: e.filter.value,
      kind: e.kind.value,
      animated: e.animated.checked,
      lit: e.lit.checked,
      parts: [num(e.partsMin), num(e.partsMax)],
      triangles: [num(e.trisMin), num(e.trisMax)],
      uses: e.uses.value.trim() ? parseDid(e.uses.value) ?? -1 : null,
    };
  }

  setFilters(filters) {
    const f = { ...DEFAULT_FILTERS, ...filters };
    const e = this.el;
    const text = (v) => (v === null || v === undefined ? '' : String(v));
    e.filter.value = f.text;
    e.kind.value = f.kind;
    e.animated.checked = f.animated;
    e.lit.checked = f.lit;
    [e.partsMin.value, e.partsMax.value] = f.parts.map(text);
    [e.trisMin.value, e.trisMax.value] = f.triangles.map(text);
    e.uses.value = f.uses === null ? '' : formatDid(f.uses);
    if (needsFacts(f)) this.el.more.open = true;
    this.render();
  }

  render() {
    const filters = this.filters;
    this.matches = filterModels(this.models, filters);
    this.list.setItems(this.matches);
    const waiting = needsFacts(filters) && !this.hasFacts ? ' (filters wait for the index)' : '';
    this.el.count.textContent = `${this.matches.length.toLocaleString('en')} of ${this.models.length.toLocaleString('en')}${waiting}`;
  }

  // The model `step` places after (1) or before (-1) `did` in the filtered order (the first or the
  // last when `did` is not listed); undefined when nothing is listed.
  neighbour(did, step) {
    const list = this.matches;
    if (list.length === 0) return undefined;
    const at = list.findIndex((m) => m.did === did);
    if (at < 0) return list[step > 0 ? 0 : list.length - 1].did;
    return list[(at + step + list.length) % list.length].did;
  }

  // Highlights `did` (null: none) and scrolls it into view.
  select(did) {
    this.selected = did;
    for (const li of this.el.list.querySelectorAll('li[data-did]')) {
      li.setAttribute('aria-selected', String(Number(li.dataset.did) === did));
    }
    const at = this.matches.findIndex((m) => m.did === did);
    if (at >= 0) this.list.scrollToIndex(at);
  }

  // How many rows are in the page, for checks that the list stays virtual.
  rowsInPage() {
    return this.el.list.querySelectorAll('li[data-did]').length;
  }

  #row(m) {
    const li = document.createElement('li');
    li.role = 'option';
    li.dataset.did = String(m.did);
    li.tabIndex = 0;
    li.setAttribute('aria-selected', String(m.did === this.selected));
    const did = document.createElement('span');
    did.className = 'did';
    did.textContent = formatDid(m.did);
    const info = document.createElement('span');
    info.className = 'row-facts muted';
    if (m.facts) {
      const f = m.facts;
      info.textContent = `${f.parts}p · ${f.triangles.toLocaleString('en')}t${f.has_cycles ? ' · ▶' : ''}${f.has_lights ? ' · ✦' : ''}`;
      info.title = `${f.parts} parts, ${f.triangles} triangles, ${f.cycles} cycles, ${f.lights} lights, ${f.surfaces.length} surfaces`;
    }
    const kind = document.createElement('span');
    if (m.broken) {
      kind.className = 'kind broken';
      kind.textContent = 'broken';
      li.title = m.broken;
    } else {
      kind.className = `kind ${m.kind === 'setup' ? 'setup' : 'gfxobj'}`;
      kind.textContent = m.kind === 'setup' ? 'setup' : 'mesh';
    }
    li.append(did, info, kind);
    return li;
  }
}
