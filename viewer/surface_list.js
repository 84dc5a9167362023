// The surfaces tab's grid: a virtual grid of thumbnails (/api/surface/{did}/thumb.png, asked for
// only as a cell comes into view) with each surface's format, size and category, narrowed by a DID
// search and a format. The grid only reports picks; the page opens the surface.
import { formatDid, resolveUrl, staticSite } from './api.js';
import { filterSurfaces } from './index.js';
import { VirtualList } from './virtual_list.js';

const CELL_WIDTH = 88;
const ROW_HEIGHT = 118;

export const thumbUrl = (did) => `/api/surface/${formatDid(did)}/thumb.png`;

export class SurfaceList {
  // `onPick(did)` runs when the user picks a surface, `onFilter()` when the filters change.
  constructor({ grid, filter, format, count, onPick, onFilter }) {
    Object.assign(this, { grid, filter, format, count, onPick });
    this.surfaces = [];  // [{did, format?, width?, height?, category?}]
    this.matches = [];
    this.selected = null;
    this.pendingFormat = '';
    this.list = new VirtualList({ container: grid, rowHeight: ROW_HEIGHT, cellWidth: CELL_WIDTH, render: (s) => this.#cell(s) });
    filter.addEventListener('input', () => { this.render(); onFilter?.(); });
    format.addEventListener('change', () => { this.pendingFormat = ''; this.render(); onFilter?.(); });
    grid.addEventListener('click', (e) => {
      const cell = e.target.closest('[data-did]');
      if (cell) onPick(Number(cell.dataset.did));
    });
    grid.addEventListener('keydown', (e) => {
      const cell = e.target.closest('[data-did]');
      if (cell && (e.key === 'Enter' || e.key === ' ')) {
        e.preventDefault();
        onPick(Number(cell.dataset.did));
      }
    });
  }

  get filters() {
    return { text: this.filter.value, format: this.format.value || this.pendingFormat || '' };
  }

  // The format is kept until the index names the formats there are.
  setFilters({ text = '', format = '' } = {}) {
    this.filter.value = text;
    this.pendingFormat = format;
    if ([...this.format.options].some((o) => o.value === format)) this.format.value = format;
    this.render();
  }

  // Surfaces of the index (with facts), or bare DIDs of the plain list until it is there.
  setSurfaces(surfaces, formats = []) {
    this.surfaces = surfaces;
    const chosen = this.format.value || this.pendingFormat;
    if (formats.length > 0) this.pendingFormat = '';
    const options = [new Option('any format', ''), ...formats.map((f) => new Option(f, f))];
    this.format.replaceChildren(...options);
    this.format.value = formats.includes(chosen) ? chosen : '';
    this.render();
  }

  render() {
    this.matches = filterSurfaces(this.surfaces, { text: this.filter.value, format: this.format.value });
    if (this.pendingFormat) this.matches = [];  // until the formats are known
    this.list.setItems(this.matches);
    this.count.textContent = `${this.matches.length.toLocaleString('en')} of ${this.surfaces.length.toLocaleString('en')}`;
  }

  neighbour(did, step) {
    const list = this.matches;
    if (list.length === 0) return undefined;
    const at = list.findIndex((s) => s.did === did);
    if (at < 0) return list[step > 0 ? 0 : list.length - 1].did;
    return list[(at + step + list.length) % list.length].did;
  }

  select(did) {
    this.selected = did;
    for (const cell of this.grid.querySelectorAll('[data-did]')) {
      cell.setAttribute('aria-selected', String(Number(cell.dataset.did) === did));
    }
    const at = this.matches.findIndex((s) => s.did === did);
    if (at >= 0) this.list.scrollToIndex(at);
  }

  #cell(s) {
    const cell = document.createElement('div');
    cell.className = 'surface-cell';
    cell.role = 'option';
    cell.tabIndex = 0;
    cell.dataset.did = String(s.did);
    cell.setAttribute('aria-selected', String(s.did === this.selected));
    const img = document.createElement('img');
    img.className = 'thumb';
    img.alt = '';
    img.decoding = 'async';
    img.addEventListener('error', () => img.classList.add('failed'));
    if (staticSite) {
      resolveUrl(thumbUrl(s.did)).then((url) => {
        if (url) img.src = url;
        else img.classList.add('failed');
      }, () => img.classList.add('failed'));
    } else {
      img.src = thumbUrl(s.did);
    }
    const did = document.createElement('span');
    did.className = 'did';
    did.textContent = formatDid(s.did);
    const facts = document.createElement('span');
    facts.className = 'muted';
    facts.textContent = s.format ? `${s.format} ${s.width}×${s.height}` : '';
    const category = document.createElement('span');
    category.className = 'muted';
    category.textContent = s.category ?? '';
    cell.title = s.format ? `${formatDid(s.did)}: ${s.format}, ${s.width}×${s.height}, ${s.category}` : formatDid(s.did);
    cell.append(img, did, facts, category);
    return cell;
  }
}
