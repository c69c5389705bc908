// Readings of the library against the page's own changes: a reading that may miss a change
// is let go, and the library is read again once the changes are answered.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './load.mjs';

// The rules with a clock and the read loop's planner of the test's own.
function stand() {
  const clock = { now: 0 };
  const planned = [];
  const m = load(['shell/own-changes.js'], {
    globals: { performance: { now: () => clock.now }, planIn: (ms) => planned.push(ms), READ_LATER: 15000 },
  });
  // A change whose answer the test gives: { answer(), fail(), outcome }.
  const change = () => {
    let answer;
    let fail;
    const outcome = m.ownChange(() => new Promise((resolve, reject) => { answer = () => resolve({ ok: true }); fail = () => reject(new Error('unreachable')); }));
    return { answer: () => { answer(); return outcome; }, fail: () => { fail(); return outcome.catch((e) => e.message); }, outcome };
  };
  return { m, clock, planned, change };
}

test('a reading sent before the last of the changes was answered misses it; one sent after does not', async () => {
  const { m, change } = stand();
  const early = m.readingSent();
  assert.equal(m.readingMissesChange(early), false, 'no change yet');
  // A season marked at once: two changes sent in the same moment.
  const a = change();
  const b = change();
  const during = m.readingSent();
  assert.equal(m.readingMissesChange(early), true, 'sent before the changes, answered while they are on their way');
  assert.equal(await a.answer().then((r) => r.ok), true, 'the change gives its outcome as it is');
  const between = m.readingSent();
  assert.equal(m.readingMissesChange(between), true, 'one of the two is still on its way');
  await b.answer();
  assert.equal(m.readingMissesChange(during), true, 'sent while they were on their way, answered after');
  assert.equal(m.readingMissesChange(between), true);
  assert.equal(m.readingMissesChange(m.readingSent()), false, 'sent after both answers');
  // A refused or failed change is answered too.
  const c = change();
  const before = m.readingSent();
  assert.equal(await c.fail(), 'unreachable', 'the failure comes to the caller');
  assert.equal(m.readingMissesChange(before), true);
  assert.equal(m.readingMissesChange(m.readingSent()), false);
});

test('a reading let go is made again at once, or once the changes on their way are answered', async () => {
  const { m, planned, change } = stand();
  const a = change();
  const b = change();
  m.readingLetGo();
  assert.deepEqual(planned, [15000], 'while changes are on their way: in a while all the same');
  await a.answer();
  assert.deepEqual(planned, [15000], 'one is still on its way');
  await b.answer();
  assert.deepEqual(planned, [15000, 0], 'the last answered: at once');
  await change().answer();
  assert.deepEqual(planned, [15000, 0], 'no reading waited');
  m.readingLetGo();
  assert.deepEqual(planned, [15000, 0, 0], 'nothing on its way: at once');
});

test('a change with no answer for 20 s holds no reading back', () => {
  const { m, clock, change } = stand();
  clock.now = 1000;
  change();
  clock.now = 20999;
  assert.equal(m.readingMissesChange(m.readingSent()), true);
  clock.now = 21000;
  assert.equal(m.readingMissesChange(m.readingSent()), false);
  // A newer change holds readings back again.
  change();
  assert.equal(m.readingMissesChange(m.readingSent()), true);
});
