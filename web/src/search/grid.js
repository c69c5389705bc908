// The grid screen: the titles of a view or of a search, narrowed by the pickers, drawn in
// pieces as the person scrolls (see pieces.js).

const SAY_LIST_EMPTY = 'Nothing here yet. Add titles from their page.';
const SAY_NONE_HERE = 'Nothing in your library matches.';
const SAY_NONE = 'Nothing matches. Try fewer words, or clear a filter.';

// The people of the library by their names in lower case, spelled as the metadata spells
// them; made once per model.
const peopleByLib = new WeakMap();

function personNamed(text) {
  let people = peopleByLib.get(LIB);
  if (!people) {
    people = new Map();
    for (const t of LIB.titles) {
      for (const name of peopleOf(t)) {
        const k = name.toLowerCase();
        if (!people.has(k)) people.set(k, name);
      }
    }
    peopleByLib.set(LIB, people);
  }
  return people.get(text.toLowerCase()) || '';
}

// The results of a query, best first: { heading, titles }.
function searchResults(query) {
  const wants = understand(query);
  const pre = searchPhrase(wants.words);
  const scored = [];
  for (const t of LIB.titles) {
    if (!passes(t, wants)) continue;
    const score = relevance(t, wants, pre);
    if (score > 0) scored.push({ t, score, rank: nameRank(t) });
  }
  scored.sort((a, b) => b.score - a.score || a.rank - b.rank);
  const person = personNamed(query);
  return { heading: person ? `With ${person}` : `Results for “${query}”`, titles: scored.map((s) => s.t) };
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

// What the grid holds: headings and cards in order, or one sentence.
function gridPlan(query) {
  const found = query ? searchResults(query) : viewTitles();
  const sort = pickerEl('sort');
  showPicker(sort, !query);
  let titles = narrowByPickers(found.titles);
  if (!query) titles = sortTitles(titles, sort.value);
  const entries = [];
  titles.forEach((title, place) => {
    if (query && place === 0) entries.push({ head: 'Best match' });
    if (query && place === 1) entries.push({ head: 'More results' });
    entries.push({ title, place });
  });
  let empty = '';
  if (!titles.length) {
    if (!query && view === 'list') empty = SAY_LIST_EMPTY;
    else if (query && wishOn) empty = SAY_NONE_HERE;
    else empty = SAY_NONE;
  }
  return { heading: found.heading, entries, empty };
}

// Draws the grid for the current view or search; `keep` (a redraw in the background)
// keeps what was scrolled through and where the keyboard's focus stood.
function renderBrowse(keep) {
  const query = searchText();
  if (typeof discoverSoon === 'function') discoverSoon(query);
  const grid = document.getElementById('grid');
  grid.classList.toggle('wishview', view === 'wish' && !query);
  if (view === 'wish' && !query && typeof renderWishlist === 'function') {
    document.getElementById('picks').hidden = true;
    startPieces([], 0);
    renderWishlist(viewChanged);
    return;
  }
  document.getElementById('picks').hidden = false;
  const plan = gridPlan(query);
  document.getElementById('browseTitle').textContent = plan.heading;
  const focus = keep ? gridFocus(grid) : null;
  const y = window.scrollY;
  if (plan.empty) {
    startPieces([], 0);
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = plan.empty;
    grid.append(p);
  } else {
    startPieces(plan.entries, keep ? Math.max(gridBuilt, GRID_CHUNK) : GRID_CHUNK);
  }
  paintPicks();
  if (keep) {
    if (window.scrollY !== y) window.scrollTo({ top: y, behavior: 'instant' });
    if (focus) putGridFocus(grid, focus);
  }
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
