// The list of models in the sidebar: filtered by DID or kind as the user types, picked by click or
// keyboard (Enter / Space, arrows to move). The list only reports picks; the page loads.
import { formatDid } from './api.js';

const MAX_LISTED_MODELS = 1000;

export class ModelList {
  // `onPick(did)` runs when the user picks a model.
  constructor({ list, filter, count, onPick }) {
    this.list = list;
    this.filter = filter;
    this.count = count;
    this.models = [];     // [{did, kind}]
    this.selected = null;
    filter.addEventListener('input', () => this.render());
    list.addEventListener('click', (e) => {
      const li = e.target.closest('li[data-did]');
      if (li) onPick(Number(li.dataset.did));
    });
    list.addEventListener('keydown', (e) => {
      const li = e.target.closest('li[data-did]');
      if (!li) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        onPick(Number(li.dataset.did));
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        (e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling)?.focus();
      }
    });
  }

  setModels(models) {
    this.models = models;
    this.render();
  }

  unavailable() {
    this.count.textContent = 'model list unavailable';
  }

  kindOf(did) {
    return this.models.find((m) => m.did === did)?.kind;
  }

  render() {
    const text = this.filter.value.trim().toLowerCase();
    const matches = this.models.filter((m) => !text
      || formatDid(m.did).toLowerCase().includes(text)
      || String(m.did).includes(text)
      || (m.kind ?? '').toLowerCase().includes(text));
    const items = matches.slice(0, MAX_LISTED_MODELS).map((m) => {
      const li = document.createElement('li');
      li.role = 'option';
      li.dataset.did = String(m.did);
      li.tabIndex = 0;
      li.setAttribute('aria-selected', String(m.did === this.selected));
      const did = document.createElement('span');
      did.className = 'did';
      did.textContent = formatDid(m.did);
      const kind = document.createElement('span');
      kind.className = `kind ${m.kind === 'setup' ? 'setup' : 'gfxobj'}`;
      kind.textContent = m.kind === 'setup' ? 'setup' : 'mesh';
      li.append(did, kind);
      return li;
    });
    this.list.replaceChildren(...items);
    const more = matches.length > MAX_LISTED_MODELS ? ` (first ${MAX_LISTED_MODELS} shown)` : '';
    this.count.textContent = `${matches.length} of ${this.models.length}${more}`;
  }

  // Highlights `did` (null: none).
  select(did) {
    this.selected = did;
    for (const li of this.list.children) {
      li.setAttribute('aria-selected', String(Number(li.dataset.did) === did));
    }
  }
}
