// The grid screen: the titles of a view or of a search, narrowed by the pickers, drawn in
// pieces as the person scrolls (see pieces.js).

const SAY_LIST_EMPTY = 'Nothing here yet. Add titles from their page.';
const SAY_NONE_HERE = 'Nothing in your library matches.';
const SAY_NONE = 'Nothing matches. Try fewer words, or clear a filter.';

// The results of the last few queries are kept with the library's index: a backspace, a
// query typed again and a new one that begins with the same letter as the last find them
// ready, and with them what the pickers made of them (`narrowByPickers`). A query that
// asks for a seen state is not kept: marking a title watched changes its answer without a
// new reading of the library.
const SEARCH_KEPT = 8;

// The results of a query: { heading, titles } with the titles in the library's order,
// and `order` that puts a list of them (narrowed by the pickers) in the results' order.
// null while the library's search index is still being built (`searchWaiting`).
function searchResults(query) {
  const ix = searchIndexFor(LIB, SEARCH_SLICE_MS);
  return ix ? resultsOf(ix, query) : null;
}

// The results of a query over a whole index, kept or made. A query of one character is
// the first key of most searches and the costliest (a letter finds most of a library):
// those are kept apart, every one, and made ahead in idle moments (warm.js).
function resultsOf(ix, query) {
  const letter = query.length === 1;
  const kept = letter ? (ix.letters || (ix.letters = new Map())) : (ix.kept || (ix.kept = new Map()));
  let found = kept.get(query);
  if (found) {
    if (!letter) {
      // The latest used goes last: the oldest is the first to go.
      kept.delete(query);
      kept.set(query, found);
    }
    return found;
  }
  const wants = understand(query);
  const { hits, scores } = searchHits(ix, wants);
  // The heading names a person when the query is one's name, spelled as the metadata
  // spells it.
  const person = ix.personByLower.get(query.toLowerCase()) || '';
  let ordered = null;
  found = {
    heading: person ? `With ${person}` : `Results for “${query}”`,
    titles: hits,
    // The same narrowed list is put in order once.
    order: (list) => {
      if (!ordered || ordered.list !== list) ordered = { list, inOrder: resultsInOrder(ix, list, scores) };
      return ordered.inOrder;
    },
    keep: !wants.seen,
  };
  if (found.keep) {
    kept.set(query, found);
    if (!letter && kept.size > SEARCH_KEPT) kept.delete(kept.keys().next().value);
  }
  return found;
}

// A view's own titles, in library order.
function viewTitles() {
  if (view === 'row' && rowView) return { heading: rowView.heading, titles: LIB.titles.filter((t) => rowView.keys.has(t.key)) };
  if (view === 'list') {
    const listed = new Set(myList.map(String));
    return { heading: 'My List', titles: LIB.titles.filter((t) => listed.has(t.key)) };
  }
  if (view === 'shows') return { heading: 'Shows', titles: LIB.titles.filter((t) => t.kind === 'show') };
  return { heading: 'Movies', titles: LIB.titles.filter((t) => t.kind === 'movie') };
}

// The grid's entries for these titles (a list with `length` and `at`): with a query, the
// heading "Best match" before the first and "More results" before the second. Made as
// far as the grid is drawn.
function gridEntryList(titles, query) {
  const heads = query ? Math.min(titles.length, 2) : 0;
  return {
    length: titles.length + heads,
    at(i) {
      if (query && i === 0) return { head: 'Best match' };
      if (query && i === 2 && heads === 2) return { head: 'More results' };
      const place = !query ? i : i === 1 ? 0 : i - 2;
      if (!(place >= 0 && place < titles.length)) return undefined;
      return { title: titles.at(place), place };
    },
  };
}

// What the grid holds: headings and cards in order, or one sentence; null while the
// search index is not ready.
function gridPlan(query) {
  const sort = pickerEl('sort');
  // A big library's search comes from the worker (offload.js), narrowed and in order.
  const away = query && typeof offloadedResults === 'function' ? offloadedResults(query) : undefined;
  if (away === null) return null;
  let found;
  let titles;
  if (away) {
    found = away;
    showPicker(sort, false);
    showNarrowing(away, friendReachable());
    titles = offloadedTitles(away);
  } else {
    found = query ? searchResults(query) : viewTitles();
    if (!found) return null;
    showPicker(sort, !query);
    titles = narrowByPickers(found.titles, found.keep ? found : null);
    titles = query ? found.order(titles) : sortTitles(titles, sort.value);
  }
  let empty = '';
  if (!titles.length) {
    if (!query && view === 'list') empty = SAY_LIST_EMPTY;
    else if (query && wishOn) empty = SAY_NONE_HERE;
    else empty = SAY_NONE;
  }
  return { heading: found.heading, entries: gridEntryList(titles, query), empty };
}

// A search waits while the index is built between frames, or for the search worker's
// answer; each drawing has its number, and one that a newer drawing replaced never draws.
let searchWaiting = false;
let browseDrawing = 0;
// The drawing that waits for the worker: { drawing, query, keep }.
let searchWaitingFor = null;

// Draws the grid for the current view or search; `keep` (a redraw in the background)
// keeps what was scrolled through and where the keyboard's focus stood.
function renderBrowse(keep) {
  const query = searchText();
  const drawing = ++browseDrawing;
  searchWaiting = false;
  searchWaitingFor = null;
  if (typeof discoverSoon === 'function') discoverSoon(query);
  const grid = document.getElementById('grid');
  // Only a change of view brings the grid's cards in one after another (render plays it
  // once this drawing is done); any other drawing (a key, a picker, the worker's answer)
  // shows them where they stand.
  if (!viewChanged) grid.classList.remove('entering-grid');
  grid.classList.toggle('wishview', view === 'wish' && !query);
  if (view === 'wish' && !query && typeof renderWishlist === 'function') {
    document.getElementById('picks').hidden = true;
    startPieces([], 0);
    renderWishlist(viewChanged);
    return;
  }
  document.getElementById('picks').hidden = false;
  const plan = gridPlan(query);
  if (!plan) {
    // What stands stays until the results are known; a query typed or cleared meanwhile
    // has its own drawing.
    searchWaiting = true;
    if (typeof offloadAwaited === 'function' && offloadAwaited(query)) {
      searchWaitingFor = { drawing, query, keep };
      return;
    }
    setTimeout(() => {
      if (drawing !== browseDrawing) return;
      if (gridShown() && searchText() === query) renderBrowse(keep);
      else searchWaiting = false;
    }, 0);
    return;
  }
  document.getElementById('browseTitle').textContent = plan.heading;
  const focus = keep ? gridFocus(grid) : null;
  // Read only for a redraw that keeps the place: reading it lays the page out at once,
  // before the grid has changed, and a search at every key would pay for that twice.
  const y = keep ? window.scrollY : 0;
  if (plan.empty) {
    // The sentence that stands stays when it says the same (each key of words that find
    // nothing), so that nothing is laid out again.
    let p = grid.firstElementChild;
    if (!(p && p.classList.contains('empty') && p.textContent === plan.empty)) {
      p = document.createElement('p');
      p.className = 'empty';
      p.textContent = plan.empty;
    }
    startPieces([], 0, false, [p]);
  } else {
    // A redraw in the background puts back what was drawn at once, to keep the scroll
    // and the focus; a search while the keys come draws its first row (see pieces.js).
    const typing = !keep && query !== '' && stillTyping();
    startPieces(plan.entries, keep ? Math.max(gridBuilt, GRID_CHUNK) : typing ? typingPieceCards() : GRID_CHUNK, typing);
  }
  paintPicks();
  if (keep) {
    if (window.scrollY !== y) window.scrollTo({ top: y, behavior: 'instant' });
    if (focus) putGridFocus(grid, focus);
  }
}

// The search worker answered this query (null: it failed, and the page searches itself):
// the drawing that waited for it draws now, unless a newer one replaced it.
function searchAnswered(query) {
  const w = searchWaitingFor;
  if (!w || (query !== null && query !== w.query)) return;
  searchWaitingFor = null;
  if (w.drawing !== browseDrawing) return;
  if (gridShown() && searchText() === w.query) renderBrowse(w.keep);
  else searchWaiting = false;
}

// The card that holds the keyboard's focus in the grid: its key and place.
function gridFocus(grid) {
  const el = document.activeElement;
  const box = el && grid.contains(el) ? el.closest('.card') : null;
  if (!box) return null;
  return { key: box.dataset.key || '', at: [...grid.querySelectorAll('.card')].indexOf(box) };
}

// Back on the same title, or the card now in its place when that title went.
function putGridFocus(grid, focus) {
  const cards = [...grid.querySelectorAll('.card')];
  const to = cards.find((c) => c.dataset.key === focus.key) || cards[Math.min(focus.at, cards.length - 1)];
  if (to) to.focus({ preventScroll: true });
}
