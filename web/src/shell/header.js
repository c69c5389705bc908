// The bar at the top: the views, the logo that goes home, the search field and Settings;
// it turns solid once the page scrolls under it. The keys "/" (search) and Escape (close)
// work from anywhere while no video plays.
const SEARCH_SETTLE = 150;
const SAY_NO_SETTINGS = 'Settings are not part of this page yet.';
// The typing has stopped this long after the last key (discovery asks then too).
const TYPING_STOPS = 450;
let typingTimer = 0;

// Keys came into the search field in the last TYPING_STOPS ms.
function stillTyping() {
  return typingTimer !== 0;
}

// The typing stopped, or the person turned to the grid: what waited for it is shown.
function typingStopped() {
  clearTimeout(typingTimer);
  typingTimer = 0;
  fillHeldPiece();
  showHeldPictures();
}

function wireHeader() {
  const header = document.getElementById('header');
  const field = document.getElementById('search');
  for (const b of document.querySelectorAll('#nav [data-view]')) {
    b.addEventListener('click', () => openView(b.dataset.view));
  }
  document.getElementById('logo').addEventListener('click', () => openView('home', null, true));
  document.getElementById('settingsBtn').addEventListener('click', openSettingsOrSay);
  const solid = () => header.classList.toggle('solid', window.scrollY > 30);
  window.addEventListener('scroll', solid, { passive: true });
  solid();

  // Typing redraws once the keys pause, not at every letter of a word.
  field.addEventListener('input', () => {
    // Titles not in the library are asked for once the keys stop, not at every letter.
    if (typeof discoverSoon === 'function') discoverSoon(field.value.trim());
    // A big library's search worker has its answer ready by the redraw.
    if (typeof askOffload === 'function') askOffload(field.value.trim());
    clearTimeout(searchRedraw);
    searchRedraw = setTimeout(() => render(), SEARCH_SETTLE);
    clearTimeout(typingTimer);
    typingTimer = setTimeout(typingStopped, TYPING_STOPS);
  });
  // Enter (a phone's Search key) leaves the page where it is: what the typing's pause
  // shows comes at once, and a keyboard on the screen goes so that the results show.
  document.getElementById('searchForm').addEventListener('submit', (e) => {
    e.preventDefault();
    // A redraw still waiting for the keys to pause is drawn now (it clears its timer).
    if (searchRedraw) render();
    typingStopped();
    if (screenKeyboardShown()) field.blur();
  });
  // Turning to the grid before the typing timer ends shows its pictures at once: the
  // keyboard's focus in it, or the pointer moved over it (a pointer that rests where new
  // cards come does not count).
  const grid = document.getElementById('grid');
  grid.addEventListener('focusin', typingStopped);
  grid.addEventListener('pointermove', typingStopped, { passive: true });
  field.addEventListener('focus', () => header.classList.add('searching'));
  field.addEventListener('blur', () => {
    if (!field.value) header.classList.remove('searching');
  });
  document.getElementById('searchClose').addEventListener('click', () => {
    field.value = '';
    field.blur();
    header.classList.remove('searching');
    render();
  });
  document.addEventListener('keydown', headerKey);
}

// A keyboard drawn on the screen is up: a touch screen whose visible part is much shorter
// than the page's window (the keyboard covers the rest). A tablet typed on with a keyboard
// of its own keeps the field and its focus.
function screenKeyboardShown() {
  const seen = window.visualViewport;
  return !!seen && window.matchMedia('(pointer: coarse)').matches && seen.height < window.innerHeight * 0.85;
}

// Settings come as a screen of their own; until then the button says so.
function openSettingsOrSay() {
  if (typeof openSettings === 'function') openSettings();
  else say(SAY_NO_SETTINGS);
}

function inTextField(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
}

function headerKey(e) {
  if (playerOpen() || e.ctrlKey || e.metaKey || e.altKey) return;
  if (e.key === 'Escape') {
    // In a field Escape only leaves it; elsewhere it closes whatever lies over the page.
    if (inTextField(e.target)) {
      e.preventDefault();
      e.target.blur();
      return;
    }
    closeOverlays();
    return;
  }
  if (e.key === '/' && !inTextField(e.target)) {
    e.preventDefault();
    document.getElementById('search').focus();
  }
}

function closeOverlays() {
  closeMenu();
  closeAllOverlays();
}
