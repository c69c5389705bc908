// What a typed search asks for: a few plain words of filtering are read out of it
// ("thriller 90s under 100 min unwatched 4k"), and what is left are the words to look up.

// A form stands as whole words: no letter or digit touches it on either side.
function searchForm(body) {
  return new RegExp(`(?<![\\p{L}\\p{N}])(?:${body})(?![\\p{L}\\p{N}])`, 'u');
}

const LENGTH_UNIT = '\\s*(\\d{2,3})(?:\\s*(?:minutes|mins|min|m))?';
// In this order; each takes out its first match and sets its wants from it.
const SEARCH_FORMS = [
  [searchForm(`(?:under|less than|shorter than|<)${LENGTH_UNIT}`), (w, m) => { w.maxMin = Number(m[1]); }],
  [searchForm(`(?:over|more than|longer than|>)${LENGTH_UNIT}`), (w, m) => { w.minMin = Number(m[1]); }],
  [searchForm('short'), (w) => { w.maxMin = 95; }],
  [searchForm('(\\d{4})\\s*(?:-|–|to)\\s*(\\d{4})'), (w, m) => {
    // Written backwards ("2010-2000") it still means the years between.
    const a = Number(m[1]);
    const b = Number(m[2]);
    w.from = Math.min(a, b);
    w.to = Math.max(a, b);
  }],
  [searchForm('(19|20)?(\\d)0s'), (w, m) => {
    const d = Number(m[2]) * 10;
    const century = m[1] ? Number(m[1]) * 100 : (d >= 30 ? 1900 : 2000);
    w.from = century + d;
    w.to = w.from + 9;
  }],
  [searchForm('unwatched|not watched|unseen|new to me'), (w) => { w.seen = 'no'; }],
  [searchForm('watched|seen|finished'), (w) => { w.seen = 'yes'; }],
  [searchForm('4k|uhd'), (w) => { w.quality = '4K'; }],
  [searchForm('hdr|dolby vision'), (w) => { w.hdr = true; }],
  [searchForm('movies|movie|films|film'), (w) => { w.kind = 'movie'; }],
  [searchForm('shows|show|series|tv'), (w) => { w.kind = 'show'; }],
];
const SEARCH_STOP_WORDS = new Set(['min', 'minutes', 'from', 'the', 'with', 'by', 'in', 'and']);

// The wants of a query: { words, and any of maxMin, minMin, from, to, seen, quality, hdr,
// kind }.
function understand(query) {
  let text = ` ${String(query == null ? '' : query).toLowerCase()} `;
  const wants = {};
  for (const [form, take] of SEARCH_FORMS) {
    const m = form.exec(text);
    if (!m) continue;
    take(wants, m);
    text = `${text.slice(0, m.index)} ${text.slice(m.index + m[0].length)}`;
  }
  wants.words = text.split(/\s+/).filter((w) => w && !SEARCH_STOP_WORDS.has(w));
  return wants;
}

// A query of nothing but words: no filter was read out of it.
function onlyWords(wants) {
  return Object.keys(wants).every((k) => k === 'words');
}
