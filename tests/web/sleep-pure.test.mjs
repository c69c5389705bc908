// The sleep timer block: its timeline, "Keep watching", the clock and the countdown.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load, plain } from './load.mjs';
import { assertES5, assertOneBlock, runAlone } from './pure-block.mjs';

const FILE = 'shared/sleep-pure.js';
const m = load([FILE]);

const at = (h, min, s = 0, ms = 0) => ((h * 60 + min) * 60 + s) * 1000 + ms;

test('the sleep block is one ES5 block that needs nothing of a page', () => {
  assertOneBlock(FILE, 'sleep');
  assertES5(FILE);
  assert.equal(runAlone(FILE, 'sleepPhase(sleepNew(1, 0), 30000)'), 'warn');
});

test('a 15-minute timer set at 10:00:00 warns, fades and stops', () => {
  const timer = m.sleepNew(15, at(10, 0));
  assert.deepEqual(plain(timer), { mins: 15, end: at(10, 15), epi: false });
  // [time, phase, ms left, sound level]
  const timeline = [
    [at(10, 0), 'run', 900000, 1],
    [at(10, 13, 59, 999), 'run', 60001, 1],
    [at(10, 14), 'warn', 60000, 1],
    [at(10, 14, 49, 999), 'warn', 10001, 1],
    [at(10, 14, 50), 'fade', 10000, 1],
    [at(10, 14, 55), 'fade', 5000, 0.5],
    [at(10, 14, 59), 'fade', 1000, 0.1],
    [at(10, 15), 'stop', 0, 0],
    [at(10, 16), 'stop', 0, 0],
  ];
  for (const [now, phase, left, gain] of timeline) {
    assert.equal(m.sleepPhase(timer, now), phase, `phase at ${now}`);
    assert.equal(m.sleepLeft(timer, now), left, `left at ${now}`);
    assert.ok(Math.abs(m.sleepGain(timer, now) - gain) < 1e-9, `gain at ${now}`);
  }
});

test('"Keep watching" adds the timer\'s own length', () => {
  const timer = m.sleepNew(15, at(10, 0));
  const cases = [
    [at(10, 14, 30), at(10, 30)],
    [at(10, 0), at(10, 30)],
    [at(10, 20), at(10, 35)], // already run out: counted from now
  ];
  for (const [now, end] of cases) {
    const longer = m.sleepExtend(timer, now);
    assert.deepEqual(plain(longer), { mins: 15, end, epi: false }, `at ${now}`);
    assert.equal(m.sleepPhase(longer, now), 'run');
  }
  assert.deepEqual(plain(timer), { mins: 15, end: at(10, 15), epi: false }, 'the timer handed in is left as it was');
});

test('no timer, a zero timer and an end-of-episode timer', () => {
  for (const mins of [0, -5, 'x', null, undefined]) assert.equal(m.sleepNew(mins, 1000), null, String(mins));
  assert.deepEqual(plain(m.sleepNew('30', 0)), { mins: 30, end: 1800000, epi: false });
  const epi = m.sleepEpisodeNew();
  assert.deepEqual(plain(epi), { mins: 0, end: 0, epi: true });
  // [timer, phase, left, gain]
  const cases = [[null, 'off', 0, 1], [undefined, 'off', 0, 1], [epi, 'episode', 0, 1]];
  for (const [timer, phase, left, gain] of cases) {
    assert.equal(m.sleepPhase(timer, at(12, 0)), phase);
    assert.equal(m.sleepLeft(timer, at(12, 0)), left);
    assert.equal(m.sleepGain(timer, at(12, 0)), gain);
    assert.equal(m.sleepExtend(timer, at(12, 0)), timer);
  }
});

test('sleepAtEnd holds back only the next episode of an end-of-episode timer', () => {
  const cases = [
    [m.sleepEpisodeNew(), true, true], [m.sleepEpisodeNew(), false, false],
    [m.sleepNew(15, 0), true, false], [null, true, false], [undefined, false, false],
  ];
  for (const [timer, hasNext, want] of cases) assert.equal(m.sleepAtEnd(timer, hasNext), want, JSON.stringify([timer, hasNext]));
});

test('sleepClock and sleepWords put the time left in a clock and in words', () => {
  const clock = [[61001, '1:02'], [61000, '1:01'], [0, '0:00'], [-5000, '0:00'], [1, '0:01'], [59001, '1:00'],
    [600000, '10:00'], [3599000, '59:59'], [3599001, '1:00:00'], [3600000, '1:00:00'], [3661000, '1:01:01'], [36000000, '10:00:00'], [NaN, '0:00']];
  for (const [ms, want] of clock) assert.equal(m.sleepClock(ms), want, String(ms));
  const words = [[400, 'Stopping in 1 second'], [0, 'Stopping in 1 second'], [-3, 'Stopping in 1 second'],
    [1000, 'Stopping in 1 second'], [1001, 'Stopping in 2 seconds'], [10000, 'Stopping in 10 seconds'],
    [59500, 'Stopping in 60 seconds']];
  for (const [ms, want] of words) assert.equal(m.sleepWords(ms), want, String(ms));
});
