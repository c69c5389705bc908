// The look's pure rules: the accent themes, the opening's letter size, and the head's
// decision whether the opening plays.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';
import { fakeStorage, load, webSrc } from './load.mjs';

// A root element whose style and classes can be read back.
function fakeRoot() {
  const props = new Map();
  const classes = new Set();
  return {
    lang: 'en',
    dir: '',
    style: { setProperty: (k, v) => props.set(k, v) },
    classList: { add: (...c) => c.forEach((x) => classes.add(x)), contains: (c) => classes.has(c) },
    props,
    classes,
  };
}

test('every theme sets its two colours and their decimal triples; anything else is violet', () => {
  const paint = {
    violet: ['#7c5cff', '#a78bff', '124, 92, 255', '167, 139, 255'],
    blue: ['#2f62e8', '#7ea2ff', '47, 98, 232', '126, 162, 255'],
    teal: ['#0f9aa3', '#5fd0d6', '15, 154, 163', '95, 208, 214'],
    emerald: ['#159a6c', '#5fd3a6', '21, 154, 108', '95, 211, 166'],
    crimson: ['#c2264b', '#f0718f', '194, 38, 75', '240, 113, 143'],
    amber: ['#c8811a', '#f0b860', '200, 129, 26', '240, 184, 96'],
  };
  // Stored value -> the theme it gives; the last ones are not themes, among them names
  // that every object has.
  const cases = [
    ...Object.keys(paint).map((k) => [k, k]),
    ['pink', 'violet'], ['', 'violet'], ['Amber', 'violet'], ['__proto__', 'violet'], ['toString', 'violet'],
  ];
  for (const [stored, key] of cases) {
    const root = fakeRoot();
    const m = load(['core/store.js', 'look/theme.js'], {
      globals: { localStorage: fakeStorage({ items: { theme: stored } }), document: { documentElement: root } },
    });
    assert.equal(m.applyTheme(m.storedTheme()), key, stored);
    const [accent, light, rgb, rgb2] = paint[key];
    assert.deepEqual(Object.fromEntries(root.props), { '--accent': accent, '--accent2': light, '--ac-rgb': rgb, '--ac2-rgb': rgb2 }, stored);
  }
});

test('the themes are the six, in the order the swatches show them, with their names', () => {
  const m = load(['core/store.js', 'look/theme.js']);
  assert.deepEqual(Object.entries(m.THEMES).map(([k, t]) => [k, t.name]), [
    ['violet', 'Violet'], ['blue', 'Deep blue'], ['teal', 'Teal'],
    ['emerald', 'Emerald'], ['crimson', 'Crimson'], ['amber', 'Amber'],
  ]);
});

test('no stored theme, or storage that fails, is violet', () => {
  for (const globals of [{ localStorage: fakeStorage() }, { localStorage: fakeStorage({ throws: true }) }, {}]) {
    const m = load(['core/store.js', 'look/theme.js'], { globals });
    assert.equal(m.storedTheme(), 'violet');
  }
});

test('the opening\'s letters: 0.128 of narrow windows, 0.0625 of others, 40 to 120 px, whole', () => {
  const m = load(['look/opening.js']);
  for (const [width, size] of [[200, 40], [320, 41], [390, 50], [699, 89], [700, 44], [1280, 80], [1920, 120], [2400, 120], [640, 82]]) {
    assert.equal(m.openingLetterSize(width), size, `width ${width}`);
  }
});

// The head's script, run on its own as the head runs it.
function runHead({ nav = 'navigate', nIntro = null, storage = 'ok', reduced = false, timing = 'entries' }) {
  const root = fakeRoot();
  const session = fakeStorage({ throws: storage === 'throws', full: storage === 'full', items: nIntro === null ? {} : { nIntro } });
  const performance = {
    getEntriesByType: (t) => (t === 'navigation' && timing === 'entries' ? [{ type: nav }] : []),
    navigation: timing === 'legacy' ? { type: { navigate: 0, reload: 1, back_forward: 2 }[nav] } : undefined,
  };
  const ctx = vm.createContext({
    document: { documentElement: root },
    performance,
    window: { sessionStorage: session, matchMedia: (q) => ({ matches: reduced && q === '(prefers-reduced-motion: reduce)' }) },
  });
  if (storage === 'missing') ctx.window.sessionStorage = undefined;
  vm.runInContext(readFileSync(path.join(webSrc, 'head/opening.js'), 'utf8'), ctx);
  return { classes: [...root.classes].sort().join(' '), stored: storage === 'ok' ? session.map.get('nIntro') ?? null : null };
}

test('the head plays the opening on the first navigation of a tab only', () => {
  const cases = [
    [{}, 'opened opening', '1'],
    [{ timing: 'legacy' }, 'opened opening', '1'],
    [{ reduced: true }, 'opened openfade', '1'],
    [{ nIntro: '1' }, '', '1'],
    [{ nav: 'reload' }, '', null],
    [{ nav: 'back_forward' }, '', null],
    [{ nav: 'prerender' }, '', null],
    [{ nav: 'reload', timing: 'legacy' }, '', null],
    [{ timing: 'none' }, 'opened opening', '1'],
    [{ storage: 'throws' }, '', null],
    [{ storage: 'full' }, '', null],
    [{ storage: 'missing' }, '', null],
  ];
  for (const [given, classes, stored] of cases) {
    const got = runHead(given);
    assert.equal(got.classes, classes, JSON.stringify(given));
    assert.equal(got.stored, stored, JSON.stringify(given));
  }
});
