// The page's own controls in the real page: pickers and their list, the action sheet, the
// confirmation box, Escape's order, arrow-key focus and the focus ring's class. Each test
// builds what it needs in the page with DOM methods, on a stage over the home screen.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };

// Opens the page (without its opening, which keeps the first key to itself) and lays an
// empty stage over it for the test's own elements.
async function openStage(s) {
  await s.page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
  await s.openPage('/');
  await s.page.evaluate(() => {
    const stage = document.createElement('div');
    stage.id = 'stage';
    Object.assign(stage.style, { position: 'fixed', inset: '0', zIndex: '60', background: '#0b0b0f' });
    document.body.append(stage);
    // Which keys got past the controls to the page's other handlers.
    window.__keys = [];
    document.addEventListener('keydown', (e) => window.__keys.push(e.key));
  });
}

// A select on the stage at a fixed place, enhanced; options are texts, values "v0", "v1"...
function addSelect(page, { id, label, options, selected = 0, top = 100, left = 100 }) {
  return page.evaluate((o) => {
    const wrap = document.createElement('div');
    Object.assign(wrap.style, { position: 'absolute', top: `${o.top}px`, left: `${o.left}px` });
    const sel = document.createElement('select');
    sel.id = o.id;
    sel.setAttribute('aria-label', o.label);
    o.options.forEach((text, i) => sel.add(new Option(text, `v${i}`)));
    sel.selectedIndex = o.selected;
    wrap.append(sel);
    document.getElementById('stage').append(wrap);
    window.__changes = window.__changes || {};
    window.__changes[o.id] = 0;
    sel.addEventListener('change', () => { window.__changes[o.id] += 1; });
    enhanceSelect(sel);
  }, { id, label, options, selected, top, left });
}

const pickOf = (id) => `.pick[data-for="${id}"]`;
// Shown and grown to its place: its box is read only once its entrance has ended.
const sheetShown = (page) => waitInPage(page, 'the sheet shows', () => !document.getElementById('sheet').hidden
  && document.getElementById('sheetBox').getAnimations().every((a) => a.playState === 'finished'));
const sheetGone = (page) => waitInPage(page, 'the sheet hides', () => document.getElementById('sheet').hidden);
const box = (page, sel) => page.evaluate((q) => {
  const r = document.querySelector(q).getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
}, sel);

test('a picker shows its select, opens its list and sets the select only on a change', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    await addSelect(s.page, { id: 'sortSel', label: 'Sort by', options: ['Recently added', 'Name', 'Year'], selected: 1 });
    const pick = s.page.locator(pickOf('sortSel'));
    assert.equal(await pick.textContent(), 'Name');
    assert.equal(await pick.getAttribute('aria-label'), 'Sort by');
    assert.equal(await pick.getAttribute('aria-haspopup'), 'listbox');
    assert.ok(!(await s.page.locator('#sortSel').isVisible()), 'the select itself never shows');

    await pick.click();
    await sheetShown(s.page);
    assert.equal(await s.page.locator('#sheetList').getAttribute('role'), 'listbox');
    assert.deepEqual(await s.page.locator('#sheetList [role=option]').allTextContents(), ['Recently added', 'Name', 'Year']);
    assert.equal(await s.page.locator('#sheetList [aria-selected=true]').textContent(), 'Name');
    assert.equal(await s.page.evaluate(() => document.activeElement.textContent), 'Name', 'the chosen entry has the focus');
    assert.equal(await pick.getAttribute('aria-expanded'), 'true');

    // The entry already chosen: the list closes, nothing changes, no event.
    await s.page.locator('#sheetList [role=option]', { hasText: 'Name' }).click();
    await sheetGone(s.page);
    assert.equal(await s.page.evaluate(() => window.__changes.sortSel), 0);
    assert.equal(await s.page.evaluate(() => document.activeElement.dataset.for), 'sortSel', 'the focus is back on the button');
    assert.equal(await pick.getAttribute('aria-expanded'), 'false');

    // Another entry, by keys: one change event, the select and the button follow.
    await pick.focus();
    await s.page.keyboard.press('Enter');
    await sheetShown(s.page);
    await s.page.keyboard.press('ArrowDown');
    await s.page.keyboard.press('Enter');
    await sheetGone(s.page);
    assert.equal(await s.page.evaluate(() => window.__changes.sortSel), 1);
    assert.equal(await s.page.evaluate(() => document.getElementById('sortSel').value), 'v2');
    assert.equal(await pick.textContent(), 'Year');
    assert.equal(await s.page.evaluate(() => document.activeElement.dataset.for), 'sortSel');

    // A screen that changes the select in code: value, options, and none left.
    const cases = [
      { name: 'value set', run: () => { document.getElementById('sortSel').value = 'v0'; }, text: 'Recently added', hidden: false },
      { name: 'selectedIndex set', run: () => { document.getElementById('sortSel').selectedIndex = 1; }, text: 'Name', hidden: false },
      {
        name: 'options replaced',
        run: () => { const sel = document.getElementById('sortSel'); sel.replaceChildren(new Option('Rating', 'r', true, true)); },
        text: 'Rating', hidden: false,
      },
      { name: 'no options', run: () => { document.getElementById('sortSel').replaceChildren(); }, text: '', hidden: true },
    ];
    for (const c of cases) {
      await s.page.evaluate(c.run);
      await waitInPage(s.page, c.name, ([q, text, hidden]) => {
        const b = document.querySelector(q);
        return b.textContent === text && b.hidden === hidden;
      }, [pickOf('sortSel'), c.text, c.hidden]);
    }
    assert.deepEqual(s.errors, []);
  });
});

test('a hidden select hides its picker button, and shows it again with the select', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    await addSelect(s.page, { id: 'whoseSel', label: 'Whose titles', options: ['Mine', 'Everyone\'s'] });
    const pick = s.page.locator(pickOf('whoseSel'));
    assert.ok(await pick.isVisible());
    await s.page.evaluate(() => { document.getElementById('whoseSel').hidden = true; });
    await waitInPage(s.page, 'the button hides', (q) => document.querySelector(q).hidden, pickOf('whoseSel'));
    assert.ok(!(await pick.isVisible()));
    await s.page.evaluate(() => { document.getElementById('whoseSel').hidden = false; });
    await waitInPage(s.page, 'the button shows', (q) => !document.querySelector(q).hidden, pickOf('whoseSel'));
    assert.ok(await pick.isVisible());
    assert.ok(!(await s.page.locator('#whoseSel').isVisible()), 'the select itself still never shows');
    assert.deepEqual(s.errors, []);
  });
});

test('a picker\'s list opens upwards near the bottom of a short window and downwards near its top', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.setViewportSize({ width: 1000, height: 420 });
    await openStage(s);
    const options = Array.from({ length: 30 }, (_, i) => `Genre ${i + 1}`);
    await addSelect(s.page, { id: 'lowSel', label: 'Genre', options: options.slice(0, 5), top: 360, left: 100 });
    await addSelect(s.page, { id: 'highSel', label: 'Genre', options, top: 20, left: 300 });
    await addSelect(s.page, { id: 'edgeSel', label: 'Era', options: ['Any time', 'The 1990s'], top: 20, left: 960 });
    const win = await s.page.evaluate(() => ({ width: innerWidth, height: innerHeight }));

    await s.page.locator(pickOf('lowSel')).click();
    await sheetShown(s.page);
    let b = await box(s.page, '#sheetBox');
    let p = await box(s.page, pickOf('lowSel'));
    assert.ok(b.bottom <= p.top - 7.5, `above the button: ${JSON.stringify({ b, p })}`);
    assert.ok(Math.abs(b.left - p.left) < 1, 'its left edge is the button\'s');
    await s.page.keyboard.press('Escape');
    await sheetGone(s.page);

    // Thirty entries do not fit under a button near the top, nor above it: under all the
    // same, inside the window, the list scrolling.
    await s.page.locator(pickOf('highSel')).click();
    await sheetShown(s.page);
    b = await box(s.page, '#sheetBox');
    p = await box(s.page, pickOf('highSel'));
    assert.ok(b.top >= p.bottom + 7.5, `under the button: ${JSON.stringify({ b, p })}`);
    assert.ok(b.bottom <= win.height, `inside the window: ${JSON.stringify(b)}`);
    assert.ok(await s.page.evaluate(() => document.getElementById('sheetList').scrollHeight > document.getElementById('sheetList').clientHeight));
    await s.page.mouse.click(900, 400);
    await sheetGone(s.page);
    assert.equal(await s.page.evaluate(() => window.__changes.highSel), 0, 'a press outside chooses nothing');

    // A button held down is drawn smaller while pressed: the list opened as it is let go
    // stands its gap under the button at rest, not under the pressed one.
    const held = await s.page.locator(pickOf('highSel')).boundingBox();
    await s.page.mouse.move(held.x + held.width / 2, held.y + held.height / 2);
    await s.page.mouse.down();
    await waitInPage(s.page, 'the button drawn pressed', (q) => {
      const t = getComputedStyle(document.querySelector(q)).transform;
      return t !== 'none' && new DOMMatrixReadOnly(t).a < 0.97;
    }, pickOf('highSel'));
    await s.page.mouse.up();
    await sheetShown(s.page);
    await waitInPage(s.page, 'the button at rest', (q) => getComputedStyle(document.querySelector(q)).transform === 'none', pickOf('highSel'));
    b = await box(s.page, '#sheetBox');
    p = await box(s.page, pickOf('highSel'));
    assert.ok(Math.abs(b.top - (p.bottom + 8)) < 0.05 && Math.abs(b.left - p.left) < 0.05, `8 px under the button at rest: ${JSON.stringify({ b, p })}`);
    await s.page.keyboard.press('Escape');
    await sheetGone(s.page);

    // A button at the right edge: the list is kept 12 px inside the window.
    await s.page.locator(pickOf('edgeSel')).click();
    await sheetShown(s.page);
    b = await box(s.page, '#sheetBox');
    assert.ok(Math.abs(b.right - (win.width - 12)) < 1, JSON.stringify(b));
    assert.deepEqual(s.errors, []);
  });
});

test('on a phone the list is a sheet from the bottom with its handle and heading over a darkened page', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.setViewportSize({ width: 390, height: 800 });
    await openStage(s);
    await addSelect(s.page, { id: 'qualSel', label: 'Quality', options: ['Any quality', '4K', '1080p'], top: 100, left: 20 });
    await s.page.locator(pickOf('qualSel')).click();
    await sheetShown(s.page);
    // After its rise.
    await waitInPage(s.page, 'the sheet stands at the bottom', () => Math.abs(document.getElementById('sheetBox').getBoundingClientRect().bottom - innerHeight) < 1);
    const b = await box(s.page, '#sheetBox');
    assert.ok(b.left <= 0.5 && b.right >= 389.5, JSON.stringify(b));
    assert.ok(await s.page.locator('#sheetBox .grab').isVisible());
    assert.equal(await s.page.locator('#sheetTitle').textContent(), 'Quality');
    assert.ok(await s.page.locator('#sheetTitle').isVisible());
    await waitInPage(s.page, 'the page behind darkens', () => getComputedStyle(document.getElementById('sheet')).backgroundColor !== 'rgba(0, 0, 0, 0)');
    // A press on the darkened page closes it.
    await s.page.mouse.click(200, 40);
    await sheetGone(s.page);
    assert.deepEqual(s.errors, []);
  });
});

test('an action sheet focuses its first entry, goes round with the arrows and runs what is chosen', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    await s.page.evaluate(() => {
      const opener = document.createElement('button');
      opener.id = 'opener';
      opener.textContent = 'More';
      Object.assign(opener.style, { position: 'absolute', top: '200px', left: '400px' });
      document.getElementById('stage').append(opener);
      opener.focus();
      window.__ran = [];
      const act = (label, danger) => ({ label, danger, run: () => window.__ran.push(label) });
      openActions('Film', [act('Play'), act('More Info'), act('Remove from Continue Watching', true)]);
      sheetUnder(opener);
    });
    await sheetShown(s.page);
    assert.equal(await s.page.locator('#sheetList').getAttribute('role'), 'menu');
    assert.equal(await s.page.locator('#sheetList [role=menuitem]').count(), 3);
    assert.equal(await s.page.locator('#sheetTitle').textContent(), 'Film');
    assert.ok(await s.page.locator('#sheetList .danger', { hasText: 'Remove from Continue Watching' }).isVisible());
    const b = await box(s.page, '#sheetBox');
    const o = await box(s.page, '#opener');
    assert.ok(b.top >= o.bottom + 7.5 && Math.abs(b.left - o.left) < 1, `under its opener: ${JSON.stringify({ b, o })}`);

    const focused = () => s.page.evaluate(() => document.activeElement.textContent);
    assert.equal(await focused(), 'Play');
    const steps = [
      ['ArrowDown', 'More Info'], ['ArrowDown', 'Remove from Continue Watching'], ['ArrowDown', 'Play'],
      ['ArrowUp', 'Remove from Continue Watching'], ['Home', 'Play'], ['End', 'Remove from Continue Watching'],
      ['ArrowUp', 'More Info'],
    ];
    for (const [key, want] of steps) {
      await s.page.keyboard.press(key);
      assert.equal(await focused(), want, key);
    }
    assert.deepEqual(await s.page.evaluate(() => window.__keys), [], 'the list\'s keys go no further');
    await s.page.keyboard.press('Enter');
    await sheetGone(s.page);
    assert.deepEqual(await s.page.evaluate(() => window.__ran), ['More Info']);
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'opener', 'the focus goes back where it was');
    assert.deepEqual(s.errors, []);
  });
});

test('the confirmation box answers yes only for its yes button', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    await s.page.evaluate(() => {
      const b = document.createElement('button');
      b.id = 'asker';
      b.textContent = 'Delete';
      document.getElementById('stage').append(b);
    });
    const cases = [
      { name: 'yes', answer: async () => s.page.click('#askYes'), want: true },
      { name: 'Cancel', answer: async () => s.page.click('#askNo'), want: false },
      { name: 'Escape', answer: async () => s.page.keyboard.press('Escape'), want: false },
      { name: 'a press outside the box', answer: async () => s.page.mouse.click(10, 10), want: false },
      { name: 'the app\'s Back', answer: async () => assert.equal(await s.page.evaluate(() => askBack()), true), want: false },
    ];
    for (const c of cases) {
      await s.page.evaluate(() => {
        document.getElementById('asker').focus();
        window.__answer = 'pending';
        ask('Remove "Film" from this device?', 'Remove').then((yes) => { window.__answer = yes; });
      });
      assert.ok(await s.page.locator('#ask').isVisible(), c.name);
      assert.equal(await s.page.locator('#askText').textContent(), 'Remove "Film" from this device?');
      assert.equal(await s.page.locator('#askYes').textContent(), 'Remove');
      assert.equal(await s.page.locator('#askNo').textContent(), 'Cancel');
      assert.equal(await s.page.evaluate(() => document.activeElement.id), 'askNo', `${c.name}: the focus starts on Cancel`);
      await c.answer();
      await waitInPage(s.page, `${c.name} answers`, () => window.__answer !== 'pending');
      assert.equal(await s.page.evaluate(() => window.__answer), c.want, c.name);
      assert.ok(await s.page.evaluate(() => document.getElementById('ask').hidden), `${c.name}: the box hides`);
      assert.equal(await s.page.evaluate(() => document.activeElement.id), 'asker', `${c.name}: the focus goes back`);
    }
    assert.equal(await s.page.evaluate(() => askBack()), false, 'Back with no box open does nothing');
    // The yes is the danger colour; a message with one button hides Cancel and is no warning.
    await s.page.evaluate(() => { ask('Sure?', 'Delete'); });
    const danger = await s.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--danger-fill').trim());
    const yesColour = await s.page.evaluate(() => getComputedStyle(document.getElementById('askYes')).backgroundColor);
    await s.page.evaluate(() => { window.__single = 'pending'; ask('The link has expired.', 'OK', { single: true }).then((v) => { window.__single = v; }); });
    assert.ok(!(await s.page.locator('#askNo').isVisible()));
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'askYes');
    const okColour = await s.page.evaluate(() => getComputedStyle(document.getElementById('askYes')).backgroundColor);
    await s.page.keyboard.press('Enter');
    await waitInPage(s.page, 'OK answers', () => window.__single === true);
    if (danger) assert.notEqual(yesColour, okColour, 'yes is red, OK is not');
    assert.deepEqual(await s.page.evaluate(() => window.__keys.filter((k) => k === 'Escape')), [], 'Escape went no further');
    assert.deepEqual(s.errors, []);
  });
});

test('Escape with the confirmation over the sheet answers the confirmation only', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    await s.page.evaluate(() => {
      window.__answer = 'pending';
      openActions('Film', [{ label: 'Delete', danger: true, run: () => {} }]);
      ask('Delete "Film"?', 'Delete').then((yes) => { window.__answer = yes; });
    });
    await s.page.keyboard.press('Escape');
    await waitInPage(s.page, 'the confirmation answers', () => window.__answer !== 'pending');
    assert.equal(await s.page.evaluate(() => window.__answer), false);
    assert.ok(await s.page.evaluate(() => !document.getElementById('sheet').hidden && sheetIsOpen()), 'the sheet stays open');
    await s.page.keyboard.press('Escape');
    await sheetGone(s.page);
    assert.deepEqual(await s.page.evaluate(() => window.__keys), [], 'neither Escape reached the page');
    // With nothing open, Escape is the page's again.
    await s.page.keyboard.press('Escape');
    assert.deepEqual(await s.page.evaluate(() => window.__keys), ['Escape']);
    // The app's Back closes an open sheet, and says when there was none.
    assert.equal(await s.page.evaluate(() => { openActions('Film', [{ label: 'Play', run: () => {} }]); return sheetBack(); }), true);
    await sheetGone(s.page);
    assert.equal(await s.page.evaluate(() => sheetBack()), false);
    assert.deepEqual(s.errors, []);
  });
});

test('arrow keys move along a row of cards and down to the next row', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    // Two rows of cards 200 x 120 px, 16 px apart; the lower row 150 px down and shifted
    // 20 px, so its first card is nearer in a straight line than the next card of the row.
    await s.page.evaluate(() => {
      const stage = document.getElementById('stage');
      for (const [row, top, shift] of [['a', 200, 300], ['b', 350, 320]]) {
        for (let i = 0; i < 3; i += 1) {
          const card = document.createElement('button');
          card.className = 'card';
          card.id = `${row}${i}`;
          card.textContent = `${row}${i}`;
          Object.assign(card.style, { position: 'absolute', top: `${top}px`, left: `${shift + i * 216}px`, width: '200px', height: '120px' });
          stage.append(card);
        }
      }
      const field = document.createElement('input');
      field.id = 'field';
      field.value = 'some words';
      Object.assign(field.style, { position: 'absolute', top: '520px', left: '320px', width: '200px' });
      const check = document.createElement('input');
      check.type = 'checkbox';
      check.id = 'check';
      Object.assign(check.style, { position: 'absolute', top: '520px', left: '760px' });
      stage.append(field, check);
      document.getElementById('a0').focus();
    });
    const focused = () => s.page.evaluate(() => document.activeElement.id);
    const steps = [
      ['ArrowRight', 'a1'], ['ArrowRight', 'a2'], ['ArrowLeft', 'a1'], ['ArrowLeft', 'a0'],
      ['ArrowDown', 'b0'], ['ArrowRight', 'b1'], ['ArrowUp', 'a1'], ['ArrowDown', 'b1'],
      ['ArrowLeft', 'b0'], ['ArrowDown', 'field'],
      // In a text field Left and Right stay with the field; Up and Down move on.
      ['ArrowRight', 'field'], ['ArrowUp', 'b0'],
    ];
    for (const [key, want] of steps) {
      await s.page.keyboard.press(key);
      assert.equal(await focused(), want, `${key} to ${want}`);
    }
    // A checkbox moves with the arrows.
    await s.page.focus('#check');
    await s.page.keyboard.press('ArrowLeft');
    assert.equal(await focused(), 'field');

    // With nothing focused the first main button (class btn) of the scope takes the focus.
    await s.page.evaluate(() => {
      document.activeElement.blur();
      const dlg = document.createElement('div');
      dlg.className = 'overlay';
      dlg.id = 'testDlg';
      Object.assign(dlg.style, { position: 'fixed', top: '40px', left: '40px', zIndex: '61' });
      for (const [id, cls] of [['dlgClose', ''], ['dlgMain', 'btn']]) {
        const b = document.createElement('button');
        b.id = id;
        b.className = cls;
        b.textContent = id;
        dlg.append(b);
      }
      document.getElementById('stage').append(dlg);
    });
    await s.page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'dlgMain', 'the open overlay is the scope');
    await s.page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'dlgMain', 'nothing of the overlay lies to the right; the cards are out of scope');
    await s.page.evaluate(() => document.getElementById('testDlg').remove());

    // While a video plays the arrows are the player's.
    await s.page.focus('#a0');
    await s.page.evaluate(() => { document.getElementById('player').hidden = false; });
    await s.page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'a0');
    await s.page.evaluate(() => { document.getElementById('player').hidden = true; });
    await s.page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'a1');
    assert.deepEqual(s.errors, []);
  });
});

test('the focus ring\'s class comes with a key and goes with a click', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    const kbd = () => s.page.evaluate(() => document.documentElement.classList.contains('kbd'));
    assert.equal(await kbd(), false);
    await s.page.keyboard.press('Shift');
    assert.equal(await kbd(), false, 'a modifier alone is no sign of keys');
    await s.page.keyboard.press('Tab');
    assert.equal(await kbd(), true, 'Tab shows the ring');
    await s.page.mouse.click(300, 300);
    assert.equal(await kbd(), false, 'a click removes it');
    await s.page.keyboard.press('ArrowDown');
    assert.equal(await kbd(), true);
    // A handler that stops the press does not keep the ring on: ours listen first.
    await s.page.evaluate(() => document.addEventListener('pointerdown', (e) => e.stopPropagation(), true));
    await s.page.mouse.click(300, 300);
    assert.equal(await kbd(), false);
    assert.deepEqual(s.errors, []);
  });
});

test('grid pickers not on their first option are marked', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openStage(s);
    await addSelect(s.page, { id: 'genreSel', label: 'Genre', options: ['All genres', 'Drama'], top: 100 });
    await addSelect(s.page, { id: 'eraSel', label: 'Era', options: ['Any time', '1990s'], selected: 1, top: 160 });
    const marked = () => s.page.evaluate(() => {
      paintPicks(document.getElementById('stage'));
      return Array.from(document.querySelectorAll('#stage .pick.set')).map((b) => b.dataset.for);
    });
    assert.deepEqual(await marked(), ['eraSel']);
    await s.page.evaluate(() => { document.getElementById('genreSel').value = 'v1'; document.getElementById('eraSel').value = 'v0'; });
    assert.deepEqual(await marked(), ['genreSel']);
    assert.deepEqual(s.errors, []);
  });
});
