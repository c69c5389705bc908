// What the player works out from an item alone: the guest's picture height, the intro,
// recap and credits from chapter names or detection, the next episode, where Play starts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load, plain } from './load.mjs';

const m = load(['model/progress.js', 'player/ranges.js']);

test('heightFor: the rung that fits 75 % of a guest limit', () => {
  const mbps = (rate, duration = 100) => ({ duration, size: (rate * 1e6 * duration) / 8 });
  const cases = [
    [mbps(20), 4000, 480],      // 3000 kbit/s: at least 1700, below 4300
    [mbps(20), 0, 0],           // no limit
    [mbps(20), 12000, 1080],    // 9000
    [mbps(20), 6000, 720],      // 4500
    [mbps(20), 2000, 360],      // 1500
    [mbps(3), 4000, 0],         // 3000 kbit/s fits 75 % of 4000 exactly: its own height
    [mbps(3.1), 4000, 480],
    [{ duration: 0, size: 5e9 }, 4000, 0],      // unknown length: its own height
    [{ duration: 100 }, 4000, 0],               // unknown size
    [{ duration: -5, size: 5e9 }, 4000, 0],
  ];
  for (const [item, limit, want] of cases) assert.equal(m.heightFor(item, limit), want, JSON.stringify([item, limit]));
});

test('intro, recap and credits: named chapters first, detection else', () => {
  const ch = (title, start, end) => ({ title, start, end });
  const cases = [
    [{ duration: 1500, chapters: [ch('Opening', 0, 90), ch('Story', 90, 1500)] }, { intro: { start: 0, end: 90 }, recap: null, credits: null }],
    [{ duration: 1500, chapters: [ch('  MAIN TITLES ', 30, 100)] }, { intro: { start: 30, end: 100 }, recap: null, credits: null }],
    // 300 s or more is no intro: the detected one stands.
    [{ duration: 3000, chapters: [ch('Intro', 0, 300)], intro: { start: 5, end: 60 } }, { intro: { start: 5, end: 60 }, recap: null, credits: null }],
    [{ duration: 1500, chapters: [ch('Previously on', 0, 45), ch('Op', 45, 120)] }, { intro: { start: 45, end: 120 }, recap: { start: 0, end: 45 }, credits: null }],
    [{ duration: 1500, chapters: [ch('End Credits', 1400, 1500)] }, { intro: null, recap: null, credits: { start: 1400, end: 1500 } }],
    [{ duration: 1500, chapters: [ch('ED', 1420, 1500)] }, { intro: null, recap: null, credits: { start: 1420, end: 1500 } }],
    // Credits in the first half are opening credits, not the end.
    [{ duration: 1500, chapters: [ch('Credits', 100, 200)], credits: { start: 1380, end: 1500 } }, { intro: null, recap: null, credits: { start: 1380, end: 1500 } }],
    [{ duration: 1500, chapters: [ch('Opening credits', 0, 80)] }, { intro: { start: 0, end: 80 }, recap: null, credits: null }],
    [{ duration: 1500, recap: { start: 0, end: 0 }, intro: { start: 10, end: 70 } }, { intro: { start: 10, end: 70 }, recap: null, credits: null }],
    [{ duration: 1500, chapters: [ch('Introduction to the case', 0, 60)] }, { intro: null, recap: null, credits: null }],
  ];
  for (const [item, want] of cases) assert.deepEqual(plain(m.itemRanges(item)), want, JSON.stringify(item));
});

test('the next episode, and where Play starts', () => {
  const eps = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  Object.defineProperty(eps[1], 'versions', { value: [{ id: 'b' }, { id: 'b2' }] });
  const show = { kind: 'show', eps };
  assert.equal(m.nextEntryOf({ id: 'a' }, show).id, 'b');
  assert.equal(m.nextEntryOf({ id: 'b2' }, show).id, 'c');
  assert.equal(m.nextEntryOf({ id: 'c' }, show), null);
  assert.equal(m.nextEntryOf({ id: 'a' }, { kind: 'movie', eps }), null);
  assert.equal(m.nextEntryOf({ id: 'a' }, null), null);
  assert.equal(m.beginAt({ duration: 1000, progress: 100 }), 96);
  assert.equal(m.beginAt({ duration: 1000, progress: 20 }), 0);    // barely begun
  assert.equal(m.beginAt({ duration: 1000, progress: 990 }), 0);   // finished
  assert.equal(m.beginAt({ duration: 1000 }), 0);
});
