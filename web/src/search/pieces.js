// The grid is built in pieces: 60 cards at once, and 60 more each time the end of what
// is drawn comes within 1400 pixels of the screen, so a thousand titles never hold up a
// phone.
const GRID_CHUNK = 60;
const GRID_AHEAD = 1400;

let gridEntries = [];
// How many of gridEntries are drawn.
let gridBuilt = 0;
let gridCards = 0;
let gridWatcher = null;

// Empties the grid and draws the first `first` cards of these entries.
function startPieces(entries, first) {
  gridEntries = entries;
  gridBuilt = 0;
  gridCards = 0;
  document.getElementById('grid').replaceChildren();
  if (entries.length) buildGrid(first);
  else watchGridEnd();
}

// Draws the next n cards (with the headings before them).
function buildGrid(n) {
  const grid = document.getElementById('grid');
  // Only the first piece comes in one card after another; later ones simply stand.
  const later = gridBuilt > 0;
  const made = [];
  let cards = 0;
  while (gridBuilt < gridEntries.length && cards < n) {
    const e = gridEntries[gridBuilt++];
    if (e.head) {
      const h = document.createElement('h2');
      h.className = 'gridHead';
      h.textContent = e.head;
      made.push(h);
      continue;
    }
    const box = card(e.title);
    if (later) box.classList.add('later');
    else box.style.setProperty('--i', String(Math.min(gridCards, 16)));
    gridCards++;
    cards++;
    made.push(box);
  }
  grid.append(...made);
  watchGridEnd();
}

// Watched anew after every piece: a piece too short to push the end out of reach asks
// for the next one at once.
function watchGridEnd() {
  const end = document.getElementById('gridEnd');
  if (typeof IntersectionObserver !== 'function') {
    if (gridBuilt < gridEntries.length) buildGrid(gridEntries.length);
    return;
  }
  if (!gridWatcher) {
    gridWatcher = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting) && gridBuilt < gridEntries.length) buildGrid(GRID_CHUNK);
    }, { rootMargin: `0px 0px ${GRID_AHEAD}px 0px` });
  }
  gridWatcher.unobserve(end);
  if (gridBuilt < gridEntries.length) gridWatcher.observe(end);
}
