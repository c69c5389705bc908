// Search and the grids in Chromium against the real server, with library answers made
// up here: results of the search field and their order, the views and the pickers that
// narrow them, a grid built in pieces as it scrolls, a background redraw that keeps the
// scroll and the keyboard's focus, and what a person sees on a wide screen and a phone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { pauseClock, routePageTree, run, screenshotDir, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };
const NOW_S = Math.floor(Date.now() / 1000);
const DAY = 86400;
const V4K = { width: 3840, height: 2160 };

let nextId = 1;
// A film item and its metadata: `film('Heat', { year: 1995 }, { genres: ['Crime'] })`.
function film(name, extra = {}, meta = {}) {
  const id = `m${nextId++}`;
  return {
    item: {
      id, title: name, year: 2001, duration: 6000, size: 1e9, modTime: NOW_S - 200 * DAY,
      video: { width: 1920, height: 1080 }, audio: [], subs: [], progress: 0, watchedAt: 0, metaKey: `movie:${id}`, ...extra,
    },
    meta: { title: name, year: extra.year || 2001, ...meta },
  };
}
function answerOf(films, over = {}) {
  const meta = {};
  for (const f of films) meta[f.item.metaKey] = f.meta;
  return { configured: true, items: films.map((f) => f.item), meta, list: [], friends: {}, ...over };
}

// Serves `state.answer` (its tag changes with `state.version`); pictures are bytes that
// are no picture, so every picture fails quietly.
async function mockLibrary(page, state) {
  await page.route('**/api/library', (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { ETag: `"t${state.version}"` }, body: JSON.stringify(state.answer),
  }));
  await page.route(/\/api\/(art\/|media\/[^/]+\/thumb)/, (route) => route.fulfill({ status: 200, contentType: 'image/jpeg', body: 'not a picture' }));
  // The featured title's Play is warmed up: a conversion plan, which is never read ahead.
  await page.route('**/api/media/*/plan', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ plan: { mode: 'transcode', reason: 'mocked' }, url: '/api/media/none/stream', start: 0 }),
  }));
}

async function openWith(s, answer) {
  const state = { version: 1, answer };
  await mockLibrary(s.page, state);
  await s.openPage('/');
  await waitInPage(s.page, 'first drawing', () => typeof firstDrawn !== 'undefined' && firstDrawn);
  return state;
}

// Drawn: no redraw waiting for the keys to pause or for the search index, and the grid's
// first piece drawn whole.
const searchDrawn = () => !searchRedraw && !searchWaiting;

// Types into the search field as a person does and waits for the results' heading and
// for the typing to have stopped (the grid then draws the rest of its first piece).
async function search(page, text) {
  await page.locator('#search').fill('');
  await page.locator('#search').pressSequentially(text);
  await waitInPage(page, `results for ${text}`, (t) => !document.getElementById('browse').hidden
    && document.getElementById('browseTitle').textContent !== '' && document.getElementById('search').value === t
    && !searchRedraw && !searchWaiting && !stillTyping(), text);
}

const gridNames = (page) => page.$$eval('#grid .card .name', (n) => n.map((e) => e.textContent));
const gridHeads = (page) => page.$$eval('#grid > *', (n) => n.map((e) => (e.classList.contains('gridHead') ? `[${e.textContent}]` : e.querySelector('.name')?.textContent || e.textContent)));
const heading = (page) => page.locator('#browseTitle').textContent();
// The shown pickers' buttons: { id: the text it shows }.
const pickers = (page) => page.$$eval('#picks .pick', (b) => Object.fromEntries(b.filter((x) => !x.hidden).map((x) => [x.dataset.for, x.textContent])));

// Chooses an option of a picker the way a person does: its button, then the entry.
async function choose(page, id, text) {
  await page.locator(`#picks .pick[data-for="${id}"]`).click();
  await page.locator('#sheetList .sheetItem').filter({ hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }).click();
  await waitInPage(page, `${id} set to ${text}`, ([i, t]) => document.querySelector(`#picks .pick[data-for="${i}"]`).textContent === t
    && document.getElementById('sheet').hidden, [id, text]);
}

// The page on a clock of its own, paused a second after it opened, so that a test runs
// its timers (the redraw after the keys, the end of the typing) as far as it wants. The
// opening, which ends by its timers, would take the first key: it is skipped.
async function openOnClock(s, answer) {
  const T0 = Date.parse('2026-03-02T10:00:00Z');
  await s.page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
  await s.page.clock.install({ time: T0 });
  await pauseClock(s.page, { at: T0 + 1000 });
  return openWith(s, answer);
}

const openingEnded = (page) => waitInPage(page, 'the opening ended', () => {
  const intro = document.getElementById('intro');
  return !intro || intro.hidden || getComputedStyle(intro).visibility === 'hidden' || getComputedStyle(intro).opacity === '0';
}, undefined, { bound: 10_000 });

function searchLibrary() {
  return answerOf([
    film('The Matrix Reloaded', { year: 2003 }, { rating: 7.2, genres: ['Action', 'Science Fiction'], cast: [{ name: 'Keanu Reeves' }] }),
    film('Animatrix', { year: 2003 }, { genres: ['Animation'] }),
    film('The Matrix', { year: 1999 }, { rating: 8.7, genres: ['Action', 'Science Fiction'], cast: [{ name: 'Keanu Reeves' }, { name: 'Carrie-Anne Moss' }] }),
    film('Inception', { year: 2010 }, { rating: 8.8, genres: ['Science Fiction', 'Thriller'] }),
    film('Amélie', { year: 2001 }, { genres: ['Comedy', 'Romance'] }),
    film('Heat', { year: 1995, duration: 170 * 60, video: V4K }, { genres: ['Crime', 'Thriller'] }),
    film('Se7en', { year: 1995, duration: 127 * 60 }, { genres: ['Crime', 'Thriller'] }),
    film('The Fugitive', { year: 1993, duration: 99 * 60, video: V4K }, { genres: ['Thriller'] }),
    film('Speed', { year: 1994, duration: 98 * 60, video: V4K, progress: 98 * 60, watchedAt: NOW_S - DAY }, { genres: ['Thriller'] }),
    film('<img src=x onerror=alert(1)>', { year: 1992 }, { genres: ['<b>Bold</b>'] }),
  ]);
}

test('typing in the search field shows the results, best first, under their heading', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openWith(s, searchLibrary());
    await search(s.page, 'matrix');
    assert.equal(await heading(s.page), 'Results for “matrix”');
    assert.deepEqual(await gridHeads(s.page), ['[Best match]', 'The Matrix', '[More results]', 'The Matrix Reloaded', 'Animatrix']);
    // Results come by score: the order picker has nothing to say.
    assert.equal((await pickers(s.page)).sort, undefined);

    const cases = [
      ['incepton', 'Results for “incepton”', ['Inception']],
      ['AMELIE', 'Results for “AMELIE”', ['Amélie']],
      ['keanu reeves', 'With Keanu Reeves', ['The Matrix', 'The Matrix Reloaded']],
      ['thriller 90s under 100 min unwatched 4k', 'Results for “thriller 90s under 100 min unwatched 4k”', ['The Fugitive']],
      ['<img src=x', 'Results for “<img src=x”', ['<img src=x onerror=alert(1)>']],
    ];
    for (const [text, head, names] of cases) {
      await search(s.page, text);
      assert.equal(await heading(s.page), head, text);
      assert.deepEqual(await gridNames(s.page), names, text);
    }
    // Names and genres are text, never markup.
    assert.equal(await s.page.locator('#grid img[src="x"], #grid b').count(), 0);

    // Nothing found: one sentence (the wish list is not offered here).
    await search(s.page, 'zzzz qqqq');
    assert.equal(await s.page.locator('#grid .empty').textContent(), 'Nothing matches. Try fewer words, or clear a filter.');
    // A pasted page of text and a line of emoji end calmly.
    await s.page.locator('#search').fill('x'.repeat(10000));
    await waitInPage(s.page, 'a long query answered', () => document.getElementById('browseTitle').textContent.length > 10000);
    await search(s.page, '🎬🍿');
    assert.equal(await s.page.locator('#grid .empty').count(), 1);

    // An emptied field ends the search and goes back to the view it was over.
    await s.page.locator('#search').fill('');
    await waitInPage(s.page, 'home again', () => !document.getElementById('home').hidden && document.getElementById('browse').hidden);
    await openingEnded(s.page);
    assert.deepEqual(s.errors, []);
  });
});

test('the views and their pickers narrow the grid; a picker set is marked', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const answer = searchLibrary();
    answer.list = [answer.items[2].id];
    answer.items.push({ id: 'e1', show: 'Lost', season: 1, episode: 1, title: 'Pilot', duration: 2400, modTime: 1, video: {}, audio: [], subs: [], metaKey: 'show:lost', year: 2004 });
    await openWith(s, answer);
    await s.page.locator('#nav [data-view="movies"]').click();
    await waitInPage(s.page, 'Movies', () => document.getElementById('browseTitle').textContent === 'Movies');
    // Title A–Z by default, in the locale's order; no friend, so no whose-titles picker.
    const all = await gridNames(s.page);
    assert.equal(all.length, 10);
    assert.deepEqual(all.slice(0, 3), ['<img src=x onerror=alert(1)>', 'Amélie', 'Animatrix']);
    assert.deepEqual(await pickers(s.page), { genre: 'All genres', era: 'Any year', seen: 'Watched or not', quality: 'Any picture', sort: 'Title A–Z' });
    // The genres sorted by character code, the decades newest first.
    const options = (id) => s.page.$$eval(`#${id} option`, (o) => o.map((x) => x.textContent));
    assert.deepEqual(await options('genre'), ['All genres', '<b>Bold</b>', 'Action', 'Animation', 'Comedy', 'Crime', 'Romance', 'Science Fiction', 'Thriller']);
    assert.deepEqual(await options('era'), ['Any year', '2010s', '2000s', '1990s']);

    await choose(s.page, 'genre', 'Thriller');
    assert.deepEqual(await gridNames(s.page), ['Heat', 'Inception', 'Se7en', 'Speed', 'The Fugitive']);
    assert.deepEqual(await options('era'), ['Any year', '2010s', '1990s'], 'the decades of what the genre left');
    await choose(s.page, 'era', '1990s');
    assert.deepEqual(await gridNames(s.page), ['Heat', 'Se7en', 'Speed', 'The Fugitive']);
    await choose(s.page, 'seen', 'Not watched');
    await choose(s.page, 'quality', '4K only');
    assert.deepEqual(await gridNames(s.page), ['Heat', 'The Fugitive']);
    await choose(s.page, 'sort', 'Shortest first');
    assert.deepEqual(await gridNames(s.page), ['The Fugitive', 'Heat']);
    const set = await s.page.$$eval('#picks .pick.set', (b) => b.map((x) => x.dataset.for));
    assert.deepEqual(set, ['genre', 'era', 'seen', 'quality', 'sort']);
    // A choice that leaves no 4K title hides the picture picker and resets it.
    await choose(s.page, 'seen', 'Watched');
    assert.deepEqual(await gridNames(s.page), ['Speed']);
    await choose(s.page, 'genre', 'Crime');
    assert.deepEqual(await gridNames(s.page), [], 'Crime: nothing watched');
    assert.equal(await s.page.locator('#grid .empty').textContent(), 'Nothing matches. Try fewer words, or clear a filter.');
    assert.equal((await pickers(s.page)).quality, undefined, 'no 4K left: the picture picker hides');
    assert.equal(await s.page.locator('#quality').inputValue(), '');

    // Another view clears the genre; a friend who can be reached brings the whose-titles picker.
    await s.page.locator('#nav [data-view="list"]').click();
    await waitInPage(s.page, 'My List', () => document.getElementById('browseTitle').textContent === 'My List');
    await choose(s.page, 'seen', 'Watched or not');
    assert.deepEqual(await gridNames(s.page), ['The Matrix']);
    assert.equal(await s.page.locator('#genre').inputValue(), '');
    await s.page.locator('#nav [data-view="shows"]').click();
    await waitInPage(s.page, 'Shows', () => document.getElementById('browseTitle').textContent === 'Shows');
    assert.deepEqual(await gridNames(s.page), ['Lost']);
    assert.equal((await pickers(s.page)).era, undefined, 'one decade: no year picker');
    assert.equal((await pickers(s.page)).genre, undefined, 'no genres: no genre picker');
    assert.deepEqual(s.errors, []);
  });
});

// Does `act` in the page, waits for the drawing it brings (a key's comes 150 ms later),
// and counts at once the grid's elements that run an entrance: a drawing's animations
// exist from its style update on, and none can have ended in the few ms between.
const risingAfter = (page, act) => page.evaluate(async (source) => {
  (0, eval)(`(${source})`)();
  await new Promise((resolve) => {
    const at = setInterval(() => {
      if (searchRedraw || searchWaiting) return;
      clearInterval(at);
      resolve();
    }, 5);
  });
  return document.getAnimations().filter((a) => a.effect && a.effect.target && a.effect.target.closest('#grid')).length;
}, String(act));

test('only a change of view brings the grid\'s cards in one after another; a picker or a key draws them where they stand', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openWith(s, searchLibrary());
    const pick = (id, value) => `() => {
      const el = document.getElementById('${id}');
      el.value = '${value}';
      el.dispatchEvent(new Event('change'));
    }`;
    const cases = [
      ['a change of view', () => openView('movies'), true],
      ['a picker', pick('sort', 'short'), false],
      ['a key', () => {
        const field = document.getElementById('search');
        field.value = 'the';
        field.dispatchEvent(new Event('input'));
      }, false],
      ['a change of view again', () => openView('movies'), true],
      ['a picker after it', pick('seen', 'no'), false],
    ];
    for (const [what, act, rises] of cases) {
      const rising = await risingAfter(s.page, act);
      assert.equal(rising > 0, rises, `${what}: ${rising} elements rising`);
      if (rises) await waitInPage(s.page, 'the entrance ended', () => !document.getAnimations().some((a) => a.effect && a.effect.target && a.effect.target.closest('#grid')));
    }
    assert.deepEqual(s.errors, []);
  });
});

test('an empty My List says how to fill it; a friend brings Mine and Friends', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const mine = film('Own Film', {}, { genres: ['Drama'] });
    const theirs = film('Their Film', { from: 'fr' }, { genres: ['Drama'] });
    const state = await openWith(s, answerOf([mine, theirs], { friends: { fr: { name: 'Dana', ok: true } } }));
    await s.page.locator('#nav [data-view="list"]').click();
    await waitInPage(s.page, 'My List', () => document.getElementById('browseTitle').textContent === 'My List');
    assert.equal(await s.page.locator('#grid .empty').textContent(), 'Nothing here yet. Add titles from their page.');
    await s.page.locator('#nav [data-view="movies"]').click();
    await waitInPage(s.page, 'Movies', () => document.getElementById('browseTitle').textContent === 'Movies');
    assert.equal((await pickers(s.page)).source, 'All titles');
    assert.deepEqual(await gridNames(s.page), ['Own Film', 'Their Film']);
    await choose(s.page, 'source', 'Friends');
    assert.deepEqual(await gridNames(s.page), ['Their Film']);
    await choose(s.page, 'source', 'Mine');
    assert.deepEqual(await gridNames(s.page), ['Own Film']);
    // The friend goes away: the picker hides and shows everything again.
    state.answer = answerOf([mine, theirs], { friends: { fr: { name: 'Dana', ok: false } } });
    state.version++;
    await s.page.evaluate(() => loadLibrary());
    await waitInPage(s.page, 'no whose-titles picker', () => document.getElementById('source').hidden);
    assert.deepEqual(await gridNames(s.page), ['Own Film']);
    assert.deepEqual(s.errors, []);
  });
});

test('200 titles are built in pieces of 60 as the grid scrolls; a redraw keeps them, the scroll and the focus', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = Array.from({ length: 200 }, (_, i) => film(`Film ${String(i).padStart(3, '0')}`));
    const state = await openWith(s, answerOf(films));
    await s.page.locator('#nav [data-view="movies"]').click();
    await waitInPage(s.page, 'Movies', () => document.getElementById('browseTitle').textContent === 'Movies');
    const count = () => s.page.locator('#grid .card').count();
    assert.equal(await count(), 60);
    // Only the first piece comes in one card after another.
    for (const want of [120, 180, 200]) {
      await s.page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await waitInPage(s.page, `${want} cards`, (n) => document.querySelectorAll('#grid .card').length === n, want);
    }
    assert.equal(await s.page.locator('#grid .card.later').count(), 140);
    assert.equal(await s.page.locator('#grid .card:not(.later)').count(), 60);

    // The keyboard's focus on a card far down; the library changes in the background.
    await s.page.locator('#grid .card[data-key]').nth(150).focus();
    const focusedKey = await s.page.evaluate(() => document.activeElement.dataset.key);
    // The cards the focus brought into sight take their own heights a frame or two later,
    // and the scroll follows: it is read once it holds still.
    const settledScroll = () => s.page.evaluate(() => new Promise((resolve) => {
      let last = -1;
      const look = () => {
        if (window.scrollY === last) resolve(last);
        else {
          last = window.scrollY;
          requestAnimationFrame(() => requestAnimationFrame(look));
        }
      };
      look();
    }));
    const y = await settledScroll();
    assert.ok(y > 2000, String(y));
    state.answer = answerOf([...films, film('Film 0000')]);
    state.version++;
    await s.page.evaluate(() => loadLibrary());
    await waitInPage(s.page, 'drawn again', () => document.querySelectorAll('#grid .card').length >= 200
      && [...document.querySelectorAll('#grid .card .name')].some((n) => n.textContent === 'Film 0000'));
    assert.ok(await count() >= 200, 'all that was scrolled through is still there');
    assert.equal(await s.page.evaluate(() => document.activeElement.dataset.key), focusedKey);
    assert.equal(await settledScroll(), y);
    assert.deepEqual(s.errors, []);
  });
});

test('a big library: the first piece comes with the key, cards that stay are kept, a replaced search never draws', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = Array.from({ length: 6000 }, (_, i) => film(i < 3000 ? `Night ${i}` : `Day ${i}`));
    await openWith(s, answerOf(films));
    const names = () => [...document.querySelectorAll('#grid .card .name')].map((n) => n.textContent);

    // The search worker's answer is drawn in one go: the whole first piece stands at once.
    await s.page.evaluate(() => {
      window.piecesSeen = [];
      new MutationObserver(() => window.piecesSeen.push(document.querySelectorAll('#grid .card').length))
        .observe(document.getElementById('grid'), { childList: true });
      document.getElementById('search').value = 'night';
      render();
    });
    await waitInPage(s.page, 'night drawn', () => !searchWaiting && document.querySelectorAll('#grid .card').length > 0);
    const atOnce = await s.page.evaluate(() => ({ cards: document.querySelectorAll('#grid .card').length, head: document.getElementById('browseTitle').textContent, pieces: [...new Set(window.piecesSeen)] }));
    assert.deepEqual(atOnce, { cards: 60, head: 'Results for “night”', pieces: [60] });
    // The cards below the window take their places in the grid, in order.
    const below = await s.page.evaluate(() => {
      const cards = [...document.querySelectorAll('#grid .card')];
      const last = cards[cards.length - 1].getBoundingClientRect();
      return { under: last.top > window.innerHeight, height: last.height > 50, rising: cards.every((c, i) => i === 0 || c.getBoundingClientRect().top >= cards[i - 1].getBoundingClientRect().top) };
    });
    assert.deepEqual(below, { under: true, height: true, rising: true });
    const night = await s.page.evaluate(names);
    assert.equal(night[0], 'Night 0');
    assert.ok(night.every((n) => n.startsWith('Night ')), night.join());

    // The same results in other letters: every card is the one that stood, in its place.
    await s.page.evaluate(() => { for (const c of document.querySelectorAll('#grid .card')) c.keptMark = c.dataset.key; });
    await search(s.page, 'NIGHT');
    assert.deepEqual(await s.page.evaluate(names), night);
    assert.equal(await s.page.evaluate(() => [...document.querySelectorAll('#grid .card')].filter((c) => c.keptMark === c.dataset.key).length), 60);
    // Fewer results: those that stay keep their cards; the others are made anew.
    await search(s.page, 'night 10');
    const kept = await s.page.evaluate(() => [...document.querySelectorAll('#grid .card')].filter((c) => c.keptMark).map((c) => c.querySelector('.name').textContent));
    const shown = await s.page.evaluate(names);
    assert.equal(shown[0], 'Night 10');
    assert.deepEqual(kept, shown.filter((n) => night.includes(n)));
    assert.ok(kept.length > 0 && kept.length < shown.length, `${kept.length} of ${shown.length}`);

    // A new reading of the library: its index is built between frames, and the search
    // waits for it. A query changed meanwhile leaves the waiting one undrawn.
    const waited = await s.page.evaluate(() => {
      setLibrary(structuredClone(LIB.answer));
      document.getElementById('search').value = 'day 31';
      render();
      const waiting = searchWaiting;
      document.getElementById('search').value = 'day 32';
      return { waiting, head: document.getElementById('browseTitle').textContent };
    });
    assert.deepEqual(waited, { waiting: true, head: 'Results for “night 10”' });
    await waitInPage(s.page, 'the waiting search let go', () => !searchWaiting);
    assert.equal(await heading(s.page), 'Results for “night 10”');
    assert.deepEqual(await s.page.evaluate(names), shown);
    await s.page.evaluate(() => render());
    await waitInPage(s.page, 'day 32 drawn', () => document.getElementById('browseTitle').textContent === 'Results for “day 32”'
      && !searchWaiting);
    const day = await s.page.evaluate(names);
    assert.ok(day.length === 60 && day.every((n) => n.startsWith('Day 32')), day.join());
    assert.deepEqual(s.errors, []);
  });
});

test('a search grid as a person sees it, wide and on a phone', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    // Backdrops made by ffmpeg, one pattern per title, so the cards show pictures.
    const answer = searchLibrary();
    const pictures = {};
    const patterns = ['testsrc2', 'smptehdbars', 'mandelbrot', 'rgbtestsrc', 'cellauto', 'life'];
    for (const [i, it] of answer.items.slice(3, 9).entries()) {
      const file = path.join(s.top, `art${i}.jpg`);
      await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `${patterns[i]}=size=640x360`, '-frames:v', '1', '-y', file]);
      const name = `a${String(i).repeat(15)}.jpg`;
      answer.meta[it.metaKey].backdrop = name;
      pictures[name] = readFileSync(file);
    }
    const sizes = [
      { file: 'search-wide.png', viewport: { width: 1280, height: 800 } },
      { file: 'search-phone.png', viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
    ];
    for (const size of sizes) {
      const context = await s.context.browser().newContext({ viewport: size.viewport, hasTouch: !!size.hasTouch, isMobile: !!size.isMobile });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, s.origin, process.env.VIMBREL_PAGE_TREE);
      await mockLibrary(page, { version: 1, answer });
      await page.route('**/api/art/*', (route) => {
        const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
        return name in pictures ? route.fulfill({ status: 200, contentType: 'image/jpeg', body: pictures[name] }) : route.fulfill({ status: 404, body: '' });
      });
      await page.goto(`${s.origin}/`);
      await waitInPage(page, 'first drawing', () => typeof firstDrawn !== 'undefined' && firstDrawn);
      await openingEnded(page);
      if (size.hasTouch) await page.locator('#search').tap();
      await search(page, 'thriller');
      assert.equal(await heading(page), 'Results for “thriller”');
      await waitInPage(page, 'pictures in', () => [...document.querySelectorAll('#grid .card img')].every((img) => img.complete));
      await page.waitForTimeout(1200);
      await page.screenshot({ path: path.join(screenshotDir, size.file) });
      const spill = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(spill <= 1, `${size.file}: ${spill} px wider than the window`);
      assert.deepEqual(errors, [], size.file);
      await context.close();
    }
  });
});

// The film database as the server passes it on: results by words, a wish list, and a
// title that the library already has (409).
async function mockDiscovery(page) {
  const d = { asks: [], held: [], hold: false, wishes: [], posts: [] };
  const result = (words, i) => ({ kind: i % 2 ? 'tv' : 'movie', id: 100 + i, title: `${words} ${i}`, year: 1990 + i, poster: '', genres: [], wished: false });
  await page.route('**/api/discover?*', async (route) => {
    const q = new URL(route.request().url()).searchParams.get('q');
    d.asks.push(q);
    const answer = () => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ results: [0, 1, 2].map((i) => result(q, i)) }) }).catch(() => {});
    if (d.hold) d.held.push(answer);
    else await answer();
  });
  await page.route('**/api/wishlist', async (route) => {
    const r = route.request();
    if (r.method() === 'GET') return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ wishes: d.wishes }) });
    const body = JSON.parse(r.postData());
    d.posts.push(body);
    if (body.id === 100) return route.fulfill({ status: 409, contentType: 'text/plain', body: 'That title is already in your library.' });
    const wish = { ...body, title: 'Wished One', year: 1991, added: Date.now() };
    d.wishes.unshift(wish);
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(wish) });
  });
  return d;
}

test('while the keys come the pictures of new grid cards wait; they come when the typing stops or the grid is reached', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = ['Night Train', 'Night Shift', 'Nightcrawler', 'Day Trip'].map((n, i) => film(n, {}, { backdrop: `b${i}.jpg` }));
    await openOnClock(s, answerOf(films));
    const pictures = () => s.page.$$eval('#grid .card .pic img', (imgs) => imgs.map((i) => ({ src: i.getAttribute('src') || '', held: i.dataset.src || '' })));
    const field = s.page.locator('#search');
    await field.click();
    // Two keys 100 ms apart, and the redraw 150 ms after the last: the cards stand, their
    // pictures wait.
    await field.press('n');
    await s.page.clock.runFor(100);
    await field.press('i');
    await s.page.clock.runFor(150);
    await waitInPage(s.page, 'the grid drawn', () => document.getElementById('browseTitle').textContent === 'Results for “ni”' && !searchRedraw);
    assert.deepEqual(await gridNames(s.page), ['Night Shift', 'Night Train', 'Nightcrawler']);
    assert.deepEqual(await pictures(s), ['b1.jpg', 'b0.jpg', 'b2.jpg'].map((b) => ({ src: '', held: `/api/art/${b}` })));
    // 450 ms after the last key the typing has stopped: the pictures are given their
    // addresses.
    await s.page.clock.runFor(449 - 150);
    assert.equal((await pictures(s)).filter((p) => p.src).length, 0, 'not before 450 ms');
    await s.page.clock.runFor(1);
    await waitInPage(s.page, 'pictures given', () => [...document.querySelectorAll('#grid .card .pic img')].every((i) => i.getAttribute('src')));
    assert.deepEqual(await pictures(s), ['b1.jpg', 'b0.jpg', 'b2.jpg'].map((b) => ({ src: `/api/art/${b}`, held: '' })));

    // Typing on: a new card's picture waits again; moving into the grid shows it at once.
    await field.press('Backspace');
    await field.press('Backspace');
    await field.press('d');
    await s.page.clock.runFor(150);
    await waitInPage(s.page, 'd drawn', () => document.getElementById('browseTitle').textContent === 'Results for “d”' && !searchRedraw);
    const d = await pictures(s);
    assert.equal(d.length, 1);
    assert.deepEqual(d[0], { src: '', held: '/api/art/b3.jpg' });
    await s.page.locator('#grid .card').first().focus();
    assert.deepEqual(await pictures(s), [{ src: '/api/art/b3.jpg', held: '' }]);
    // And so does the pointer moved over the grid.
    await field.focus();
    await field.press('Backspace');
    await field.press('n');
    await s.page.clock.runFor(150);
    await waitInPage(s.page, 'n drawn', () => document.getElementById('browseTitle').textContent === 'Results for “n”' && !searchRedraw);
    assert.equal((await pictures(s)).filter((p) => p.src).length, 0);
    const box = await s.page.locator('#grid').boundingBox();
    await s.page.mouse.move(box.x + 20, box.y + 20);
    await s.page.mouse.move(box.x + 40, box.y + 30);
    await waitInPage(s.page, 'pictures given', () => [...document.querySelectorAll('#grid .card .pic img')].every((i) => i.getAttribute('src')));
    assert.deepEqual(s.errors, []);
  });
});

test('Enter in the search field draws the results and their pictures at once and leaves the page where it is; on a touch screen the keyboard goes', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = ['Night Train', 'Night Shift', 'Day Trip'].map((n, i) => film(n, {}, { backdrop: `b${i}.jpg` }));
    await openOnClock(s, answerOf(films));
    await s.page.evaluate(() => { window.__samePage = true; });
    const field = s.page.locator('#search');
    await field.click();
    await field.press('n');
    await field.press('i');
    // The page's clock stands: the redraw 150 ms after the key has not come.
    assert.notEqual(await heading(s.page), 'Results for “ni”');
    await field.press('Enter');
    assert.deepEqual(await s.page.evaluate(() => ({
      same: window.__samePage === true,
      path: location.pathname + location.search,
      heading: document.getElementById('browseTitle').textContent,
      waiting: Boolean(searchRedraw),
      typing: stillTyping(),
      pictures: [...document.querySelectorAll('#grid .card .pic img')].map((i) => i.getAttribute('src')),
      focused: document.activeElement && document.activeElement.id,
      value: document.getElementById('search').value,
    })), {
      same: true, path: '/', heading: 'Results for “ni”', waiting: false, typing: false,
      pictures: ['/api/art/b1.jpg', '/api/art/b0.jpg'], focused: 'search', value: 'ni',
    });
    // Enter again with nothing new typed changes nothing.
    await field.press('Enter');
    assert.deepEqual([await heading(s.page), await gridNames(s.page)], ['Results for “ni”', ['Night Shift', 'Night Train']]);
    assert.deepEqual(s.errors, []);

    // A phone: the Search key takes its keyboard away so that the results show; a touch
    // screen typed on with a keyboard of its own keeps the field's focus.
    const context = await s.context.browser().newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    try {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, s.origin, process.env.VIMBREL_PAGE_TREE);
      await mockLibrary(page, { version: 1, answer: answerOf(films) });
      await page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
      await page.goto(`${s.origin}/`);
      await waitInPage(page, 'first drawing', () => typeof firstDrawn !== 'undefined' && firstDrawn);
      assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
      const state = () => page.evaluate(() => [document.activeElement === document.getElementById('search'), document.getElementById('browseTitle').textContent, document.getElementById('search').value]);
      await page.locator('#search').tap();
      await page.locator('#search').pressSequentially('day');
      await page.locator('#search').press('Enter');
      assert.deepEqual(await state(), [true, 'Results for “day”', 'day'], 'no keyboard on the screen: the focus stays');
      // A keyboard on the screen covers the lower half of the window.
      await page.evaluate(() => Object.defineProperty(visualViewport, 'height', { configurable: true, get: () => innerHeight / 2 }));
      await page.locator('#search').press('Enter');
      assert.deepEqual(await state(), [false, 'Results for “day”', 'day']);
      // The bar stays open on the search, with its Cancel.
      assert.equal(await page.locator('#searchClose').isVisible(), true);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

test('while the keys come a search draws its best match and a row; the rest of its first piece, with the cards that stood, when the typing stops', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openOnClock(s, answerOf(Array.from({ length: 100 }, (_, i) => film(`Night ${String(i).padStart(3, '0')}`))));
    const field = s.page.locator('#search');
    // The cards, the grid's columns, and whether every card after the best match stands
    // in one row.
    const grid = () => s.page.evaluate(() => {
      const cards = [...document.querySelectorAll('#grid .card')];
      const tops = new Set(cards.slice(1).map((c) => Math.round(c.getBoundingClientRect().top)));
      const columns = getComputedStyle(document.getElementById('grid')).gridTemplateColumns.split(' ').length;
      return { cards: cards.length, columns, oneRow: tops.size === 1 };
    });
    const drawn = (q) => waitInPage(s.page, `${q} drawn`, (h) => document.getElementById('browseTitle').textContent === h && !searchRedraw, `Results for “${q}”`);
    await field.click();
    await field.press('n');
    await s.page.clock.runFor(150);
    await drawn('n');
    let g = await grid();
    assert.ok(g.columns >= 2, JSON.stringify(g));
    assert.deepEqual(g, { cards: 1 + g.columns, columns: g.columns, oneRow: true });
    // The end of the grid is near, but no further piece comes while the keys do.
    await s.page.clock.runFor(200);
    assert.equal((await grid()).cards, 1 + g.columns);
    // 450 ms after the last key the first piece stands whole, and no more.
    await s.page.clock.runFor(100);
    await waitInPage(s.page, 'the first piece whole', () => document.querySelectorAll('#grid .card').length === 60);
    // Typing on keeps the cards that stay, those below the first row too.
    await s.page.evaluate(() => { for (const c of document.querySelectorAll('#grid .card')) c.keptMark = c.dataset.key; });
    await field.press('i');
    await s.page.clock.runFor(150);
    await drawn('ni');
    g = await grid();
    assert.equal(g.cards, 1 + g.columns);
    await field.press('g');
    await s.page.clock.runFor(150);
    await drawn('nig');
    // Turning to the grid draws the rest at once.
    await s.page.locator('#grid .card').first().focus();
    const after = await s.page.evaluate(() => {
      const cards = [...document.querySelectorAll('#grid .card')];
      return { cards: cards.length, kept: cards.filter((c) => c.keptMark === c.dataset.key).length };
    });
    assert.deepEqual(after, { cards: 60, kept: 60 });
    // Before its first layout the grid's columns are reckoned from the window: as many as
    // it then lays out, at every width.
    for (const width of [390, 701, 1024, 1280, 1500, 1920, 2560]) {
      await s.page.setViewportSize({ width, height: 800 });
      await waitInPage(s.page, `columns at ${width}`, () => {
        const laid = getComputedStyle(document.getElementById('grid')).gridTemplateColumns.split(' ').length;
        return window.innerWidth > 0 && reckonedColumns(window.innerWidth) === laid;
      });
    }
    assert.deepEqual(s.errors, []);
  });
});

test('a big library has its search screen drawn once unseen before the first key: nothing of it shows, asks for a picture or changes a picker', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const genres = ['Drama', 'Comedy', 'Thriller'];
    const picks = () => s.page.evaluate(() => [...document.querySelectorAll('#picks select')].map((x) => [x.id, x.value, x.hidden, [...x.options].map((o) => o.text).join('|')]));
    // The pickers as the markup has them, before any script set them up.
    await s.page.addInitScript(() => document.addEventListener('DOMContentLoaded', () => {
      window.picksAtFirst = [...document.querySelectorAll('#picks select')].map((x) => [x.id, x.value, x.hidden, [...x.options].map((o) => o.text).join('|')]);
    }));
    await openWith(s, answerOf(Array.from({ length: 1200 }, (_, i) => film(`Evening ${i}`, { year: 1960 + (i % 60) }, { genres: [genres[i % 3]], backdrop: `b${i}.jpg` }))));
    await waitInPage(s.page, 'the search screen rehearsed', () => searchRehearsed, undefined, { bound: 120_000 });
    // The library is the worker's to search: the rehearsal drew one of its answers.
    assert.equal(await s.page.evaluate(() => searchOffload.answers.has(offloadQuestion(REHEARSAL_QUERY).key)), true);
    assert.deepEqual(await picks(), await s.page.evaluate(() => window.picksAtFirst));
    // What the home screen looks like to a person, and where the search screen stands.
    const screen = () => s.page.evaluate(() => {
      const browse = document.getElementById('browse');
      return {
        home: !document.getElementById('home').hidden, browse: browse.hidden, unseen: browse.classList.contains('unseen'), inert: browse.inert,
        grid: document.getElementById('grid').children.length, title: document.getElementById('browseTitle').textContent,
        focus: document.activeElement === document.body, field: document.getElementById('search').value,
      };
    });
    const atHome = { home: true, browse: true, unseen: false, inert: false, grid: 0, title: '', focus: true, field: '' };
    assert.deepEqual(await screen(), atHome);

    // Another rehearsal, watched, on a home screen scrolled down: it drew cards and took
    // them away, their pictures stay unasked, the pickers have the options and choices
    // they had, the grid holds nothing back, and the home stands where it was scrolled.
    const before = await picks();
    await s.page.evaluate(() => window.scrollTo({ top: 400, behavior: 'instant' }));
    const rehearse = () => s.page.evaluate(() => {
      const seen = [];
      const watch = new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.classList && n.classList.contains('card')) seen.push(n);
      });
      watch.observe(document.getElementById('grid'), { childList: true });
      searchRehearsed = false;
      rehearseSearchScreen();
      return new Promise((resolve) => setTimeout(() => {
        watch.disconnect();
        // The typing "stops": pictures held for cards that left the page stay unasked.
        typingStopped();
        resolve({ cards: seen.length, connected: seen.filter((c) => c.isConnected).length, pictured: seen.filter((c) => c.querySelector('img[src]')).length });
      }, 0));
    });
    const rehearsed = await rehearse();
    assert.ok(rehearsed.cards >= 2, JSON.stringify(rehearsed));
    assert.deepEqual({ ...rehearsed, cards: 0 }, { cards: 0, connected: 0, pictured: 0 });
    assert.deepEqual(await screen(), atHome);
    assert.deepEqual(await picks(), before);
    assert.deepEqual(await s.page.evaluate(() => ({ y: Math.round(window.scrollY), entries: gridEntries.length, built: gridBuilt, held: gridHeldBack, spare: gridSpare, waiting: heldPictures.size })),
      { y: 400, entries: 0, built: 0, held: false, spare: null, waiting: 0 });
    await s.page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));

    // The first key then draws as it would have.
    await search(s.page, 'evening 10');
    assert.equal(await heading(s.page), 'Results for “evening 10”');
    assert.equal((await gridNames(s.page))[0], 'Evening 10');
    assert.ok((await gridNames(s.page)).length > 1);

    // Once the grid has been drawn there is nothing to rehearse: what it holds stays.
    await s.page.locator('#nav [data-view="movies"]').click();
    await s.page.locator('#nav [data-view="home"]').click();
    await waitInPage(s.page, 'home again', () => !document.getElementById('home').hidden);
    const left = await s.page.evaluate(() => document.getElementById('grid').children.length);
    assert.ok(left > 0);
    assert.deepEqual(await rehearse(), { cards: 0, connected: 0, pictured: 0 });
    assert.equal(await s.page.evaluate(() => document.getElementById('grid').children.length), left);
    assert.deepEqual(s.errors, []);
  });
});

// A library big enough for the search worker: films of two or three words with genres,
// years, people and a few watched, and Evening 5 in a second, 4K version.
function workerLibrary() {
  const genres = ['Drama', 'Comedy', 'Thriller', 'Crime'];
  const films = Array.from({ length: 1200 }, (_, i) => film(`Evening ${i}${i % 7 ? '' : ' River'}`,
    { year: 1960 + (i % 60), duration: (80 + (i % 70)) * 60, progress: i % 11 ? 0 : (80 + (i % 70)) * 60, watchedAt: i % 11 ? 0 : NOW_S - DAY },
    { genres: [genres[i % 4], genres[(i + 1) % 4]], cast: [{ name: `Actor ${i % 40}` }], rating: 5 + (i % 40) / 10 }));
  const answer = answerOf(films);
  const second = { ...answer.items[5], id: 'm5-4k', video: V4K, size: 2e9 };
  answer.items.push(second);
  return answer;
}

// The names the grid shows for a query, and those the page's own rules give for it with
// the pickers as they stand (its own index, made here).
async function workerAndPage(page, query) {
  await search(page, query);
  const shown = await gridNames(page);
  const own = await page.evaluate(async () => {
    let found = null;
    while (!(found = searchResults(searchText()))) await new Promise((r) => setTimeout(r, 0));
    const el = {};
    for (const id of ['source', 'genre', 'era', 'seen', 'quality']) el[id] = pickerEl(id).value;
    const { list } = pickersNarrow(found.titles, el, friendReachable());
    const ordered = found.order(list);
    const names = [];
    for (let i = 0; i < ordered.length && names.length < 60; i++) names.push(ordered.at(i).name);
    return names;
  });
  return { shown, own };
}

test('a big library is searched by the worker: the same results as the rules run on the page, marks and versions followed, and the page searches itself when the worker cannot run', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const state = await openWith(s, workerLibrary());
    await waitInPage(s.page, 'the worker holds the library', () => searchOffload && searchOffload.lib === LIB);
    // The page's own main thread makes no index while the worker answers.
    await search(s.page, 'evening 1');
    assert.ok((await gridNames(s.page)).length > 0);
    assert.equal(await s.page.evaluate(() => searchIndexes.get(LIB)), undefined);
    // Words, a typo, a person, filter words, a seen state, 4K, and words that find nothing.
    const queries = ['evening', 'evening 1', 'evning 7 river', 'actor 7', 'river 90s', 'evening unwatched', 'evening 5 4k', 'under 90 min drama', 'qqqq'];
    for (const q of queries) {
      const { shown, own } = await workerAndPage(s.page, q);
      assert.deepEqual(shown, own, q);
      assert.equal(shown.length > 0, q !== 'qqqq', q);
    }

    // Pasted pages of text (one of ten thousand words that all match), emoji,
    // punctuation and right-to-left words end calmly, each in its answer.
    for (const [text, found] of [['x'.repeat(10000), false], ['evening '.repeat(1250), true], ['🎬🍿', false], ['!!!???...', false], ['שלום עולם', false]]) {
      await s.page.locator('#search').fill(text);
      await waitInPage(s.page, `${text.slice(0, 12)} answered`, (t) => document.getElementById('browseTitle').textContent === `Results for “${t}”`
        && !searchWaiting && !searchRedraw, text.trim());
      assert.equal((await gridNames(s.page)).length > 0, found, text.slice(0, 12));
      assert.equal(await s.page.locator('#grid .empty').count(), found ? 0 : 1, text.slice(0, 12));
    }

    // A picker chosen: the worker narrows and offers as the page would.
    await search(s.page, 'evening 1');
    const all = await gridNames(s.page);
    await choose(s.page, 'genre', 'Crime');
    await waitInPage(s.page, 'crime drawn', () => !searchWaiting && !searchRedraw);
    const crime = await gridNames(s.page);
    const own = await workerAndPage(s.page, 'evening 1');
    assert.deepEqual(crime, own.own);
    assert.deepEqual(own.shown, own.own);
    assert.ok(crime.length > 0, crime.join());
    assert.notDeepEqual(crime, all);

    await choose(s.page, 'genre', 'All genres');
    // The seen picker, one choice after the other for the same words: each its own answer.
    const seen = {};
    for (const choice of ['Watched', 'Not watched', 'Watched or not']) {
      await choose(s.page, 'seen', choice);
      await waitInPage(s.page, `${choice} drawn`, () => !searchWaiting && !searchRedraw);
      seen[choice] = await gridNames(s.page);
      const mine = await workerAndPage(s.page, 'evening 1');
      assert.deepEqual(seen[choice], mine.own, choice);
    }
    assert.ok(seen.Watched.length > 0 && seen.Watched.every((n) => !seen['Not watched'].includes(n)), JSON.stringify(seen));

    // Marked watched on the page: a search of what was not watched leaves it out.
    await s.page.evaluate(() => {
      const entry = LIB.titles.find((x) => x.name === 'Evening 12').eps[0];
      setProgressHere(entry, entry.duration);
    });
    let r = await workerAndPage(s.page, 'evening 12 unwatched');
    assert.deepEqual(r.shown, r.own);
    assert.ok(!r.shown.includes('Evening 12') && r.shown.includes('Evening 120'), r.shown.join());
    // Another version chosen to stand for a title: 4K no longer finds it.
    assert.ok((await workerAndPage(s.page, 'evening 5 4k')).shown.includes('Evening 5'));
    await s.page.evaluate(() => {
      const title = LIB.titles.find((x) => x.name === 'Evening 5');
      chooseVersion(title.eps[0].versions, title.eps[0].versions.find((v) => v.id !== 'm5-4k').id);
    });
    await waitInPage(s.page, 'the worker holds the model again', () => searchOffload.lib === LIB);
    r = await workerAndPage(s.page, 'evening 5 4k');
    assert.deepEqual(r.shown, r.own);
    assert.ok(!r.shown.includes('Evening 5'), r.shown.join());

    // A new reading while the worker is asked: the answer for the old reading is never
    // drawn; the new names are.
    state.answer = workerLibrary();
    for (const it of state.answer.items) it.title = it.title.replace('Evening', 'Morning');
    for (const m of Object.values(state.answer.meta)) m.title = m.title.replace('Evening', 'Morning');
    state.version = 2;
    await s.page.evaluate(async () => {
      document.getElementById('search').value = 'evening 3';
      render();
      await loadLibrary();
      document.getElementById('search').value = 'morning 3';
      render();
    });
    await waitInPage(s.page, 'the new reading searched', () => !searchWaiting && document.getElementById('browseTitle').textContent === 'Results for “morning 3”');
    assert.equal((await gridNames(s.page))[0], 'Morning 3');
    assert.deepEqual(s.errors, []);
  });
});

// Draws a query as the redraw after a key does, and waits for what it draws.
const drawQuery = (page, q) => page.evaluate(async (query) => {
  document.getElementById('search').value = query;
  render();
  while (searchWaiting) await new Promise((r) => setTimeout(r, 10));
}, q);

test('the answers of the worker follow the page: a new reading or a mark while an answer is on its way, an answer from before a mark, a title page of an older model', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const state = await openWith(s, workerLibrary());
    const ready = () => waitInPage(s.page, 'the worker holds the library', () => searchOffload && searchOffload.lib === LIB && !searchOffload.broken);
    await ready();
    // A new reading (other titles in another order) while a query waits: the answer for
    // the old reading is never drawn on the new model.
    const other = workerLibrary();
    other.items.reverse();
    for (const it of other.items) it.title = it.title.replace('Evening', 'Morning');
    for (const m of Object.values(other.meta)) m.title = m.title.replace('Evening', 'Morning');
    // The server's answer is the new one too, so that a read of the page's own finds it
    // unchanged.
    Object.assign(state, { answer: other, version: 9 });
    await s.page.evaluate((answer) => {
      document.getElementById('search').value = 'evening 3';
      render();
      const text = JSON.stringify(answer);
      takeAnswer(JSON.parse(text), '"t9"', text);
    }, other);
    await waitInPage(s.page, 'drawn on the new reading', () => !searchWaiting && !searchRedraw && document.getElementById('browseTitle').textContent === 'Results for “evening 3”');
    assert.deepEqual(await gridNames(s.page), []);
    await drawQuery(s.page, 'morning 3');
    assert.equal((await gridNames(s.page))[0], 'Morning 3');

    // Questions asked faster than the worker answers: the one drawn is answered, and no
    // question is left waiting.
    await s.page.evaluate(() => { for (const q of ['m', 'mo', 'mor', 'morn', 'morni']) askOffload(q); });
    await drawQuery(s.page, 'morning 4');
    assert.equal((await gridNames(s.page))[0], 'Morning 4');
    await waitInPage(s.page, 'every question answered or passed over', () => searchOffload.asked.size === 0);

    // A mark made while the answer is on its way: the answer drawn knows it.
    await ready();
    await s.page.evaluate(() => {
      document.getElementById('search').value = 'morning 12 unwatched';
      render();
      const e = LIB.titles.find((x) => x.name === 'Morning 12').eps[0];
      setProgressHere(e, e.duration);
    });
    await waitInPage(s.page, 'drawn after the mark', () => !searchWaiting && !searchRedraw);
    let names = await gridNames(s.page);
    assert.ok(!names.includes('Morning 12') && names.includes('Morning 120'), names.join());

    // An answer drawn before a mark is not drawn again after it.
    await drawQuery(s.page, 'morning 13 unwatched');
    assert.ok((await gridNames(s.page)).includes('Morning 13'));
    await drawQuery(s.page, 'morning 14');
    await s.page.evaluate(() => { const e = LIB.titles.find((x) => x.name === 'Morning 13').eps[0]; setProgressHere(e, e.duration); });
    await drawQuery(s.page, 'morning 13 unwatched');
    names = await gridNames(s.page);
    assert.ok(!names.includes('Morning 13') && names.includes('Morning 130'), names.join());

    // A title page's entry from the model before the last reading: the mark reaches the
    // current model too, so the worker and the page's own rules agree.
    state.version = 10;
    const same = await s.page.evaluate(() => {
      const old = LIB.titles.find((x) => x.name === 'Morning 15').eps[0];
      const text = JSON.stringify(LIB.answer);
      takeAnswer(JSON.parse(text), '"t10"', text);
      setProgressHere(old, old.duration);
      return LIB.titles.find((x) => x.name === 'Morning 15').eps[0].progress === old.duration;
    });
    assert.ok(same);
    await ready();
    const r = await workerAndPage(s.page, 'morning 15 unwatched');
    assert.deepEqual(r.shown, r.own);
    assert.ok(!r.shown.includes('Morning 15') && r.shown.includes('Morning 150'), r.shown.join());
    assert.deepEqual(s.errors, []);
  });
});

test('a search that waits for the worker when it fails draws all the same: its file refused late, or a question it cannot answer', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    let release;
    const held = new Promise((r) => { release = r; });
    await s.page.route('**/search-worker.js', async (route) => {
      await held;
      await route.fulfill({ status: 404, contentType: 'text/plain', body: 'gone' });
    });
    await openWith(s, workerLibrary());
    await waitInPage(s.page, 'the worker asked for', () => !!searchOffload);
    await s.page.evaluate(() => { document.getElementById('search').value = 'evening 8'; render(); });
    assert.equal(await s.page.evaluate(() => searchWaiting), true);
    release();
    await waitInPage(s.page, 'drawn by the page', () => !searchWaiting && document.querySelectorAll('#grid .card').length > 0);
    assert.equal((await gridNames(s.page))[0], 'Evening 8');
    assert.equal(await s.page.evaluate(() => searchOffload.broken), true);
  });
  await withStand(t, {}, async (s) => {
    await openWith(s, workerLibrary());
    await waitInPage(s.page, 'the worker holds the library', () => searchOffload && searchOffload.lib === LIB);
    await s.page.evaluate(() => {
      document.getElementById('search').value = 'evening 8';
      render();
      // A question the worker cannot answer (no query) comes after the person's.
      searchOffload.worker.postMessage({ key: 'x', query: null, chosen: {}, friendly: false, reading: searchOffload.reading, marks: searchOffload.marks });
    });
    await waitInPage(s.page, 'the worker given up', () => searchOffload.broken);
    await waitInPage(s.page, 'drawn', () => !searchWaiting && document.querySelectorAll('#grid .card').length > 0);
    assert.equal((await gridNames(s.page))[0], 'Evening 8');
    assert.deepEqual(s.errors, []);
  });
});

test('a search worker of another build than the page is not used', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.route('**/search-worker.js', async (route) => {
      const res = await route.fetch();
      const body = (await res.text()).replace(/self\.postMessage\(\{ build: '[^']*' \}\)/, "self.postMessage({ build: 'another' })");
      await route.fulfill({ response: res, body });
    });
    await openWith(s, workerLibrary());
    await waitInPage(s.page, 'the worker given up', () => searchOffload && searchOffload.broken);
    const { shown, own } = await workerAndPage(s.page, 'evening 7 river');
    assert.deepEqual(shown, own);
    assert.equal(shown[0], 'Evening 7 River');
    assert.deepEqual(s.errors, []);
  });
});

test('the page searches a big library itself when its search worker cannot be had', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.route('**/search-worker.js', (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: 'gone' }));
    await openWith(s, workerLibrary());
    await waitInPage(s.page, 'the worker given up', () => searchOffload && searchOffload.broken);
    const { shown, own } = await workerAndPage(s.page, 'evning 7 river');
    assert.deepEqual(shown, own);
    assert.ok(shown.includes('Evening 7 River'), shown.join());
    assert.ok(await s.page.evaluate(() => searchIndexes.get(LIB)?.ready === true));
    assert.deepEqual(s.errors.filter((e) => !/search-worker|404/.test(e)), []);
  });
});

test('emptying the search field comes back to the home screen where it stood, not where the results were scrolled', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = Array.from({ length: 240 }, (_, i) => film(`Film ${i}`, { year: 1950 + (i % 70) }, { genres: [['Drama', 'Comedy', 'Crime', 'Family'][i % 4]] }));
    await openWith(s, answerOf(films));
    await openingEnded(s.page);
    const scrolled = () => s.page.evaluate(() => Math.round(window.scrollY));
    for (const [what, homeAt, leave] of [
      ['the top, left by deleting the words', 0, async () => { await s.page.locator('#search').press('Control+a'); await s.page.locator('#search').press('Backspace'); }],
      ['part way down, left by emptying the field', 300, () => s.page.locator('#search').fill('')],
    ]) {
      await s.page.evaluate((y) => window.scrollTo({ top: y, behavior: 'instant' }), homeAt);
      assert.equal(await scrolled(), homeAt, what);
      await search(s.page, 'film');
      await s.page.evaluate(() => window.scrollTo({ top: 1500, behavior: 'instant' }));
      assert.equal(await scrolled(), 1500, `${what}: the results scrolled`);
      await leave();
      await waitInPage(s.page, 'home again', () => !document.getElementById('home').hidden && !searchRedraw);
      assert.equal(await scrolled(), homeAt, what);
    }
    // A change of view still begins at the top.
    await search(s.page, 'film');
    await s.page.evaluate(() => window.scrollTo({ top: 900, behavior: 'instant' }));
    await s.page.locator('#nav [data-view="movies"]').click();
    await waitInPage(s.page, 'movies', () => document.getElementById('browseTitle').textContent === 'Movies');
    assert.equal(await scrolled(), 0);
    assert.deepEqual(s.errors, []);
  });
});

test('titles not in the library are asked for once, 450 ms after the last key, for plain words only', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const d = await mockDiscovery(s.page);
    await openOnClock(s, answerOf([film('Heat', { year: 1995, video: V4K })], { wish: true }));
    const field = s.page.locator('#search');
    await field.click();
    // Keys 100 ms apart: nothing is asked while typing goes on.
    for (const key of 'heat') {
      await field.press(key);
      await s.page.clock.runFor(100);
    }
    assert.deepEqual(d.asks, []);
    await s.page.clock.runFor(449 - 100);
    assert.deepEqual(d.asks, [], 'not before 450 ms');
    await s.page.clock.runFor(1);
    await waitInPage(s.page, 'discovery drawn', () => !document.getElementById('disc').hidden);
    assert.deepEqual(d.asks, ['heat']);
    assert.equal(await s.page.locator('#disc h2').textContent(), 'Not in your library');
    assert.deepEqual(await s.page.locator('#disc .wishcard .name').allTextContents(), ['heat 0', 'heat 1', 'heat 2']);
    assert.deepEqual(await s.page.locator('#disc .wishcard .line').allTextContents(), ['1990 · Film', '1991 · Show', '1992 · Film']);
    assert.equal(await s.page.locator('#disc .privacy').count(), 1, 'the privacy note, the first time');
    assert.equal(await heading(s.page), 'Results for “heat”');
    assert.deepEqual(await gridNames(s.page), ['Heat']);

    // A filter is no words to look up: nothing is asked and the section goes.
    await field.fill('4k');
    await s.page.clock.runFor(1000);
    assert.deepEqual(d.asks, ['heat']);
    assert.equal(await s.page.locator('#disc').isHidden(), true);

    // Words replaced while their answer is on its way: the old answer is dropped.
    d.hold = true;
    await field.fill('alien');
    await s.page.clock.runFor(450);
    await waitInPage(s.page, 'alien asked', () => true);
    await field.fill('aliens');
    await s.page.clock.runFor(450);
    await s.page.waitForFunction(() => true);
    d.hold = false;
    for (const answer of d.held) await answer();
    await waitInPage(s.page, 'aliens drawn', () => !document.getElementById('disc').hidden);
    assert.deepEqual(d.asks.slice(1), ['alien', 'aliens']);
    assert.deepEqual(await s.page.locator('#disc .wishcard .name').allTextContents(), ['aliens 0', 'aliens 1', 'aliens 2']);
    assert.equal(await s.page.locator('#disc .privacy').count(), 0, 'the privacy note only once');
    // The same words again ask nothing more.
    await field.press('End');
    await field.press('Space');
    await s.page.clock.runFor(1000);
    assert.equal(d.asks.length, 3);

    // Adding: a title the library has says so; another goes on the list; the card does not open.
    await s.page.locator('#disc .wishcard .wishadd').nth(0).click();
    await waitInPage(s.page, '409 said', () => document.getElementById('statusText').textContent === 'That title is already in your library.');
    assert.equal(await s.page.locator('#disc .wishcard .wishadd').nth(0).getAttribute('aria-label'), 'Add to wishlist');
    await s.page.locator('#disc .wishcard .wishadd').nth(1).click();
    await waitInPage(s.page, 'wished', () => document.querySelectorAll('#disc .wishadd')[1].getAttribute('aria-pressed') === 'true');
    assert.equal(await s.page.locator('#disc .wishcard .wishadd').nth(1).textContent(), '✓On your wishlist');
    assert.deepEqual(d.posts, [{ kind: 'movie', id: 100 }, { kind: 'tv', id: 101 }]);

    // The wish list screen, read afresh.
    await field.fill('');
    await s.page.locator('#nav [data-view="wish"]').click();
    await waitInPage(s.page, 'wish list drawn', () => document.querySelector('#grid.wishview .wishcard'));
    assert.equal(await heading(s.page), 'Wishlist');
    assert.deepEqual(await s.page.locator('#grid .wishcard .name').allTextContents(), ['Wished One']);
    assert.deepEqual(s.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  });
});

// A search redraws at every pause of the keys; what it draws again as it stood must not be
// written again (each write costs its style, layout and accessibility work at every key).
test('a key whose results stay as they were writes nothing to the page but the heading', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openWith(s, searchLibrary());
    await s.page.locator('#search').click();
    const writes = async (key) => {
      await s.page.evaluate(() => {
        window.seenWrites = [];
        const name = (n) => (n.id ? `#${n.id}` : n.nodeName.toLowerCase());
        window.writeWatch = new MutationObserver((records) => {
          for (const r of records) window.seenWrites.push(`${r.type} ${name(r.target)}${r.attributeName ? ` ${r.attributeName}` : ''}`);
        });
        window.writeWatch.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await s.page.keyboard.type(key);
      await waitInPage(s.page, 'the key drawn', () => !searchRedraw && !searchWaiting && !stillTyping());
      return s.page.evaluate(() => { window.writeWatch.disconnect(); return [...new Set(window.seenWrites)]; });
    };
    // Words that find nothing, a key after another: the first such key draws the sentence
    // (and the pickers offer what is left), the next ones leave it standing and only the
    // heading names the new words.
    await search(s.page, 'zzzz');
    assert.equal(await s.page.locator('#grid .empty').count(), 1);
    for (const key of ['z', 'z', 'z']) assert.deepEqual(await writes(key), ['childList #browseTitle'], key);
    assert.equal(await s.page.locator('#grid .empty').count(), 1);
    assert.equal(await heading(s.page), 'Results for “zzzzzzz”');
    assert.deepEqual(s.errors, []);
  });
});
