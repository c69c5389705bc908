// The one layer that holds a picker's list and an action sheet. On a wide screen the box
// stands by the control that opened it; on a phone it rises from the bottom over a
// darkened page. Closing fades it for a moment before it hides, and gives the focus back
// to the picker button that opened it.

// The sheet: 'closed', 'open' or 'closing'; the picker button that opened it (none for an
// action sheet); the timer that hides it after its fade.
// `back` is where the focus goes when an action sheet closes: where it was before.
const sheetState = { phase: 'closed', timer: 0, back: null };
let sheetBtn = null;
// How long the fade out lasts before the layer hides.
const SHEET_CLOSE_MS = 150;
// Entries past this place appear together, so a long list does not trickle in.
const SHEET_STAGGER_MAX = 14;

function sheetIsOpen() { return sheetState.phase === 'open'; }

// A phone-sized window: the list is a sheet from the bottom of the screen.
function sheetOnPhone() {
  try { return window.matchMedia('(max-width: 700px)').matches; } catch (e) { return false; }
}

// Shows the layer with a heading and fresh entries; `kind` is "pickList" or "actionList".
function sheetShow(kind, title, entries, role) {
  const sheet = document.getElementById('sheet');
  const box = document.getElementById('sheetBox');
  const list = document.getElementById('sheetList');
  clearTimeout(sheetState.timer);
  sheet.classList.remove('closing', 'pickList', 'actionList');
  sheet.classList.add(kind);
  document.getElementById('sheetTitle').textContent = title || '';
  list.setAttribute('role', role);
  if (title) list.setAttribute('aria-label', title);
  else list.removeAttribute('aria-label');
  list.replaceChildren(...entries);
  entries.forEach((el, i) => el.style.setProperty('--i', String(Math.min(i, SHEET_STAGGER_MAX))));
  box.removeAttribute('style');
  box.classList.remove('above', 'below');
  sheet.hidden = false;
  sheetState.phase = 'open';
}

// Places the open box by an element on a wide screen (under it, or above it when there is
// more room there); on a phone the sheet stays at the bottom. By a button's box at rest;
// `asDrawn`: by the box as it is drawn now (a card that stays grown under the pointer).
function sheetUnder(el, { asDrawn = false } = {}) {
  if (!sheetIsOpen() || !el || sheetOnPhone()) return;
  const box = document.getElementById('sheetBox');
  box.removeAttribute('style');
  const r = asDrawn ? el.getBoundingClientRect() : restingBox(el);
  // Layout sizes, not the drawn ones: the box may be in the middle of its opening scale.
  const at = sheetPlace(r, { width: box.offsetWidth, height: box.offsetHeight }, { width: window.innerWidth, height: window.innerHeight });
  box.classList.add('placed', at.below ? 'below' : 'above');
  box.style.left = `${at.left}px`;
  box.style.top = `${at.top}px`;
  box.style.maxHeight = `${at.maxHeight}px`;
}

// An element's box as it stands at rest, about the centre it is drawn at: a picker button
// is drawn a little smaller while pressed (and for a moment after), and a list placed by
// that box would stand off the button once it is let go.
function restingBox(el) {
  const r = el.getBoundingClientRect();
  const t = getComputedStyle(el).transform;
  const m = t && t !== 'none' ? new DOMMatrixReadOnly(t) : null;
  const sx = m && m.a > 0 ? m.a : 1;
  const sy = m && m.d > 0 ? m.d : 1;
  const cx = r.left + r.width / 2 - (m ? m.e : 0);
  const cy = r.top + r.height / 2 - (m ? m.f : 0);
  const w = r.width / sx;
  const h = r.height / sy;
  return { left: cx - w / 2, right: cx + w / 2, top: cy - h / 2, bottom: cy + h / 2, width: w, height: h };
}

// One entry of the list: a button with its text.
function sheetEntry(text, role) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'sheetItem';
  b.setAttribute('role', role);
  const label = document.createElement('span');
  label.textContent = text;
  b.appendChild(label);
  return b;
}

// Scrolls an entry to the middle of the list without moving the page.
function sheetCentre(entry) {
  const list = document.getElementById('sheetList');
  list.scrollTop = entry.offsetTop - list.offsetTop - (list.clientHeight - entry.offsetHeight) / 2;
}

// Opens the list of a picker's select under (or above) its button.
function openSheet(sel, btn) {
  if (!sel || sel.disabled) return;
  const entries = [];
  let chosen = null;
  Array.from(sel.options).forEach((opt, index) => {
    if (opt.hidden) return;
    const e = sheetEntry(opt.text, 'option');
    const on = index === sel.selectedIndex;
    e.setAttribute('aria-selected', on ? 'true' : 'false');
    if (on) {
      e.classList.add('on');
      chosen = e;
    }
    if (opt.disabled) e.disabled = true;
    e.addEventListener('click', () => {
      closeSheet();
      if (sel.selectedIndex === index) return;
      sel.selectedIndex = index;
      sel.dispatchEvent(new Event('input', { bubbles: true }));
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    entries.push(e);
  });
  if (sheetBtn && sheetBtn !== btn) sheetBtn.classList.remove('open');
  sheetBtn = btn || null;
  sheetState.back = null;
  sheetShow('pickList', pickLabel(sel), entries, 'listbox');
  if (sheetBtn) {
    sheetBtn.classList.add('open');
    sheetBtn.setAttribute('aria-expanded', 'true');
    sheetUnder(sheetBtn);
  }
  const first = chosen || entries.find((e) => !e.disabled);
  if (first) {
    sheetCentre(first);
    first.focus({ preventScroll: true });
  }
}

// An action sheet: `actions` are {label, run, danger, on}; choosing one closes the sheet
// and runs it. Entries that give `on` are choices of one kind, the one that holds now
// checked. The caller may place it by the element that opened it with sheetUnder.
function openActions(title, actions) {
  const entries = (actions || []).map((a) => {
    const choice = typeof a.on === 'boolean';
    const e = sheetEntry(a.label, choice ? 'menuitemradio' : 'menuitem');
    if (choice) e.setAttribute('aria-checked', a.on ? 'true' : 'false');
    if (a.on) e.classList.add('on');
    if (a.danger) e.classList.add('danger');
    e.addEventListener('click', () => {
      closeSheet();
      if (typeof a.run === 'function') a.run();
    });
    return e;
  });
  if (sheetBtn) sheetBtn.classList.remove('open');
  sheetBtn = null;
  if (!sheetIsOpen()) sheetState.back = document.activeElement;
  sheetShow('actionList', title, entries, 'menu');
  if (entries[0]) entries[0].focus({ preventScroll: true });
}

// Closes the list: nothing when it is closed or already closing.
function closeSheet() {
  if (!sheetIsOpen()) return;
  const sheet = document.getElementById('sheet');
  sheetState.phase = 'closing';
  sheet.classList.add('closing');
  const btn = sheetBtn;
  const back = btn || sheetState.back;
  sheetBtn = null;
  sheetState.back = null;
  if (btn) {
    btn.classList.remove('open');
    btn.setAttribute('aria-expanded', 'false');
  }
  // At once, so that a key pressed during the fade already goes to the button, and a
  // screen that moves the focus on the change it is told of keeps its choice.
  if (back && back.isConnected && typeof back.focus === 'function' && back !== document.body) back.focus({ preventScroll: true });
  sheetState.timer = setTimeout(() => {
    sheetState.phase = 'closed';
    sheet.hidden = true;
    sheet.classList.remove('closing');
    document.getElementById('sheetList').replaceChildren();
  }, SHEET_CLOSE_MS);
}

// The app's Back key: an open sheet closes. Gives whether it did anything.
function sheetBack() {
  if (!sheetIsOpen()) return false;
  closeSheet();
  return true;
}

// Keys inside the list: Down and Up go round, Home and End to the ends. Gives true when
// the key was the list's.
function sheetListKey(e) {
  const list = document.getElementById('sheetList');
  if (!sheetIsOpen() || !list.contains(e.target)) return false;
  const entries = Array.from(list.querySelectorAll('.sheetItem')).filter((b) => !b.disabled);
  if (!entries.length) return false;
  const at = entries.indexOf(document.activeElement);
  let to;
  if (e.key === 'ArrowDown') to = at < 0 ? 0 : (at + 1) % entries.length;
  else if (e.key === 'ArrowUp') to = at < 0 ? entries.length - 1 : (at - 1 + entries.length) % entries.length;
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = entries.length - 1;
  else return false;
  entries[to].focus({ preventScroll: true });
  entries[to].scrollIntoView({ block: 'nearest' });
  return true;
}
