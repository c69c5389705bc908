// Drawing the home screen from the title model: the whole screen on a change of titles
// (`drawHome`, which keeps every row that would look the same), or only the rows that
// follow watching and My List (`refreshRows`).

// The notes above the rows (the year review offer, the wish arrival) belong to their own
// screens and stay in place across drawings.
const HOME_NOTES = new Set(['ywHome', 'wishHome']);

// The models the home screen was drawn from (held weakly: a model replaced while a grid
// stands is let go), and whether what its rows show changed since within the last one (a
// title taken off Continue Watching while the screen was hidden). Coming back to the home
// screen from a search or a view draws it again only when one of the two says so: making
// the rows of ten thousand titles again takes 100-200 ms, and emptying the search field
// would wait for it.
const homeDrawnFrom = new WeakSet();
let homeOutdated = false;

function homeIsCurrent() {
  return homeDrawnFrom.has(LIB) && !homeOutdated;
}

function homeRowSections(box) {
  return [...box.children].filter((el) => el.classList.contains('row'));
}

function scrollByHeading(box) {
  const at = new Map();
  for (const s of homeRowSections(box)) {
    const strip = s.querySelector('.strip');
    if (strip) at.set(s.dataset.key, strip.scrollLeft);
  }
  return at;
}

// Where the keyboard's focus stands in the rows: the row's heading and the card's key, or
// the See-all card of a row. A redraw puts it back on the same card, so that a person
// moving with keys never loses their place while the library is read again.
function focusInRows(box) {
  const el = document.activeElement;
  if (!el || !box.contains(el)) return null;
  const section = el.closest('.row');
  const cardEl = el.closest('.card');
  if (!section || !cardEl) return null;
  return { heading: section.dataset.key, key: cardEl.dataset.key || '', entry: cardEl.dataset.entry || '', all: cardEl.classList.contains('seeall') };
}

function restoreFocus(box, at) {
  if (!at || (document.activeElement && document.activeElement !== document.body && box.contains(document.activeElement))) return;
  const section = homeRowSections(box).find((s) => s.dataset.key === at.heading);
  if (!section) return;
  const cards = [...section.querySelectorAll('.card')];
  const same = cards.find((c) => (at.all ? c.classList.contains('seeall') : c.dataset.key === at.key && (c.dataset.entry || '') === at.entry))
    || cards.find((c) => !at.all && c.dataset.key === at.key)
    || cards[0];
  if (same) same.focus({ preventScroll: true });
}

function restoreScroll(section, at) {
  const strip = section.querySelector('.strip');
  if (strip && at.has(section.dataset.key)) strip.scrollLeft = at.get(section.dataset.key);
}

function seeAllAction(r) {
  return () => {
    if (r.seeAll === 'list' || r.seeAll === 'movies' || r.seeAll === 'shows') {
      if (typeof openView === 'function') openView(r.seeAll);
      return;
    }
    if (r.seeAll === 'friend') {
      // A friend's titles are shown whole, whoever the grid's picker last showed.
      const source = document.getElementById('source');
      if (source && 'value' in source) source.value = '';
    }
    if (typeof openAll === 'function') {
      const open = openAll(r.heading, r.all);
      if (typeof open === 'function') open();
    }
  };
}

// The facts of a row's cards, worked out once per drawing (see cardFacts).
function rowFacts(r) {
  if (!r.facts) r.facts = r.cards.map((c) => cardFacts(c.title, c.entry, { coming: c.coming, cw: r.kind === 'continue' }));
  return r.facts;
}

// Equal looks draw equal rows: a redraw keeps such a row as it stands (its elements, its
// scroll, the focus on one of its cards) and only gives its cards the new model's titles.
function rowLook(r) {
  if (r.look === undefined) r.look = JSON.stringify([r.heading, r.kind, r.seeAll ? r.all.length : -1]) + rowFacts(r).map(cardLook).join('\n');
  return r.look;
}

function rowCards(section, r) {
  const cards = rowFacts(r).map((f, i) => cardFromFacts(f, r.cards[i].title, r.cards[i].entry));
  if (r.seeAll) cards.push(seeAllCard(r.all.length, () => seeAllAction(section.rowData)()));
  return cards;
}

function rowElement(r) {
  const el = row(r.heading, [], null);
  el.dataset.kind = r.kind;
  el.rowData = r;
  el.rowLook = rowLook(r);
  el.querySelector('.strip').append(...rowCards(el, r));
  return el;
}

// A row drawn before whose look is unchanged, brought up to the new model.
function renewRow(section, r) {
  section.rowData = r;
  if (section.pendingRow) {
    section.pendingRow = r;
    return section;
  }
  const cards = section.querySelectorAll('.card:not(.seeall)');
  const facts = rowFacts(r);
  r.cards.forEach((c, i) => { if (cards[i]) renewCard(cards[i], c.title, c.entry, facts[i].art.src); });
  return section;
}

// Puts the wanted children in place, moving only what must move: a kept row that stays
// in its order is never taken out of the page (which would lose its scroll and focus).
function placeChildren(box, wanted) {
  const keep = new Set(wanted);
  for (const el of [...box.children]) if (!keep.has(el)) el.remove();
  let at = box.firstElementChild;
  for (const el of wanted) {
    if (el === at) {
      at = at.nextElementSibling;
      continue;
    }
    box.insertBefore(el, at);
  }
}

// A big library has dozens of rows of up to 40 cards. The rows of the first screens are
// drawn at once; the cards of the rows further down are made when the row comes within
// a screen of the window (or at once when a redraw must put back their scroll or focus).
const ROWS_AT_ONCE = 6;
let rowFiller = null;

function fillRow(section) {
  const r = section.pendingRow;
  if (!r) return;
  section.pendingRow = null;
  if (rowFiller) rowFiller.unobserve(section);
  section.querySelector('.strip').append(...rowCards(section, r));
}

function laterRowElement(r) {
  if (typeof IntersectionObserver !== 'function') return rowElement(r);
  const el = row(r.heading, [], null);
  el.dataset.kind = r.kind;
  el.rowData = r;
  el.rowLook = rowLook(r);
  el.pendingRow = r;
  if (!rowFiller) {
    rowFiller = new IntersectionObserver((seen) => {
      for (const e of seen) if (e.isIntersecting) fillRow(e.target);
    }, { rootMargin: '100% 0px' });
  }
  if (homeShown()) rowFiller.observe(el);
  return el;
}

function homeShown() {
  const home = document.getElementById('home');
  return !home || !home.hidden;
}

// The home screen's watchers rest while the grid stands in its place: an observer is
// reckoned at every frame for every row it watches, and the rows of a hidden screen come
// no nearer. When the screen shows again each row still waiting is watched anew, and the
// watcher's first answer fills or raises what is in reach.
function watchHomeRows(shown) {
  const box = document.getElementById('rows');
  const sections = box ? homeRowSections(box) : [];
  if (rowFiller) {
    rowFiller.disconnect();
    if (shown) for (const s of sections) if (s.pendingRow) rowFiller.observe(s);
  }
  if (rowWatcher) {
    rowWatcher.disconnect();
    if (shown) for (const s of sections) if (rowWaitsToRise(s)) rowWatcher.observe(s);
  }
}

function emptyMessage() {
  const p = homeEl('p', 'empty', 'No videos found yet.');
  if (LIB.answer && LIB.answer.configured === false) {
    p.append(document.createElement('br'), 'Open Settings, then About, then Set-up guide, to add your folders.');
  }
  return p;
}

function drawHome() {
  const box = document.getElementById('rows');
  if (!box) return;
  const at = scrollByHeading(box);
  const focused = focusInRows(box);
  drawing = new Map();
  drawHero();
  const keep = [...box.children].filter((el) => HOME_NOTES.has(el.id));
  const before = new Map(homeRowSections(box).map((s) => [s.dataset.key, s]));
  const fresh = new Set();
  const sections = LIB.titles.length
    ? homeRows(LIB, Date.now()).map((r, i) => {
      const old = before.get(r.heading);
      if (old && old.rowLook === rowLook(r)) return renewRow(old, r);
      const el = i < ROWS_AT_ONCE ? rowElement(r) : laterRowElement(r);
      fresh.add(el);
      return el;
    })
    : [];
  placeChildren(box, [...keep, ...(sections.length ? sections : [emptyMessage()])]);
  for (const s of sections) {
    if (!fresh.has(s)) continue;
    if (s.pendingRow && ((at.get(s.dataset.key) || 0) > 0 || (focused && focused.heading === s.dataset.key))) fillRow(s);
    restoreScroll(s, at);
  }
  restoreFocus(box, focused);
  if (typeof ywHomeCheck === 'function') ywHomeCheck();
  if (typeof wishHomeCheck === 'function') wishHomeCheck();
  homeDrawnFrom.add(LIB);
  homeOutdated = false;
  if (sections.length) {
    // The staggered first appearance plays once per page, on the first drawing of rows.
    if (!homePainted && !document.body.classList.contains('firstpaint')) {
      document.body.classList.add('firstpaint');
      setTimeout(() => document.body.classList.remove('firstpaint'), 900);
    }
    homePainted = true;
    shown = drawing;
  }
}

// Which rows must stand above a personal row when it appears anew.
const ROWS_ABOVE = {
  'Continue Watching': [],
  'New Episodes': ['Continue Watching'],
  'My List': ['Continue Watching', 'New Episodes', 'Coming Up', 'Top Picks for You'],
};

function refreshRows() {
  const box = document.getElementById('rows');
  // A hidden home is drawn whole when it shows again.
  if (!homeShown()) {
    homeOutdated = true;
    return;
  }
  if (!box || !LIB.titles.length || !homeRowSections(box).length) return;
  const at = scrollByHeading(box);
  const focused = focusInRows(box);
  const fresh = new Map(progressRows(LIB).map((r) => [r.heading, r]));
  for (const heading of Object.keys(ROWS_ABOVE)) {
    const old = homeRowSections(box).find((s) => s.dataset.key === heading);
    const r = fresh.get(heading);
    if (!r) {
      if (old) old.remove();
      continue;
    }
    if (old && old.rowLook === rowLook(r)) {
      renewRow(old, r);
      continue;
    }
    const el = rowElement(r);
    if (old) {
      old.replaceWith(el);
    } else {
      const above = homeRowSections(box).filter((s) => ROWS_ABOVE[heading].includes(s.dataset.key));
      const after = above[above.length - 1];
      if (after) after.after(el);
      else {
        const first = homeRowSections(box)[0];
        if (first) box.insertBefore(el, first); else box.append(el);
      }
    }
    restoreScroll(el, at);
  }
  restoreFocus(box, focused);
  // The model was read anew: the featured title is found again by its key.
  setHeroPlay(heroTitle(LIB, featuredKey()));
}
