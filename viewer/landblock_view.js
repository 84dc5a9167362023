// The landblock view: loads /api/landblock once, builds every placement from its model (in rest
// pose), frames the placements, lists the models placed, and filters buildings and objects.
import { api, formatDid } from './api.js';
import { fact } from './dom.js';
import { GltfModel } from './gltf_model.js';
import { applyPlacementFilter, buildLandblock } from './landblock.js';
import { LAYOUT_FRAMING } from './scene.js';


export class LandblockView {
  // `onOpenModel(did)` runs when the user opens a listed model in the model view.
  constructor({ stage, messages, facts, modelsPlaced, showBuildings, showObjects, onOpenModel }) {
    Object.assign(this, { stage, messages, facts, modelsPlaced, showBuildings, showObjects, onOpenModel });
    this.active = false;   // the page shows the landblock view
    this.landblock = null; // {root, stats, rows, bounds, data}
    this.loading = null;
    this.templates = new Map(); // did -> Promise<GltfModel>
    showBuildings.addEventListener('change', () => this.applyFilters());
    showObjects.addEventListener('change', () => this.applyFilters());
  }

  // Loads (once) and shows the landblock, framed on its placements.
  async show() {
    await this.#load();
    if (this.active && this.landblock) {
      this.stage.show([this.landblock.root], this.landblock.bounds, LAYOUT_FRAMING);
      this.applyFilters();
    }
  }

  frame() {
    if (this.landblock) this.stage.frame(this.landblock.bounds, LAYOUT_FRAMING);
  }

  applyFilters() {
    const lb = this.landblock;
    if (!lb) return;
    const buildings = this.showBuildings.checked;
    const objects = this.showObjects.checked;
    applyPlacementFilter(lb.root, (row) => (row.building ? buildings : objects));
    this.stage.renderNow();
  }

  stats() {
    return this.landblock ? { ...this.landblock.stats } : { rows: 0 };
  }

  #load() {
    this.loading ??= (async () => {
      this.messages.status('Loading landblock…');
      try {
        const data = await api.landblock();
        const built = await buildLandblock(data, (did) => this.#template(did), (err) => this.messages.error(err));
        this.landblock = { ...built, data };
        this.#describe();
      } catch (err) {
        this.messages.error(err);
        this.loading = null;  // the next visit tries again
      } finally {
        this.messages.status(null);
      }
    })();
    return this.loading;
  }

  async #template(did) {
    try {
      let pending = this.templates.get(did);
      if (!pending) {
        // The model view's file (the same address, kept by the browser), drawn at rest.
        pending = GltfModel.load(did, undefined, this.stage.renderer).then((model) => {
          model.play(null);
          return model;
        });
        this.templates.set(did, pending);
      }
      return await pending;
    } catch (err) {
      this.messages.error(err);
      return null;
    }
  }

  #describe() {
    const dl = this.facts;
    dl.replaceChildren();
    const lb = this.landblock;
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
      link.addEventListener('click', () => this.onOpenModel(did));
      const count = document.createElement('span');
      count.className = 'muted';
      count.textContent = `×${n}`;
      li.append(link, count);
      return li;
    });
    this.modelsPlaced.replaceChildren(...items);
  }
}
