// The model view: loads a model with its lights and its list of motion cycles, puts it on the
// stage, and describes it in the info panel. A model stays on screen until another one has loaded:
// a request that fails (a bad DID, a cycle the server refuses) leaves the last good model in place
// and only shows the error.
import * as THREE from 'three';
import { api, formatDid } from './api.js';
import { fact } from './dom.js';
import { buildLights, disposeLights } from './lights.js';
import { AnimatedModel } from './model.js';
import { MODEL_FRAMING } from './scene.js';

export class ModelView {
  // `onShown(model)` runs when a newly loaded model is on screen.
  constructor({ stage, materials, messages, timeline, cycles, modelList, title, facts, empty, onShown }) {
    Object.assign(this, { stage, materials, messages, timeline, cycles, modelList, title, facts, empty, onShown });
    this.active = true;     // the page shows the model view
    this.requested = null;  // the DID asked for last
    this.failed = false;    // whether that request failed
    this.model = null;      // the AnimatedModel on screen
    this.lights = null;     // its lights' group
    this.lightCount = 0;
    this.lightsVisible = true;
    this.token = 0;
    this.options = null;    // the cycle the model on screen was asked with (null: its default)
  }

  // Loads `did` playing the cycle of `options` ({stance, command, motion_table}); without
  // options the server plays the model's default cycle. Resolves once the model is on screen or
  // the request failed.
  async load(did, options) {
    const token = ++this.token;
    this.requested = did;
    this.modelList.select(did);
    this.messages.clear();
    this.messages.status(`Loading ${formatDid(did)}…`);
    const [keyframes, lights, cycles] = await Promise.allSettled([
      api.keyframes(did, options), api.lights(did), api.cycles(did),
    ]);
    let model;
    try {
      if (keyframes.status === 'rejected') throw keyframes.reason;
      model = await AnimatedModel.create(did, keyframes.value, this.materials);
    } catch (err) {
      if (token !== this.token) return;
      this.failed = true;
      this.modelList.select(this.model?.did ?? null);
      this.messages.status(null);
      this.messages.error(err);
      this.#describe();
      return;
    }
    if (token !== this.token) {
      model.dispose();
      return;
    }
    this.failed = false;
    this.options = options ?? null;
    if (lights.status === 'rejected') this.messages.error(lights.reason);
    if (cycles.status === 'rejected') this.messages.error(cycles.reason);
    const sameModel = this.model?.did === did;
    this.#replace(model, lights.value?.lights ?? [], cycles.status === 'fulfilled' ? cycles.value : { error: cycles.reason });
    // Another cycle of the same model keeps the user's camera.
    if (this.active) this.present({ frame: !sameModel });
    this.messages.status(null);
    this.onShown?.(model);
  }

  #replace(model, lightList, cyclesAnswer) {
    if (this.model) this.model.dispose();
    if (this.lights) disposeLights(this.lights);
    this.model = model;
    const box = model.sweptBox();
    const radius = box.isEmpty() ? 1 : box.getBoundingSphere(new THREE.Sphere()).radius;
    this.lights = buildLights(lightList, radius);
    this.lights.visible = this.lightsVisible;
    this.lightCount = lightList.length;
    this.timeline.setModel(model);
    this.cycles.show(cyclesAnswer);
    this.cycles.markPlaying(model.stance, model.command);
    this.#describe();
  }

  // Puts the model on the stage (after a view change, or a new model), framed unless `frame` is
  // false.
  present({ frame = true } = {}) {
    const box = this.model ? this.model.sweptBox(this.timeline.time) : new THREE.Box3();
    this.stage.show([this.model?.root, this.lights], box, frame ? MODEL_FRAMING : null);
    this.#showEmpty();
  }

  frame() {
    if (this.model) this.stage.frame(this.model.sweptBox(this.timeline.time));
  }

  setActive(active) {
    this.active = active;
    this.timeline.setVisible(active);
    this.#showEmpty();
  }

  setLightsVisible(on) {
    this.lightsVisible = on;
    if (this.lights) this.lights.visible = on;
  }

  // The overlay text while no model is on screen.
  #showEmpty() {
    this.empty.hidden = !(this.active && !this.model);
    this.empty.textContent = this.requested === null ? 'Pick a model from the list' : `${formatDid(this.requested)} could not be drawn`;
  }

  #describe() {
    this.#showEmpty();
    this.facts.replaceChildren();
    const { model } = this;
    if (!model) {
      this.title.textContent = this.requested === null ? 'No model' : `${formatDid(this.requested)} (not loaded)`;
      return;
    }
    this.title.textContent = formatDid(model.did);
    const dl = this.facts;
    fact(dl, 'Kind', this.modelList.kindOf(model.did) ?? ((model.did >>> 24) === 2 ? 'setup' : 'gfxobj'));
    fact(dl, 'Parts', String(model.parts.length));
    fact(dl, 'Triangles', model.triangleCount.toLocaleString('en'));
    const surfaces = new Set(model.data.part_tris.flat().map((t) => t.surface_did >>> 0));
    const counts = {};
    for (const d of surfaces) {
      const category = this.materials.categories.get(d);
      if (category) counts[category] = (counts[category] ?? 0) + 1;
    }
    const labels = Object.entries(counts).map(([c, n]) => (n > 1 ? `${c} ×${n}` : c)).join(', ');
    fact(dl, 'Surfaces', labels ? `${surfaces.size}: ${labels}` : String(surfaces.size));
    if (model.frameCount > 0) {
      const rate = model.data.framerate > 0 ? model.data.framerate : `${model.framerate} (assumed)`;
      fact(dl, 'Cycle', `${model.frameCount} frames at ${rate} fps`);
      if (model.command !== undefined) fact(dl, 'Command', formatDid(model.command));
      fact(dl, 'Stance', formatDid(model.stance));
      fact(dl, 'Hooks', String(model.hooks.length));
    } else {
      fact(dl, 'Cycle', 'none (rest pose)');
    }
    fact(dl, 'Lights', String(this.lightCount));
  }

  stats() {
    const m = this.model;
    return {
      did: this.requested,
      shown: m ? m.did : null,
      loaded: Boolean(m && m.did === this.requested && !this.failed),
      parts: m ? m.parts.length : 0,
      triangles: m ? m.triangleCount : 0,
      numFrames: m ? m.frameCount : 0,
      duration: m ? m.duration : 0,
      hooks: m ? m.hooks.length : 0,
      lights: this.lightCount,
      stance: m ? m.stance : null,
      command: m ? m.command ?? null : null,
      playing: this.timeline.playing && this.timeline.animated,
      time: this.timeline.time,
    };
  }
}
