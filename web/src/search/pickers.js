// The grid's pickers. Each narrows the list that the ones before it left, and offers only
// what that list holds, so no choice ever leads to an empty grid by itself.

const byCharCode = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

// Gives a select these options ([value, text], after its first, fixed one) unless it
// already has them; a choice that is still offered stays, else the first option is taken.
function offerOptions(sel, options) {
  const now = Array.from(sel.options).slice(1).map((o) => `${o.value}\u0000${o.text}`).join('\u0001');
  const next = options.map(([v, t]) => `${v}\u0000${t}`).join('\u0001');
  const chosen = sel.value;
  if (now !== next) {
    const first = sel.options[0];
    const made = options.map(([v, t]) => {
      const o = document.createElement('option');
      o.value = v;
      o.textContent = t;
      return o;
    });
    sel.replaceChildren(first, ...made);
  }
  // Set only when it changes: setting a select's value redraws its picker button.
  const value = options.some(([v]) => v === chosen) ? chosen : sel.options[0].value;
  if (sel.value !== value) sel.value = value;
}

function showPicker(sel, shown) {
  if (sel.hidden === !shown) return;
  sel.hidden = !shown;
}

function pickerEl(id) {
  return document.getElementById(id);
}

function friendReachable() {
  return Object.keys(friendsOf).some((id) => friendsOf[id] && friendsOf[id].ok);
}

function decadeOf(title) {
  return title.year > 0 ? Math.floor(title.year / 10) * 10 : 0;
}

// What the pickers leave of these titles, each picker offering only what the ones before
// it left: `chosen` holds the pickers' values ({ source, genre, era, seen, quality });
// `friendly` says whether a friend's titles can be reached. Gives the list, the genres
// (in order) and decades (newest first) to offer, whether any title is 4K, and `picked`:
// the values that stand once a choice no longer offered has fallen back to the first
// option. No page element is touched, so a search can run it ahead of the first key.
function pickersNarrow(titles, chosen, friendly) {
  const picked = { source: friendly ? chosen.source : '', genre: '', era: '', seen: chosen.seen, quality: '' };
  let list = titles;
  if (picked.source === 'mine') list = list.filter((t) => !t.from);
  else if (picked.source === 'friends') list = list.filter((t) => t.from);

  const genreSet = new Set();
  for (const t of list) for (const g of t.genres || []) if (typeof g === 'string' && g) genreSet.add(g);
  const genres = [...genreSet].sort(byCharCode);
  if (chosen.genre && genreSet.has(chosen.genre)) {
    picked.genre = chosen.genre;
    list = list.filter((t) => (t.genres || []).includes(picked.genre));
  }

  const decadeSet = new Set();
  for (const t of list) if (decadeOf(t)) decadeSet.add(decadeOf(t));
  const decades = [...decadeSet].sort((a, b) => b - a);
  if (decades.length >= 2 && chosen.era && decades.some((d) => String(d) === chosen.era)) {
    picked.era = chosen.era;
    list = list.filter((t) => decadeOf(t) === Number(picked.era));
  }

  if (picked.seen) list = list.filter((t) => seenState(t) === picked.seen);

  const some4K = list.some((t) => resLabel(t.eps[0] && t.eps[0].video) === '4K');
  if (some4K) picked.quality = chosen.quality;
  if (picked.quality === '4K') list = list.filter((t) => resLabel(t.eps[0] && t.eps[0].video) === '4K');
  return { list, genres, decades, some4K, picked };
}

// What a narrowing kept with results was made for (a seen state is never kept).
function pickersPrint(chosen, friendly) {
  return [friendly, chosen.source, chosen.genre, chosen.era, chosen.quality].join('\u0000');
}

// The pickers that narrow a list, in the order they narrow it.
const NARROWING_PICKERS = ['source', 'genre', 'era', 'seen', 'quality'];

// The pickers' values as they stand: { source, genre, era, seen, quality }.
function pickerChoices() {
  const chosen = {};
  for (const id of NARROWING_PICKERS) chosen[id] = pickerEl(id).value;
  return chosen;
}

// `pickersNarrow` of these titles; `kept` (results kept for a query, or null) keeps the
// last narrowing with them, for the same choices: a choice of a seen state is never kept,
// as it reads what was watched as it is now. The page and the search worker both narrow
// through here.
function keptNarrowing(titles, kept, chosen, friendly) {
  const print = pickersPrint(chosen, friendly);
  const keep = kept && !chosen.seen;
  let n = keep && kept.narrowed && kept.narrowed.print === print ? kept.narrowed.n : null;
  if (!n) {
    n = pickersNarrow(titles, chosen, friendly);
    if (keep) kept.narrowed = { print, n };
  }
  return n;
}

// The list after every picker, with the pickers set up to match it (`kept`: as above).
function narrowByPickers(titles, kept) {
  const friendly = friendReachable();
  const n = keptNarrowing(titles, kept, pickerChoices(), friendly);
  showNarrowing(n, friendly);
  return n.list;
}

// Sets up the pickers for a narrowing (`pickersNarrow`'s, made here or by the search
// worker): what they offer and the choices that stand.
function showNarrowing(n, friendly) {
  const el = {};
  for (const id of NARROWING_PICKERS) el[id] = pickerEl(id);
  showPicker(el.source, friendly);
  offerOptions(el.genre, n.genres.map((g) => [g, g]));
  showPicker(el.genre, n.genres.length > 0);
  offerOptions(el.era, n.decades.map((d) => [String(d), `${d}s`]));
  showPicker(el.era, n.decades.length >= 2);
  showPicker(el.quality, n.some4K);
  // Set only when it changes: setting a select's value redraws its picker button.
  for (const id in el) if (el[id].value !== n.picked[id]) el[id].value = n.picked[id];
}

// Titles by name in the locale's order. The library is put in that order once per model
// and titles are then compared by their place in it: comparing names one pair at a time
// costs too much for a search at every key.
const gridNameOrder = new Intl.Collator(LOCALE);
const nameRanks = new WeakMap();

function nameRank(title) {
  let ranks = nameRanks.get(LIB);
  if (!ranks) {
    ranks = new Map();
    const names = LIB.titles.map((t) => t.name);
    const order = [...new Set(names)].sort(gridNameOrder.compare);
    const place = new Map(order.map((n, i) => [n, i]));
    for (const t of LIB.titles) ranks.set(t, place.get(t.name));
    nameRanks.set(LIB, ranks);
  }
  const r = ranks.get(title);
  return r === undefined ? Infinity : r;
}

// A big library's order by name is made in an idle moment after each reading, so that
// the first grid in that order (Movies, Shows, a row's See all) does not wait for it: for
// 10,000 titles the locale's comparison of their names costs some 20 ms.
function nameOrderSoon() {
  const lib = LIB;
  if (lib.titles.length < SEARCH_WARM_TITLES || nameRanks.has(lib)) return;
  whenIdle(() => {
    if (LIB === lib) nameRank(lib.titles[0]);
  });
}

function byGridName(a, b) {
  const d = nameRank(a) - nameRank(b);
  return Number.isNaN(d) ? gridNameOrder.compare(a.name, b.name) : d;
}

// The orders of the sort picker; unknown dates, ratings and lengths go last.
const GRID_ORDERS = {
  name: byGridName,
  added: (a, b) => (b.added || 0) - (a.added || 0),
  released: (a, b) => byCharCode(b.released || '', a.released || '') || byGridName(a, b),
  rating: (a, b) => (b.rating || 0) - (a.rating || 0) || byGridName(a, b),
  short: (a, b) => (minutesOf(a) || Infinity) - (minutesOf(b) || Infinity) || byGridName(a, b),
};

// The list in the sort picker's order; by name through the places worked out once.
function sortTitles(titles, order) {
  if (GRID_ORDERS[order] && order !== 'name') return titles.slice().sort(GRID_ORDERS[order]);
  return titles.map((t) => [nameRank(t), t]).sort((a, b) => a[0] - b[0]).map((p) => p[1]);
}

function wireBrowsePickers() {
  for (const id of ['source', 'genre', 'era', 'seen', 'quality', 'sort']) {
    pickerEl(id).addEventListener('change', () => renderBrowse());
  }
}
