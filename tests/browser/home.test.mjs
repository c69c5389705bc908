// The home screen in Chromium: the hero and the rows from the real server's library, and
// from library answers made here (rows, See all, redrawing in place, the empty library,
// pictures that fail, hostile names, taking a title off Continue Watching).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };
const NOW_S = Math.floor(Date.now() / 1000);
const DAY = 86400;

const rowsDrawn = (page) => waitInPage(page, 'home rows drawn', () => document.querySelector('#rows > .row:not(.placeholder), #rows .empty'));
const headings = (page) => page.$$eval('#rows > .row:not(.placeholder)', (rows) => rows.map((r) => r.querySelector('h2').textContent));

let nextId = 1;
function film(name, extra = {}) {
  return {
    id: `m${nextId++}`, title: name, year: 2001, duration: 6000, size: 1e9, modTime: NOW_S - 200 * DAY,
    video: { width: 1920, height: 1080 }, audio: [], subs: [], progress: 0, watchedAt: 0,
    metaKey: `movie:${name.toLowerCase().replace(/\W+/g, '-')}`, ...extra,
  };
}

// Serves `state.answer` as the library (with a tag that changes with it), answers the
// hiding of a title, and gives every picture bytes that are no picture, so that no
// request fails loudly and every picture fails to load.
async function mockLibrary(s, state) {
  await s.route('**/api/library', (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { ETag: `"t${state.version}"` }, body: JSON.stringify(state.answer),
  }));
  await s.route('**/api/continue', (route) => route.fulfill({ status: 204, body: '' }));
  await s.route(/\/api\/(art\/|media\/[^/]+\/thumb)/, (route) => route.fulfill({ status: 200, contentType: 'image/jpeg', body: 'not a picture' }));
  // The featured title's Play is warmed up: a conversion plan, which is never read ahead.
  await s.route('**/api/media/*/plan', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ plan: { mode: 'transcode', reason: 'mocked' }, url: '/api/media/none/stream', start: 0 }),
  }));
}

// A new answer, read at once as the next poll would.
async function answerWith(s, state, answer) {
  state.answer = answer;
  state.version++;
  await s.page.evaluate(() => loadLibrary());
}

test('the real library: a hero and the rows of its films and shows', bound, async (t) => {
  const clips = [
    { name: 'Film (2020).mp4', duration: 4, size: '320x180' },
    { name: 'Other Film (2019).mp4', duration: 4, size: '320x180' },
    { name: 'Show/Season 1/Show S01E01.mp4', duration: 4, size: '320x180' },
  ];
  await withStand(t, { clips }, async (s) => {
    await s.openPage('/');
    await rowsDrawn(s.page);
    assert.deepEqual(await headings(s.page), ['Recently Added', 'Movies', 'Shows']);
    assert.equal(await s.page.locator('#hero').isVisible(), true);
    assert.ok(['Film', 'Other Film', 'Show'].includes(await s.page.locator('#heroTitle').textContent()));
    assert.equal(await s.page.locator('#heroPlay').textContent(), 'Play');
    assert.equal(await s.page.locator('#heroInfo').textContent(), 'More Info');
    assert.equal(await s.page.locator('#rows .row[data-key="Movies"] .card').count(), 2);
    // The arrows are for the pointer: Tab passes them by.
    assert.deepEqual(await s.page.$$eval('#rows .row[data-key="Movies"] .arrow', (a) => a.map((b) => [b.getAttribute('aria-label'), b.tabIndex])),
      [['Scroll left', -1], ['Scroll right', -1]]);
    assert.deepEqual(s.errors, []);
  });
});

test('mocked answers: the rows in order, See all, redrawing in place, the empty library', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const state = { version: 1, answer: { items: [], meta: {}, configured: false } };
    await mockLibrary(s, state);
    await s.openPage('/');
    await rowsDrawn(s.page);
    assert.equal(await s.page.locator('#rows .empty').innerText(),
      'No videos found yet.\nOpen Settings, then About, then Set-up guide, to add your folders.');
    assert.equal(await s.page.locator('#hero').isVisible(), false);
    assert.equal(await s.page.locator('#home.nohero').count(), 1);

    // Files arrive: 41 films, one begun, one on My List.
    const films = Array.from({ length: 41 }, (_, i) => film(`Film ${String(i).padStart(2, '0')}`));
    films[3] = { ...films[3], progress: 1200, watchedAt: NOW_S - 3600 };
    const meta = { [films[5].metaKey]: { title: 'Film 05', backdrop: 'aaaaaaaaaaaaaaaa.jpg', logo: 'bbbbbbbbbbbbbbbb.png' } };
    await answerWith(s, state, { items: films, meta, configured: true, list: [films[7].id] });
    await waitInPage(s.page, 'rows after files', () => document.querySelector('#rows > .row[data-key="Movies"]'));
    assert.deepEqual(await headings(s.page), ['Continue Watching', 'My List', 'Recently Added', 'Movies']);
    assert.equal(await s.page.locator('#rows .empty').count(), 0);
    assert.equal(await s.page.locator('#heroTitle').textContent(), 'Film 03', 'what was watched last is featured');
    assert.equal(await s.page.locator('#heroPlay').textContent(), 'Resume');

    // 41 films: 40 cards and See all with the count.
    const movies = s.page.locator('#rows .row[data-key="Movies"]');
    assert.equal(await movies.locator('.card:not(.seeall)').count(), 40);
    const seeAll = movies.locator('.card.seeall');
    assert.equal(await seeAll.getAttribute('aria-label'), 'See all 41');
    assert.deepEqual(await seeAll.locator('span').allTextContents(), ['See all', '41']);

    // Pictures that do not load leave the plain panel: no fade-in, the panel's colour.
    // (The first row is on screen, so its lazy pictures are asked for.)
    const first = '#rows .row[data-key="Continue Watching"] .card .pic';
    await waitInPage(s.page, 'a picture failed', (sel) => document.querySelector(`${sel} img`).complete, first);
    const pic = await s.page.$eval(first, (p) => {
      const img = p.querySelector('img');
      return { loaded: img.classList.contains('in'), opacity: getComputedStyle(img).opacity, ground: getComputedStyle(p).backgroundColor };
    });
    assert.equal(pic.loaded, false);
    assert.equal(pic.opacity, '0');
    assert.notEqual(pic.ground, 'rgba(0, 0, 0, 0)');
    // The logo over a backdrop gives up quietly when it fails.
    await s.page.locator('#rows .row[data-key="Recently Added"] .card .pic.shade').first().scrollIntoViewIfNeeded();
    await waitInPage(s.page, 'a failed logo goes', () => !document.querySelector('#rows .row[data-key="Recently Added"] .card img.logo'));
    await s.page.evaluate(() => window.scrollTo(0, 0));

    // Progress changes elsewhere: the rows that follow watching are drawn again; the
    // others (My List too, whose cards show no progress) stay the very same nodes and
    // keep where they were scrolled to.
    const scrolledTo = await s.page.evaluate(async () => {
      for (const r of document.querySelectorAll('#rows > .row')) r.__before = true;
      document.querySelector('#rows .row[data-key="Movies"] .strip').scrollLeft = 500;
      // Where the strip comes to rest after snapping to a card.
      await new Promise((r) => setTimeout(r, 300));
      return document.querySelector('#rows .row[data-key="Movies"] .strip').scrollLeft;
    });
    assert.ok(scrolledTo > 0);
    const movedOn = films.map((f, i) => (i === 9 ? { ...f, progress: 900, watchedAt: NOW_S - 60 } : f));
    await answerWith(s, state, { items: movedOn, meta, configured: true, list: [films[7].id] });
    await waitInPage(s.page, 'Continue Watching redrawn', () =>
      document.querySelectorAll('#rows .row[data-key="Continue Watching"] .card').length === 2);
    const kept = await s.page.$$eval('#rows > .row', (rows) => rows.map((r) => [r.dataset.key, Boolean(r.__before)]));
    assert.deepEqual(kept, [['Continue Watching', false], ['My List', true], ['Recently Added', true], ['Movies', true]]);
    assert.equal(await s.page.$eval('#rows .row[data-key="Movies"] .strip', (st) => st.scrollLeft), scrolledTo);
    assert.deepEqual(await s.page.locator('#rows .row[data-key="Continue Watching"] .card .name').allTextContents(), ['Film 09', 'Film 03']);

    // My List emptied: its row goes; filled again, it comes back after Continue Watching.
    await answerWith(s, state, { items: movedOn, meta, configured: true, list: [] });
    await waitInPage(s.page, 'My List row gone', () => !document.querySelector('#rows .row[data-key="My List"]'));
    await answerWith(s, state, { items: movedOn, meta, configured: true, list: [films[1].id] });
    await waitInPage(s.page, 'My List row back', () => document.querySelector('#rows .row[data-key="My List"]'));
    assert.deepEqual(await headings(s.page), ['Continue Watching', 'My List', 'Recently Added', 'Movies']);

    // The cross takes a title off Continue Watching and tells the server.
    const cw = s.page.locator('#rows .row[data-key="Continue Watching"]');
    await cw.locator('.card').first().hover();
    await cw.locator('.card').first().locator('.cwx').click();
    await waitInPage(s.page, 'the card left', () =>
      document.querySelectorAll('#rows .row[data-key="Continue Watching"] .card').length === 1);
    // The card leaves at once; the request follows it.
    const hide = `POST /api/continue {"key":"${films[9].id}","hide":true}`;
    await poll('the hide was sent', () => (s.requests.includes(hide) ? true : undefined), { bound: 30_000 })
      .catch((e) => { throw new Error(`${e.message}\n${s.requests.join('\n')}`); });
    assert.deepEqual(s.errors, []);
  });
});

function episode(show, season, number, extra = {}) {
  return {
    id: `e${nextId++}`, show, season, episode: number, title: `Part ${number}`, duration: 1500, size: 1e8,
    modTime: NOW_S - 300 * DAY, video: { width: 1280, height: 720 }, audio: [], subs: [], progress: 0, watchedAt: 0,
    metaKey: `tv:${show.toLowerCase()}`, ...extra,
  };
}

test('a new title redraws only the rows that change; a kept card acts on the title as it is now', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = Array.from({ length: 6 }, (_, i) => film(`Picture ${i}`, { modTime: NOW_S - (10 + i) * DAY }));
    films[0] = { ...films[0], progress: 1200, watchedAt: NOW_S - 3600 };
    const shows = [episode('Harbour', 1, 1), episode('Lighthouse', 1, 1)];
    const items = [...films, ...shows];
    const state = { version: 1, answer: { items, meta: {}, configured: true, list: [films[2].id] } };
    await mockLibrary(s, state);
    await s.openPage('/');
    await rowsDrawn(s.page);
    assert.deepEqual(await headings(s.page), ['Continue Watching', 'My List', 'Recently Added', 'Movies', 'Shows']);
    await s.page.evaluate(() => {
      for (const r of document.querySelectorAll('#rows > .row')) r.__before = true;
      document.querySelector('#rows .row[data-key="Shows"] .card').focus();
      window.opened = [];
      window.openDetails = (title) => window.opened.push([title.name, title.eps.length]);
    });

    // A new film: Recently Added and Movies hold it; the other rows stay as they stand.
    const added = film('Newcomer', { modTime: NOW_S - DAY });
    await answerWith(s, state, { items: [...items, added], meta: {}, configured: true, list: [films[2].id] });
    await waitInPage(s.page, 'the new film drawn', () => [...document.querySelectorAll('#rows .row[data-key="Movies"] .card .name')].some((n) => n.textContent === 'Newcomer'));
    const kept = await s.page.$$eval('#rows > .row', (rows) => rows.map((r) => [r.dataset.key, Boolean(r.__before)]));
    assert.deepEqual(kept, [['Continue Watching', true], ['My List', true], ['Recently Added', false], ['Movies', false], ['Shows', true]]);
    assert.equal(await s.page.evaluate(() => document.activeElement.closest('.row').dataset.key), 'Shows', 'the focus stays on its card');

    // A second, older episode of a show changes no card: every row stays, and the show's
    // card opens the show with both episodes.
    const more = [...items, added, episode('Harbour', 1, 2)];
    await answerWith(s, state, { items: more, meta: {}, configured: true, list: [films[2].id] });
    await waitInPage(s.page, 'the model has the new episode', () => LIB.titles.some((x) => x.name === 'Harbour' && x.eps.length === 2));
    assert.deepEqual(await s.page.$$eval('#rows > .row', (rows) => rows.map((r) => r.dataset.key)),
      ['Continue Watching', 'My List', 'Recently Added', 'Movies', 'Shows']);
    const harbour = s.page.locator('#rows .row[data-key="Shows"] .card', { hasText: 'Harbour' });
    await harbour.click();
    assert.deepEqual(await s.page.evaluate(() => window.opened), [['Harbour', 2]]);
    assert.deepEqual(s.errors, []);
  });
});

test('an answer of 50,000 titles draws its rows, 40 cards each, without an error', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = Array.from({ length: 50000 }, (_, i) => film(`Title ${i}`, { modTime: NOW_S - (i + 1) * 60 }));
    const state = { version: 1, answer: { items: films, meta: {}, configured: true, list: [] } };
    await mockLibrary(s, state);
    await s.openPage('/');
    await rowsDrawn(s.page);
    assert.deepEqual(await headings(s.page), ['Recently Added', 'Movies']);
    assert.equal(await s.page.locator('#rows .row[data-key="Recently Added"] .card').count(), 30);
    const movies = s.page.locator('#rows .row[data-key="Movies"]');
    assert.equal(await movies.locator('.card:not(.seeall)').count(), 40);
    assert.equal(await movies.locator('.card.seeall').getAttribute('aria-label'), 'See all 50000');
    assert.equal(await s.page.locator('#heroTitle').textContent(), 'Title 0', 'the newest is featured');
    assert.deepEqual(s.errors, []);
  });
});

test('names of 2,000 characters and markup stay text and keep the layout', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const long = 'Long '.repeat(400);
    const markup = '<img src=x onerror="window.__hit=1"><b>bold</b>';
    const items = [film('A', { metaKey: 'movie:a' }), film('B', { metaKey: 'movie:b' }), film('C', { metaKey: 'movie:c' })];
    const meta = {
      'movie:a': { title: long, overview: long, genres: [markup] },
      'movie:b': { title: markup, genres: [markup], cast: [{ name: markup }] },
      'movie:c': { title: 'Plain', genres: [markup] },
    };
    const state = { version: 1, answer: { items, meta, configured: true, friends: { x: { name: markup, ok: true } } } };
    await mockLibrary(s, state);
    await s.openPage('/');
    await waitInPage(s.page, 'rows drawn', () => document.querySelector('#rows > .row[data-key="Movies"]'));
    assert.equal(await s.page.evaluate(() => window.__hit), undefined);
    assert.equal(await s.page.locator('#rows b, #hero b').count(), 0);
    assert.ok((await headings(s.page)).includes(markup), 'a genre named like markup is a heading of text');
    const names = await s.page.locator('#rows .row[data-key="Movies"] .card .name').allTextContents();
    assert.deepEqual(names, [long, markup, 'Plain']);
    // Every card keeps its width; nothing pushes the page sideways.
    const layout = await s.page.evaluate(() => ({
      widths: [...document.querySelectorAll('#rows .row[data-key="Movies"] .card')].map((c) => Math.round(c.getBoundingClientRect().width)),
      pageWide: document.documentElement.scrollWidth <= window.innerWidth,
      heroHigh: document.getElementById('hero').getBoundingClientRect().height,
    }));
    assert.equal(new Set(layout.widths).size, 1, JSON.stringify(layout.widths));
    assert.ok(layout.pageWide);
    assert.ok(layout.heroHigh <= Math.max(440, Math.min(720 * 0.82, 1280 * 0.5)) + 1, String(layout.heroHigh));
    // The screenshot taken on the way out shows the screen, not the opening over it.
    await waitInPage(s.page, 'the opening ended', () => {
      const intro = document.getElementById('intro');
      return !intro || intro.hidden || getComputedStyle(intro).visibility === 'hidden' || getComputedStyle(intro).opacity === '0';
    }, undefined, { bound: 10_000 });
    assert.deepEqual(s.errors, []);
  });
});

// Ten genres of three films each: Recently Added, ten genre rows and Movies, on a home
// screen whose lower rows wait for the window.
async function tenGenreHome(s) {
  const genres = ['Drama', 'Comedy', 'Thriller', 'Animation', 'Documentary', 'Crime', 'Family', 'Romance', 'Horror', 'Western'];
  const films = [];
  const meta = {};
  genres.forEach((g, i) => {
    for (let k = 0; k < 3; k++) {
      const f = film(`${g} ${k}`, { modTime: NOW_S - (i * 3 + k) * 60 });
      films.push(f);
      meta[f.metaKey] = { title: f.title, year: 2001, genres: [g] };
    }
  });
  const state = { answer: { items: films, meta, configured: true, list: [] }, version: 1 };
  await mockLibrary(s, state);
  await s.page.setViewportSize({ width: 1280, height: 720 });
  await s.openPage('/');
  await rowsDrawn(s.page);
}

const cardsOfRow = (s, heading) => s.page.$eval(`#rows .row[data-key="${heading}"]`, (r) => r.querySelectorAll('.card').length);

test('rows far down the home get their cards as they come near the window', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await tenGenreHome(s);
    const all = await headings(s.page);
    assert.equal(all.length, 12, all.join(', '));
    assert.equal(await cardsOfRow(s, 'Recently Added'), 30);
    assert.equal(await cardsOfRow(s, 'Movies'), 0, 'the last row waits');
    await s.page.locator('#rows .row[data-key="Movies"]').scrollIntoViewIfNeeded();
    await waitInPage(s.page, 'the last row filled', () => document.querySelectorAll('#rows .row[data-key="Movies"] .card').length === 30);
    assert.deepEqual(s.errors, []);
  });
});

// Every element an IntersectionObserver of the page watches, kept by the page's side.
function countWatched() {
  const watched = new Map();
  const proto = IntersectionObserver.prototype;
  const { observe, unobserve, disconnect } = proto;
  proto.observe = function (el) { (watched.get(this) || watched.set(this, new Set()).get(this)).add(el); return observe.call(this, el); };
  proto.unobserve = function (el) { watched.get(this)?.delete(el); return unobserve.call(this, el); };
  proto.disconnect = function () { watched.delete(this); return disconnect.call(this); };
  window.watchedInHome = () => [...watched.values()].flatMap((set) => [...set]).filter((el) => el.isConnected && el.closest('#home')).length;
}

test('a grid in the home\'s place leaves the home\'s rows unwatched; back home they fill and rise as before', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.addInitScript(countWatched);
    await tenGenreHome(s);
    assert.ok(await s.page.evaluate(() => watchedInHome()) > 0, 'the lower rows are watched');
    // A search stands in the home's place: nothing of the home is watched.
    await s.page.fill('#search', 'drama');
    await waitInPage(s.page, 'the search drawn', () => !document.getElementById('browse').hidden && document.querySelector('#grid .card'));
    assert.equal(await s.page.evaluate(() => watchedInHome()), 0);
    // The home drawn while the grid stands (its rows made again) is not watched either.
    await s.page.evaluate(() => drawHome());
    assert.equal(await s.page.evaluate(() => watchedInHome()), 0);
    // Back home, the rows still waiting are watched again and come in as they near.
    await s.page.click('#logo');
    await waitInPage(s.page, 'the home again', () => !document.getElementById('home').hidden);
    assert.ok(await s.page.evaluate(() => watchedInHome()) > 0, 'the lower rows are watched again');
    assert.equal(await cardsOfRow(s, 'Movies'), 0, 'the last row still waits');
    await s.page.locator('#rows .row[data-key="Movies"]').scrollIntoViewIfNeeded();
    await waitInPage(s.page, 'the last row filled and rose', () => {
      const r = document.querySelector('#rows .row[data-key="Movies"]');
      return r.querySelectorAll('.card').length === 30 && r.classList.contains('seen');
    });
    assert.deepEqual(s.errors, []);
  });
});

// Counts in the page every making of the home's rows (what a drawing of the whole home
// costs a big library).
const countRowsMade = (page) => page.evaluate(() => {
  const made = homeRows;
  window.rowsMade = 0;
  homeRows = (...args) => {
    window.rowsMade++;
    return made(...args);
  };
});

test('back home from a search the rows are made again only when what they show changed meanwhile', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = Array.from({ length: 12 }, (_, i) => film(`Film ${String(i).padStart(2, '0')}`));
    films[2] = { ...films[2], progress: 1200, watchedAt: NOW_S - 7200 };
    const state = { version: 1, answer: { items: films, meta: {}, configured: true, list: [] } };
    await mockLibrary(s, state);
    // No opening: it would take the first key typed.
    await s.page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
    await s.openPage('/');
    await rowsDrawn(s.page);
    await countRowsMade(s.page);
    const rowsMade = () => s.page.evaluate(() => window.rowsMade);
    const continuing = () => s.page.$$eval('#rows .row[data-key="Continue Watching"] .card .name', (ns) => ns.map((n) => n.textContent));
    const searchFor = async (words) => {
      await s.page.fill('#search', words);
      await waitInPage(s.page, `the search for ${words}`, (w) => !document.getElementById('browse').hidden
        && document.getElementById('browseTitle').textContent === `Results for “${w}”` && document.querySelector('#grid .card'), words);
    };
    const backHome = async () => {
      await s.page.fill('#search', '');
      await waitInPage(s.page, 'the home again', () => !document.getElementById('home').hidden && !searchRedraw);
    };
    assert.deepEqual(await continuing(), ['Film 02']);

    // Nothing changed meanwhile: the home shows as it stood.
    await searchFor('film');
    await backHome();
    assert.equal(await rowsMade(), 0);
    assert.deepEqual(await continuing(), ['Film 02']);

    // A read while the grid stands brings a title begun elsewhere: drawn on the way back.
    await searchFor('film');
    state.answer = { ...state.answer, items: films.map((f, i) => (i === 5 ? { ...f, progress: 900, watchedAt: NOW_S - 60 } : f)) };
    state.version++;
    await s.page.evaluate(() => loadLibrary());
    await backHome();
    assert.equal(await rowsMade(), 1);
    assert.deepEqual(await continuing(), ['Film 05', 'Film 02']);

    // Taken off Continue Watching on its title page, opened from the grid: the model is the
    // same (the server's answer after the page closes too), what the row shows is not.
    await searchFor('film 02');
    await s.page.locator('#grid .card').first().click();
    await waitInPage(s.page, 'the title page is open', () => !document.getElementById('details').hidden);
    await s.page.locator('#dActions .dMore').click();
    await s.page.locator('#sheetList .sheetItem', { hasText: 'Remove from Continue Watching' }).click();
    await waitInPage(s.page, 'it is said', () => document.getElementById('statusText').textContent === 'Removed from Continue Watching');
    await s.page.keyboard.press('Escape');
    await waitInPage(s.page, 'the title page closed', () => document.getElementById('details').hidden);
    await backHome();
    assert.equal(await rowsMade(), 2);
    assert.deepEqual(await continuing(), ['Film 05']);
    assert.deepEqual(s.errors, []);
  });
});

// An entrance that has ended leaves its elements as they are: a filled end would keep
// each of them on a compositing layer of its own for as long as it stands.
test('entrances that have ended hold nothing: the home\'s hero and rows, a view\'s grid', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const films = Array.from({ length: 41 }, (_, i) => film(`Film ${String(i).padStart(2, '0')}`));
    const meta = { [films[0].metaKey]: { title: 'Film 00', backdrop: 'aaaaaaaaaaaaaaaa.jpg' } };
    const state = { version: 1, answer: { items: films, meta, configured: true, list: [] } };
    await mockLibrary(s, state);
    await s.page.setViewportSize({ width: 1280, height: 800 });
    await s.openPage('/');
    await rowsDrawn(s.page);
    // What is still moving, less the hero picture's slow drift (half a minute long).
    const moving = () => document.getAnimations().filter((a) => a.playState === 'running' && a.animationName !== 'look-settle').length === 0;
    const held = () => s.page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'finished')
      .map((a) => `${a.animationName} on ${a.effect.target.id || a.effect.target.className}`));
    await waitInPage(s.page, 'the home came in', moving);
    assert.ok(await s.page.locator('#rows .row.rise.seen').count() > 0, 'rows rose in');
    assert.deepEqual(await held(), []);
    await s.page.click('#nav [data-view="movies"]');
    await waitInPage(s.page, 'the grid came in', () => document.querySelectorAll('#grid .card').length >= 40);
    await waitInPage(s.page, 'the grid stands', moving);
    assert.deepEqual(await held(), []);
    assert.deepEqual(s.errors, []);
  });
});
