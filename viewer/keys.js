// The page's keys: J / K the next / previous model or surface (in the list's filtered order),
// Space play / pause, , and . one frame back / forward (paused). Keys typed into a field, with a
// modifier, or already handled by the element they were typed on (a list row's Space, a button's)
// do nothing.

export const KEY_HELP = 'Keys: J / K next / previous · Space play / pause · , / . frame back / forward';

const ACTIONS = new Map([
  ['j', 'next'], ['J', 'next'],
  ['k', 'previous'], ['K', 'previous'],
  [' ', 'playPause'],
  ['.', 'stepForward'], ['>', 'stepForward'],
  [',', 'stepBack'], ['<', 'stepBack'],
]);

// The action of a key event ({key, ctrlKey, metaKey, altKey, target}), or null.
export function keyAction(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return null;
  const t = event.target;
  const tag = t?.tagName;
  if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || t?.isContentEditable) return null;
  // Space on a button presses that button.
  if (event.key === ' ' && tag === 'BUTTON') return null;
  return ACTIONS.get(event.key) ?? null;
}

// Calls handlers[action]() for each key of the page that names one.
export function installKeys(target, handlers) {
  target.addEventListener('keydown', (event) => {
    const action = keyAction(event);
    if (!action || !handlers[action]) return;
    event.preventDefault();
    handlers[action]();
  });
}
