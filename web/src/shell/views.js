// The views and their drawing: the home screen, or the grid for every other view and for
// search results. A view is a way of looking at the same title model; switching one never
// reads the library.

let searchRedraw = 0;
// Where the home screen stood when a search took its place: emptying the field comes back
// there, not to wherever the results had been scrolled.
let homeScrollY = 0;

function searchText() {
  return document.getElementById('search').value.trim();
}

// The grid shows when the view is not home or the search field holds words.
function gridShown() {
  return view !== 'home' || searchText() !== '';
}

// Draws the current view; `keep` keeps what the grid had already scrolled through.
function render(keep) {
  clearTimeout(searchRedraw);
  searchRedraw = 0;
  const field = document.getElementById('search');
  if (!field.value && document.activeElement !== field) document.getElementById('header').classList.remove('searching');
  const onGrid = gridShown();
  const home = document.getElementById('home');
  const browse = document.getElementById('browse');
  const wasHome = !home.hidden;
  // Read once as a search begins, not at every key.
  if (onGrid && wasHome) homeScrollY = window.scrollY;
  // Set only where they change: a search redraws at every pause of the keys, and an
  // attribute set again to what it held still costs its style and accessibility work.
  if (home.hidden !== onGrid) {
    home.hidden = onGrid;
    watchHomeRows(!onGrid);
  }
  if (browse.hidden === onGrid) browse.hidden = !onGrid;
  for (const b of document.querySelectorAll('#nav [data-view]')) {
    const current = b.dataset.view === view;
    if (current === b.hasAttribute('aria-current')) continue;
    if (current) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  const grid = document.getElementById('grid');
  if (onGrid) renderBrowse(keep);
  else {
    // The section of titles not in the library lives with the query.
    if (typeof clearDiscover === 'function') clearDiscover();
    drawHomeScreen();
    // A change of view has scrolled to the top already.
    if (!wasHome && !viewChanged) window.scrollTo({ top: homeScrollY, behavior: 'instant' });
  }
  if (viewChanged) {
    viewChanged = false;
    replayEntrance(onGrid ? browse : home, 'entering');
    if (onGrid) replayEntrance(grid, 'entering-grid');
  }
}

// Until the first answer the placeholder rows stand; an empty model would say "No
// videos found yet." of a library that is only still on its way. A home screen drawn
// from the model as it stands is shown as it is.
function drawHomeScreen() {
  if (lastRes && !homeIsCurrent()) drawHome();
}

// The entrance animation runs again from its start: the class comes off, a layout is
// forced, and it goes back on.
function replayEntrance(el, className) {
  el.classList.remove(className);
  void el.offsetWidth;
  el.classList.add(className);
}

// Switches the view. `row` ({ heading, keys }) names the titles of a row opened whole.
function openView(next, row, smooth) {
  if (next === 'wish' && !wishOn) next = 'home';
  if (next === 'row') {
    const keys = row && row.keys instanceof Set ? row.keys : new Set(row && row.keys ? row.keys : []);
    rowView = { heading: (row && row.heading) || '', keys };
  }
  viewChanged = true;
  view = next;
  const field = document.getElementById('search');
  field.value = '';
  if (document.activeElement === field) field.blur();
  document.getElementById('header').classList.remove('searching');
  const genre = document.getElementById('genre');
  if (genre) genre.value = '';
  window.scrollTo({ top: 0, behavior: smooth ? 'smooth' : 'instant' });
  render();
}

// An action that opens these titles as a grid under this heading (a See-all card).
function openAll(heading, titles) {
  const keys = new Set((titles || []).map((t) => t.key));
  return () => openView('row', { heading, keys });
}
