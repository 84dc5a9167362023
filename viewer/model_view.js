// The model view: loads a model from its glTF answer (its parts, lights, cycles and their hooks in
// one file), puts it on the stage, and describes it in the info panel. Another cycle of the model
// on screen plays from the file it already has. A model stays on screen until another one has
// loaded: a request that fails (a bad DID, a cycle the server refuses) leaves the last good model
// in place and only shows the error.
import * as THREE from 'three';
import { formatDid, parseDid } from './api.js';
import { fact } from './dom.js';
import { GltfModel } from './gltf_model.js';
import { buildLights, disposeLights } from './lights.js';
import { MODEL_FRAMING } from './scene.js';

export class ModelView {
  // `onShown(model)` runs when a newly loaded model is on screen.
  constructor({ stage, messages, timeline, cycles, modelList, title, facts, empty, onShown }) {
    Object.assign(this, { stage, messages, timeline, cycles, modelList, title, facts, empty, onShown });
    this.active = true;     // the page shows the model view
    this.requested = null;  // the DID asked for last
    this.failed = false;    // whether that request failed
    this.model = null;      // the GltfModel on screen
    this.lights = null;     // its lights' group
    this.lightCount = 0;
    this.lightsVisible = true;
    this.token = 0;
    this.options = null;    // the cycle the model on screen was asked with (null: its default)
  }

  // Loads `did` playing the cycle of `options` ({stance, command, motion_table}); without
  // options the model's default cycle plays, with command 0 none. Resolves once the model is on
  // screen or the request failed.
  async load(did, options) {
    const token = ++this.token;
    this.requested = did;
    this.modelList.select(did);
    this.messages.clear();
    if (this.#playOnScreen(did, options)) return;
    this.messages.status(`Loading ${formatDid(did)}…`);
    let model;
    try {
      model = await GltfModel.load(did, options, this.stage.renderer);
      model.motionTable = options?.motion_table ?? null;
      if (options?.command !== undefined) model.play(pickedCycle(model, options) ?? null);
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
    for (const problem of model.problems) this.messages.error(new Error(problem));
    const sameModel = this.model?.did === did;
    this.#replace(model, model.lights, model.cyclesAnswer());
    // Another cycle of the same model keeps the user's camera.
    if (this.active) this.present({ frame: !sameModel });
    this.messages.status(null);
    this.onShown?.(model);
  }

  // Another cycle of the model on screen, from the same table: played from the file it has.
  #playOnScreen(did, options) {
    const { model } = this;
    if (!model || model.did !== did || this.failed || options?.command === undefined) return false;
    if ((options.motion_table ?? null) !== model.motionTable) return false;
    const cycle = pickedCycle(model, options);
    if (cycle === undefined) return false;
    model.play(cycle);
    this.options = options;
    this.timeline.setModel(model);
    this.cycles.markPlaying(model.stance, model.command);
    this.#describe();
    if (this.active) this.present({ frame: false });
    this.onShown?.(model);
    return true;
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
    fact(dl, 'Parts', String(model.partCount));
    fact(dl, 'Triangles', model.triangleCount.toLocaleString('en'));
    const counts = {};
    for (const category of model.surfaces.values()) {
      if (category) counts[category] = (counts[category] ?? 0) + 1;
    }
    const labels = Object.entries(counts).map(([c, n]) => (n > 1 ? `${c} ×${n}` : c)).join(', ');
    fact(dl, 'Surfaces', labels ? `${model.surfaces.size}: ${labels}` : String(model.surfaces.size));
    if (model.frameCount > 0) {
      fact(dl, 'Cycle', `${model.frameCount} frames at ${Number(model.framerate.toFixed(3))} fps`);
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
      parts: m ? m.partCount : 0,
      triangles: m ? m.triangleCount : 0,
      numFrames: m ? m.frameCount : 0,
      duration: m ? m.duration : 0,
      hooks: m ? m.hooks.length : 0,
      lights: this.lightCount,
      stance: m ? m.stance : null,
      command: m ? m.command ?? null : null,
      playing: this.timeline.playing && this.timeline.animated,
      // The glTF animation that plays, and how many the file holds.
      animation: m?.current?.clip.name ?? null,
      animations: m ? m.cycles.length : 0,
      time: this.timeline.time,
    };
  }
}

// The cycle that options ({stance, command} as text) pick of the model's: null for command 0
// (the rest pose), undefined when the file has no such cycle.
function pickedCycle(model, options) {
  const command = parseDid(options.command ?? '') ?? 0;
  if (command === 0) return null;
  const stance = parseDid(options.stance ?? '') ?? 0;
  return stance === 0 ? model.cycles.find((c) => model.cycle(c.stance, command) === c) : model.cycle(stance, command);
}
