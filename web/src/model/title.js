// The title model: the library answer read into the titles that rows, grids, the title
// page and the player show. It is rebuilt whole from every new answer and never patched,
// so a screen always reads one consistent set of titles; nothing else groups items.

const episodeTitleOrder = new Intl.Collator(LOCALE);

// A friend's title is shown only while that friend can be reached, and never beside the
// library's own copy or another friend's: the library owns what it has, and of the
// friends the first one listed with a title key owns it.
function pruneFriends(items, friends) {
  const owned = new Set();
  for (const it of items) if (!it.from && it.metaKey) owned.add(it.metaKey);
  const claimedBy = new Map();
  return items.filter((it) => {
    if (!it.from) return true;
    const friend = friends && Object.hasOwn(friends, it.from) ? friends[it.from] : null;
    if (!friend || !friend.ok || owned.has(it.metaKey)) return false;
    if (!it.metaKey) return true;
    const owner = claimedBy.get(it.metaKey);
    if (owner === undefined) claimedBy.set(it.metaKey, it.from);
    return owner === undefined || owner === it.from;
  });
}

// In Hebrew the metadata's Hebrew title and overview stand in for the English ones; the
// English title stays as `title0`. Marked by `title0`, so an answer read twice (the same
// object handed in again) is not turned over a second time.
function hebrewMeta(meta) {
  for (const key of Object.keys(meta || {})) {
    const m = meta[key];
    const he = m && m.he;
    if (!he || !(he.title || he.overview) || Object.hasOwn(m, 'title0')) continue;
    m.title0 = m.title;
    if (he.title) m.title = he.title;
    if (he.overview) m.overview = he.overview;
  }
}

function versionPixels(it) {
  return ((it.video && it.video.width) || 0) * ((it.video && it.video.height) || 0);
}

// Best first: more pixels, then the larger file (less compressed).
function bestVersionFirst(a, b) {
  return versionPixels(b) - versionPixels(a) || (Number(b.size) || 0) - (Number(a.size) || 0);
}

function smallestId(items) {
  let min = String(items[0].id);
  for (const it of items) if (String(it.id) < min) min = String(it.id);
  return min;
}

// One film or episode, from all its files. The entry is a copy of the version that stands
// for it (the answer's items stay as the server sent them) with every version attached,
// best first. `versions` is not enumerable, so an entry handed on as JSON (to the app's
// player) does not carry its siblings.
function makeEntry(group) {
  const versions = group.slice().sort(bestVersionFirst);
  const chosen = store.get(`ver:${smallestId(versions)}`);
  const stand = versions.find((v) => String(v.id) === chosen) || versions[0];
  const entry = Object.assign({}, stand);
  Object.defineProperty(entry, 'versions', { value: versions, enumerable: false });
  lendProgress(entry, stand, versions);
  return entry;
}

// Each file keeps its own position on the server. When the version standing here was
// never begun but another one was, the one watched last shows its progress here and Resume
// starts from it, at most a minute before this version's end (versions differ in length).
function lendProgress(entry, stand, versions) {
  if (isBegun(stand)) return;
  let lender = null;
  for (const v of versions) {
    if (v === stand || !isBegun(v)) continue;
    if (!lender || (Number(v.watchedAt) || 0) > (Number(lender.watchedAt) || 0)) lender = v;
  }
  if (!lender) return;
  const dur = Number(entry.duration) || 0;
  if (dur <= 0) entry.progress = lender.progress;
  else if (isFinished(lender)) entry.progress = dur;
  else entry.progress = Math.min(Number(lender.progress), Math.max(0, dur - 60));
  entry.watchedAt = lender.watchedAt;
}

// What is watched as one thing: for a show one season and episode, for a film all its
// files. A show's file without an episode number stands alone, so that unnumbered extras
// are not hidden behind one another as "versions".
function watchUnits(kind, items) {
  if (kind === 'movie') return [items];
  const units = new Map();
  for (const it of items) {
    const k = it.episode > 0 ? `${it.season}:${it.episode}` : `id:${it.id}`;
    if (!units.has(k)) units.set(k, []);
    units.get(k).push(it);
  }
  return [...units.values()];
}

function makeTitle(items, meta, onList) {
  const first = items[0];
  const kind = first.show ? 'show' : 'movie';
  const m = meta && Object.hasOwn(meta, first.metaKey) ? meta[first.metaKey] : null;
  let name = (m && m.title) || first.show || first.title || '';
  if (kind === 'movie' && first.part) name += ` · Part ${first.part}`;
  let added = 0;
  for (const it of items) added = Math.max(added, Number(it.modTime) || 0);
  const eps = watchUnits(kind, items).map(makeEntry).sort(episodeOrder);
  let key = first.metaKey || String(first.id);
  if (kind === 'movie') {
    const listed = eps[0].versions.find((v) => onList.has(String(v.id)));
    key = listed ? String(listed.id) : smallestId(eps[0].versions);
  }
  const year = (m && m.year) || eps[0].year || 0;
  return {
    kind, key, name, meta: m, eps, added, from: first.from || '',
    year,
    released: (m && m.released) || (year ? `${year}-01-01` : ''),
    genres: (m && m.genres) || [],
    rating: (m && m.rating) || 0,
  };
}

// The whole model from one library answer: { answer, items (pruned), titles, titleById }.
// The answer itself is changed only where the page completes it: the season 0 the server
// leaves out, and the Hebrew titles of the metadata.
function readLibrary(answer) {
  const a = answer || {};
  const items = pruneFriends(Array.isArray(a.items) ? a.items : [], a.friends);
  for (const it of items) if (it.show && it.season == null) it.season = 0;
  if (LOCALE === 'he') hebrewMeta(a.meta);

  // A film in parts is one title per part; files without a title key stand alone.
  const groups = new Map();
  for (const it of items) {
    let k = it.metaKey || `id:${it.id}`;
    if (!it.show && it.part) k += `\u0000${it.part}`;
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k).push(it);
  }
  const onList = new Set((Array.isArray(a.list) ? a.list : []).map(String));
  const titles = [];
  const titleById = new Map();
  for (const group of groups.values()) {
    const t = makeTitle(group, a.meta, onList);
    titles.push(t);
    for (const e of t.eps) {
      titleById.set(String(e.id), t);
      for (const v of e.versions) titleById.set(String(v.id), t);
    }
  }
  return { answer: a, items, titles, titleById };
}

let LIB = readLibrary({ items: [], meta: {} });

function setLibrary(answer) {
  LIB = readLibrary(answer);
  return LIB;
}

// The title an item, or any version of it, belongs to; null for an item the library does
// not show (a friend's copy that was pruned, an item of an older answer that went).
function titleOf(item) {
  return (item && LIB.titleById.get(String(item.id))) || null;
}

function episodeOrder(a, b) {
  return (Number(a.season) || 0) - (Number(b.season) || 0)
    || (Number(a.episode) || 0) - (Number(b.episode) || 0)
    || episodeTitleOrder.compare(a.title || '', b.title || '');
}

function friendName(id) {
  const friends = LIB.answer && LIB.answer.friends;
  const f = friends && Object.hasOwn(friends, id) ? friends[id] : null;
  return (f && f.name) || 'A friend';
}

function friendDown(item) {
  return `${friendName(item && item.from)}'s Vimbrel is not reachable right now.`;
}

// The line of facts under a title's name, as parts for the screen to lay out: strings,
// and the age rating as the object of `certBadge`, which the screen shows as a badge.
function facts(title, entry = title.eps[0]) {
  const m = title.meta || {};
  const parts = [];
  if (title.rating > 0) parts.push(`${m.ratedBy === 'imdb' ? 'IMDb ' : '★ '}${Number(title.rating).toFixed(1)}`);
  if (m.top) parts.push('IMDb Top 250');
  if (title.year) parts.push(String(title.year));
  const badge = certBadge(m.cert);
  if (badge) parts.push(badge);
  if (title.kind === 'show') {
    const seasons = new Set(title.eps.map((e) => e.season)).size;
    const n = title.eps.length;
    parts.push(seasons > 1 ? `${seasons} Seasons` : `${n} Episode${n > 1 ? 's' : ''}`);
  } else {
    parts.push(runtime(entry.duration));
  }
  if (title.from) parts.push(`From ${friendName(title.from)}`);
  const res = resLabel(entry.video);
  if (res) parts.push(res);
  const range = rangeLabel(entry.video);
  if (range) parts.push(range);
  if ((entry.audio || []).some((a) => a && a.channels >= 6)) parts.push('5.1');
  return parts;
}

function thumb(item, large) {
  return `/api/media/${encodeURIComponent(item.id)}/thumb${large ? '?size=l' : ''}`;
}

// A title's wide picture: its backdrop, else a frame of its first entry.
function art(title, large) {
  const backdrop = title.meta && title.meta.backdrop;
  return backdrop ? `/api/art/${encodeURIComponent(backdrop)}` : thumb(title.eps[0], large);
}
