// The home screen's rows as data: which rows show, in which order, with which cards.
// Each test builds its own library answer; the clock is passed in.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const SOURCES = ['core/store.js', 'core/locale.js', 'model/format.js', 'model/progress.js', 'model/title.js',
  'home/likeness.js', 'home/coming.js', 'home/arrivals.js', 'home/rows.js'];
const DAY = 86400;
const NOW = Date.UTC(2025, 5, 2, 22, 30); // Monday 2 June 2025, late in the (UTC) evening
const nowS = NOW / 1000;

function home(answer, { lang = 'en' } = {}) {
  const m = load(SOURCES, { globals: { localStorage: fakeStorage() }, lang });
  m.setLibrary({ meta: {}, ...answer });
  return m;
}

const rowsOf = (m, now = NOW) => m.homeRows(m.LIB, now);
const headings = (m, now) => plain(rowsOf(m, now).map((r) => r.heading));
const row = (m, heading, now) => rowsOf(m, now).find((r) => r.heading === heading);
const names = (r) => (r ? plain(r.cards.map((c) => c.title.name)) : null);

let nextId = 1;
function film(title, extra = {}) {
  const id = `f${nextId++}`;
  return {
    id, title, year: 2001, duration: 6000, size: 1e9, modTime: nowS - 200 * DAY, video: { width: 1920, height: 1080 },
    audio: [], subs: [], progress: 0, watchedAt: 0, metaKey: `movie:${title.toLowerCase()}`, ...extra,
  };
}
function ep(show, season, episode, extra = {}) {
  return {
    id: `e${nextId++}`, title: `${show} ${season}x${episode}`, show, season, episode, duration: 2400, size: 1e8,
    modTime: nowS - 200 * DAY, video: {}, audio: [], subs: [], progress: 0, watchedAt: 0,
    metaKey: `show:${show.toLowerCase()}`, ...extra,
  };
}
const begun = (at) => ({ progress: 600, watchedAt: at });
const done = (at) => ({ progress: 6000, watchedAt: at });

test('41 films: the Movies row holds 40 cards and a See all for the 41', () => {
  const items = Array.from({ length: 41 }, (_, i) => film(`Film ${i}`));
  const movies = row(home({ items }), 'Movies');
  assert.equal(movies.cards.length, 40);
  assert.equal(movies.seeAll, 'movies');
  assert.equal(movies.all.length, 41);
  // Recently Added is cut at 30 and never offers See all; 40 exactly needs no See all.
  const recent = row(home({ items }), 'Recently Added');
  assert.equal(recent.cards.length, 30);
  assert.equal(recent.seeAll, null);
  const forty = row(home({ items: items.slice(0, 40) }), 'Movies');
  assert.equal(forty.cards.length, 40);
  assert.equal(forty.seeAll, null);
});

test('the rows stand in their order, and empty rows are left out', () => {
  const cast = [{ name: 'Ana' }];
  const meta = {
    'movie:alpha': { title: 'Alpha', genres: ['Drama'], rating: 8, collection: 'Saga', released: '2001-05-01', cast },
    'movie:beta': { title: 'Beta', genres: ['Drama'], rating: 8, collection: 'Saga', released: '1999-05-01', cast },
    'movie:gamma': { title: 'Gamma', genres: ['Drama'], rating: 8, cast },
    'movie:delta': { title: 'Delta', genres: ['Drama'], rating: 8, cast },
    'movie:eps': { title: 'Eps', genres: ['Drama'], cast },
    'movie:zeta': { title: 'Zeta', genres: ['Drama'] },
    'show:lost': { title: 'Lost', episodes: { '1-3': { aired: '2025-06-05' } } },
  };
  const items = [
    film('Alpha', done(nowS - 100)), film('Beta', begun(nowS - 50)), film('Gamma', done(nowS - 200)),
    film('Delta'), film('Eps'), film('Zeta', { metaKey: 'movie:zeta', from: 'fr' }),
    ep('Lost', 1, 1, done(nowS - 300)), ep('Lost', 1, 2, { modTime: nowS - 60 }),
  ];
  const m = home({
    items, meta, list: ['show:lost'], friends: { fr: { name: 'Dana', ok: true } },
    arrived: [{ key: 'movie:delta', at: nowS - DAY }],
  });
  assert.deepEqual(headings(m), [
    'Continue Watching', 'New Episodes', 'From Your Wishlist', 'Coming Up', 'My List',
    'Because You Watched Beta', 'Because You Watched Alpha', 'Recently Added', 'From Dana', 'Saga',
    'Top Rated', 'Drama', 'Movies', 'Shows',
  ]);
  // The series in release order, Beta (1999) before Alpha (2001).
  assert.deepEqual(names(row(m, 'Saga')), ['Beta', 'Alpha']);
});

test('New Episodes offers the episode that changed after the show was last watched, not the first', () => {
  const items = [
    ep('Lost', 1, 1, { modTime: nowS - 90 * DAY }),               // never watched, but old
    ep('Lost', 1, 2, done(nowS - 10 * DAY)),
    ep('Lost', 1, 3, { modTime: nowS - 2 * DAY }),                // the new file
    ep('Lost', 1, 4, { modTime: nowS - DAY }),                    // newer, but later in order
    ep('Dark', 1, 1, { modTime: nowS - 3 * DAY }),                // never watched show
    ep('Lost', 2, 1, { modTime: nowS - DAY, ...begun(nowS - 11 * DAY) }), // begun: not new
    ep('Fargo', 1, 1, done(nowS - 5 * DAY)),
    ep('Fargo', 1, 2, { modTime: nowS - 4 * DAY }),
  ];
  const r = row(home({ items }), 'New Episodes');
  assert.deepEqual(plain(r.cards.map((c) => [c.title.name, c.entry.episode])), [['Lost', 3], ['Fargo', 2]]);
});

test('Continue Watching: one card per title, watched last first, and a hidden title comes back when played again', () => {
  const monday = nowS - 2 * DAY;
  const tuesday = nowS - DAY;
  const cases = [
    { name: 'hidden after the last play', at: monday, hiddenAt: monday + 60, shows: false },
    { name: 'played again after the hiding', at: tuesday, hiddenAt: monday + 60, shows: true },
  ];
  for (const c of cases) {
    const items = [film('Heat', begun(c.at)), ep('Lost', 1, 1, begun(nowS - 5 * DAY)), ep('Lost', 1, 2, begun(nowS - 3 * DAY)),
      film('Done', done(nowS))];
    const m = home({ items, cwHidden: { [items[0].id]: c.hiddenAt } });
    const cw = row(m, 'Continue Watching');
    const got = plain(cw.cards.map((x) => [x.title.name, x.entry.episode || 0]));
    assert.deepEqual(got, c.shows ? [['Heat', 0], ['Lost', 2]] : [['Lost', 2]], c.name);
  }
});

test('Coming Up: days between UTC dates, the labels and the corner tags', () => {
  const cases = [
    ['2025-06-02', 'Today', 'Today'],
    ['2025-06-03', 'Tomorrow', 'In 1 day'],
    ['2025-06-04', 'Wed, Jun 4', 'In 2 days'],
    ['2025-06-08', 'Sun, Jun 8', 'In 6 days'],
    ['2025-06-09', 'Mon, Jun 9', 'Soon'],
    ['2025-08-01', 'Fri, Aug 1', 'Soon'],       // 60 days ahead
    ['2025-08-02', null, null],                 // 61 days
    ['2025-06-01', null, null],                 // yesterday
    ['2025-02-31', null, null],                 // no such date
    ['', null, null],
  ];
  for (const [aired, day, tag] of cases) {
    const m = home({ items: [ep('Lost', 1, 1)], meta: { 'show:lost': { title: 'Lost', episodes: { '1-2': { aired } } } } });
    const r = row(m, 'Coming Up');
    if (day === null) { assert.equal(r, undefined, aired); continue; }
    const c = plain(r.cards[0].coming);
    assert.deepEqual([c.code, c.day, c.tag], ['S1:E2', day, tag], aired);
  }
  // Hebrew dates come in Hebrew.
  const he = home({ items: [ep('Lost', 1, 1)], meta: { 'show:lost': { title: 'Lost', episodes: { '1-2': { aired: '2025-06-04' } } } } }, { lang: 'he' });
  assert.match(row(he, 'Coming Up').cards[0].coming.day, /[\u0590-\u05ff]/);
});

test('Coming Up takes each show\'s soonest missing episode and puts the soonest show first', () => {
  const meta = {
    'show:lost': { title: 'Lost', episodes: { '1-1': { aired: '2025-06-02' }, '1-3': { aired: '2025-06-20' }, '1-2': { aired: '2025-06-10' } } },
    'show:dark': { title: 'Dark', episodes: { '2-1': { aired: '2025-06-05' } } },
  };
  const m = home({ items: [ep('Lost', 1, 1), ep('Dark', 1, 1)], meta });
  const r = row(m, 'Coming Up');
  // Lost 1x1 is in the library, so its next is 1x2.
  assert.deepEqual(plain(r.cards.map((c) => [c.title.name, c.coming.code])), [['Dark', 'S2:E1'], ['Lost', 'S1:E2']]);
});

// Seen titles share a genre and an actor with some of the untouched ones.
function picksLibrary({ seen = 2, fresh = 4, like = true } = {}) {
  const meta = {};
  const items = [];
  for (let i = 0; i < seen; i++) {
    meta[`movie:seen${i}`] = { title: `Seen${i}`, genres: ['Noir'], cast: [{ name: 'Bo' }] };
    items.push(film(`Seen${i}`, { metaKey: `movie:seen${i}`, ...done(nowS - i * 100) }));
  }
  for (let i = 0; i < fresh; i++) {
    meta[`movie:new${i}`] = { title: `New${i}`, genres: like ? ['Noir'] : ['Kids'], cast: like ? [{ name: 'Bo' }] : [], rating: i };
    items.push(film(`New${i}`, { metaKey: `movie:new${i}` }));
  }
  return home({ items, meta });
}

test('Top Picks needs two watched titles, four untouched ones and four clear fits', () => {
  const cases = [
    [{}, ['New3', 'New2', 'New1', 'New0']],     // best score first: the ratings break the tie
    [{ seen: 1 }, null],
    [{ fresh: 3 }, null],
    [{ like: false }, null],                    // the kind alone is no fit
  ];
  for (const [opts, want] of cases) {
    assert.deepEqual(names(row(picksLibrary(opts), 'Top Picks for You')), want, JSON.stringify(opts));
  }
});

test('Because You Watched: for the two titles watched last, with three alike at least', () => {
  const m = picksLibrary({ seen: 3, fresh: 3 });
  // Three untouched titles: no Top Picks, but two rows for Seen0 and Seen1 (not Seen2).
  assert.deepEqual(headings(m).filter((h) => h.startsWith('Because') || h.startsWith('Top Picks')),
    ['Because You Watched Seen0', 'Because You Watched Seen1']);
  assert.deepEqual(names(row(m, 'Because You Watched Seen0')), ['New2', 'New1', 'New0']);
  assert.equal(headings(picksLibrary({ seen: 3, fresh: 2 })).some((h) => h.startsWith('Because')), false);
});

test('likeness and similar weigh genres, cast, the film series and the kind', () => {
  const m = home({ items: [] });
  const t = (kind, genres, cast, collection, rating = 0, key = Math.random()) =>
    ({ kind, key, genres, rating, meta: { cast: cast.map((name) => ({ name })), collection } });
  const a = t('movie', ['A', 'B'], ['X', 'Y'], 'S');
  const cases = [
    [t('movie', [], [], ''), 1],
    [t('show', ['A'], [], ''), 2],
    [t('show', ['A', 'B', 'C'], ['Y'], ''), 7],
    [t('movie', [], [], 'S'), 11],
    [t('show', [], ['X', 'Y', 'Z'], ''), 6],
    // A genre or a person named twice counts once; empty cast entries count nothing.
    [{ kind: 'movie', key: 'twice', genres: ['A', 'A'], meta: { cast: [{ name: 'X' }, { name: 'X' }, null, { name: '' }] } }, 6],
  ];
  for (const [b, want] of cases) assert.equal(m.likeness(a, b), want, JSON.stringify(b));
  const low = t('show', ['A'], [], '', 9);
  const mid = t('movie', ['A'], [], '', 5);
  const mid2 = t('movie', ['B'], [], '', 7);
  const top = t('movie', [], [], 'S');
  assert.deepEqual(m.similar(a, [a, low, mid, mid2, top]).map((x) => x.rating), [0, 7, 5]);
});

test('how alike a title is to several weighted titles at once is the weighted sum of each likeness', () => {
  const m = home({ items: [] });
  // Titles from small pools of genres, people and series, so that many pairs share some;
  // a name may come twice, and a cast entry may be empty.
  let seed = 7;
  const next = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const some = (pool, most) => Array.from({ length: next(most + 1) }, () => pool[next(pool.length)]);
  const person = () => [null, { name: '' }, { name: 'X' }, { name: 'Y' }, { name: 'Z' }, { name: 'W' }][next(6)];
  const title = () => ({
    kind: ['movie', 'show', undefined][next(3)], key: `k${next(1e6)}`, genres: some(['A', 'B', 'C', 'D'], 4),
    meta: { cast: Array.from({ length: next(6) }, person), collection: ['', 'S', 'T'][next(3)] },
  });
  for (let round = 0; round < 40; round++) {
    const others = Array.from({ length: 1 + next(10) }, (_, i) => [title(), 1 / (1 + 0.35 * i)]);
    const fitOf = m.likenessTo(others);
    for (let k = 0; k < 10; k++) {
      const t = title();
      const want = others.reduce((sum, [o, w]) => sum + m.likeness(o, t) * w, 0);
      assert.ok(Math.abs(fitOf(t) - want) < 1e-9, `${fitOf(t)} against ${want}`);
    }
  }
});

test('Top Rated needs four titles at 7.5 or more; genres need three titles and only ten show', () => {
  const rated = (n) => {
    const meta = {};
    const items = [];
    for (let i = 0; i < n; i++) { meta[`movie:r${i}`] = { title: `R${i}`, rating: 7.5 + i / 10 }; items.push(film(`R${i}`, { metaKey: `movie:r${i}` })); }
    meta['movie:low'] = { title: 'Low', rating: 7.4 };
    items.push(film('Low', { metaKey: 'movie:low' }));
    return home({ items, meta });
  };
  assert.equal(row(rated(3), 'Top Rated'), undefined);
  assert.deepEqual(names(row(rated(4), 'Top Rated')), ['R3', 'R2', 'R1', 'R0']);
  assert.equal(row(rated(35), 'Top Rated').cards.length, 30);

  // Genres G0..G11: Gk is on 3 + (k % 4) titles... and G12 only on two.
  const meta = {};
  const items = [];
  const genreCount = { G0: 3, G1: 6, G2: 4, G3: 3, G4: 5, G5: 3, G6: 4, G7: 3, G8: 3, G9: 3, G10: 3, G11: 3, G12: 2 };
  let n = 0;
  for (const [g, count] of Object.entries(genreCount)) {
    for (let i = 0; i < count; i++) {
      meta[`movie:t${n}`] = { title: `T${n}`, genres: [g] };
      items.push(film(`T${n}`, { metaKey: `movie:t${n}` }));
      n++;
    }
  }
  const genres = headings(home({ items, meta })).filter((h) => /^G\d+$/.test(h));
  // Most titles first; among equals the genre met first.
  assert.deepEqual(genres, ['G1', 'G4', 'G2', 'G6', 'G0', 'G3', 'G5', 'G7', 'G8', 'G9']);
});

test('a friend\'s row shows only while the friend is reachable, newest first', () => {
  const items = [
    film('Old', { metaKey: 'movie:old', from: 'a', modTime: nowS - 9 * DAY }),
    film('Fresh', { metaKey: 'movie:fresh', from: 'a', modTime: nowS - DAY }),
    film('Gone', { metaKey: 'movie:gone', from: 'b' }),
  ];
  const m = home({ items, friends: { a: { name: 'Dana', ok: true }, b: { name: 'Omer', ok: false } } });
  assert.deepEqual(headings(m).filter((h) => h.startsWith('From ')), ['From Dana']);
  assert.deepEqual(names(row(m, 'From Dana')), ['Fresh', 'Old']);
});

test('film series: largest first, each in release order, one title alone makes no row', () => {
  const meta = {};
  const items = [];
  const add = (name, collection, released) => {
    meta[`movie:${name.toLowerCase()}`] = { title: name, collection, released };
    items.push(film(name));
  };
  add('B2', 'Bees', '2002-01-01'); add('B1', 'Bees', '2001-01-01');
  add('C3', 'Cats', '2010-01-01'); add('C1', 'Cats', '1990-01-01'); add('C2', 'Cats', '2000-01-01');
  add('Solo', 'Alone', '2000-01-01');
  const m = home({ items, meta });
  assert.deepEqual(headings(m).filter((h) => ['Bees', 'Cats', 'Alone'].includes(h)), ['Cats', 'Bees']);
  assert.deepEqual(names(row(m, 'Cats')), ['C1', 'C2', 'C3']);
});

test('From Your Wishlist: own titles that arrived within a week', () => {
  const items = [film('Here'), film('Late'), film('Theirs', { from: 'a', metaKey: 'movie:theirs' })];
  const arrived = [
    { key: 'movie:here', at: nowS - 6 * DAY },
    { key: 'movie:late', at: nowS - 8 * DAY },
    { key: 'movie:theirs', at: nowS },
    { key: 'movie:absent', at: nowS },
  ];
  const m = home({ items, arrived, friends: { a: { name: 'A', ok: true } } });
  assert.deepEqual(names(row(m, 'From Your Wishlist')), ['Here']);
});

test('My List keeps the answer\'s order and finds a film by any listed version', () => {
  const items = [film('One'), film('Two'), ep('Lost', 1, 1)];
  const m = home({ items, list: ['show:lost', items[1].id, 'gone', items[0].id] });
  assert.deepEqual(names(row(m, 'My List')), ['Lost', 'Two', 'One']);
});

test('the featured title: kept, else watched last, else a new one with a backdrop, else the newest', () => {
  const pictured = { title: 'Pic', backdrop: 'aaaaaaaaaaaaaaaa.jpg' };
  const cases = [
    { name: 'empty library', items: [], want: null },
    { name: 'kept while it exists', items: [film('A'), film('B', begun(nowS))], key: 'movie:a', byKey: true, want: 'A' },
    { name: 'a gone key falls through to Continue Watching', items: [film('A'), film('B', begun(nowS))], key: 'nope', want: 'B' },
    { name: 'random among pictured', items: [film('A', { modTime: nowS }), film('Pic')], meta: { 'movie:pic': pictured }, want: 'Pic' },
    { name: 'the newest without pictures', items: [film('Old'), film('New', { modTime: nowS })], want: 'New' },
  ];
  for (const c of cases) {
    const m = home({ items: c.items, meta: c.meta || {} });
    const key = c.byKey ? m.LIB.titles.find((t) => t.name === c.want).key : c.key;
    const t = m.heroTitle(m.LIB, key, () => 0.99);
    assert.equal(t ? t.name : null, c.want, c.name);
  }
});
