// Wished titles that reached the library, as plain data: which library titles they are,
// the home row of the last week's, and the words of the note that announces them. The
// library answer's `arrived` names each by the title key of the library's own title (a
// friend's copy never counts: it is not in this library).
const WISH_ROW_SECONDS = 7 * 86400;

// The library's own title with this title key (the key the server names titles by).
function ownTitleWithKey(lib, key) {
  if (typeof key !== 'string' || !key) return null;
  return lib.titles.find((t) => !t.from && t.eps[0] && t.eps[0].metaKey === key) || null;
}

// Each arrival whose title is here, newest first, one per title: [{ arrival, title }].
function arrivalsHere(lib) {
  const list = Array.isArray(lib.answer && lib.answer.arrived) ? lib.answer.arrived : [];
  const out = [];
  const seen = new Set();
  const newest = list.filter((a) => a && typeof a === 'object')
    .map((a, i) => ({ a, i }))
    .sort((x, y) => (Number(y.a.at) || 0) - (Number(x.a.at) || 0) || y.i - x.i);
  for (const { a } of newest) {
    const title = ownTitleWithKey(lib, a.key);
    if (!title || seen.has(title)) continue;
    seen.add(title);
    out.push({ arrival: a, title });
  }
  return out;
}

// The titles that arrived within the last `seconds`, newest first.
function arrivedTitles(seconds, lib = LIB, now = Date.now()) {
  const since = now / 1000 - seconds;
  return arrivalsHere(lib).filter((x) => (Number(x.arrival.at) || 0) >= since).map((x) => x.title);
}

// The titles whose arrival this person has not been told of yet.
function unseenArrivedTitles(lib = LIB) {
  return arrivalsHere(lib).filter((x) => x.arrival.seen !== true).map((x) => x.title);
}

// The home row "From Your Wishlist", or null when nothing arrived this week.
function wishRow(lib = LIB, now = Date.now()) {
  return titleRow('From Your Wishlist', 'wishlist', arrivedTitles(WISH_ROW_SECONDS, lib, now));
}

// The note's two lines for its titles (at least one).
function wishNoteWords(titles) {
  if (titles.length === 1) return { head: `${titles[0].name} is here`, sub: 'From your wishlist, now in your library' };
  return { head: `${titles.length} titles from your wishlist are here`, sub: 'Now in your library' };
}
