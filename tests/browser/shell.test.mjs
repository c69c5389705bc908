// The page's frame in Chromium: the library read loop (its cadence, revalidation, what
// holds it back, what stops it, what it draws), the status pill and its sentences, the
// header's views and search, and the phone menu. The library answers are made up here and
// carry content tags the way the server's do; the page's clock is Playwright's, so no
// wait depends on how fast the machine is.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pauseClock, poll, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };
const T0 = Date.parse('2026-03-02T10:00:00Z');

// A 1x1 picture for every made-up title's artwork and frames.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

function film(id, title, extra = {}) {
  return { id, title, year: 2020, duration: 5400, size: 1e9, modTime: 1, metaKey: `movie:${id}`, video: { width: 1920, height: 1080 }, audio: [], subs: [], ...extra };
}
function episode(id, show, episodeNo) {
  return { id, show, season: 1, episode: episodeNo, title: `Part ${episodeNo}`, duration: 1500, size: 1e8, modTime: 1, metaKey: `tv:${show}`, video: { width: 1280, height: 720 }, audio: [], subs: [] };
}

function answerOf(over = {}) {
  return {
    configured: true, scanning: false, progress: null, tools: null, limit: 0, guest: false,
    items: [film('f1', 'Alpha Film'), film('f2', 'Beta Film'), episode('e1', 'Gamma Show', 1), episode('e2', 'Gamma Show', 2)],
    meta: {}, list: ['f2'], friends: {},
    ...over,
  };
}

// The library as a server with content tags: `lib.answer` is what it holds now (its tag
// changes with it); `mode` "304" answers a matching If-None-Match with 304, "200" sends
// the whole answer again with the same tag (what a browser's own revalidation hands to
// the page), "abort" is a server that cannot be reached, a number is that status.
async function mockLibrary(s, answer) {
  const lib = { answer, mode: '304', reads: [], version: 1 };
  lib.set = (a) => { lib.answer = a; lib.version += 1; };
  await s.route('**/api/library', (route) => {
    const inm = route.request().headers()['if-none-match'] || '';
    lib.reads.push(inm);
    if (lib.mode === 'abort') return route.abort('connectionrefused');
    if (typeof lib.mode === 'number') return route.fulfill({ status: lib.mode, contentType: 'text/plain', body: 'no' });
    const tag = `"tag${lib.version}"`;
    if (lib.mode === '304' && inm === tag) return route.fulfill({ status: 304, headers: { ETag: tag } });
    return route.fulfill({ status: 200, headers: { ETag: tag, 'Content-Type': 'application/json', 'Cache-Control': 'no-cache' }, body: JSON.stringify(lib.answer) });
  });
  await s.route(/\/api\/(art|media)\//, (route) => route.fulfill({ status: 200, contentType: 'image/png', body: PIXEL }));
  return lib;
}

// Opens the page on a paused clock and waits for its first drawing.
async function openShell(s, answer = answerOf()) {
  const lib = await mockLibrary(s, answer);
  await s.page.clock.install({ time: T0 });
  await pauseClock(s.page, { at: T0 + 1000 });
  // The page counts how often an answer of the library is read (as text, then parsed).
  await s.page.addInitScript(() => {
    window.__parsed = 0;
    const text = Response.prototype.text;
    Response.prototype.text = function () {
      if (new URL(this.url).pathname === '/api/library') window.__parsed += 1;
      return text.call(this);
    };
  });
  await s.openPage('/');
  await waitInPage(s.page, 'first drawing', () => typeof firstDrawn !== 'undefined' && firstDrawn);
  return lib;
}

const reads = (lib, n, what) => poll(what, () => (lib.reads.length >= n ? true : undefined), { bound: 20_000 });
// The read that reached the route has been answered and the next one planned: only then
// may the page's clock run on (run before, it would pass a timer not yet set).
const planned = (s, what) => waitInPage(s.page, `${what}: the next read planned`, () => readTimer !== 0);

// No further read within a while: the page has its chance to make one and does not.
async function noRead(s, lib, ms, what) {
  const before = lib.reads.length;
  await s.page.clock.runFor(ms);
  // A read the page started would reach the route by now; its absence proves no more.
  await s.page.evaluate(() => 0);
  await sleep(300);
  assert.equal(lib.reads.length, before, what);
}

// Marks the drawn screen so that a later drawing is seen: a redraw replaces the mark.
// (The year review offer and the wish note stay in the rows area across drawings.)
// Counts the drawings of the home (whole or in place) from here on; rowsMarked is true
// while none was made since. (A whole drawing keeps the rows that would look the same,
// so the rows' elements cannot tell whether it ran.)
const markRows = (page) => page.evaluate(() => {
  if (!window.__draws) {
    window.__draws = { n: 0 };
    for (const name of ['drawHome', 'refreshRows']) {
      const drawn = window[name];
      window[name] = function counted(...args) { window.__draws.n += 1; return drawn.apply(this, args); };
    }
  }
  window.__draws.mark = window.__draws.n;
});
const rowsMarked = (page) => page.evaluate(() => window.__draws.n === window.__draws.mark);

const onlyRealErrors = (errors) => errors.filter((e) => !e.startsWith('Failed to load resource'));

test('the library is read every 15 s, every 2.5 s while the server works, and revalidated by its tag', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const cases = [
      { name: 'idle', over: {}, gap: 15000 },
      { name: 'scanning', over: { scanning: true, progress: { phase: 'files', done: 1, total: 4 } }, gap: 2500 },
      { name: 'tools', over: { tools: { state: 'downloading', pct: 30 } }, gap: 2500 },
    ];
    const lib = await openShell(s, answerOf(cases[0].over));
    assert.equal(lib.reads[0], '', 'the first read has no tag to offer');
    for (const c of cases) {
      lib.set(answerOf(c.over));
      // A read brings the new state; from it the loop takes its pace.
      await s.page.evaluate(() => loadLibrary());
      let n = lib.reads.length;
      await noRead(s, lib, c.gap - 100, `${c.name}: nothing before ${c.gap} ms`);
      await s.page.clock.runFor(100);
      await reads(lib, n + 1, `${c.name}: a read after ${c.gap} ms`);
      assert.equal(lib.reads[n], `"tag${lib.version}"`, `${c.name}: the read offers the last tag`);
      await planned(s, c.name);
      n = lib.reads.length;
      await s.page.clock.runFor(c.gap);
      await reads(lib, n + 1, `${c.name}: and again ${c.gap} ms later`);
    }
    assert.deepEqual(onlyRealErrors(s.errors), []);
  });
});

test('an unchanged answer is neither parsed nor drawn, whether 304 or the same tag; forceFull draws anyway', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const lib = await openShell(s);
    for (const mode of ['304', '200']) {
      lib.mode = mode;
      await markRows(s.page);
      const parsed = await s.page.evaluate(() => window.__parsed);
      const n = lib.reads.length;
      await s.page.evaluate(() => loadLibrary());
      assert.equal(lib.reads.length, n + 1);
      assert.equal(await s.page.evaluate(() => window.__parsed), parsed, `${mode}: not parsed`);
      assert.ok(await rowsMarked(s.page), `${mode}: not drawn`);
    }
    // A screen asks for a full drawing: the same answer is parsed and drawn again.
    lib.mode = '304';
    const parsed = await s.page.evaluate(() => window.__parsed);
    await s.page.evaluate(() => { forceFull(); return loadLibrary(); });
    assert.equal(await s.page.evaluate(() => window.__parsed), parsed + 1);
    assert.ok(!(await rowsMarked(s.page)), 'drawn again');
    assert.equal(lib.reads.at(-1), '', 'nothing to revalidate against');
    // A new tag with other titles draws them.
    lib.set(answerOf({ items: [film('f9', 'Delta Film')] }));
    await markRows(s.page);
    await s.page.evaluate(() => loadLibrary());
    assert.ok(!(await rowsMarked(s.page)), 'a change of titles draws the screen');
    assert.deepEqual(onlyRealErrors(s.errors), []);
  });
});

test('no reads while the page is hidden or the player is open; one as soon as they end', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const lib = await openShell(s);
    const cases = [
      {
        name: 'hidden page',
        hold: () => { Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }); document.dispatchEvent(new Event('visibilitychange')); },
        end: () => { Object.defineProperty(document, 'hidden', { configurable: true, get: () => false }); document.dispatchEvent(new Event('visibilitychange')); },
      },
      {
        name: 'open player',
        hold: () => { document.getElementById('player').hidden = false; },
        end: () => { document.getElementById('player').hidden = true; playerClosed(); },
      },
    ];
    for (const c of cases) {
      await s.page.evaluate(c.hold);
      await noRead(s, lib, 60000, `${c.name}: no read in a minute`);
      const n = lib.reads.length;
      await s.page.evaluate(c.end);
      await reads(lib, n + 1, `${c.name}: one read when it ends`);
      await planned(s, c.name);
      await noRead(s, lib, 14000, `${c.name}: then the usual pace`);
      assert.equal(lib.reads.length, n + 1, `${c.name}: exactly one`);
      await s.page.clock.runFor(1000);
      await reads(lib, n + 2, `${c.name}: the next one 15 s later`);
    }
  });
});

test('a change that arrives while the player is open is drawn once it closes', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const lib = await openShell(s);
    await s.page.evaluate(() => { document.getElementById('player').hidden = false; });
    await markRows(s.page);
    lib.set(answerOf({ items: [...answerOf().items, film('f7', 'Epsilon Film')] }));
    // A screen may still read while the player is open: nothing moves under it.
    await s.page.evaluate(() => loadLibrary());
    assert.ok(await rowsMarked(s.page), 'nothing drawn under the player');
    await s.page.evaluate(() => { document.getElementById('player').hidden = true; return playerClosed(); });
    await waitInPage(s.page, 'drawn after the player', () => window.__draws.n > window.__draws.mark
      && [...document.querySelectorAll('#rows .card .name')].some((n) => n.textContent === 'Epsilon Film'));
  });
});

test('401 and 403 open their screen once and stop the reads', bound, async (t) => {
  const cases = [{ status: 403, layer: 'pair' }, { status: 401, layer: 'who' }];
  for (const c of cases) {
    await withStand(t, {}, async (s) => {
      const lib = await mockLibrary(s, answerOf());
      lib.mode = c.status;
      await s.page.clock.install({ time: T0 });
      await pauseClock(s.page, { at: T0 + 1000 });
      await s.openPage('/');
      await waitInPage(s.page, `${c.status} opens ${c.layer}`, (id) => !document.getElementById(id).hidden, c.layer);
      await noRead(s, lib, 120000, `${c.status}: no more reads`);
      assert.equal(lib.reads.length, 1, `${c.status}: one read`);
    });
  }
});

test('an unreachable server keeps the screen, says so and tries again in 15 s', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const lib = await openShell(s);
    await markRows(s.page);
    lib.mode = 'abort';
    await s.page.clock.runFor(15000);
    await reads(lib, 2, 'the planned read');
    await waitInPage(s.page, 'said', () => document.getElementById('statusText').textContent === 'Vimbrel could not be reached. Try again.');
    assert.ok(await rowsMarked(s.page), 'the screen stays');
    await planned(s, 'unreachable');
    await noRead(s, lib, 14000, 'not sooner');
    lib.mode = '304';
    await s.page.clock.runFor(1000);
    await reads(lib, 3, 'tried again');
    await waitInPage(s.page, 'the sentence goes with a good read', () => !document.getElementById('status').classList.contains('on'));
    assert.deepEqual(onlyRealErrors(s.errors), []);
  });
});

test('the pill shows the server\'s work and short sentences, with Undo', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openShell(s);
    const pill = () => s.page.evaluate(() => ({
      on: document.getElementById('status').classList.contains('on'),
      text: document.getElementById('statusText').textContent,
      count: document.getElementById('statusCount').textContent,
      offset: Number(document.getElementById('statusArc').style.strokeDashoffset),
      undo: !document.getElementById('statusUndo').hidden,
    }));
    const work = [
      { a: { tools: { state: 'downloading', pct: 40 }, scanning: true }, text: 'Getting Vimbrel ready…', count: '40%', share: 0.4 },
      { a: { tools: { state: 'failed', pct: 0 } }, text: 'Vimbrel could not download its video tools. It will try again.', count: '', share: 0.06 },
      { a: { scanning: true, progress: null }, text: 'Updating your library', count: '', share: 0.25 },
      { a: { scanning: true, progress: { phase: 'files', done: 3, total: 12 } }, text: 'Reading new files', count: '3 of 12', share: 0.25 },
      { a: { scanning: true, progress: { phase: 'details', done: 0, total: 10 } }, text: 'Getting artwork and details', count: '0 of 10', share: 0.06 },
      { a: { scanning: true, progress: { phase: 'details', done: 5, total: 0 } }, text: 'Getting artwork and details', count: '', share: 0.25 },
    ];
    for (const w of work) {
      await s.page.evaluate((a) => drawStatus(a), w.a);
      const p = await pill();
      assert.equal(p.on, true, w.text);
      assert.equal(p.text, w.text);
      assert.equal(p.count, w.count, w.text);
      assert.ok(Math.abs(p.offset - 56.55 * (1 - w.share)) < 0.01, `${w.text}: ${p.offset}`);
    }
    assert.equal(await s.page.evaluate(() => document.body.classList.contains('settling')), true, 'a scan after the first drawing settles the rows');
    await s.page.evaluate(() => drawStatus({ scanning: false }));
    assert.equal((await pill()).on, false, 'nothing runs: the pill hides');
    assert.equal(await s.page.evaluate(() => document.body.classList.contains('settling')), false);

    // Sentences: 4 s alone, 7 s with Undo; then the scan shows again, or nothing.
    const sentences = [{ undo: false, lasts: 4000 }, { undo: true, lasts: 7000 }];
    for (const c of sentences) {
      await s.page.evaluate(() => drawStatus({ scanning: true, progress: null }));
      await s.page.evaluate((u) => say('Removed from My List.', u ? () => { window.__undone = (window.__undone || 0) + 1; } : undefined), c.undo);
      let p = await pill();
      assert.deepEqual([p.text, p.count, p.undo], ['Removed from My List.', '', c.undo]);
      await s.page.clock.runFor(c.lasts - 100);
      assert.equal((await pill()).text, 'Removed from My List.', `still there before ${c.lasts} ms`);
      await s.page.clock.runFor(100);
      p = await pill();
      assert.deepEqual([p.on, p.text], [true, 'Updating your library'], 'the scan shows again');
    }
    await s.page.evaluate(() => { drawStatus({ scanning: false }); say('Removed from My List.', () => { window.__undone = (window.__undone || 0) + 1; }); });
    await s.page.click('#statusUndo');
    assert.equal(await s.page.evaluate(() => window.__undone), 1, 'Undo runs the action once');
    const p = await pill();
    assert.deepEqual([p.on, p.undo], [false, false], 'and ends the sentence');
    assert.deepEqual(onlyRealErrors(s.errors), []);
  });
});

test('the header switches views, searches by name and answers its keys', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await openShell(s);
    const screen = () => s.page.evaluate(() => ({
      home: !document.getElementById('home').hidden,
      browse: !document.getElementById('browse').hidden,
      heading: document.getElementById('browseTitle').textContent,
      cards: document.querySelectorAll('#grid > .card').length,
      current: [...document.querySelectorAll('#nav [aria-current="page"]')].map((b) => b.dataset.view),
    }));
    const views = [
      { view: 'movies', heading: 'Movies', cards: 2 },
      { view: 'shows', heading: 'Shows', cards: 1 },
      { view: 'list', heading: 'My List', cards: 1 },
    ];
    for (const v of views) {
      await s.page.click(`#nav [data-view="${v.view}"]`);
      const now = await screen();
      assert.deepEqual(now, { home: false, browse: true, heading: v.heading, cards: v.cards, current: [v.view] }, v.view);
    }
    assert.equal(await s.page.locator('#nav [data-view="wish"]').isVisible(), false, 'no wish list offered');
    await s.page.click('#logo');
    assert.deepEqual(await screen(), { home: true, browse: false, heading: 'My List', cards: 1, current: ['home'] });

    // "/" goes to the field; typing redraws once the keys pause. (Under a paused clock
    // Chromium drops the first key the page is sent; a lone Shift takes that place.)
    await s.page.keyboard.press('Shift');
    await s.page.keyboard.press('/');
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'search');
    assert.ok(await s.page.evaluate(() => document.getElementById('header').classList.contains('searching')));
    await s.page.keyboard.type('FILM');
    await s.page.clock.runFor(100);
    assert.equal((await screen()).home, true, 'not while typing');
    await s.page.clock.runFor(100);
    const found = await screen();
    assert.deepEqual([found.browse, found.heading, found.cards], [true, 'Results for “FILM”', 2]);
    // Escape in the field only leaves it; the words and the results stay.
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.evaluate(() => document.activeElement.id), '');
    assert.equal(await s.page.inputValue('#search'), 'FILM');
    assert.ok(await s.page.evaluate(() => document.getElementById('header').classList.contains('searching')), 'kept while the field has text');
    await s.page.click('#nav [data-view="shows"]');
    assert.equal(await s.page.inputValue('#search'), '', 'a view clears the search');
    assert.equal((await screen()).heading, 'Shows');

    // The bar turns solid past 30 px.
    await s.page.evaluate(() => { document.body.style.minHeight = '3000px'; window.scrollTo(0, 40); });
    await waitInPage(s.page, 'solid bar', () => document.getElementById('header').classList.contains('solid'));
    await s.page.evaluate(() => window.scrollTo(0, 10));
    await waitInPage(s.page, 'clear bar', () => !document.getElementById('header').classList.contains('solid'));

    await s.page.click('#settingsBtn');
    assert.equal(await s.page.locator('#statusText').textContent(), 'Settings are not part of this page yet.');
    assert.deepEqual(onlyRealErrors(s.errors), []);
  });
});

test('on a phone the menu offers the views and Settings, and the search opens across the bar', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.setViewportSize({ width: 390, height: 844 });
    await openShell(s);
    assert.equal(await s.page.locator('#nav').isVisible(), false);
    assert.equal(await s.page.locator('#settingsBtn').isVisible(), false);
    assert.equal(await s.page.evaluate(() => document.getElementById('header').getBoundingClientRect().height), 58);
    await s.page.click('#menuBtn');
    await waitInPage(s.page, 'menu open', () => document.getElementById('drawer').classList.contains('open'));
    const links = await s.page.locator('#drawLinks .drawLink').allTextContents();
    assert.deepEqual(links, ['Home', 'Movies', 'Shows', 'My List', 'Settings']);
    assert.equal(await s.page.locator('#drawLinks [aria-current="page"]').textContent(), 'Home');
    await s.page.locator('#drawLinks .drawLink', { hasText: 'Movies' }).click();
    assert.equal(await s.page.locator('#browseTitle').textContent(), 'Movies');
    await s.page.clock.runFor(300);
    assert.equal(await s.page.locator('#drawer').isHidden(), true, 'an entry closes the menu');
    // A press beside the panel closes it too.
    await s.page.click('#menuBtn');
    await waitInPage(s.page, 'menu open', () => document.getElementById('drawer').classList.contains('open'));
    await s.page.mouse.click(370, 400);
    await s.page.clock.runFor(300);
    assert.equal(await s.page.locator('#drawer').isHidden(), true);

    await s.page.click('#search');
    assert.equal(await s.page.locator('#searchClose').isVisible(), true);
    assert.equal(await s.page.locator('#header .logo').isVisible(), false, 'the field takes the bar');
    const width = await s.page.evaluate(() => document.getElementById('search').getBoundingClientRect().width);
    assert.ok(width > 250, `the field spans the bar (${width} px)`);
    await s.page.keyboard.type('gamma');
    await s.page.click('#searchClose');
    assert.equal(await s.page.inputValue('#search'), '');
    assert.equal(await s.page.locator('#searchClose').isVisible(), false);
    assert.equal(await s.page.locator('#browseTitle').textContent(), 'Movies', 'back to the view');
    assert.deepEqual(onlyRealErrors(s.errors), []);
  });
});

test('against the real server an unchanged library is a 304 to the tag it gave', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const seen = [];
    s.page.on('response', (r) => {
      if (new URL(r.url()).pathname === '/api/library') seen.push({ status: r.status(), inm: r.request().headers()['if-none-match'] || '', tag: r.headers().etag || '' });
    });
    await s.page.clock.install({ time: T0 });
    await pauseClock(s.page, { at: T0 + 1000 });
    await s.openPage('/');
    await waitInPage(s.page, 'first drawing', () => typeof firstDrawn !== 'undefined' && firstDrawn);
    await poll('the first answer', () => (seen.length >= 1 ? true : undefined), { bound: 20_000 });
    await s.page.clock.runFor(15000);
    await poll('the next read', () => (seen.length >= 2 ? true : undefined), { bound: 20_000 });
    assert.equal(seen[0].status, 200);
    assert.ok(seen[0].tag, 'the server tags its answer');
    assert.deepEqual([seen[1].status, seen[1].inm], [304, seen[0].tag]);
    assert.deepEqual(onlyRealErrors(s.errors), []);
  });
});
