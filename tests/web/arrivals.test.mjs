// Arrived wishes as data: which library titles they are, newest first, which of them the
// note announces, and the note's words.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const SOURCES = ['core/store.js', 'core/locale.js', 'model/format.js', 'model/progress.js', 'model/title.js',
  'home/likeness.js', 'home/coming.js', 'home/arrivals.js', 'home/rows.js'];
const DAY = 86400;
const NOW = Date.UTC(2025, 5, 2, 12);
const nowS = NOW / 1000;

let nextId = 1;
const film = (name, extra = {}) => ({
  id: `f${nextId++}`, title: name, year: 2001, duration: 6000, size: 1e9, modTime: nowS - 200 * DAY,
  video: { width: 1920, height: 1080 }, audio: [], subs: [], progress: 0, watchedAt: 0, metaKey: `movie:${name.toLowerCase()}`, ...extra,
});

function model(items, arrived) {
  const m = load(SOURCES, { globals: { localStorage: fakeStorage() } });
  m.setLibrary({ items, meta: {}, arrived, friends: { a: { name: 'A', ok: true } } });
  return m;
}
const names = (titles) => plain(titles.map((t) => t.name));

test('arrived titles: the library\'s own, newest first, once each, within the window', () => {
  const items = [
    film('One'), film('Two'), film('Three'),
    // A film in two parts is two titles of one key: the arrival is the first of them.
    film('Saga', { part: 1 }), film('Saga', { part: 2 }),
    film('Theirs', { from: 'a' }),
  ];
  const cases = [
    { name: 'newest first', arrived: [{ key: 'movie:one', at: nowS - 3 * DAY }, { key: 'movie:two', at: nowS - DAY }], want: ['Two', 'One'] },
    { name: 'equal times: the later in the answer first', arrived: [{ key: 'movie:one', at: nowS }, { key: 'movie:two', at: nowS }], want: ['Two', 'One'] },
    { name: 'a key twice is one title', arrived: [{ key: 'movie:one', at: nowS - DAY }, { key: 'movie:one', at: nowS - 2 * DAY }], want: ['One'] },
    { name: 'a friend\'s or an unknown key is none', arrived: [{ key: 'movie:theirs', at: nowS }, { key: 'movie:gone', at: nowS }, { key: 'movie:three', at: nowS }], want: ['Three'] },
    { name: 'older than the window', arrived: [{ key: 'movie:one', at: nowS - 7 * DAY - 1 }, { key: 'movie:two', at: nowS - 7 * DAY }], want: ['Two'] },
    { name: 'a title in parts', arrived: [{ key: 'movie:saga', at: nowS }], want: ['Saga · Part 1'] },
    { name: 'junk in the answer', arrived: [null, 7, { at: nowS }, { key: 5, at: nowS }, { key: 'movie:one' }], want: [] },
  ];
  for (const c of cases) {
    const m = model(items, c.arrived);
    assert.deepEqual(names(m.arrivedTitles(7 * DAY, m.LIB, NOW)), c.want, c.name);
  }
  // Not a list at all: nothing arrived.
  assert.deepEqual(names(model(items, { key: 'movie:one' }).arrivedTitles(7 * DAY, undefined, NOW)), []);
});

test('the note announces what was not told yet, of any age, in a sentence for one or for several', () => {
  const items = [film('One'), film('Two'), film('Three')];
  const m = model(items, [
    { key: 'movie:one', at: nowS - 12 * DAY },
    { key: 'movie:two', at: nowS - DAY, seen: true },
    { key: 'movie:three', at: nowS - 2 * DAY, seen: false },
  ]);
  const fresh = m.unseenArrivedTitles(m.LIB);
  assert.deepEqual(names(fresh), ['Three', 'One']);
  assert.deepEqual(plain(m.wishNoteWords(fresh)), { head: '2 titles from your wishlist are here', sub: 'Now in your library' });
  assert.deepEqual(plain(m.wishNoteWords(fresh.slice(1))), { head: 'One is here', sub: 'From your wishlist, now in your library' });
});
