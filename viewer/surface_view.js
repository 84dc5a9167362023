// The surface view: a surface's texture, normal map and height map (the server's PNG forms), its
// format, size and category, the models that draw it, and for a paletted (P8) texture a palette
// in place of its own and palette overlays (the API's `palette` and `overlay` parameters). The
// texture is drawn with the channels asked for (R, G, B, A: alone, A shows as grey) over a
// checkerboard or a plain ground.
import { apiFetch, formatDid, parseDid } from './api.js';
import { fact } from './dom.js';
import { CHANNELS } from './url_state.js';
import { VirtualList } from './virtual_list.js';

// RGBA bytes with only `channels` (a subset of "rgba") kept: colour channels left out become 0;
// A left out makes every pixel opaque; A alone shows the alpha as grey. Returns a new array.
export function maskPixels(rgba, channels) {
  const out = new Uint8ClampedArray(rgba.length);
  const [r, g, b, a] = [...CHANNELS].map((c) => channels.includes(c));
  const alphaOnly = a && !r && !g && !b;
  for (let i = 0; i < rgba.length; i += 4) {
    if (alphaOnly) {
      out[i] = out[i + 1] = out[i + 2] = rgba[i + 3];
      out[i + 3] = 255;
    } else {
      out[i] = r ? rgba[i] : 0;
      out[i + 1] = g ? rgba[i + 1] : 0;
      out[i + 2] = b ? rgba[i + 2] : 0;
      out[i + 3] = a ? rgba[i + 3] : 255;
    }
  }
  return out;
}

// "PALETTE:OFFSET:LENGTH" overlays as typed (separated by spaces or commas): the well-formed
// ones, and whether every one was.
export function parseOverlays(text) {
  const parts = String(text ?? '').split(/[\s,]+/).filter(Boolean);
  const good = parts.filter((p) => {
    const m = /^([^:]+):(\d{1,3}):(\d{1,3})$/.exec(p);
    return m && parseDid(m[1]) !== undefined && Number(m[2]) <= 255 && Number(m[3]) <= 255;
  });
  return { overlays: good, valid: good.length === parts.length };
}

// The query of a surface's images: its palette and overlays.
export function surfaceQuery(palette, overlays) {
  const q = new URLSearchParams();
  if (palette !== null && palette !== undefined) q.append('palette', formatDid(palette));
  for (const o of overlays ?? []) q.append('overlay', o);
  const text = q.toString();
  return text ? `?${text}` : '';
}

// A canvas shown as large as its frame allows in the image's proportions (pixels kept square).
function fitCanvas(canvas) {
  const frame = canvas.parentElement;
  const scale = Math.min((frame.clientWidth || 300) / canvas.width, (frame.clientHeight || 300) / canvas.height);
  canvas.style.width = `${Math.floor(canvas.width * scale)}px`;
  canvas.style.height = `${Math.floor(canvas.height * scale)}px`;
}

export class SurfaceView {
  // `onOpenModel(did)` runs when a listed user is picked, `onChange()` when a setting changes.
  // `el`: root, heading, texture (canvas), textureFrame, normal, height (<img>), normalNone,
  // heightNone, channels (checkboxes by letter), checker, facts, paletteForm, palette, overlay,
  // users, usersCount, empty.
  constructor({ el, messages, onOpenModel, onChange }) {
    Object.assign(this, { el, messages, onOpenModel, onChange });
    this.did = null;
    this.shown = null;       // the surface whose images were last asked for
    this.facts = null;       // the index's entry of the surface, when known
    this.palette = null;
    this.overlays = [];
    this.channels = CHANNELS;
    this.checker = true;
    this.source = null;      // the texture's decoded RGBA (ImageData)
    this.loaded = { texture: false, normal: false, height: false };
    this.token = 0;
    this.users = new VirtualList({
      container: el.users, rowHeight: 24, spacerTag: 'li', render: (did) => this.#userRow(did),
    });
    for (const [letter, box] of Object.entries(el.channels)) {
      box.addEventListener('change', () => {
        this.channels = [...CHANNELS].filter((c) => (c === letter ? box.checked : this.channels.includes(c))).join('');
        this.#drawTexture();
        this.onChange?.();
      });
    }
    el.checker.addEventListener('change', () => {
      this.checker = el.checker.checked;
      this.#syncControls();
      this.onChange?.();
    });
    el.paletteForm.addEventListener('submit', (e) => {
      e.preventDefault();
      const paletteText = el.palette.value.trim();
      const palette = paletteText ? parseDid(paletteText) : null;
      const { overlays, valid } = parseOverlays(el.overlay.value);
      if (palette === undefined || !valid) {
        this.messages.error(new Error(palette === undefined ? `palette: '${paletteText}' is not a DID` : `overlay: expected PALETTE:OFFSET:LENGTH (OFFSET and LENGTH 0-255)`));
        return;
      }
      this.palette = palette;
      this.overlays = overlays;
      this.#loadImages();
      this.onChange?.();
    });
  }

  // Applies the saved settings of the view (from the address) before a surface is shown.
  setSettings({ channels = CHANNELS, checker = true, palette = null, overlays = [] } = {}) {
    Object.assign(this, { channels, checker, palette, overlays });
    this.#syncControls();
  }

  settings() {
    return { channels: this.channels, checker: this.checker, palette: this.palette, overlays: [...this.overlays] };
  }

  setActive(active) {
    this.el.root.hidden = !active;
  }

  // Shows surface `did` with `facts` (its index entry, or null when the index is not there yet).
  // Another surface than the one shown starts without a palette of its own choosing.
  async show(did, facts, { keepPalette = false } = {}) {
    if (did !== this.did && !keepPalette) {
      this.palette = null;
      this.overlays = [];
    }
    this.did = did;
    this.facts = facts;
    this.#describe();
    this.#syncControls();
    await this.#loadImages();
  }

  // Index facts that arrived after the surface was shown.
  setFacts(facts) {
    this.facts = facts;
    this.#describe();
    this.#syncControls();
  }

  stats() {
    return {
      did: this.did, ...this.loaded, channels: this.channels, checker: this.checker,
      palette: this.palette, overlays: [...this.overlays],
      users: this.facts?.models?.length ?? 0, category: this.facts?.category ?? null,
    };
  }

  #syncControls() {
    const { el } = this;
    for (const [letter, box] of Object.entries(el.channels)) box.checked = this.channels.includes(letter);
    el.checker.checked = this.checker;
    el.textureFrame.classList.toggle('checker', this.checker);
    el.paletteForm.hidden = this.facts?.format !== 'P8';
    el.palette.value = this.palette === null ? '' : formatDid(this.palette);
    el.overlay.value = this.overlays.join(' ');
  }

  #describe() {
    const { el, facts, did } = this;
    el.empty.hidden = did !== null;
    el.root.classList.toggle('none', did === null);
    el.heading.textContent = did === null ? '' : `${formatDid(did)}${facts ? ` · ${facts.category}` : ''}`;
    el.facts.replaceChildren();
    if (did === null) return;
    fact(el.facts, 'Surface', formatDid(did));
    fact(el.facts, 'Format', facts?.format ?? '…');
    fact(el.facts, 'Size', facts ? `${facts.width} × ${facts.height}` : '…');
    fact(el.facts, 'Category', facts?.category ?? '…');
    const users = facts?.models ?? [];
    el.usersCount.textContent = facts ? `${users.length.toLocaleString('en')} model${users.length === 1 ? '' : 's'}` : 'waiting for the index';
    this.users.setItems(users.map((d) => d >>> 0));
  }

  async #loadImages() {
    const token = ++this.token;
    const did = this.did;
    this.shown = did;
    this.loaded = { texture: false, normal: false, height: false };
    if (did === null) return;
    const base = `/api/surface/${formatDid(did)}`;
    const query = surfaceQuery(this.palette, this.overlays);
    const image = async (name) => {
      const response = await apiFetch(`${base}/${name}.png${query}`);
      if (!response.ok) {
        let text = response.statusText;
        try { text = (await response.json()).error ?? text; } catch { /* not JSON */ }
        throw new Error(`${base}/${name}.png: ${text} (HTTP ${response.status})`);
      }
      return createImageBitmap(await response.blob());
    };
    const [texture, normal, height] = await Promise.allSettled([image('pixels'), image('normal'), image('height')]);
    if (token !== this.token) return;
    if (texture.status === 'fulfilled') {
      const bitmap = texture.value;
      const scratch = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      scratch.drawImage(bitmap, 0, 0);
      this.source = scratch.getImageData(0, 0, bitmap.width, bitmap.height);
      this.#drawTexture();
      this.loaded.texture = true;
    } else {
      this.source = null;
      this.el.texture.width = this.el.texture.height = 1;
      this.messages.error(texture.reason);
    }
    this.#drawMap(this.el.normal, this.el.normalNone, normal);
    this.#drawMap(this.el.height, this.el.heightNone, height);
    this.loaded.normal = normal.status === 'fulfilled';
    this.loaded.height = height.status === 'fulfilled';
  }

  // A map's <canvas>, or the note that the surface has none (a map a solid colour lacks).
  #drawMap(canvas, none, result) {
    const ok = result.status === 'fulfilled';
    canvas.hidden = !ok;
    none.hidden = ok;
    if (!ok) return;
    canvas.width = result.value.width;
    canvas.height = result.value.height;
    fitCanvas(canvas);
    canvas.getContext('2d').drawImage(result.value, 0, 0);
  }

  #drawTexture() {
    const { source } = this;
    if (!source) return;
    const canvas = this.el.texture;
    canvas.width = source.width;
    canvas.height = source.height;
    fitCanvas(canvas);
    const masked = new ImageData(maskPixels(source.data, this.channels), source.width, source.height);
    canvas.getContext('2d').putImageData(masked, 0, 0);
  }

  #userRow(did) {
    const li = document.createElement('li');
    const link = document.createElement('button');
    link.type = 'button';
    link.className = 'link did';
    link.dataset.did = String(did);
    link.textContent = formatDid(did);
    link.title = 'Open in the model view';
    link.addEventListener('click', () => this.onOpenModel(did));
    li.append(link);
    return li;
  }
}
