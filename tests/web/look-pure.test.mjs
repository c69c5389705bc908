// The subtitle look block: cleaning a look, sizes, and the paint of a look.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load, plain } from './load.mjs';
import { assertES5, assertOneBlock, runAlone } from './pure-block.mjs';

const FILE = 'shared/look-pure.js';
const m = load([FILE]);

test('the look block is one ES5 block that needs nothing of a page', () => {
  assertOneBlock(FILE, 'look');
  assertES5(FILE);
  assert.equal(runAlone(FILE, 'subCss(subLookClean(null), subPx("l", 26)).padding'), '0');
});

test('subLookClean makes any value a valid look', () => {
  const fallback = { color: 'white', bg: 'none', pos: 'bottom' };
  const cases = [
    [undefined, fallback], [null, fallback], [5, fallback], ['garbage', fallback], [[], fallback], ['null', fallback],
    [{ color: 'yellow', bg: 'box', pos: 'raised' }, { color: 'yellow', bg: 'box', pos: 'raised' }],
    [{ color: 'grey', bg: 'shade' }, { color: 'grey', bg: 'shade', pos: 'bottom' }],
    [{ color: 'red', bg: 'blur', pos: 'top' }, fallback],
    [{ color: '#ffe98a', bg: 'BOX', pos: 'Raised' }, fallback],
    [{ color: 'toString', bg: 'constructor' }, fallback],
    ['{"color":"yellow","bg":"shade","pos":"raised"}', { color: 'yellow', bg: 'shade', pos: 'raised' }],
  ];
  for (const [value, want] of cases) assert.deepEqual(plain(m.subLookClean(value)), want, JSON.stringify(value));
});

test('subSizeKey reads today\'s sizes and the older stored scales', () => {
  const cases = [['s', 's'], ['m', 'm'], ['l', 'l'], ['xl', 'xl'], ['0.8', 's'], ['1', 'm'], ['1.3', 'l'], ['1.30', 'l'],
    ['1.7', 'xl'], [1.7, 'xl'], ['2', 'm'], ['XL', 'm'], ['', 'm'], [null, 'm'], [undefined, 'm'], ['big', 'm']];
  for (const [size, want] of cases) assert.equal(m.subSizeKey(size), want, String(size));
});

test('subPx scales the base size to whole pixels', () => {
  const cases = [['s', 26, 21], ['m', 26, 26], ['l', 26, 34], ['xl', 26, 44], ['1.3', 26, 34], [null, 18, 18],
    ['xl', 46, 78], ['s', 18, 14]];
  for (const [size, base, want] of cases) assert.equal(m.subPx(size, base), want, `${size} at ${base}`);
});

const OUTLINE_26 = '1px 0 0 #000,1px 1px 0 #000,0 1px 0 #000,-1px 1px 0 #000,-1px 0 0 #000,-1px -1px 0 #000,'
  + '0 -1px 0 #000,1px -1px 0 #000,0 1px 3px rgba(0,0,0,.5)';
const OUTLINE_52 = '2px 0 0 #000,2px 1px 0 #000,1px 1px 0 #000,1px 2px 0 #000,0 2px 0 #000,-1px 2px 0 #000,'
  + '-1px 1px 0 #000,-2px 1px 0 #000,-2px 0 0 #000,-2px -1px 0 #000,-1px -1px 0 #000,-1px -2px 0 #000,'
  + '0 -2px 0 #000,1px -2px 0 #000,1px -1px 0 #000,2px -1px 0 #000,0 2px 6px rgba(0,0,0,.5)';

test('subCss paints the default look with a hard outline and a soft shadow', () => {
  const plainPaint = { color: '#ffffff', background: 'transparent', padding: '0', radius: '0', raised: false };
  assert.deepEqual(plain(m.subCss(null, 26)), { ...plainPaint, textShadow: OUTLINE_26 });
  assert.deepEqual(plain(m.subCss(undefined, 52)), { ...plainPaint, textShadow: OUTLINE_52 });
  // [px, hard shadows, outline width]
  const widths = [[10, 8, 1], [13, 8, 1], [26, 8, 1], [38, 8, 1], [39, 16, 2], [52, 16, 2], [78, 16, 3], [130, 16, 5]];
  for (const [px, count, w] of widths) {
    const shadow = m.subCss({}, px).textShadow;
    const hard = shadow.split(',').filter((s) => s.endsWith(' 0 #000'));
    assert.equal(hard.length, count, `${px} px`);
    assert.equal(new Set(hard).size, count, `${px} px: no shadow twice`);
    assert.ok(shadow.endsWith(`,0 ${w}px ${3 * w}px rgba(0,0,0,.5)`), `${px} px soft shadow`);
  }
});

test('no paint ever writes "-0"', () => {
  for (let px = 1; px <= 400; px++) {
    assert.doesNotMatch(m.subCss({}, px).textShadow, /-0(?![.\d])/, `${px} px`);
  }
});

test('subCss paints backgrounds, colours and the raised position', () => {
  const cases = [
    [{ bg: 'box' }, { color: '#ffffff', textShadow: 'none', background: '#000', padding: '0.04em 0.45em', radius: '0.2em', raised: false }],
    [{ bg: 'shade', color: 'yellow', pos: 'raised' },
      { color: '#ffe98a', textShadow: '0 1px 2px rgba(0,0,0,.7)', background: 'rgba(0,0,0,.55)', padding: '0.04em 0.45em', radius: '0.2em', raised: true }],
    [{ color: 'grey', pos: 'raised' }, { color: '#d2d2d8', textShadow: OUTLINE_26, background: 'transparent', padding: '0', radius: '0', raised: true }],
    [{ color: 'pink', bg: 'glass', pos: 'top' }, { color: '#ffffff', textShadow: OUTLINE_26, background: 'transparent', padding: '0', radius: '0', raised: false }],
  ];
  for (const [look, want] of cases) assert.deepEqual(plain(m.subCss(look, 26)), want, JSON.stringify(look));
});
