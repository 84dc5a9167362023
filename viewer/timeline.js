// The timeline under the model: play / pause, one frame back / forward, the playback speed, a
// slider to scrub through the cycle, the time, and one labelled marker per animation hook
// ("hook <type>") that jumps to the hook's time. It owns the playback clock of the model it is
// given.
import { SPEEDS } from './url_state.js';

export class Timeline {
  // `onChange()` runs after the model was posed by a user action (render the view),
  // `onState()` when what a link keeps changed (paused or playing, the paused time, the speed).
  constructor({ root, playButton, slider, label, markers, speed, stepBack, stepForward, onChange, onState }) {
    Object.assign(this, { root, playButton, slider, label, markers, speedSelect: speed, onChange, onState });
    this.model = null;
    this.time = 0;
    this.playing = true;
    this.visible = true;
    this.speed = 1;
    speed.replaceChildren(...SPEEDS.map((v) => new Option(`${v}×`, String(v))));
    speed.value = '1';
    playButton.addEventListener('click', () => (this.playing ? this.pause() : this.play()));
    slider.addEventListener('input', () => this.setTime(Number(slider.value)));
    speed.addEventListener('change', () => this.setSpeed(Number(speed.value)));
    stepBack.addEventListener('click', () => this.step(-1));
    stepForward.addEventListener('click', () => this.step(1));
  }

  // Plays at `factor` times the cycle's own rate.
  setSpeed(factor) {
    this.speed = factor;
    if (![...this.speedSelect.options].some((o) => Number(o.value) === factor)) {
      this.speedSelect.append(new Option(`${factor}×`, String(factor)));
    }
    this.speedSelect.value = String(factor);
    this.onState?.();
  }

  // Pauses on the keyframe `frames` after (or before, when negative) the nearest one to the
  // present time, wrapping round the cycle.
  step(frames) {
    if (!this.animated) return;
    const { frameCount, framerate } = this.model;
    const now = Math.round(this.time * framerate);
    const next = (((now + frames) % frameCount) + frameCount) % frameCount;
    this.setTime(next / framerate);
  }

  // Takes over a freshly loaded model (null: none) and plays it from the start.
  setModel(model) {
    this.model = model;
    this.time = 0;
    this.playing = true;
    model?.setTime(0);
    this.#buildMarkers();
    this.#sync();
  }

  get animated() {
    return Boolean(this.model && this.model.frameCount > 0);
  }

  // The timeline shows only in the model view, for a model with a cycle.
  setVisible(visible) {
    this.visible = visible;
    this.root.hidden = !(visible && this.animated);
  }

  play() {
    this.playing = true;
    this.#syncButton();
    this.onState?.();
  }

  pause() {
    this.playing = false;
    this.#syncButton();
    this.onState?.();
  }

  // Poses the model at `seconds` and pauses there.
  setTime(seconds) {
    this.playing = false;
    this.time = seconds;
    this.model?.setTime(seconds);
    this.#sync();
    this.onChange?.();
    this.onState?.();
  }

  // Moves the clock on by `dt` seconds while playing (once per display frame); whether it did.
  advance(dt) {
    if (!this.playing || !this.visible || !this.animated) return false;
    this.time = (this.time + dt * this.speed) % this.model.duration;
    this.model.setTime(this.time);
    this.#syncTime();
    return true;
  }

  #buildMarkers() {
    this.markers.replaceChildren();
    if (!this.animated) return;
    const { duration, hooks } = this.model;
    for (const hook of hooks) {
      const marker = document.createElement('button');
      marker.type = 'button';
      marker.className = 'hook';
      const share = duration > 0 ? Math.min(1, Math.max(0, hook.time / duration)) : 0;
      marker.style.left = `${share * 100}%`;
      const at = `${Number(hook.time).toFixed(3)} s`;
      marker.title = `hook ${hook.type}, direction ${hook.direction} at ${at}`;
      marker.setAttribute('aria-label', `hook ${hook.type} at ${at}`);
      const diamond = document.createElement('span');
      diamond.className = 'diamond';
      const label = document.createElement('span');
      label.className = 'hook-label';
      label.textContent = `hook ${hook.type}`;
      marker.append(diamond, label);
      marker.addEventListener('click', () => this.setTime(hook.time));
      this.markers.append(marker);
    }
  }

  #sync() {
    this.root.hidden = !(this.visible && this.animated);
    if (this.animated) {
      this.slider.max = String(this.model.duration);
      this.slider.step = String(this.model.duration / 1000);
    }
    this.#syncTime();
    this.#syncButton();
  }

  #syncTime() {
    if (!this.animated) return;
    const { duration } = this.model;
    const t = ((this.time % duration) + duration) % duration;
    this.slider.value = String(t);
    this.label.textContent = `${t.toFixed(2)} / ${duration.toFixed(2)} s`;
  }

  #syncButton() {
    this.playButton.textContent = this.playing ? '❚❚' : '▶';
    this.playButton.setAttribute('aria-label', this.playing ? 'Pause' : 'Play');
  }
}
