// The search's rules: the filter words read out of a query, the filters, and the order
// of names (tiers, typos, accents), with queries a person might paste by mistake.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const SOURCES = ['core/store.js', 'core/locale.js', 'model/format.js', 'model/progress.js', 'model/title.js',
  'search/plain.js', 'search/understand.js', 'search/passes.js', 'search/relevance.js', 'search/pickers.js'];

const fresh = () => load(SOURCES, { globals: { localStorage: fakeStorage() } });
const m0 = fresh();

let nextId = 1;
function film(name, extra = {}, meta = {}) {
  const id = `f${nextId++}`;
  return {
    item: {
      id, title: name, year: 2001, duration: 6000, size: 1e9, modTime: 1, video: { width: 1920, height: 1080 },
      audio: [], subs: [], progress: 0, watchedAt: 0, metaKey: `movie:${id}`, ...extra,
    },
    meta: { title: name, ...meta },
  };
}

// The model of these films; `ranked(query)` the names that the query finds, best first.
function library(films) {
  const m = fresh();
  const meta = {};
  for (const f of films) meta[f.item.metaKey] = f.meta;
  m.setLibrary({ items: films.map((f) => f.item), meta });
  const scored = (query) => {
    const wants = m.understand(query);
    return m.LIB.titles.map((t) => ({ name: t.name, score: m.passes(t, wants) ? m.relevance(t, wants) : 0 }))
      .filter((r) => r.score > 0).sort((a, b) => b.score - a.score);
  };
  return { m, scored: (query) => plain(scored(query)), ranked: (query) => plain(scored(query).map((r) => r.name)) };
}

test('filter words are read out of the query and the rest are its words', () => {
  const cases = [
    ['thriller 90s under 100 min unwatched 4k', { maxMin: 100, from: 1990, to: 1999, seen: 'no', quality: '4K', words: ['thriller'] }],
    ['20s', { from: 2020, to: 2029, words: [] }],
    ['30s', { from: 1930, to: 1939, words: [] }],
    ['00s comedy', { from: 2000, to: 2009, words: ['comedy'] }],
    ['1980s', { from: 1980, to: 1989, words: [] }],
    ['2010s', { from: 2010, to: 2019, words: [] }],
    ['1995 to 2003 heist', { from: 1995, to: 2003, words: ['heist'] }],
    ['1995–2003', { from: 1995, to: 2003, words: [] }],
    ['2003-1995', { from: 1995, to: 2003, words: [] }],
    ['longer than 120 mins', { minMin: 120, words: [] }],
    ['> 90m drama', { minMin: 90, words: ['drama'] }],
    ['<95', { maxMin: 95, words: [] }],
    ['short', { maxMin: 95, words: [] }],
    ['not watched', { seen: 'no', words: [] }],
    ['new to me', { seen: 'no', words: [] }],
    ['finished', { seen: 'yes', words: [] }],
    ['UHD Dolby Vision', { quality: '4K', hdr: true, words: [] }],
    ['films with tom hanks', { kind: 'movie', words: ['tom', 'hanks'] }],
    ['tv from the bbc', { kind: 'show', words: ['bbc'] }],
    // Inside a word a form is not a form: "shortcut", "seventies", "1000 min".
    ['shortcut', { words: ['shortcut'] }],
    ['under 1000 min', { words: ['under', '1000'] }],
    ['the matrix', { words: ['matrix'] }],
  ];
  for (const [query, wants] of cases) assert.deepEqual(plain(m0.understand(query)), wants, query);
});

test('names are ranked in their tiers: equal, its start, a word, every word, inside, a typo', () => {
  const { ranked, scored } = library([
    film('The Matrix Reloaded'), film('The Matrix'), film('Matrixology'), film('Animatrix'),
    film('Inception'), film('Ink'), film('Amélie'), film('Spider-Man: No Way Home'),
  ]);
  // The Matrix is 1000 without its article, The Matrix Reloaded 800.
  const matrix = scored('matrix');
  assert.deepEqual(matrix.map((r) => r.name), ['The Matrix', 'The Matrix Reloaded', 'Matrixology', 'Animatrix']);
  assert.ok(matrix[0].score >= 980 && matrix[0].score <= 1000, String(matrix[0].score));
  assert.ok(matrix[1].score >= 780 && matrix[1].score <= 800, String(matrix[1].score));
  assert.ok(matrix[3].score >= 380 && matrix[3].score <= 400, 'inside a word: 400');
  // One letter missing, 8 characters: the edit distance finds it.
  assert.deepEqual(ranked('incepton'), ['Inception']);
  assert.ok(scored('incepton')[0].score > 330 && scored('incepton')[0].score <= 350);
  // Under 5 characters no typo is forgiven: "inc" begins Inception, and is not "Ink".
  assert.deepEqual(ranked('inc'), ['Inception']);
  assert.deepEqual(ranked('ino'), []);
  // Accents and punctuation are not typed.
  assert.deepEqual(ranked('amelie'), ['Amélie']);
  assert.deepEqual(ranked('AMÉLIE'), ['Amélie']);
  assert.deepEqual(ranked('spider man no way'), ['Spider-Man: No Way Home']);
  // Every word begins some word of the name, in any order.
  assert.deepEqual(ranked('hom spid'), ['Spider-Man: No Way Home']);
  // Two typos are forgiven from 9 characters on.
  assert.deepEqual(ranked('spidr-mn: no way home'), ['Spider-Man: No Way Home']);
});

test('the edit distance gives up early, and counts as written', () => {
  const cases = [['kitten', 'sitting', 5, 3], ['kitten', 'sitting', 2, 3], ['', 'abc', 5, 3], ['flaw', 'lawn', 2, 2], ['שלום', 'שלומ', 1, 1]];
  for (const [a, b, limit, d] of cases) assert.equal(m0.editDistance(a, b, limit), d, `${a}/${b}/${limit}`);
  // Against the whole table, for strings of a small alphabet (many near misses).
  const naive = (a, b) => {
    let row = Array.from({ length: b.length + 1 }, (_, j) => j);
    for (let i = 1; i <= a.length; i++) {
      const next = [i];
      for (let j = 1; j <= b.length; j++) next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      row = next;
    }
    return row[b.length];
  };
  let seed = 7;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const word = () => Array.from({ length: rand(9) }, () => 'abc'[rand(3)]).join('');
  for (let k = 0; k < 3000; k++) {
    const a = word();
    const b = word();
    const limit = rand(4);
    assert.equal(m0.editDistance(a, b, limit), Math.min(naive(a, b), limit + 1), `${a}/${b}/${limit}`);
  }
  // Lengths far apart: no table at all.
  const long = 'a'.repeat(100000);
  assert.equal(m0.editDistance(long, 'abc', 1), 2);
  // A first row already over the limit ends it.
  assert.equal(m0.editDistance('zzzzzzzzzz', 'yyyyyyyyyy', 1), 2);
});

test('without a name match: series, people, genres, episode titles, then any text', () => {
  const { ranked, scored } = library([
    film('Alpha', {}, { collection: 'Bourne Collection', genres: ['Action'] }),
    film('Beta', {}, { cast: [{ name: 'Matt Damon' }], genres: ['Drama'] }),
    film('Gamma', {}, { directors: ['Kathryn Bigelow'], genres: ['War'] }),
    film('Delta', {}, { genres: ['Thriller'] }),
    film('Epsilon', { title: 'epsilon.directors.cut.2001' }),
  ]);
  const score = (q, name) => scored(q).find((r) => r.name === name)?.score || 0;
  assert.ok(Math.abs(score('bourne', 'Alpha') - 300) <= 20);
  assert.ok(Math.abs(score('matt damon', 'Beta') - 260) <= 20);
  assert.ok(Math.abs(score('damon', 'Beta') - 220) <= 20);
  assert.ok(Math.abs(score('bigelow', 'Gamma') - 220) <= 20);
  assert.ok(Math.abs(score('thriller', 'Delta') - 150) <= 20);
  assert.ok(Math.abs(score('directors.cut', 'Epsilon') - 50) <= 20, 'the file title is text');
  assert.deepEqual(ranked('2001').sort(), ['Alpha', 'Beta', 'Delta', 'Epsilon', 'Gamma'], 'the year is text');
  assert.deepEqual(ranked('nothing like it'), []);
});

test('episode titles count, and the better rated, the watched and the shorter name come first', () => {
  const m = fresh();
  m.setLibrary({
    items: [
      { id: 'e1', show: 'Lost', season: 1, episode: 1, title: 'lost 1x01', epTitle: 'Pilot Part One', duration: 2400, metaKey: 'show:lost' },
      { id: 'a', title: 'Heat Wave', duration: 6000, metaKey: 'movie:a' },
      { id: 'b', title: 'Heat Seekers', duration: 6000, metaKey: 'movie:b' },
      { id: 'c', title: 'Heat Rises', duration: 6000, metaKey: 'movie:c', watchedAt: 5, progress: 100 },
    ],
    meta: { 'movie:a': { title: 'Heat Wave', rating: 8 } },
  });
  const ranked = (q) => {
    const w = m.understand(q);
    const r0 = m.LIB.titles.map((t) => [t.name, m.relevance(t, w)]).filter((r) => r[1] > 0).sort((a, b) => b[1] - a[1]).map((r) => r[0]);
    return plain(r0);
  };
  assert.deepEqual(ranked('pilot'), ['Lost']);
  assert.deepEqual(ranked('heat'), ['Heat Wave', 'Heat Rises', 'Heat Seekers']);
});

test('the filters: kind, length, years, seen state, 4K, HDR', () => {
  const V4K = { width: 3840, height: 2160 };
  const { ranked } = library([
    film('Keep', { year: 1994, duration: 95 * 60, video: V4K }, { genres: ['Thriller'] }),
    film('Too Long', { year: 1994, duration: 130 * 60, video: V4K }, { genres: ['Thriller'] }),
    film('Watched', { year: 1994, duration: 95 * 60, video: V4K, progress: 95 * 60, watchedAt: 9 }, { genres: ['Thriller'] }),
    film('Begun', { year: 1994, duration: 95 * 60, video: V4K, progress: 600, watchedAt: 9 }, { genres: ['Thriller'] }),
    film('HD', { year: 1994, duration: 95 * 60 }, { genres: ['Thriller'] }),
    film('Eighties', { year: 1989, duration: 95 * 60, video: V4K }, { genres: ['Thriller'] }),
    film('Unknown Length', { year: 1994, duration: 0, video: V4K }, { genres: ['Thriller'] }),
    film('Comedy', { year: 1994, duration: 95 * 60, video: V4K }, { genres: ['Comedy'] }),
    film('Bright', { year: 1994, duration: 95 * 60, video: { width: 3840, height: 2160, hdr: 'hdr10' } }, { genres: ['Thriller'] }),
  ]);
  assert.deepEqual(ranked('thriller 90s under 100 min unwatched 4k').sort(), ['Bright', 'Keep']);
  assert.deepEqual(ranked('thriller hdr'), ['Bright']);
  assert.deepEqual(ranked('over 120 min'), ['Too Long']);
  assert.deepEqual(ranked('watched').sort(), ['Watched']);
  assert.deepEqual(ranked('80s'), ['Eighties']);
  assert.deepEqual(ranked('shows'), []);
});

test('the seen state of a title: finished, going, untouched', () => {
  const m = fresh();
  m.setLibrary({
    items: [
      { id: 'a1', show: 'A', season: 1, episode: 1, duration: 1000, progress: 1000, metaKey: 'show:a' },
      { id: 'a2', show: 'A', season: 1, episode: 2, duration: 1000, progress: 0, metaKey: 'show:a' },
      { id: 'b1', show: 'B', season: 1, episode: 1, duration: 1000, progress: 1000, metaKey: 'show:b' },
      { id: 'c', title: 'C', duration: 1000, progress: 10, metaKey: 'movie:c' },
    ],
    meta: {},
  });
  assert.deepEqual(plain(m.LIB.titles.map((t) => [t.name, m.seenState(t), m.minutesOf(t)])),
    [['A', 'going', 17], ['B', 'yes', 17], ['C', 'no', 17]]);
});

test('the length of a title in minutes: a film\'s own, the average of the episodes whose length is known', () => {
  const m = fresh();
  m.setLibrary({
    items: [
      { id: 's1', show: 'Mixed', season: 1, episode: 1, duration: 1200, metaKey: 'show:mixed' },
      { id: 's2', show: 'Mixed', season: 1, episode: 2, duration: 0, metaKey: 'show:mixed' },
      { id: 's3', show: 'Mixed', season: 1, episode: 3, duration: 2400, metaKey: 'show:mixed' },
      { id: 'u1', show: 'Unknown', season: 1, episode: 1, duration: 0, metaKey: 'show:unknown' },
      { id: 'f1', title: 'Half Minute', duration: 5430, metaKey: 'movie:half' },
      { id: 'f2', title: 'No Length', duration: 'n/a', metaKey: 'movie:none' },
    ],
    meta: {},
  });
  const minutes = Object.fromEntries(m.LIB.titles.map((t) => [t.name, m.minutesOf(t)]));
  assert.deepEqual(plain(minutes), { Mixed: 30, Unknown: 0, 'Half Minute': 91, 'No Length': 0 });
});

test('bad input gives a sensible answer and never throws', () => {
  const { m, ranked } = library([film('The Matrix'), film('שלום עליכם'), film('Ünïcödé'), film('!!!')]);
  const cases = [
    ['x'.repeat(10000), []],
    ['matrix '.repeat(1500), ['The Matrix']],
    ['?!.,;:()', []],
    ['!!!', ['!!!']],
    ['\u202Eשלום', ['שלום עליכם']],
    ['שלום', ['שלום עליכם']],
    ['🎬🍿', []],
    ['matrix 🍿', ['The Matrix']],
    ['unicode', ['Ünïcödé']],
    ['   ', ['The Matrix', 'שלום עליכם', 'Ünïcödé', '!!!']],
  ];
  for (const [query, names] of cases) {
    const t0 = performance.now();
    assert.deepEqual(ranked(query), names, query.slice(0, 30));
    assert.ok(performance.now() - t0 < 5000, 'a pasted page of text ends');
  }
  for (const odd of [null, undefined, 42, {}]) assert.doesNotThrow(() => m.understand(odd));
});

// The search index over a whole library: the same results, scores and order as the
// rules title by title, over generated titles (accents, Hebrew, articles, punctuation,
// shows with episode titles, people, series, English titles) and queries that a person
// types: beginnings, typos, other cases, filter words, people, nonsense.
test('the library index finds, scores and orders exactly as the rules do', () => {
  const m = load([...SOURCES, 'search/lookup.js'], { globals: { localStorage: fakeStorage(), performance } });
  let seed = 11;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const pick = (xs) => xs[rand(xs.length)];
  const words = ['Night', 'River', 'Matrix', 'Silent', 'Golden', 'Last', 'Summer', 'Shadow', 'Amélie', 'Café', 'Ünïcödé',
    'Straße', 'Mañana', 'שלום', 'עליכם', 'לילה', 'Crème', 'Brûlée', 'Spider-Man:', 'No', 'Way', 'Home', 'Heat', 'Wave',
    'Inception', 'Blade', 'Runner', '2049', "L'Été", 'İstanbul', 'ΣΟΦΙΑΣ', 'ﬁre', '日本', 'Ink', 'X', 'Matrixology', 'Reloaded'];
  const people = Array.from({ length: 60 }, (_, i) => `${pick(['Tom', 'Zoë', 'Renée', 'דנה', 'Matt', 'Kathryn', 'Björk'])} ${pick(['Hanks', 'Damon', 'Bigelow', 'Gudmundsdóttir', 'כהן', 'Night'])}${i % 7 ? '' : ' Jr.'}`);
  const genres = ['Drama', 'Comedy', 'Thriller', 'Science Fiction', 'Crime', 'Animation', 'דרמה'];
  const nameOf = () => {
    const n = 1 + rand(3);
    const parts = Array.from({ length: n }, () => pick(words));
    if (rand(5) === 0) parts.push(String(rand(300)));
    return `${pick(['', '', '', 'The ', 'A ', 'An ', 'the '])}${parts.join(pick([' ', ' ', ' ', ' - ', ': ']))}`;
  };
  const items = [];
  const meta = {};
  for (let i = 0; i < 2500; i++) {
    const name = nameOf();
    const key = rand(8) === 0 ? `show:s${i}` : `movie:f${i}`;
    const video = rand(4) === 0 ? { width: 3840, height: 2160, ...(rand(2) ? { hdr: 'hdr10' } : {}) } : { width: 1920, height: 1080 };
    const watched = rand(6) === 0;
    const base = { year: 1930 + rand(95), duration: 60 * (40 + rand(120)), size: 1e9 + i, modTime: 1, video, audio: [], subs: [], metaKey: key };
    if (key.startsWith('show:')) {
      for (let e = 1; e <= 2; e++) {
        items.push({ ...base, id: `s${i}e${e}`, show: name, season: 1, episode: e, title: `${name} 1x0${e}`, epTitle: `${pick(words)} ${pick(words)}`,
          progress: watched && e === 1 ? base.duration : 0, watchedAt: watched && e === 1 ? 5 : 0 });
      }
    } else {
      items.push({ ...base, id: `f${i}`, title: `${name.replace(/ /g, '.')}.${base.year}.1080p`, progress: watched ? 600 : 0, watchedAt: watched ? 5 : 0 });
    }
    meta[key] = {
      title: name, genres: [pick(genres), pick(genres)].slice(0, 1 + rand(2)), rating: rand(3) ? rand(100) / 10 : undefined,
      cast: [pick(people), pick(people)].map((n) => ({ name: n })), directors: rand(2) ? [pick(people)] : [],
      ...(rand(10) === 0 ? { collection: `${pick(words)} Collection` } : {}),
      ...(rand(6) === 0 ? { title0: nameOf() } : {}),
    };
  }
  m.setLibrary({ items, meta });
  const titles = m.LIB.titles;

  const queries = ['', '   ', '!!!', 'qqqqqq', 'x'.repeat(200), 'thriller 90s under 100 min unwatched 4k', '4k', 'hdr drama',
    'movies heat', 'shows', 'short', 'watched', '1990-2000 night', 'the', 'a', 'an matrix', 'science fiction', 'דרמה', 'שלום',
    'amelie', 'AMÉLIE', 'cafe', 'strasse', 'straße', 'istanbul', 'σοφιας', 'fire', '日本', 'spider man no way', 'spidr-mn: no way home',
    'hom spid', 'matrix reloaded', 'matrx', 'matrixolgy', 'inceptoin', 'bigelow', 'matt damon', 'damon', 'zoe', 'collection', 'jr'];
  for (let k = 0; k < 50; k++) {
    const t = pick(titles);
    const name = t.name;
    const cut = 1 + rand(Math.max(1, name.length));
    const at = rand(Math.max(1, name.length));
    queries.push(name, name.toUpperCase(), name.slice(0, cut), name.slice(0, at) + name.slice(at + 1),
      name.slice(0, at) + 'z' + name.slice(at + 1), name.slice(0, at) + 'e' + name.slice(at), `${name} ${rand(2) ? '4k' : 'unwatched'}`);
  }
  for (const p of people.slice(0, 12)) queries.push(p, p.split(' ')[1], p.split(' ')[0].slice(0, 3));

  // Taken once: every name read through the loader is looked up anew.
  const { understand, searchPhrase, passes, relevance, nameRank, searchHits, resultsInOrder } = Object.fromEntries(
    ['understand', 'searchPhrase', 'passes', 'relevance', 'nameRank', 'searchHits', 'resultsInOrder'].map((n) => [n, m[n]]));
  const plainRules = (q) => {
    const wants = understand(q);
    const pre = searchPhrase(wants.words);
    const scored = [];
    for (const t of titles) {
      if (!passes(t, wants)) continue;
      const score = relevance(t, wants, pre);
      if (score > 0) scored.push({ t, score, rank: nameRank(t) });
    }
    scored.sort((a, b) => b.score - a.score || a.rank - b.rank);
    return scored.map((s) => [s.t.key, s.score]);
  };
  let ix = null;
  while (!(ix = m.searchIndexFor(m.LIB, 5)));
  const scoreOf = new Map();
  let matched = 0;
  for (const q of queries) {
    const want = plainRules(q);
    const { hits, scores } = searchHits(ix, understand(q));
    titles.forEach((t, i) => scoreOf.set(t, scores[i]));
    // The best part first (as the grid's first piece reads it), then all of it.
    const first = resultsInOrder(ix, hits, scores);
    const head = Array.from({ length: Math.min(64, first.length) }, (_, i) => first.at(i));
    assert.deepEqual(head.map((t) => [t.key, scoreOf.get(t)]), want.slice(0, 64), `the best of "${q}"`);
    const all = resultsInOrder(ix, hits, scores);
    const every = Array.from({ length: all.length }, (_, i) => all.at(all.length - 1 - i)).reverse();
    assert.deepEqual(every.map((t) => [t.key, scoreOf.get(t)]), want, `all of "${q}"`);
    if (want.length) matched++;
  }
  // The queries find something most of the time, so the comparison is not of empty lists.
  assert.ok(matched > queries.length * 0.7, `${matched} of ${queries.length}`);
});

test('the pickers narrow in turn, and a choice that is no longer offered falls back', () => {
  const films = [
    film('Alpha', { year: 1994, video: { width: 3840, height: 2160 } }, { genres: ['Drama', 'Crime'] }),
    film('Beta', { year: 1998, progress: 6000, watchedAt: 5 }, { genres: ['Drama'] }),
    film('Gamma', { year: 2011 }, { genres: ['Comedy'] }),
    film('Delta', { year: 2013, video: { width: 3840, height: 2160 } }, { genres: ['Comedy', 'Drama'] }),
  ];
  const { m } = library(films);
  m.LIB.titles.find((t) => t.name === 'Delta').from = 'f1';
  const names = (r) => plain(r.list.map((t) => t.name).sort());
  const any = { source: '', genre: '', era: '', seen: '', quality: '' };
  const cases = [
    // [what, chosen, friendly, names left, picked]
    ['nothing chosen', {}, false, ['Alpha', 'Beta', 'Delta', 'Gamma'], any],
    ['a genre', { genre: 'Drama' }, false, ['Alpha', 'Beta', 'Delta'], { ...any, genre: 'Drama' }],
    ['a genre and a decade of it', { genre: 'Drama', era: '1990' }, false, ['Alpha', 'Beta'], { ...any, genre: 'Drama', era: '1990' }],
    ['a decade the genre leaves alone is no choice', { genre: 'Crime', era: '1990' }, false, ['Alpha'], { ...any, genre: 'Crime' }],
    ['a decade that no title has', { era: '1950' }, false, ['Alpha', 'Beta', 'Delta', 'Gamma'], any],
    ['a genre that no title has', { genre: 'Western' }, false, ['Alpha', 'Beta', 'Delta', 'Gamma'], any],
    ['the seen state', { seen: 'yes' }, false, ['Beta'], { ...any, seen: 'yes' }],
    ['4K', { quality: '4K' }, false, ['Alpha', 'Delta'], { ...any, quality: '4K' }],
    ['4K where none is', { genre: 'Drama', era: '1990', seen: 'yes', quality: '4K' }, false, ['Beta'], { ...any, genre: 'Drama', era: '1990', seen: 'yes' }],
    ["a friend's titles when a friend is reached", { source: 'friends' }, true, ['Delta'], { ...any, source: 'friends' }],
    ['only mine', { source: 'mine' }, true, ['Alpha', 'Beta', 'Gamma'], { ...any, source: 'mine' }],
    ['whose titles, with no friend reached', { source: 'friends' }, false, ['Alpha', 'Beta', 'Delta', 'Gamma'], any],
  ];
  for (const [what, chosen, friendly, left, picked] of cases) {
    const r = m.pickersNarrow(m.LIB.titles, { ...any, ...chosen }, friendly);
    assert.deepEqual(names(r), left, what);
    assert.deepEqual(plain(r.picked), picked, what);
  }
  const all = m.pickersNarrow(m.LIB.titles, any, false);
  assert.deepEqual(plain(all.genres), ['Comedy', 'Crime', 'Drama']);
  assert.deepEqual(plain(all.decades), [2010, 1990]);
  assert.equal(all.some4K, true);
});

test('the results of the last queries are kept with the index, never across readings or for a seen state', () => {
  const m = load([...SOURCES, 'search/lookup.js', 'search/grid.js'], { globals: { localStorage: fakeStorage(), performance } });
  const films = [film('Night Train', { progress: 6000, watchedAt: 5 }), film('Night Shift'), film('Day Trip')];
  const meta = {};
  for (const f of films) meta[f.item.metaKey] = f.meta;
  const answer = { items: films.map((f) => f.item), meta };
  m.setLibrary(answer);
  while (!m.searchIndexFor(m.LIB, 5));
  const night = m.searchResults('night');
  assert.deepEqual(plain(night.titles.map((t) => t.name)), ['Night Train', 'Night Shift']);
  assert.equal(m.searchResults('night'), night, 'the same query again');
  // Its order is made once for the same narrowed list, anew for another.
  assert.equal(night.order(night.titles), night.order(night.titles));
  // The watched one first (the additions of a watched title).
  assert.deepEqual(plain(Array.from({ length: 2 }, (_, i) => night.order(night.titles).at(i).name)), ['Night Train', 'Night Shift']);
  const one = night.titles.slice(1);
  assert.deepEqual(plain([night.order(one).at(0).name, night.order(one).length]), ['Night Shift', 1]);
  // A seen state is read as it is now: never kept.
  const unwatched = m.searchResults('night unwatched');
  assert.deepEqual(plain(unwatched.titles.map((t) => t.name)), ['Night Shift']);
  assert.notEqual(m.searchResults('night unwatched'), unwatched);
  // Eight queries are kept: the oldest goes first, the latest used stays.
  const trip = m.searchResults('trip');
  for (const q of ['aa', 'bb', 'cc', 'dd', 'ee', 'ff']) m.searchResults(q);
  assert.equal(m.searchResults('night'), night, 'the eighth');
  m.searchResults('gg');
  assert.equal(m.searchResults('night'), night, 'used again, it stayed');
  assert.notEqual(m.searchResults('trip'), trip, 'the oldest went');
  // A query of one character is kept whatever came after it, and counts for none of
  // the eight.
  const i = m.searchResults('i');
  for (const q of ['hh', 'ii', 'jj', 'kk', 'll', 'mm', 'nn', 'oo']) m.searchResults(q);
  assert.equal(m.searchResults('i'), i);
  assert.deepEqual(plain(i.titles.map((t) => t.name)), ['Night Train', 'Night Shift', 'Day Trip']);
  // A new reading of the library has an index, and kept results, of its own.
  m.setLibrary(structuredClone(answer));
  while (!m.searchIndexFor(m.LIB, 5));
  const again = m.searchResults('night');
  assert.notEqual(again, night);
  assert.deepEqual(plain(again.titles.map((t) => t.name)), ['Night Train', 'Night Shift']);
});

test('a big library: once its index is whole, the results of every first letter are made in idle moments', () => {
  const idle = [];
  const withWarmUp = () => load([...SOURCES, 'search/lookup.js', 'search/grid.js', 'search/warm.js'], {
    globals: { localStorage: fakeStorage(), performance, friendsOf: {}, requestIdleCallback: (fn) => idle.push(fn) },
  });
  // A reading of 1,200 films named by `name(i)`, and its index built whole.
  const read = (m, name) => {
    const films = Array.from({ length: 1200 }, (_, i) => film(name(i)));
    const meta = {};
    for (const f of films) meta[f.item.metaKey] = f.meta;
    m.setLibrary({ items: films.map((f) => f.item), meta });
    let ix = null;
    while (!(ix = m.searchIndexFor(m.LIB, 50)));
    return ix;
  };
  const m = withWarmUp();
  const ix = read(m, (i) => `${['Alpha', 'Bravo', 'Zulu'][i % 3]} ${i}`);
  m.warmSearchSoon(ix);
  while (idle.length) idle.shift()();
  assert.equal(ix.letters.size, 26);
  // The first key finds its results made, narrowed for no picker chosen and in order.
  const z = m.searchResults('z');
  assert.equal(z, ix.letters.get('z'));
  assert.equal(z.titles.length, 400);
  assert.equal(z.narrowed.n.list.length, 400);
  assert.match(z.order(z.narrowed.n.list).at(0).name, /^Zulu /);
  assert.deepEqual(plain(m.searchResults('q').titles), []);

  // A newer reading of the library stops the work for the old one: here after the ten
  // searches that warm the code and three letters.
  const other = withWarmUp();
  const old = read(other, (i) => `Film ${i}`);
  other.warmSearchSoon(old);
  for (let n = 0; n < 13; n++) idle.shift()();
  other.setLibrary(structuredClone(other.LIB.answer));
  while (idle.length) idle.shift()();
  assert.equal(old.letters.size, 3);
});
