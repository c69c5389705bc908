// The player's track rules that need no page: which subtitle tracks the menu lists, the
// timing button's words, a line's direction, the lines due at a time, the quality heights
// offered, and the sound modes' values.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const m = load(['core/store.js', 'core/locale.js', 'player/rules.js', 'player/subtitles.js', 'player/menu.js', 'player/sound.js'], {
  globals: { localStorage: fakeStorage(), navigator: { language: 'en-US' } },
});

const track = (index, lang, more = {}) => ({ index, lang, text: true, external: true, ...more });

test('the subtitle menu lists Hebrew and English and the current track, the rest behind "Show more"', () => {
  const others = ['ar', 'de', 'es', 'fr', 'it', 'ja', 'nl', 'pl', 'pt', 'ru', 'sv', 'tr'];
  const fourteen = [track(0, 'he'), track(1, 'eng'), ...others.map((l, i) => track(i + 2, l))];
  const cases = [
    // [what, subs, current, wide, indexes listed, hidden]
    ['Hebrew, English and twelve more', fourteen, -1, false, [0, 1], 12],
    ['the current track stays listed', fourteen, 5, false, [0, 1, 5], 11],
    ['opened wide: everything', fourteen, -1, true, fourteen.map((s) => s.index), 0],
    ['no Hebrew or English track: everything', [track(0, 'fr'), track(1, 'de')], -1, false, [0, 1], 0],
    ['tags in any case and the older code', [track(0, 'IW'), track(1, 'ENG'), track(2, 'Heb'), track(3, 'fr')], -1, false, [0, 1, 2], 1],
    // Only the tags themselves count: a regional tag or a title naming English does not.
    ['other forms are not the short list', [track(0, 'en-US'), track(1, '', { title: 'English' }), track(2, 'fr')], -1, false, [0, 1, 2], 0],
    ['no tracks', [], -1, false, [], 0],
    ['a missing list', undefined, -1, false, [], 0],
  ];
  for (const [what, subs, current, wide, listed, hidden] of cases) {
    const got = m.subtitleMenuTracks(subs, current, wide);
    assert.deepEqual(plain(got.tracks.map((s) => s.index)), listed, what);
    assert.equal(got.hidden, hidden, what);
  }
});

test('a subtitle track is named with the word of where it came from', () => {
  const cases = [
    [{ downloaded: true, external: true, text: true }, 'Online'],
    [{ external: true, text: true }, 'File'],
    [{ text: false }, 'Picture-based'],
    [{}, 'Picture-based'],
    [{ text: true }, ''],
  ];
  for (const [s, want] of cases) assert.equal(m.subtitleExtraWord(s), want, JSON.stringify(s));
  const names = m.trackNames([track(0, 'en'), { index: 1, lang: 'en', codec: 'hdmv_pgs_subtitle' }, track(2, 'he', { downloaded: true })], 'sub', m.subtitleExtraWord);
  assert.deepEqual(plain(names), ['English · File', 'English · Picture-based', 'Hebrew · Online']);
});

test('the timing button reads the offset signed with one decimal', () => {
  const cases = [
    [0, 'Timing: in sync'], [undefined, 'Timing: in sync'], [1.5, 'Timing +1.5s · Reset'],
    [0.5, 'Timing +0.5s · Reset'], [-0.5, 'Timing -0.5s · Reset'], [-2, 'Timing -2.0s · Reset'],
    [0.1 + 0.2, 'Timing +0.3s · Reset'], [10, 'Timing +10.0s · Reset'], [1e-9, 'Timing: in sync'],
  ];
  for (const [d, want] of cases) assert.equal(m.subTimingLabel(d), want, String(d));
});

test('a line takes its direction from its first strong character', () => {
  const cases = [
    ['Hello there', 'ltr'], ['שלום לכולם', 'rtl'], ['\u200fשלום\u200f', 'rtl'], ['- שלום', 'rtl'],
    ['2 ילדים', 'rtl'], ['3 children', 'ltr'], ['"Hello" שלום', 'ltr'], ['مرحبا', 'rtl'],
    ['Ça va', 'ltr'], ['Привет', 'ltr'], ['...', null], ['', null], ['123 456', null],
    ['\u200eשלום', 'ltr'], ['ﬠ', 'rtl'],
  ];
  for (const [line, want] of cases) assert.equal(m.lineDirection(line), want, line);
});

test('the lines due at a time are those of every cue covering it, in cue order', () => {
  const cues = [
    { from: 1, to: 3, text: 'one\ntwo' },
    { from: 2, to: 4, text: 'three' },
    { from: 5, to: 6, text: 'four' },
  ];
  const cases = [
    [0.99, []], [1, ['one', 'two']], [2.5, ['one', 'two', 'three']], [3, ['one', 'two', 'three']],
    [3.01, ['three']], [4.5, []], [6, ['four']], [NaN, []],
  ];
  for (const [t, want] of cases) assert.deepEqual(plain(m.dueCueLines(cues, t)), want, String(t));
  assert.deepEqual(plain(m.dueCueLines(undefined, 1)), []);
});

test('quality offers only the heights below the video\'s own', () => {
  const cases = [[2160, [1080, 720, 480]], [1080, [720, 480]], [720, [480]], [360, []], [0, []], [undefined, []]];
  for (const [h, want] of cases) assert.deepEqual(plain(m.qualityHeights(h)), want, String(h));
});

test('the sound modes hold the table\'s values, and an unknown stored mode is Original', () => {
  assert.deepEqual(plain(m.SOUND_MODES), {
    off: { filter: 0, threshold: 0, ratio: 1, gain: 1 },
    night: { filter: 3, threshold: -34, ratio: 7, gain: 1.9 },
    voices: { filter: 7, threshold: -20, ratio: 2.5, gain: 1.15 },
  });
  const storage = fakeStorage();
  const s = load(['core/store.js', 'player/sound.js'], { globals: { localStorage: storage } });
  for (const [stored, want] of [[null, 'off'], ['night', 'night'], ['voices', 'voices'], ['loud', 'off'], ['constructor', 'off']]) {
    if (stored == null) storage.map.delete('sound');
    else storage.map.set('sound', stored);
    assert.equal(s.soundMode(), want, String(stored));
  }
});
