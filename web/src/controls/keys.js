// The page's keys before anything else sees them: the focus ring only for people who use
// keys, Escape for the topmost box, and the arrow keys moving the focus to the nearest
// control in their direction, so that a keyboard or a television remote reaches
// everything.

// Keys that only modify another key; holding one is no sign that keys are in use.
const KBD_MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta']);
// Arrow keys as steps.
const FOCUS_ARROW_STEPS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
// Input types in which Left and Right move inside the field.
const FOCUS_TEXT_INPUTS = new Set(['text', 'search', 'email', 'password', 'url', 'tel', 'number', 'date', 'time', 'datetime-local', 'month', 'week', 'range']);

// A video is on the screen: the player's own keys win then.
function focusVideoPlays() {
  const p = document.getElementById('player');
  return !!p && !p.hidden;
}

function focusShown(id) {
  const el = document.getElementById(id);
  return el && !el.hidden ? el : null;
}

// Where the arrows move: the topmost box or screen that is open.
function focusScope() {
  if (askIsOpen()) return document.getElementById('ask');
  if (sheetIsOpen()) return document.getElementById('sheetBox');
  const who = focusShown('who');
  if (who) return who;
  const open = Array.from(document.querySelectorAll('.overlay')).filter((o) => !o.hidden);
  return open.length ? open[open.length - 1] : document.body;
}

// Controls a person can reach in `scope`: enabled, reachable by Tab, laid out and not
// inside anything hidden.
function focusCandidates(scope) {
  const found = scope.querySelectorAll('button, input, select, textarea, a[href], [tabindex]');
  return Array.from(found).filter((el) => {
    if (el.disabled || el.tabIndex < 0) return false;
    // A box that is fading out is already gone for the keys.
    if (el.closest('[hidden], [inert], .closing')) return false;
    if (!el.getClientRects().length) return false;
    return typeof el.checkVisibility !== 'function' || el.checkVisibility({ visibilityProperty: true });
  });
}

function focusMotionReduced() {
  try { return window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { return false; }
}

// Moves the focus one step left, right, up or down. Gives whether the focus moved.
function moveFocus(dx, dy) {
  const cands = focusCandidates(focusScope());
  if (!cands.length) return false;
  const from = document.activeElement;
  let to;
  if (!cands.includes(from)) {
    to = cands.find((el) => el.classList.contains('btn')) || cands[0];
  } else {
    const others = cands.filter((el) => el !== from);
    const i = pickNeighbour(from.getBoundingClientRect(), others.map((el) => el.getBoundingClientRect()), dx, dy);
    if (i < 0) return false;
    to = others[i];
  }
  to.focus({ preventScroll: true });
  to.scrollIntoView({ block: 'center', inline: 'center', behavior: focusMotionReduced() ? 'auto' : 'smooth' });
  return true;
}

// Keeps Tab inside an open box, going round its controls.
function controlsTrapTab(e, scope) {
  const cands = focusCandidates(scope);
  if (!cands.length) return;
  const at = cands.indexOf(document.activeElement);
  let to;
  if (e.shiftKey) to = at <= 0 ? cands.length - 1 : at - 1;
  else to = at < 0 || at === cands.length - 1 ? 0 : at + 1;
  e.preventDefault();
  cands[to].focus();
}

// Whether an arrow key belongs to the focused field rather than to the page.
function arrowStaysInField(el, key) {
  if (!el || el === document.body) return false;
  if (el.tagName === 'SELECT') return true;
  const sideways = key === 'ArrowLeft' || key === 'ArrowRight';
  if (el.tagName === 'TEXTAREA' || el.isContentEditable) return sideways;
  if (el.tagName === 'INPUT') return sideways && FOCUS_TEXT_INPUTS.has((el.type || 'text').toLowerCase());
  return false;
}

// Stops a key that a box has answered from reaching anyone else.
function controlsKeyTaken(e) {
  e.preventDefault();
  e.stopImmediatePropagation();
}

// Keys in use or not: the root's class says it, and the focused control carries the mark
// the ring's rules read (look/focus.css), so that a change restyles that control alone.
function setKeysInUse(on) {
  const root = document.documentElement;
  if (root.classList.contains('kbd') === on) return;
  root.classList.toggle('kbd', on);
  markRing(document.activeElement, on);
}

function markRing(el, on) {
  if (el && el !== document.body && el !== document.documentElement) el.toggleAttribute('data-ring', on);
}

// The mark follows the focus; a control focused by a pointer loses a mark it kept from
// before (a card taken out while focused and put back by a redraw).
function ringFollowsFocus(e) {
  markRing(e.target, e.type === 'focusin' && document.documentElement.classList.contains('kbd'));
}

function controlsKeyDown(e) {
  if (!KBD_MODIFIERS.has(e.key)) setKeysInUse(true);
  if (e.key === 'Escape' || e.key === 'Esc') {
    if (askIsOpen()) {
      askAnswer(false);
      controlsKeyTaken(e);
    } else if (sheetIsOpen()) {
      closeSheet();
      controlsKeyTaken(e);
    }
    return;
  }
  if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
    if (askIsOpen()) controlsTrapTab(e, document.getElementById('ask'));
    else if (sheetIsOpen()) controlsTrapTab(e, document.getElementById('sheetBox'));
    return;
  }
  if (sheetListKey(e)) {
    controlsKeyTaken(e);
    return;
  }
  const step = FOCUS_ARROW_STEPS[e.key];
  if (!step || e.altKey || e.ctrlKey || e.metaKey || e.defaultPrevented || focusVideoPlays()) return;
  if (arrowStaysInField(e.target, e.key)) return;
  if (moveFocus(step[0], step[1])) e.preventDefault();
}

function controlsPointerDown() {
  setKeysInUse(false);
}

// Gives every select present its picker button, wires the boxes and installs the keys.
// Runs first of all when the page starts, so that its listeners come before any other.
function initControls() {
  for (const type of ['pointerdown', 'mousedown', 'touchstart']) {
    window.addEventListener(type, controlsPointerDown, { capture: true, passive: true });
  }
  window.addEventListener('keydown', controlsKeyDown, true);
  window.addEventListener('focusin', ringFollowsFocus, true);
  window.addEventListener('focusout', ringFollowsFocus, true);
  initAsk();
  onBackdropPress(document.getElementById('sheet'), closeSheet);
  for (const sel of document.querySelectorAll('select')) enhanceSelect(sel);
}
