// What the home screen shows, as plain data: the rows from top to bottom and the featured
// title. Drawing is elsewhere (home/draw.js), so these rules can be checked without a
// browser. A row is { heading, kind, cards: [{ title, entry?, coming? }], seeAll, all }:
// `seeAll` says what its See-all card opens ('list', 'movies', 'shows', 'friend' or
// 'grid') and is set only when the row had to be cut; `all` is then the whole list.

// A row is a strip to glance along, not a catalogue: longer lists go to a grid.
const ROW_MAX = 40;
const RECENT_COUNT = 30;
const TOP_RATED_FROM = 7.5;
const TOP_RATED_MAX = 30;
const TOP_RATED_NEEDS = 4;
const GENRE_ROWS = 10;
const GENRE_NEEDS = 3;
const PICKS_MAX = 20;

function titleRow(heading, kind, titles, seeAll = null) {
  if (titles.length === 0) return null;
  const cut = titles.length > ROW_MAX;
  return {
    heading, kind,
    cards: titles.slice(0, ROW_MAX).map((title) => ({ title })),
    seeAll: cut && seeAll ? seeAll : null,
    all: cut && seeAll ? titles : null,
  };
}

function entryRow(heading, kind, cards) {
  if (cards.length === 0) return null;
  return { heading, kind, cards: cards.slice(0, ROW_MAX), seeAll: null, all: null };
}

// Newest first; a stable sort keeps library order among equals.
function byAddedNewest(titles) {
  return titles.slice().sort((a, b) => (b.added || 0) - (a.added || 0));
}

// One card per title: the entry watched last among those begun, not finished and not
// taken off the row; the titles watched last first.
function continueCards(lib) {
  const cards = [];
  for (const title of lib.titles) {
    let best = null;
    for (const e of title.eps) {
      if (!inProgress(e) || offRow(e)) continue;
      if (!best || (Number(e.watchedAt) || 0) > (Number(best.watchedAt) || 0)) best = e;
    }
    if (best) cards.push({ title, entry: best });
  }
  return cards.sort((a, b) => (Number(b.entry.watchedAt) || 0) - (Number(a.entry.watchedAt) || 0));
}

// For each show watched before: its first episode that changed on disk after the show
// was last watched and has not been started, so a new file in the middle of a season is
// offered rather than the show's beginning.
function newEpisodeCards(lib) {
  const cards = [];
  for (const title of lib.titles) {
    if (title.kind !== 'show') continue;
    const last = lastWatched(title);
    if (!(last > 0)) continue;
    const entry = title.eps.find((e) => (Number(e.modTime) || 0) > last && !isBegun(e) && !isFinished(e));
    if (entry) cards.push({ title, entry });
  }
  return cards.sort((a, b) => (Number(b.entry.modTime) || 0) - (Number(a.entry.modTime) || 0));
}

function comingCards(lib, now) {
  const cards = [];
  for (const title of lib.titles) {
    const coming = nextComing(title, now);
    if (coming) cards.push({ title, coming });
  }
  return cards.sort((a, b) => a.coming.days - b.coming.days);
}

// My List holds title keys (a film by the ID of the version that was put on it).
function myListTitles(lib) {
  const keys = Array.isArray(lib.answer && lib.answer.list) ? lib.answer.list.map(String) : [];
  const byKey = new Map();
  for (const t of lib.titles) if (!byKey.has(t.key)) byKey.set(t.key, t);
  const out = [];
  for (const k of keys) {
    const t = byKey.get(k) || lib.titleById.get(k);
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

// What the personal rows work from: titles watched at least once (watched last first),
// and titles not yet touched (not finished, nothing begun).
function seenAndFresh(lib) {
  const seen = lib.titles.filter((t) => lastWatched(t) > 0).sort((a, b) => lastWatched(b) - lastWatched(a));
  const fresh = lib.titles.filter((t) => !finished(t) && !t.eps.some(isBegun));
  return { seen, fresh };
}

// Untouched titles like the ones watched lately; the more recent a watched title, the
// more it counts. Only a clear fit is offered, and the rating breaks near-ties.
function topPicks(seen, fresh) {
  if (seen.length < 2 || fresh.length < 4) return [];
  const fitOf = likenessTo(seen.slice(0, 10).map((s, i) => [s, 1 / (1 + 0.35 * i)]));
  const picks = [];
  for (const f of fresh) {
    const fit = fitOf(f);
    if (fit >= 3) picks.push({ t: f, score: fit + (f.rating || 0) / 2 });
  }
  const best = picks.sort((a, b) => b.score - a.score).slice(0, PICKS_MAX).map((p) => p.t);
  return best.length >= 4 ? best : [];
}

function becauseRows(seen, fresh) {
  const rows = [];
  for (const s of seen.slice(0, 2)) {
    const like = similar(s, fresh).slice(0, PICKS_MAX);
    if (like.length >= 3) rows.push(titleRow(`Because You Watched ${s.name}`, 'because', like));
  }
  return rows;
}

function friendRows(lib) {
  const friends = (lib.answer && lib.answer.friends) || {};
  const rows = [];
  for (const id of Object.keys(friends)) {
    const f = friends[id];
    if (!f || !f.ok) continue;
    const theirs = byAddedNewest(lib.titles.filter((t) => t.from === id));
    rows.push(titleRow(`From ${f.name || 'A friend'}`, 'friend', theirs, 'friend'));
  }
  return rows;
}

// Film series with two or more titles here, the largest first, each in release order.
function seriesRows(lib) {
  const groups = new Map();
  for (const t of lib.titles) {
    const name = t.meta && typeof t.meta.collection === 'string' ? t.meta.collection.trim() : '';
    if (!name) continue;
    if (!groups.has(name)) groups.set(name, []);
    groups.get(name).push(t);
  }
  return [...groups.entries()]
    .filter(([, ts]) => ts.length >= 2)
    .sort((a, b) => b[1].length - a[1].length)
    .map(([name, ts]) => titleRow(name, 'series', ts.slice().sort(byRelease), 'grid'));
}

function byRelease(a, b) {
  const ra = a.released || '';
  const rb = b.released || '';
  if (ra && rb && ra !== rb) return ra < rb ? -1 : 1;
  return (a.year || 0) - (b.year || 0);
}

function topRatedTitles(lib) {
  const rated = lib.titles.filter((t) => (t.rating || 0) >= TOP_RATED_FROM).sort((a, b) => b.rating - a.rating);
  return rated.length >= TOP_RATED_NEEDS ? rated.slice(0, TOP_RATED_MAX) : [];
}

// The biggest genres, ties in the order they were first met; each row in library order.
function genreRows(lib) {
  const count = new Map();
  for (const t of lib.titles) for (const g of new Set(t.genres || [])) count.set(g, (count.get(g) || 0) + 1);
  return [...count.entries()]
    .filter(([, n]) => n >= GENRE_NEEDS)
    .sort((a, b) => b[1] - a[1])
    .slice(0, GENRE_ROWS)
    .map(([g]) => titleRow(g, 'genre', lib.titles.filter((t) => (t.genres || []).includes(g)), 'grid'));
}

// The three rows that change with watching and My List, which `refreshRows` redraws in
// place; in their order on the screen.
function progressRows(lib) {
  return [
    entryRow('Continue Watching', 'continue', continueCards(lib)),
    entryRow('New Episodes', 'newEpisodes', newEpisodeCards(lib)),
    titleRow('My List', 'list', myListTitles(lib), 'list'),
  ].filter(Boolean);
}

function homeRows(lib, now = Date.now()) {
  const { seen, fresh } = seenAndFresh(lib);
  const personal = progressRows(lib);
  const [cw, ne, list] = ['continue', 'newEpisodes', 'list'].map((k) => personal.find((r) => r.kind === k) || null);
  const rows = [
    cw,
    ne,
    wishRow(lib, now),
    entryRow('Coming Up', 'comingUp', comingCards(lib, now)),
    titleRow('Top Picks for You', 'topPicks', topPicks(seen, fresh)),
    list,
    ...becauseRows(seen, fresh),
    titleRow('Recently Added', 'recent', byAddedNewest(lib.titles).slice(0, RECENT_COUNT)),
    ...friendRows(lib),
    ...seriesRows(lib),
    titleRow('Top Rated', 'topRated', topRatedTitles(lib)),
    ...genreRows(lib),
    titleRow('Movies', 'movies', lib.titles.filter((t) => t.kind === 'movie'), 'movies'),
    titleRow('Shows', 'shows', lib.titles.filter((t) => t.kind === 'show'), 'shows'),
  ];
  return rows.filter(Boolean);
}

// The featured title: the one already featured while it is still here, else what was
// watched last, else one of the newest titles that has a backdrop to show, else the
// newest. `random` gives a number in [0, 1).
function heroTitle(lib, key, random = Math.random) {
  if (lib.titles.length === 0) return null;
  if (key) {
    const kept = lib.titles.find((t) => t.key === key);
    if (kept) return kept;
  }
  const cw = continueCards(lib);
  if (cw.length) return cw[0].title;
  const recent = byAddedNewest(lib.titles).slice(0, RECENT_COUNT);
  const pictured = recent.filter((t) => t.meta && t.meta.backdrop).slice(0, 8);
  if (pictured.length) return pictured[Math.min(pictured.length - 1, Math.floor(random() * pictured.length))];
  return recent[0];
}
