// The grid is built in pieces: 60 cards at once, and 60 more each time the end of what
// is drawn comes within 1400 pixels of the screen, so a thousand titles never hold up a
// phone.
const GRID_CHUNK = 60;
const GRID_AHEAD = 1400;

// While the keys come, a search draws its best match and the first row of the others, and
// the rest of its first piece when the typing stops or the person turns to the grid
// (`fillHeldPiece`): most of what a key draws is gone a key later, and every card in the
// window that a key draws anew costs that key its style, layout and paint.
let gridHeldBack = false;
// The cards that stood before a held-back piece and may stand again in its rest (look to
// node), so that a card that stays through the typing is the same card.
let gridSpare = null;
// The grid's columns as its last layout had them (0: not laid out yet).
let gridColumns = 0;
let gridSizeWatcher = null;

// The entries of the grid: a list with `length` and `at(i)` (an array, or one made as
// far as it is read).
let gridEntries = [];
// How many of gridEntries are drawn.
let gridBuilt = 0;
let gridCards = 0;
let gridWatcher = null;

// Draws the first `first` cards of these entries in place of what the grid holds. A card
// that would look the same as one already drawn is that card, handed its new title: a
// search at every pause of the keys redraws mostly what stood, and the page then lays out
// and paints only what changed. The cards below the window are not laid out or painted
// until they come near (`content-visibility` in shell.css), so the whole first piece
// costs little more than the rows in sight, and drawing it in one go is one layout where
// drawing it over several frames was one for each.
// `heldBack`: the first piece stops at `first` until `fillHeldPiece`. `instead`: the
// nodes the grid holds when there are no entries.
function startPieces(entries, first, heldBack = false, instead = []) {
  gridEntries = entries;
  gridBuilt = 0;
  gridCards = 0;
  gridHeldBack = heldBack;
  const grid = document.getElementById('grid');
  watchGridColumns(grid);
  const standing = new Map();
  for (const el of grid.children) if (el.gridLook) standing.set(el.gridLook, el);
  // Keys in a row: the cards that stood before the first of them may still stand again.
  if (gridSpare) for (const [look, el] of gridSpare) if (!standing.has(look)) standing.set(look, el);
  placeGridChildren(grid, entries.length ? gridPiece(first, standing, false) : instead);
  gridSpare = heldBack ? standing : null;
  watchGridEnd();
}

// The grid's children become these nodes, in this order, moving only what stands
// elsewhere.
function placeGridChildren(parent, nodes) {
  let at = parent.firstChild;
  for (const node of nodes) {
    if (node === at) {
      at = at.nextSibling;
      continue;
    }
    parent.insertBefore(node, at);
  }
  while (at) {
    const next = at.nextSibling;
    at.remove();
    at = next;
  }
}

// The nodes of the next n cards (with the headings before them); `standing` (look to
// node) offers nodes to take again. Only the first piece comes in one card after
// another; `later` cards simply stand.
function gridPiece(n, standing, later) {
  const made = [];
  let cards = 0;
  // While the keys come (and the piece is held back), the pictures of new cards wait for
  // the typing to stop.
  const hold = stillTyping() || gridHeldBack;
  while (gridBuilt < gridEntries.length && cards < n) {
    const e = gridEntries.at(gridBuilt++);
    if (e.head) {
      const look = `head\u0000${e.head}`;
      let h = standing && standing.get(look);
      if (!h) {
        h = document.createElement('h2');
        h.className = 'gridHead';
        h.textContent = e.head;
        h.gridLook = look;
      }
      made.push(h);
      continue;
    }
    const facts = cardFacts(e.title);
    const look = cardLook(facts);
    let box = standing && standing.get(look);
    if (box) {
      standing.delete(look);
      renewCard(box, e.title, undefined, facts.art.src);
    } else {
      box = cardFromFacts(facts, e.title, undefined, hold);
      box.gridLook = look;
    }
    box.classList.toggle('later', later);
    const place = later ? '' : String(Math.min(gridCards, 16));
    if (box.style.getPropertyValue('--i') !== place) {
      if (place) box.style.setProperty('--i', place);
      else box.style.removeProperty('--i');
    }
    gridCards++;
    cards++;
    made.push(box);
  }
  return made;
}

// The cards a search draws while the keys come: the best match and a row.
function typingPieceCards() {
  return 1 + (gridColumns || reckonedColumns(window.innerWidth));
}

// Until the grid has been laid out once its columns are reckoned from the window as the
// grid's own rules lay them out (shell.css, tokens.css): columns of at least 220 pixels
// 16 apart between margins of 4.2% of the window (16 to 80 pixels); two on a phone.
function reckonedColumns(width) {
  if (width <= 700) return 2;
  const margin = Math.min(80, Math.max(16, 0.042 * width));
  return Math.max(1, Math.floor((width - 2 * margin + 16) / 236));
}

// The columns are read after a layout, when reading them costs nothing.
function watchGridColumns(grid) {
  if (gridSizeWatcher || typeof ResizeObserver !== 'function') return;
  gridSizeWatcher = new ResizeObserver((seen) => {
    // A hidden grid has no columns of its own.
    if (!seen.length || seen[seen.length - 1].contentRect.width === 0) return;
    const n = getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length;
    if (n > 0) gridColumns = n;
  });
  gridSizeWatcher.observe(grid);
}

// The rest of the first piece that waited for the typing to stop.
function fillHeldPiece() {
  if (!gridHeldBack) return;
  const spare = gridSpare;
  gridHeldBack = false;
  gridSpare = null;
  // The field emptied meanwhile: the home screen stands, and its next search draws anew.
  if (!gridShown()) return;
  if (gridCards < GRID_CHUNK && gridBuilt < gridEntries.length) {
    document.getElementById('grid').append(...gridPiece(GRID_CHUNK - gridCards, spare, false));
  }
  watchGridEnd();
}

// Draws the next n cards (with the headings before them) after those drawn.
function buildGrid(n) {
  document.getElementById('grid').append(...gridPiece(n, null, gridBuilt > 0));
  watchGridEnd();
}

// Watched anew after every piece: a piece too short to push the end out of reach asks
// for the next one at once.
function watchGridEnd() {
  const end = document.getElementById('gridEnd');
  if (typeof IntersectionObserver !== 'function') {
    if (!gridHeldBack && gridBuilt < gridEntries.length) buildGrid(gridEntries.length);
    return;
  }
  if (!gridWatcher) {
    gridWatcher = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting) && gridBuilt < gridEntries.length) buildGrid(GRID_CHUNK);
    }, { rootMargin: `0px 0px ${GRID_AHEAD}px 0px` });
  }
  gridWatcher.unobserve(end);
  if (!gridHeldBack && gridBuilt < gridEntries.length) gridWatcher.observe(end);
}
