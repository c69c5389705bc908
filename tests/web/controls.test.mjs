// The rules behind the page's own controls, over plain rectangles: which control an arrow
// key moves to, and where a picker's list stands by its button.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load, plain } from './load.mjs';

const m = load(['controls/focus-pick.js', 'controls/sheet-place.js']);
const rect = (left, top, width = 200, height = 120) => ({ left, top, width, height });

test('an arrow key moves to the best-scored control in its direction', () => {
  // Cards 200 x 120, 16 apart in a row; the next row 150 lower.
  const from = rect(0, 0);
  const cases = [
    {
      name: 'right stays in the row, past a nearer card of the row below',
      cands: [rect(20, 150), rect(216, 0)], dx: 1, dy: 0, want: 1,
    },
    {
      name: 'left stays in the row',
      cands: [rect(-216, 0), rect(-20, 150)], dx: -1, dy: 0, want: 0,
    },
    {
      name: 'down goes to the card straight below rather than one further to the side',
      cands: [rect(216, 150), rect(0, 150)], dx: 0, dy: 1, want: 1,
    },
    {
      name: 'down accepts the nearest row when nothing is straight below',
      cands: [rect(400, 150), rect(0, 600)], dx: 0, dy: 1, want: 0,
    },
    {
      name: 'up prefers the nearer row over one straight above but far',
      cands: [rect(0, -600), rect(100, -150)], dx: 0, dy: -1, want: 1,
    },
    {
      name: 'a centre less than 8 px along does not count',
      cands: [rect(7, 300), rect(0, 0, 214, 120)], dx: 1, dy: 0, want: -1,
    },
    {
      name: 'exactly 8 px along counts',
      cands: [rect(8, 0)], dx: 1, dy: 0, want: 0,
    },
    {
      name: 'nothing lies that way',
      cands: [rect(216, 0), rect(0, 150)], dx: -1, dy: 0, want: -1,
    },
    {
      name: 'no candidates',
      cands: [], dx: 0, dy: 1, want: -1,
    },
    {
      // right: along 216 + 6 x 40 = 456 against along 400 + 0 = 400.
      name: 'sideways the distance across weighs six times',
      cands: [rect(216, 40), rect(400, 0)], dx: 1, dy: 0, want: 1,
    },
    {
      // down: along 150 + 0.6 x 200 = 270 against along 280 + 0 = 280.
      name: 'up and down the distance across weighs 0.6',
      cands: [rect(200, 150), rect(0, 280)], dx: 0, dy: 1, want: 0,
    },
    {
      name: 'a tie goes to the first in the page',
      cands: [rect(0, 150), rect(0, 150)], dx: 0, dy: 1, want: 0,
    },
  ];
  for (const c of cases) assert.equal(m.pickNeighbour(from, c.cands, c.dx, c.dy), c.want, c.name);
});

test('a picker list stands under its button when it fits, else above when there is room', () => {
  const win = { width: 1000, height: 400 };
  const box = { width: 240, height: 200 };
  const button = (top, left = 100) => ({ left, top, bottom: top + 36 });
  const cases = [
    // 40 + 36 + 8 + 200 = 284 <= 392.
    { name: 'near the top: under', b: button(40), want: { below: true, top: 84, left: 100, maxHeight: 308 } },
    // 156 + 36 + 8 + 200 = 400 > 392, and 156 < 216: no room above either.
    { name: 'near the top of a short window: under even when it does not fit', b: button(156), want: { below: true, top: 200, left: 100, maxHeight: 192 } },
    // 300 >= 216: above, its bottom 8 over the button's top.
    { name: 'near the bottom: above', b: button(300), want: { below: false, top: 92, left: 100, maxHeight: 200 } },
    // Exactly fits below: 148 + 36 + 8 + 200 = 392.
    { name: 'exactly fitting is fitting', b: button(148), want: { below: true, top: 192, left: 100, maxHeight: 200 } },
    // Exactly room above: 216 = 200 + 16.
    { name: 'exactly room above is room', b: button(216), want: { below: false, top: 8, left: 100, maxHeight: 200 } },
    { name: 'kept 12 px inside the left edge', b: button(40, 3), want: { below: true, top: 84, left: 12, maxHeight: 308 } },
    { name: 'kept 12 px inside the right edge', b: button(40, 900), want: { below: true, top: 84, left: 748, maxHeight: 308 } },
  ];
  for (const c of cases) assert.deepEqual(plain(m.sheetPlace(c.b, box, win)), c.want, c.name);
  // A list wider than the window starts at the left margin.
  assert.equal(m.sheetPlace(button(40, 50), { width: 990, height: 100 }, win).left, 12);
});
