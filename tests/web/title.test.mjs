// The title model: a library answer read into titles, and the rules the screens read
// titles with. Each test builds a small answer of its own.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const MODEL = ['core/store.js', 'core/locale.js', 'model/format.js', 'model/progress.js', 'model/title.js'];
const DAY = 86400;
const NOW = Date.UTC(2025, 5, 1);
const nowS = NOW / 1000;

// A model over `answer`, with `stored` as the device's local storage.
function model(answer, { stored = {}, lang = 'en' } = {}) {
  const m = load(MODEL, { globals: { localStorage: fakeStorage({ items: stored }) }, lang });
  m.setLibrary(answer);
  return m;
}

const V4K = { width: 3840, height: 2160 };
const V1080 = { width: 1920, height: 1080 };
const STEREO = [{ channels: 2 }];

function film(id, extra = {}) {
  return {
    id, title: 'Heat', year: 1995, duration: 1800, size: 4e9, modTime: nowS - 100 * DAY,
    video: V1080, audio: STEREO, subs: [], progress: 0, watchedAt: 0, metaKey: 'movie:heat:1995', ...extra,
  };
}

function episode(id, season, ep, extra = {}) {
  return {
    id, title: `Pilot ${id}`, show: 'Lost', season, episode: ep, duration: 2400, size: 1e9,
    modTime: nowS - 100 * DAY, video: V1080, audio: STEREO, subs: [], progress: 0, watchedAt: 0,
    metaKey: 'show:lost', ...extra,
  };
}

// Values made inside the page's context come from another realm: compare their JSON.
const same = (actual, expected, message) => assert.deepEqual(plain(actual), plain(expected), message);

const byName = (m, name) => m.LIB.titles.find((t) => t.name === name);

test('friends are pruned: the library owns its keys, the first friend owns the rest, unreachable friends show nothing', () => {
  const answer = {
    items: [
      film('own1', { metaKey: 'movie:a' }),
      film('f1a', { metaKey: 'movie:a', from: 'f1' }),   // the library has it
      film('f2b', { metaKey: 'movie:b', from: 'f2' }),   // first with movie:b
      film('f1b', { metaKey: 'movie:b', from: 'f1' }),   // second friend with movie:b
      film('f3c', { metaKey: 'movie:c', from: 'f3' }),   // not reachable
      film('f9d', { metaKey: 'movie:d', from: 'f9' }),   // not in friends at all
      film('f3e', { metaKey: 'movie:e', from: 'f3' }),   // unreachable, so claims nothing
      film('f1e', { metaKey: 'movie:e', from: 'f1' }),
      episode('f1s1', 1, 1, { from: 'f1' }),             // one friend's whole show stays
      episode('f1s2', 1, 2, { from: 'f1' }),
      film('fpx', { metaKey: 'movie:x', from: 'constructor' }), // not a friend's id
    ],
    meta: {},
    friends: { f1: { name: 'Dana', ok: true }, f2: { name: 'Omer', ok: true }, f3: { name: 'Gil', ok: false } },
  };
  const m = model(answer);
  same(m.LIB.items.map((i) => i.id), ['own1', 'f2b', 'f1e', 'f1s1', 'f1s2']);
  const cases = [
    ['own1', ''], ['f2b', 'f2'], ['f1e', 'f1'], ['f1s2', 'f1'],
    ['f1a', null], ['f1b', null], ['f3c', null], ['f9d', null], ['f3e', null], ['fpx', null],
  ];
  for (const [id, from] of cases) {
    const t = m.titleOf({ id });
    assert.equal(t ? t.from : null, from, id);
  }
  assert.equal(m.friendName('f1'), 'Dana');
  assert.equal(m.friendName('nobody'), 'A friend');
  assert.equal(m.friendName('constructor'), 'A friend');
  assert.equal(m.friendDown({ from: 'f3' }), "Gil's Vimbrel is not reachable right now.");
  assert.equal(m.friendDown({ from: 'gone' }), "A friend's Vimbrel is not reachable right now.");
});

test('a film in parts makes one title per part, each with its own key', () => {
  const m = model({
    items: [film('p2', { part: 2 }), film('p1', { part: 1 }), film('p1b', { part: 1, video: V4K })],
    meta: { 'movie:heat:1995': { title: 'Heat' } },
  });
  same(m.LIB.titles.map((t) => [t.name, t.key, t.eps.length, t.eps[0].versions.length]),
    [['Heat · Part 2', 'p2', 1, 1], ['Heat · Part 1', 'p1', 1, 2]]);
});

test('the best version stands for a film unless this device chose another under the smallest ID', () => {
  // "a1" is the 1080p file and the smallest ID; "b4" the 4K one.
  const items = [film('a1'), film('b4', { video: V4K, size: 2e9 })];
  const cases = [
    { stored: {}, stand: 'b4' },
    { stored: { 'ver:a1': 'a1' }, stand: 'a1' },
    { stored: { 'ver:b4': 'a1' }, stand: 'b4' },  // keyed by the wrong ID: ignored
    { stored: { 'ver:a1': 'zz' }, stand: 'b4' },  // a version that is gone
  ];
  for (const c of cases) {
    const m = model({ items: items.map((i) => ({ ...i })), meta: {} }, { stored: c.stored });
    assert.equal(m.LIB.titles.length, 1);
    const entry = m.LIB.titles[0].eps[0];
    assert.equal(entry.id, c.stand, JSON.stringify(c.stored));
    same(entry.versions.map((v) => v.id), ['b4', 'a1']);
  }
  // Same picture: the larger file first.
  const m = model({ items: [film('s', { size: 3e9 }), film('l', { size: 9e9 })], meta: {} });
  same(m.LIB.titles[0].eps[0].versions.map((v) => v.id), ['l', 's']);
});

test('episodes with the same season and number are versions of one episode; unnumbered files stand alone', () => {
  const m = model({
    items: [
      episode('e2', 1, 2), episode('e1', 1, 1), episode('e1x', 1, 1, { video: V4K }),
      episode('x1', 1, undefined, { title: 'Extra A' }), episode('x2', 1, undefined, { title: 'Extra B' }),
    ],
    meta: {},
  });
  const t = m.LIB.titles[0];
  same(t.eps.map((e) => [e.id, e.versions.length]), [['x1', 1], ['x2', 1], ['e1x', 2], ['e2', 1]]);
});

test('a version begun elsewhere lends its progress to the standing one', () => {
  // The standing 4K version is 30 minutes long; the other one 60.
  const cases = [
    { name: 'other finished (96 %)', other: { progress: 3456, watchedAt: 500 }, progress: 1800, watchedAt: 500, done: true },
    // Resumes a minute before this version's end, which is past 95 % of it.
    { name: 'other at 40 minutes', other: { progress: 2400, watchedAt: 500 }, progress: 29 * 60, watchedAt: 500, done: true },
    { name: 'other at exactly 30 s is not begun', other: { progress: 30, watchedAt: 500 }, progress: 0, watchedAt: 0, done: false },
    { name: 'standing one begun itself', stand: { progress: 31, watchedAt: 100 }, other: { progress: 2400, watchedAt: 500 }, progress: 31, watchedAt: 100, done: false },
    { name: 'other not far in', other: { progress: 120, watchedAt: 500 }, progress: 120, watchedAt: 500, done: false },
  ];
  for (const c of cases) {
    const stand = film('s4k', { video: V4K, duration: 1800, ...c.stand });
    const other = film('o1080', { duration: 3600, ...c.other });
    const answer = { items: [stand, other], meta: {} };
    const m = model(answer);
    const t = m.LIB.titles[0];
    const entry = t.eps[0];
    assert.equal(entry.id, 's4k', c.name);
    assert.equal(entry.progress, c.progress, c.name);
    assert.equal(entry.watchedAt, c.watchedAt, c.name);
    assert.equal(m.finished(t), c.done, c.name);
    // The files keep their own positions.
    assert.equal(answer.items[0].progress, c.stand ? c.stand.progress : 0, c.name);
    assert.equal(entry.versions[0].progress, answer.items[0].progress, c.name);
  }
  // Of two begun versions, the one watched last lends.
  const m = model({
    items: [
      film('s', { video: V4K, duration: 3600 }),
      film('old', { duration: 3600, progress: 600, watchedAt: 100, size: 9e9 }),
      film('new', { duration: 3600, progress: 1200, watchedAt: 200, size: 1e9 }),
    ],
    meta: {},
  });
  assert.equal(m.LIB.titles[0].eps[0].progress, 1200);
  assert.equal(m.leftOf(m.LIB.titles[0].eps[0]), '40 min left');
});

test('a film\'s key is its version on My List, else its smallest ID; a show\'s is its title key', () => {
  const items = () => [film('b2', { video: V4K }), film('a1'), film('c3', { video: V4K, size: 1 })];
  const cases = [
    { list: [], key: 'a1' },
    { list: ['c3'], key: 'c3' },
    { list: ['movie:other', 'b2'], key: 'b2' },
  ];
  for (const c of cases) {
    const m = model({ items: items(), meta: {}, list: c.list });
    assert.equal(m.LIB.titles[0].key, c.key, JSON.stringify(c.list));
  }
  const m = model({ items: [episode('e1', 1, 1)], meta: {}, list: ['e1'] });
  assert.equal(m.LIB.titles[0].key, 'show:lost');
});

test('episodes without a season get season 0 in the answer itself; nothing else of the answer changes', () => {
  const answer = {
    items: [episode('sp', undefined, 1), episode('e1', 1, 1), film('f1')],
    meta: { 'show:lost': { title: 'Lost', he: { title: 'אבודים' } } },
    list: ['f1'], cwHidden: { 'show:lost': 5 }, friends: {},
  };
  delete answer.items[0].season;
  const before = structuredClone(answer);
  const m = model(answer);
  assert.equal(answer.items[0].season, 0);
  assert.equal('season' in answer.items[2], false);
  before.items[0].season = 0;
  same(answer, before);
  assert.equal(m.epCode(m.LIB.titles[0].eps[0]), 'E1');
});

test('in Hebrew the metadata takes its Hebrew title and overview, keeping the English title', () => {
  const meta = () => ({
    'show:lost': { title: 'Lost', overview: 'An island.', he: { title: 'אבודים', overview: 'אי.' } },
    'movie:heat:1995': { title: 'Heat', overview: 'A heist.', he: { title: 'היט' } },
    'movie:up': { title: 'Up', overview: 'A house.', he: { tried: 5 } },
    'movie:rio': { title: 'Rio', overview: 'Birds.' },
  });
  const cases = [
    { key: 'show:lost', title: 'אבודים', overview: 'אי.', title0: 'Lost' },
    { key: 'movie:heat:1995', title: 'היט', overview: 'A heist.', title0: 'Heat' },
    { key: 'movie:up', title: 'Up', overview: 'A house.', title0: undefined },
    { key: 'movie:rio', title: 'Rio', overview: 'Birds.', title0: undefined },
  ];
  const answer = { items: [episode('e1', 1, 1), film('f1')], meta: meta() };
  const m = model(answer, { lang: 'he' });
  m.setLibrary(answer); // the same answer read again is not turned over twice
  for (const c of cases) {
    const r = answer.meta[c.key];
    same([r.title, r.overview, r.title0], [c.title, c.overview, c.title0], c.key);
  }
  same(m.LIB.titles.map((t) => t.name), ['אבודים', 'היט']);
  const en = { items: [film('f1')], meta: meta() };
  model(en);
  same(en.meta, meta());
});

test('versions ride along without being enumerable, so entries go out as JSON without them', () => {
  const m = model({ items: [film('a', { video: V4K }), film('b')], meta: {} });
  const entry = m.LIB.titles[0].eps[0];
  assert.equal(entry.versions.length, 2);
  assert.equal(Object.keys(entry).includes('versions'), false);
  assert.equal('versions' in JSON.parse(JSON.stringify(entry)), false);
  assert.equal(JSON.parse(JSON.stringify(entry)).id, 'a');
});

test('titles take name, year, release date, genres, rating and added from metadata, else from their files', () => {
  const m = model({
    items: [
      film('a', { metaKey: 'movie:a', modTime: 10 }), film('a2', { metaKey: 'movie:a', modTime: 30 }),
      film('b', { metaKey: 'movie:b', title: 'Bee', year: 2001 }),
      film('c', { metaKey: 'movie:c', title: 'Sea', year: 0 }),
      episode('s', 1, 1, { metaKey: 'show:s', show: 'Shore' }),
    ],
    meta: {
      'movie:a': { title: 'Alpha', year: 1999, released: '1999-03-04', genres: ['Drama'], rating: 7.1 },
      'movie:b': { overview: 'no title' },
    },
  });
  const rows = m.LIB.titles.map((t) => plain([t.kind, t.name, t.year, t.released, t.genres, t.rating, t.added]));
  same(rows, [
    ['movie', 'Alpha', 1999, '1999-03-04', ['Drama'], 7.1, 30],
    ['movie', 'Bee', 2001, '2001-01-01', [], 0, nowS - 100 * DAY],
    ['movie', 'Sea', 0, '', [], 0, nowS - 100 * DAY],
    ['show', 'Shore', 0, '', [], 0, nowS - 100 * DAY],
  ]);
});

test('every entry and version ID leads to its title; unknown items to none', () => {
  const m = model({ items: [episode('e1', 1, 1), episode('e1b', 1, 1, { video: V4K }), film('f')], meta: {} });
  const show = m.LIB.titles[0];
  assert.equal(m.titleOf({ id: 'e1' }), show);
  assert.equal(m.titleOf({ id: 'e1b' }), show);
  assert.equal(m.titleOf(show.eps[0]), show);
  assert.equal(m.titleOf({ id: 'nope' }), null);
  assert.equal(m.titleOf(null), null);
  same([...m.LIB.titleById.keys()].sort(), ['e1', 'e1b', 'f']);
});

test('an empty model stands before the first answer, and each answer replaces the last', () => {
  const m = load(MODEL, { globals: { localStorage: fakeStorage() } });
  same(plain(m.LIB.titles), []);
  assert.equal(m.titleOf({ id: 'f' }), null);
  m.setLibrary({ items: [film('f')], meta: {} });
  assert.equal(m.LIB.titles.length, 1);
  m.setLibrary({ items: null, meta: null });
  assert.equal(m.LIB.titles.length, 0);
});

test('episodes are ordered by season, episode, then title', () => {
  const m = model({
    items: [
      episode('c', 2, 1), episode('b', 1, 10), episode('a', 1, 2),
      episode('z', 0, 1), episode('y2', 1, undefined, { title: 'b extra' }), episode('y1', 1, undefined, { title: 'a extra' }),
    ],
    meta: {},
  });
  same(m.LIB.titles[0].eps.map((e) => e.id), ['z', 'y1', 'y2', 'a', 'b', 'c']);
});

test('watched share, begun, finished, last watched and what Play starts', () => {
  const pct = [
    [{ duration: 0, progress: 50 }, 0], [{ duration: 100, progress: 50 }, 0.5],
    [{ duration: 100, progress: 150 }, 1], [{ duration: 100, progress: -5 }, 0], [{ progress: 5 }, 0],
  ];
  const m = model({ items: [], meta: {} });
  for (const [item, want] of pct) assert.equal(m.watchedPct(item), want, JSON.stringify(item));
  const begun = [
    [{ duration: 1000, progress: 30 }, false], [{ duration: 1000, progress: 31 }, true],
    [{ duration: 1000, progress: 949 }, true], [{ duration: 1000, progress: 950 }, false],
  ];
  for (const [item, want] of begun) assert.equal(m.inProgress(item), want, JSON.stringify(item));

  const show = (progress, watchedAt = [0, 0, 0]) => model({
    items: progress.map((p, i) => episode(`e${i + 1}`, 1, i + 1, { progress: p, watchedAt: watchedAt[i] })), meta: {},
  });
  const cases = [
    { progress: [0, 0, 0], next: 'e1', finished: false },
    { progress: [2400, 600, 0], watchedAt: [10, 30, 0], next: 'e2', finished: false, last: 30 },
    { progress: [2400, 0, 0], next: 'e2', finished: false },
    { progress: [2300, 2400, 2290], next: 'e1', finished: true },
    { progress: [2400, 2400, 20], next: 'e3', finished: false },
  ];
  for (const c of cases) {
    const s = show(c.progress, c.watchedAt);
    const t = s.LIB.titles[0];
    assert.equal(s.nextUp(t).id, c.next, JSON.stringify(c));
    assert.equal(s.finished(t), c.finished, JSON.stringify(c));
    assert.equal(s.lastWatched(t), c.last || 0, JSON.stringify(c));
  }
});

test('new: changed on disk within 14 days, and neither begun nor finished', () => {
  const cases = [
    { name: 'recent, untouched', eps: [{ modTime: nowS - DAY }], want: true },
    { name: 'begun for exactly 30 s is not begun', eps: [{ modTime: nowS - DAY, progress: 30 }], want: true },
    { name: 'begun', eps: [{ modTime: nowS - DAY, progress: 31 }], want: false },
    { name: 'finished', eps: [{ modTime: nowS - DAY, progress: 2390 }], want: false },
    { name: 'old', eps: [{ modTime: nowS - 15 * DAY }], want: false },
    { name: 'only recent file begun', eps: [{ modTime: nowS - 30 * DAY }, { modTime: nowS - DAY, progress: 600 }], want: false },
    { name: 'a new episode beside watched ones', eps: [{ modTime: nowS - 30 * DAY, progress: 2400 }, { modTime: nowS - 2 * DAY }], want: true },
  ];
  for (const c of cases) {
    const m = model({ items: c.eps.map((e, i) => episode(`e${i}`, 1, i + 1, e)), meta: {} });
    assert.equal(m.isNew(m.LIB.titles[0], NOW), c.want, c.name);
  }
  // Without a time given, it is now.
  const m = model({ items: [film('f', { modTime: Math.floor(Date.now() / 1000) - 60 })], meta: {} });
  assert.equal(m.isNew(m.LIB.titles[0]), true);
});

test('off Continue Watching while not watched since it was taken off', () => {
  const cases = [
    { name: 'hidden after watching', cwHidden: { 'show:lost': 200 }, watchedAt: 100, want: true },
    { name: 'hidden at the same second', cwHidden: { 'show:lost': 100 }, watchedAt: 100, want: true },
    { name: 'watched again since', cwHidden: { 'show:lost': 200 }, watchedAt: 300, want: false },
    { name: 'another title hidden', cwHidden: { 'show:other': 200 }, watchedAt: 100, want: false },
    { name: 'nothing hidden', cwHidden: undefined, watchedAt: 100, want: false },
  ];
  for (const c of cases) {
    const m = model({ items: [episode('e1', 1, 1, { progress: 600, watchedAt: c.watchedAt })], meta: {}, cwHidden: c.cwHidden });
    assert.equal(m.offRow(m.LIB.titles[0].eps[0]), c.want, c.name);
  }
  // A film hidden under the key it had before My List moved it to another version.
  const m = model({ items: [film('a1', { progress: 600, watchedAt: 100 }), film('b2', { video: V4K })], meta: {}, list: ['b2'], cwHidden: { a1: 200 } });
  assert.equal(m.LIB.titles[0].key, 'b2');
  assert.equal(m.offRow(m.LIB.titles[0].eps[0].versions[1]), true);
});

test('time left', () => {
  const cases = [
    [{ duration: 1000, progress: 881 }, ''],            // 119 s left
    [{ duration: 1000, progress: 880 }, '2 min left'],  // 120 s left
    [{ duration: 3000, progress: 1080 }, '32 min left'],
    [{ duration: 7200, progress: 3300 }, '1h 5m left'],
    [{ duration: 10800, progress: 3600 }, '2h left'],
    [{ duration: 7200, progress: 3630 }, '1h left'],    // 59.5 minutes round up to the hour
    [{ duration: 3000, progress: 30 }, ''],             // not begun
    [{ duration: 100000, progress: 96000 }, ''],        // finished, though hours are left
  ];
  const m = model({ items: [], meta: {} });
  for (const [item, want] of cases) assert.equal(m.leftOf(item), want, JSON.stringify(item));
});

test('lengths and clock times', () => {
  const m = model({ items: [], meta: {} });
  const lengths = [[10, '1m'], [0, '1m'], [89, '1m'], [90, '2m'], [3540, '59m'], [3600, '1h 0m'], [3929, '1h 5m'], [7200, '2h 0m'], [NaN, '1m']];
  for (const [s, want] of lengths) assert.equal(m.runtime(s), want, String(s));
  const clocks = [[0, '0:00'], [5.9, '0:05'], [65, '1:05'], [3599, '59:59'], [3600, '1:00:00'], [3725, '1:02:05'], [-4, '0:00'], [NaN, '0:00'], [Infinity, '0:00']];
  for (const [s, want] of clocks) assert.equal(m.fmt(s), want, String(s));
});

test('picture classes and version labels', () => {
  const m = model({ items: [], meta: {} });
  const res = [
    [{ width: 3840, height: 1600 }, '4K'], [{ width: 0, height: 2000 }, '4K'], [{ width: 1920, height: 800 }, 'HD'],
    [{ width: 1440, height: 1080 }, 'HD'], [{ width: 1280, height: 720 }, ''], [null, ''],
  ];
  for (const [v, want] of res) assert.equal(m.resLabel(v), want, JSON.stringify(v));

  const v = (id, video, channels, size, hdr) => ({ id, video: { ...video, hdr }, audio: channels ? [{ channels }] : [], size });
  const labels = [
    { name: 'different versions need no size', all: [v('a', V4K, 6, 2e10, 'hdr10'), v('b', V1080, 8, 9e9, 'dv')],
      want: ['4K · HDR · 5.1', '1080p · Dolby Vision · 7.1'] },
    { name: 'equal labels add sizes', all: [v('a', V1080, 2, 4.26e9), v('b', V1080, 2, 12.4e9), v('c', V1080, 2, 8.5e8)],
      want: ['1080p · Stereo · 4.3 GB', '1080p · Stereo · 12 GB', '1080p · Stereo · 850 MB'] },
    { name: 'sizes at the unit edges', all: [v('a', V1080, 2, 9.96e9), v('b', V1080, 2, 9.996e8), v('c', V1080, 2, 1e10)],
      want: ['1080p · Stereo · 10 GB', '1080p · Stereo · 1.0 GB', '1080p · Stereo · 10 GB'] },
    { name: 'smaller pictures, other ranges', all: [v('a', { width: 1280, height: 536 }, 2, 1, 'hlg'), v('b', { width: 640, height: 480 }, 1, 1), v('c', {}, 0, 1)],
      want: ['720p · HDR · Stereo', '480p · Stereo', ''] },
  ];
  for (const c of labels) {
    same(c.all.map((x) => m.versionLabel(x, c.all)), c.want, c.name);
  }
  // A version is not its own twin.
  assert.equal(m.versionLabel(v('a', V1080, 2, 4e9), [v('a', V1080, 2, 4e9)]), '1080p · Stereo');
});

test('the age rating badge', () => {
  const m = model({ items: [], meta: {} });
  const cases = [
    ['All', { text: 'All ages', label: 'Suitable for all ages' }],
    ['PG-13', { text: 'PG-13', label: 'Rated PG-13' }],
    ['16', { text: '16', label: 'Rated 16' }],
    ['', null], [undefined, null], ['  ', null],
  ];
  for (const [cert, want] of cases) same(m.certBadge(cert), want, String(cert));
});

test('episode codes and lines', () => {
  const m = model({ items: [], meta: {} });
  const cases = [
    [{ season: 1, episode: 3, epTitle: 'Pilot' }, 'S1:E3', 'S1:E3 · Pilot'],
    [{ season: 12, episode: 104 }, 'S12:E104', 'S12:E104'],
    [{ season: 0, episode: 4, epTitle: 'Special' }, 'E4', 'E4 · Special'],
    [{ episode: 4 }, 'E4', 'E4'],
    [{ season: 2, epTitle: 'Making of' }, '', 'Making of'],
    [{}, '', ''],
  ];
  for (const [item, code, line] of cases) {
    assert.equal(m.epCode(item), code, JSON.stringify(item));
    assert.equal(m.epLine(item), line, JSON.stringify(item));
  }
});

test('the facts line, in its order', () => {
  const answer = {
    items: [
      film('f', { metaKey: 'movie:f', from: 'f1', duration: 7500, video: { ...V4K, hdr: 'dv' }, audio: [{ channels: 2 }, { channels: 6 }] }),
      episode('a1', 1, 1, { metaKey: 'show:a' }), episode('a2', 2, 1, { metaKey: 'show:a' }),
      episode('b1', 1, 1, { metaKey: 'show:b', video: { width: 1280, height: 720, hdr: 'hdr10' } }), episode('b2', 1, 2, { metaKey: 'show:b' }),
      episode('c1', 1, 1, { metaKey: 'show:c', show: 'Cee', video: { width: 640, height: 480 } }),
    ],
    meta: {
      'movie:f': { title: 'Eff', rating: 7.84, ratedBy: 'imdb', top: true, year: 2010, cert: 'PG-13' },
      'show:a': { title: 'Ay', rating: 8, cert: 'All', year: 2004 },
      'show:b': { title: 'Bee' },
    },
    friends: { f1: { name: 'Dana', ok: true } },
  };
  const m = model(answer);
  const cases = [
    ['Eff', ['IMDb 7.8', 'IMDb Top 250', '2010', { text: 'PG-13', label: 'Rated PG-13' }, '2h 5m', 'From Dana', '4K', 'Dolby Vision', '5.1']],
    ['Ay', ['★ 8.0', '2004', { text: 'All ages', label: 'Suitable for all ages' }, '2 Seasons', 'HD']],
    ['Bee', ['2 Episodes', 'HDR']],
    ['Cee', ['1 Episode']],
  ];
  for (const [name, want] of cases) {
    const t = byName(m, name);
    same(plain(m.facts(t, t.eps[0])), want, name);
  }
  // The entry decides the picture facts: the second episode of Bee has no HDR.
  const bee = byName(m, 'Bee');
  same(plain(m.facts(bee, bee.eps[1])), ['2 Episodes', 'HD']);
});

test('picture addresses', () => {
  const m = model({
    items: [film('f1', { metaKey: 'movie:a' }), film('f2', { metaKey: 'movie:b' })],
    meta: { 'movie:a': { title: 'A', backdrop: '0123456789abcdef.jpg' } },
  });
  assert.equal(m.thumb({ id: 'f1' }), '/api/media/f1/thumb');
  assert.equal(m.thumb({ id: 'f1' }, true), '/api/media/f1/thumb?size=l');
  assert.equal(m.thumb({ id: 'a/b?c' }), '/api/media/a%2Fb%3Fc/thumb');
  const [a, b] = m.LIB.titles;
  assert.equal(m.art(a, true), '/api/art/0123456789abcdef.jpg');
  assert.equal(m.art(b, true), '/api/media/f2/thumb?size=l');
  assert.equal(m.art(b, false), '/api/media/f2/thumb');
});
