// The motion cycles of the model on screen, from /api/cycles/{did}: one entry per command of each
// stance, the playing one highlighted. Picking an entry asks for that cycle; the form below the
// list asks for any stance / command / motion table typed by number (for cycles the list does not
// offer). The list only reports picks; the page reloads the model.
import { formatDid, parseDid } from './api.js';

const NAMES = ['stance', 'command', 'motion_table'];

export class CycleList {
  // `onPick(options)` runs with the keyframes query of the picked cycle ({stance, command} or
  // what the form holds); `onError(err)` with a form field that is not a number.
  constructor({ list, empty, form, onPick, onError }) {
    Object.assign(this, { list, empty, form });
    list.addEventListener('click', (e) => {
      const li = e.target.closest('li[data-command]');
      if (li) onPick(entryOptions(li));
    });
    list.addEventListener('keydown', (e) => {
      const li = e.target.closest('li[data-command]');
      if (!li) return;
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        onPick(entryOptions(li));
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        (e.key === 'ArrowDown' ? li.nextElementSibling : li.previousElementSibling)?.focus();
      }
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      try {
        onPick(this.#formOptions());
      } catch (err) {
        onError(err);
      }
    });
  }

  // Lists the cycles of `answer` (a cycles answer, or {error} when it could not be fetched, or
  // null without a model).
  show(answer) {
    const stances = answer?.stances ?? [];
    const items = [];
    for (const s of stances) {
      if (stances.length > 1) {
        const header = document.createElement('li');
        header.className = 'stance';
        header.textContent = `Stance ${formatDid(s.stance)}`;
        items.push(header);
      }
      for (const c of s.commands ?? []) items.push(entry(s.stance, c));
    }
    this.list.replaceChildren(...items);
    this.empty.hidden = items.length > 0;
    if (!answer) this.empty.textContent = 'No model';
    else if (answer.error) this.empty.textContent = 'Motion cycles unavailable';
    else this.empty.textContent = 'No motion cycles';
  }

  // Highlights the entry of the cycle that plays (none for the rest pose or an unknown command).
  markPlaying(stance, command) {
    for (const li of this.list.querySelectorAll('li[data-command]')) {
      const playing = command !== undefined && Number(li.dataset.command) === command && Number(li.dataset.stance) === stance;
      li.setAttribute('aria-selected', String(playing));
    }
  }

  #formOptions() {
    const form = new FormData(this.form);
    const options = {};
    for (const name of NAMES) {
      const text = String(form.get(name) ?? '').trim();
      if (!text) continue;
      const value = parseDid(text);
      if (value === undefined) throw new Error(`${name.replace('_', ' ')}: '${text}' is not a number`);
      options[name] = formatDid(value);
    }
    return options;
  }
}

function entry(stance, c) {
  const li = document.createElement('li');
  li.role = 'option';
  li.tabIndex = 0;
  li.dataset.stance = String(stance >>> 0);
  li.dataset.command = String(c.command >>> 0);
  li.setAttribute('aria-selected', 'false');
  const name = document.createElement('span');
  name.className = 'did';
  name.textContent = formatDid(c.command);
  const length = document.createElement('span');
  length.className = 'muted';
  length.textContent = c.framerate > 0 ? `${c.frames} frames, ${(c.frames / c.framerate).toFixed(2)} s` : `${c.frames} frames`;
  li.append(name, length);
  if (c.default) {
    const tag = document.createElement('span');
    tag.className = 'tag';
    tag.textContent = 'default';
    li.append(tag);
  }
  return li;
}

function entryOptions(li) {
  return { stance: formatDid(Number(li.dataset.stance)), command: formatDid(Number(li.dataset.command)) };
}
