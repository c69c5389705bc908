// A wish's page and the arrivals on the home screen in Chromium, with the server's
// answers made up here: the page drawn from its card and filled in by its details (late,
// failing, or naming a title the library has), its action with the refusals, arrivals
// one and several, old and new, the Hebrew page, and what a person sees wide and on a phone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { poll, routePageTree, run, screenshotDir, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };
const NOW_S = Math.floor(Date.now() / 1000);
const DAY = 86400;
// The smallest picture there is, for every picture a test does not make itself.
const tinyPNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

let nextId = 1;
// A library film: its item and its metadata.
function film(name, extra = {}, meta = {}) {
  const id = `m${nextId++}`;
  const metaKey = `movie:${name.toLowerCase().replace(/\W+/g, '-')}`;
  return {
    item: {
      id, title: name, year: 2001, duration: 6000, size: 1e9, modTime: NOW_S - 200 * DAY,
      video: { width: 1920, height: 1080 }, audio: [], subs: [], progress: 0, watchedAt: 0, metaKey, ...extra,
    },
    meta: { title: name, year: 2001, ...meta },
  };
}
function answerOf(films, over = {}) {
  const meta = {};
  for (const f of films) meta[f.item.metaKey] = f.meta;
  return { configured: true, wish: true, items: films.map((f) => f.item), meta, list: [], friends: {}, ...over };
}
const arrival = (f, at, extra = {}) => ({ key: f.item.metaKey, kind: 'movie', id: nextId++, title: f.meta.title, at, ...extra });

// A title as discovery finds it: no genres, certification or added time yet.
const found = (id, title, extra = {}) => ({ kind: 'movie', id, title, year: 2010, overview: `All about ${title}.`, poster: `p${id}.jpg`, wished: false, ...extra });

// The server as the page sees it, answering from the state of the case at hand. `st.answer` is the library (its tag follows
// `st.version`); `st.found` what discovery finds; `st.detail(kind, id)` the details
// answer ({ status, body } or 'abort'), or `st.holdDetails` holds them in `st.held`;
// `st.post(body)` answers a new wish, and `st.holdPosts` holds those too.
async function mockServer(page) {
  // The routes stay for the page's life (the page's own files are routed too); each
  // case puts its own state in.
  if (page.wishServer) return page.wishServer;
  const server = { st: null };
  page.wishServer = server;
  const state = () => server.st;
  const json = (route, status, body) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
  await page.route('**/api/library', (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { ETag: `"t${state().version}"` }, body: JSON.stringify(state().answer),
  }));
  await page.route(/\/api\/(art\/|media\/[^/]+\/thumb)/, (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    if (state().pictures && name in state().pictures) return route.fulfill({ status: 200, contentType: 'image/jpeg', body: state().pictures[name] });
    if (name.startsWith('broken')) return route.fulfill({ status: 404, contentType: 'text/plain', body: 'no such picture' });
    return route.fulfill({ status: 200, contentType: 'image/png', body: tinyPNG });
  });
  await page.route('**/api/media/*/plan', (route) => json(route, 200, { plan: { mode: 'transcode', reason: 'mocked' }, url: '/api/media/none/stream', start: 0 }));
  await page.route(/\/api\/discover\?/, (route) => json(route, 200, { results: state().found || [] }));
  await page.route(/\/api\/discover\/(movie|tv)\/\d+/, async (route) => {
    const u = new URL(route.request().url());
    state().asked.push(`${u.pathname}${u.search}`);
    const [, , , kind, id] = u.pathname.split('/');
    const answer = () => {
      const a = state().detail ? state().detail(kind, Number(id)) : { status: 404, body: 'not found' };
      if (a === 'abort') return route.abort().catch(() => {});
      return (typeof a.body === 'string' ? route.fulfill({ status: a.status, contentType: 'text/plain', body: a.body }) : json(route, a.status, a.body)).catch(() => {});
    };
    if (state().holdDetails) state().held.push(answer);
    else await answer();
  });
  await page.route(/\/api\/wishlist(\/seen)?(\?.*)?$/, async (route) => {
    const r = route.request();
    const u = new URL(r.url());
    if (u.pathname.endsWith('/seen')) {
      state().seen++;
      return route.fulfill({ status: 204, body: '' });
    }
    if (r.method() === 'GET') return json(route, 200, { wishes: state().wishes });
    const body = JSON.parse(r.postData());
    const answer = () => {
      const a = state().post ? state().post(body) : { status: 200, body: { ...body, title: 'Kept', added: Date.now() } };
      if (a.status === 200) state().wishes.unshift(a.body);
      return (typeof a.body === 'string' ? route.fulfill({ status: a.status, contentType: 'text/plain', body: a.body }) : json(route, a.status, a.body)).catch(() => {});
    };
    if (state().holdPosts) state().held.push(answer);
    else await answer();
  });
  await page.route(/\/api\/wishlist\/(movie|tv)\/\d+$/, (route) => {
    const id = Number(new URL(route.request().url()).pathname.split('/').pop());
    state().wishes = state().wishes.filter((w) => w.id !== id);
    return route.fulfill({ status: 204, body: '' });
  });
  return server;
}

async function openWith(page, origin, st) {
  Object.assign(st, { version: st.version || 1, wishes: st.wishes || [], held: [], asked: [], seen: 0 });
  (await mockServer(page)).st = st;
  await page.goto(`${origin}/`);
  await waitInPage(page, 'first drawing', () => typeof firstDrawn !== 'undefined' && firstDrawn);
}

// Searches for words and opens the discovered title of that name from its card.
async function openFound(page, words, name) {
  await page.locator('#search').fill(words);
  await waitInPage(page, `${name} found`, (n) => [...document.querySelectorAll('#disc .wishcard .name')].some((e) => e.textContent === n), name);
  await page.locator('#disc .wishcard').filter({ has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) }).click();
  await waitInPage(page, 'the wish page shows', () => !document.getElementById('wishd').hidden);
}

// What the wish page shows, as a person reads it.
const wishPage = (page) => page.evaluate(() => ({
  title: document.getElementById('wTitle').textContent,
  facts: [...document.querySelectorAll('#wFacts > span')].map((e) => e.textContent),
  text: document.getElementById('wText').hidden ? '' : document.getElementById('wText').textContent,
  act: document.getElementById('wAct').textContent,
  disabled: document.getElementById('wAct').disabled,
  trailer: !document.getElementById('wTrailer').hidden,
  how: document.getElementById('wHow').textContent,
  framing: document.getElementById('wishd').classList.contains('wPoster') ? 'poster' : 'wide',
  picture: document.getElementById('wImg').getAttribute('src'),
}));

const HOW_OFF = 'Vimbrel plays what is in your folders. Add it to your wishlist, and Vimbrel tells you when it arrives.';
const HOW_ON = 'On your wishlist. Vimbrel tells you when it arrives in your folders.';
const pageErrors = (s) => s.errors.filter((e) => !e.startsWith('Failed to load resource'));

test('a wish\'s page opens at once from its card and takes its details when they come', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const st = {
      answer: answerOf([film('Heat')]),
      found: [found(27205, 'Inception'), found(14337, 'Inceptionist', { poster: '', backdrop: '' }), found(9, 'Inceptor', { backdrop: 'broken-b9.jpg' })],
      holdDetails: true,
      detail: (kind, id) => ({
        status: 200,
        body: { title: { ...found(id, 'Inception'), genres: ['Science Fiction', 'Action', 'Thriller', 'Drama'], cert: 'PG-13', backdrop: 'b1.jpg', trailer: 'vid1' }, inLibrary: '' },
      }),
    };
    await openWith(s.page, s.origin, st);
    await openFound(s.page, 'incep', 'Inception');
    // Drawn from the card while its details are on their way: the poster, framed as one.
    assert.deepEqual(await wishPage(s.page), {
      title: 'Inception', facts: ['2010', 'Film'], text: 'All about Inception.', act: 'Add to wishlist', disabled: false,
      trailer: false, how: HOW_OFF, framing: 'poster', picture: '/api/art/p27205.jpg',
    });
    await poll('details asked', () => (st.held.length ? true : undefined));
    assert.deepEqual(st.asked, ['/api/discover/movie/27205']);
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'wAct');
    st.held.shift()();
    await waitInPage(s.page, 'details drawn', () => !document.getElementById('wTrailer').hidden);
    // At most three genres; the backdrop now, wide.
    assert.deepEqual(await wishPage(s.page), {
      title: 'Inception', facts: ['2010', 'PG-13', 'Film', 'Science Fiction', 'Action', 'Thriller'], text: 'All about Inception.',
      act: 'Add to wishlist', disabled: false, trailer: true, how: HOW_OFF, framing: 'wide', picture: '/api/art/b1.jpg',
    });
    assert.equal(await s.page.locator('#wFacts .cert').getAttribute('dir'), 'ltr');
    // The trailer plays in the trailer player, named by the title.
    await s.page.evaluate(() => { window.trailersAsked = []; openTrailer = (name, id) => trailersAsked.push([name, id]); });
    await s.page.locator('#wTrailer').click();
    assert.deepEqual(await s.page.evaluate(() => trailersAsked), [['Inception', 'vid1']]);

    // The backdrop closes it, and the card has the focus back.
    await s.page.mouse.click(5, 400);
    await waitInPage(s.page, 'closed', () => document.getElementById('wishd').hidden);
    assert.equal(await s.page.evaluate(() => document.activeElement.querySelector('.name')?.textContent), 'Inception');
    // Opened again, it knows its details and asks nothing more.
    await s.page.locator('#disc .wishcard').first().click();
    assert.equal((await wishPage(s.page)).trailer, true);
    assert.equal(st.asked.length, 1);
    await s.page.locator('#wClose').click();

    // Details that come after their page was closed are not used; no picture: none shown.
    await openFound(s.page, 'incep', 'Inceptionist');
    assert.equal((await wishPage(s.page)).picture, null);
    assert.equal(await s.page.locator('#wImg').isVisible(), false);
    await s.page.keyboard.press('Escape');
    await waitInPage(s.page, 'closed', () => document.getElementById('wishd').hidden);
    assert.equal(await s.page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Inceptionist');
    await poll('details asked', () => (st.held.length ? true : undefined));
    st.held.shift()();
    await s.page.waitForFunction(() => new Promise((done) => setTimeout(() => done(true), 200)));
    assert.equal(await s.page.locator('#wishd').isHidden(), true);

    // A backdrop that does not load gives way to the poster.
    await openFound(s.page, 'incep', 'Inceptor');
    await waitInPage(s.page, 'the poster instead', () => document.getElementById('wImg').getAttribute('src') === '/api/art/p9.jpg');
    assert.equal((await wishPage(s.page)).framing, 'poster');
    assert.deepEqual(pageErrors(s), []);
  });
});

test('details that fail or never come leave the page as the card drew it, and it still works', bound, async (t) => {
  const cases = [
    { name: 'too many searches', answer: { status: 429, body: 'Too many searches in a minute. Wait a little.' } },
    { name: 'the film database unreachable', answer: { status: 502, body: 'TMDB could not be reached.' } },
    { name: 'the server unreachable', answer: 'abort' },
    { name: 'an answer that is no JSON', answer: { status: 200, body: 'surprise' } },
    { name: 'an answer that comes late and fails', hold: true, answer: { status: 504, body: 'late' } },
  ];
  await withStand(t, {}, async (s) => {
    for (const c of cases) {
      const st = { answer: answerOf([film('Heat')]), found: [found(603, 'The Matrix')], detail: () => c.answer, holdDetails: !!c.hold };
      await openWith(s.page, s.origin, st);
      await openFound(s.page, 'matrix', 'The Matrix');
      await waitInPage(s.page, `${c.name}: asked`, () => true);
      await s.page.waitForFunction(() => new Promise((done) => setTimeout(() => done(true), 300)));
      assert.deepEqual(await wishPage(s.page), {
        title: 'The Matrix', facts: ['2010', 'Film'], text: 'All about The Matrix.', act: 'Add to wishlist', disabled: false,
        trailer: false, how: HOW_OFF, framing: 'poster', picture: '/api/art/p603.jpg',
      }, c.name);
      await s.page.locator('#wAct').click();
      await waitInPage(s.page, `${c.name}: wished`, () => document.getElementById('wAct').textContent === 'Remove from wishlist');
      assert.equal(await s.page.locator('#wHow').textContent(), HOW_ON, c.name);
      for (const answer of st.held) await answer();
    }
    assert.deepEqual(pageErrors(s), []);
  });
});

test('a title the library has gives way to its own page; a friend\'s copy does not', bound, async (t) => {
  const mine = film('Inception', {}, { overview: 'Ours.' });
  const theirs = film('Primer', { from: 'f1' });
  const cases = [
    { name: 'the library\'s own title', inLibrary: mine.item.metaKey, want: 'details' },
    { name: 'a friend\'s title', inLibrary: theirs.item.metaKey, want: 'wish' },
    { name: 'a key the library lacks', inLibrary: 'movie:gone', want: 'wish' },
  ];
  await withStand(t, {}, async (s) => {
    for (const c of cases) {
      const st = {
        answer: answerOf([mine, theirs], { friends: { f1: { name: 'Dana', ok: true } } }),
        found: [found(27205, 'Inceptions')],
        detail: (kind, id) => ({ status: 200, body: { title: { ...found(id, 'Inceptions'), genres: ['Drama'] }, inLibrary: c.inLibrary } }),
        holdDetails: true,
      };
      await openWith(s.page, s.origin, st);
      await openFound(s.page, 'inceptions', 'Inceptions');
      await poll('details asked', () => (st.held.length ? true : undefined));
      st.held.shift()();
      if (c.want === 'details') {
        await waitInPage(s.page, `${c.name}: the title page`, () => !document.getElementById('details').hidden && document.getElementById('wishd').hidden);
        assert.equal(await s.page.locator('#details h2').textContent(), 'Inception');
      } else {
        await waitInPage(s.page, `${c.name}: details drawn`, () => document.querySelector('#wFacts').textContent.includes('Drama'));
        assert.equal(await s.page.locator('#details').isHidden(), true, c.name);
        assert.equal(await s.page.locator('#wishd').isVisible(), true, c.name);
      }
    }
    assert.deepEqual(pageErrors(s), []);
  });
});

test('the page\'s action waits disabled for its answer, says a refusal, and adds and removes', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    let refuse = true;
    const st = {
      answer: answerOf([film('Heat')]),
      found: [found(27205, 'Inception', { genres: ['Drama'] })],
      holdPosts: true,
      post: (body) => (refuse
        ? { status: 409, body: 'That title is already in your library.' }
        : { status: 200, body: { ...found(body.id, 'Inception'), genres: ['Drama'], added: Date.now() } }),
    };
    await openWith(s.page, s.origin, st);
    await openFound(s.page, 'inception', 'Inception');
    await s.page.locator('#wAct').click();
    await waitInPage(s.page, 'sent', () => document.getElementById('wAct').disabled);
    await poll('the wish sent', () => (st.held.length ? true : undefined));
    // A second press while it is sent sends nothing more.
    await s.page.locator('#wAct').dispatchEvent('click');
    assert.equal(st.held.length, 1, 'one wish sent');
    st.held.shift()();
    await waitInPage(s.page, 'refused', () => !document.getElementById('wAct').disabled);
    assert.equal(await s.page.locator('#statusText').textContent(), 'That title is already in your library.');
    assert.equal((await wishPage(s.page)).act, 'Add to wishlist');
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'wAct');

    refuse = false;
    await s.page.locator('#wAct').click();
    await waitInPage(s.page, 'sent again', () => document.getElementById('wAct').disabled);
    await poll('the wish sent again', () => (st.held.length ? true : undefined));
    st.held.shift()();
    await waitInPage(s.page, 'wished', () => document.getElementById('wAct').textContent === 'Remove from wishlist');
    assert.equal((await wishPage(s.page)).how, HOW_ON);
    assert.equal(await s.page.locator('#wAct').isEnabled(), true);
    // The card under the page follows.
    assert.equal(await s.page.locator('#disc .wishcard .wishadd').getAttribute('aria-pressed'), 'true');
    await s.page.locator('#wAct').click();
    await waitInPage(s.page, 'removed', () => document.getElementById('wAct').textContent === 'Add to wishlist');
    assert.equal(await s.page.locator('#disc .wishcard .wishadd').getAttribute('aria-pressed'), 'false');
    assert.deepEqual(s.requests.filter((r) => /^(POST|DELETE) \/api\/wishlist/.test(r)), [
      'POST /api/wishlist {"kind":"movie","id":27205}',
      'POST /api/wishlist {"kind":"movie","id":27205}',
      'DELETE /api/wishlist/movie/27205',
    ]);
    // A wish changed from elsewhere while its page is open is drawn again.
    st.holdPosts = false;
    await s.page.evaluate(() => toggleWish(wishOpen));
    await waitInPage(s.page, 'wished from elsewhere', () => document.getElementById('wAct').textContent === 'Remove from wishlist');
    assert.deepEqual(pageErrors(s), []);
  });
});

const note = (page) => page.evaluate(() => {
  const box = document.getElementById('wishHome');
  return box.hidden ? null : { head: box.querySelector('.wnHead').textContent, sub: box.querySelector('.wnSub').textContent };
});
const rowNames = (page, heading) => page.evaluate((h) => {
  const row = [...document.querySelectorAll('#rows > .row')].find((r) => r.dataset.key === h);
  return row ? [...row.querySelectorAll('.card .name')].map((e) => e.textContent) : null;
}, heading);

test('arrivals: one or several in the note, the last week\'s in the row, the server told once', bound, async (t) => {
  const a = film('Alpha');
  const b = film('Beta');
  const c = film('Gamma');
  const d = film('Delta', { from: 'f1' });
  const friends = { f1: { name: 'Dana', ok: true } };
  const cases = [
    {
      name: 'several new ones',
      arrived: [arrival(c, NOW_S - 3 * DAY), arrival(a, NOW_S - DAY), arrival(b, NOW_S - 2 * DAY), arrival(d, NOW_S)],
      note: { head: '3 titles from your wishlist are here', sub: 'Now in your library' }, row: ['Alpha', 'Beta', 'Gamma'], seen: 1,
    },
    {
      name: 'one, older than a week and not yet told',
      arrived: [arrival(a, NOW_S - 9 * DAY)],
      note: { head: 'Alpha is here', sub: 'From your wishlist, now in your library' }, row: null, seen: 1,
    },
    {
      name: 'older than a week, already told',
      arrived: [arrival(a, NOW_S - 8 * DAY, { seen: true }), arrival(b, NOW_S - 10 * DAY, { seen: true })],
      note: null, row: null, seen: 0,
    },
    { name: 'this week\'s, already told', arrived: [arrival(b, NOW_S - DAY, { seen: true })], note: null, row: ['Beta'], seen: 0 },
    { name: 'only a friend\'s copy', arrived: [arrival(d, NOW_S)], note: null, row: null, seen: 0 },
  ];
  await withStand(t, {}, async (s) => {
    for (const k of cases) {
      const st = { answer: answerOf([a, b, c, d, film('Zeta')], { friends, arrived: k.arrived }) };
      await openWith(s.page, s.origin, st);
      assert.deepEqual(await note(s.page), k.note, k.name);
      assert.deepEqual(await rowNames(s.page, 'From Your Wishlist'), k.row, k.name);
      assert.equal(st.seen, k.seen, k.name);
    }

    // Several: the note stays what it was chosen as (a later arrival does not change it
    // and the server is not told again), and opens them as a grid under the row's name.
    const st = { answer: answerOf([a, b, c, film('Zeta')], { arrived: [arrival(a, NOW_S - DAY), arrival(b, NOW_S - 2 * DAY)] }) };
    await openWith(s.page, s.origin, st);
    assert.equal((await note(s.page)).head, '2 titles from your wishlist are here');
    st.answer = answerOf([a, b, c, film('Zeta')], { arrived: [arrival(a, NOW_S - DAY, { seen: true }), arrival(b, NOW_S - 2 * DAY, { seen: true }), arrival(c, NOW_S)] });
    st.version++;
    await s.page.evaluate(() => loadLibrary());
    assert.equal((await note(s.page)).head, '2 titles from your wishlist are here');
    assert.deepEqual(await rowNames(s.page, 'From Your Wishlist'), ['Gamma', 'Alpha', 'Beta']);
    assert.equal(st.seen, 1);
    await s.page.locator('#wishHome .wnOpen').click();
    await waitInPage(s.page, 'the grid', () => !document.getElementById('browse').hidden);
    assert.equal(await s.page.locator('#browseTitle').textContent(), 'From Your Wishlist');
    assert.deepEqual((await s.page.locator('#grid .card .name').allTextContents()).sort(), ['Alpha', 'Beta']);
    // Back home the note is still there until it is dismissed, and then for good.
    await s.page.locator('#logo').click();
    assert.equal((await note(s.page)).head, '2 titles from your wishlist are here');
    await s.page.locator('#wishHome .wnAway').focus();
    await s.page.keyboard.press('Enter');
    assert.equal(await note(s.page), null);
    assert.equal(await s.page.evaluate(() => document.activeElement.closest('.row')?.dataset.key), 'From Your Wishlist');
    st.version++;
    await s.page.evaluate(() => { forceFull(); return loadLibrary(); });
    assert.equal(await note(s.page), null);
    assert.deepEqual(pageErrors(s), []);
  });
});

test('the Hebrew page asks in Hebrew and lays the wish page out from the right', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.addInitScript(() => localStorage.setItem('lang', 'he'));
    const st = {
      answer: answerOf([film('Heat')]),
      found: [found(27205, 'התחלה')],
      detail: (kind, id) => ({ status: 200, body: { title: { ...found(id, 'התחלה'), genres: ['דרמה'], cert: 'PG-13', trailer: 'v' }, inLibrary: '' } }),
    };
    await openWith(s.page, s.origin, st);
    assert.equal(await s.page.evaluate(() => document.documentElement.dir), 'rtl');
    await openFound(s.page, 'התחלה', 'התחלה');
    await waitInPage(s.page, 'details drawn', () => !document.getElementById('wTrailer').hidden);
    assert.deepEqual(st.asked, ['/api/discover/movie/27205?lang=he']);
    await s.page.locator('#wAct').click();
    await waitInPage(s.page, 'wished', () => document.getElementById('wAct').textContent === 'Remove from wishlist');
    assert.ok(s.requests.includes('POST /api/wishlist?lang=he {"kind":"movie","id":27205}'));
    // The close button stands at the left; the words start at the right.
    const box = await s.page.locator('#wishd .wBox').boundingBox();
    const close = await s.page.locator('#wClose').boundingBox();
    const title = await s.page.locator('#wTitle').evaluate((e) => getComputedStyle(e).direction);
    assert.ok(close.x < box.x + box.width / 2, 'close at the left');
    assert.equal(title, 'rtl');
    // The age rating reads left to right inside the Hebrew line.
    assert.equal(await s.page.locator('#wFacts .cert').textContent(), 'PG-13');
    await s.page.screenshot({ path: path.join(screenshotDir, 'wish-page-he.png') });
    assert.deepEqual(pageErrors(s).filter((e) => !e.includes('lang-he.js')), []);
  });
});

test('the wish page and the arrival note as a person sees them, wide and on a phone', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    // Pictures made by ffmpeg: a backdrop, a poster, and the arrived title's poster.
    const pictures = {};
    for (const [name, source, size] of [['b1.jpg', 'testsrc2', '1280x720'], ['p1.jpg', 'smptehdbars', '342x513'], ['pa.jpg', 'mandelbrot', '342x513'], ['ba.jpg', 'rgbtestsrc', '1280x720']]) {
      const file = path.join(s.top, name);
      await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `${source}=size=${size}`, '-frames:v', '1', '-y', file]);
      pictures[name] = readFileSync(file);
    }
    const here = film('Arrival', {}, { poster: 'pa.jpg', backdrop: 'ba.jpg', genres: ['Drama'] });
    const answer = answerOf([here, film('Heat', {}, { backdrop: 'ba.jpg' }), film('Se7en')], { arrived: [arrival(here, NOW_S - DAY)] });
    const long = 'A thief who steals corporate secrets through the use of dream-sharing technology is given the inverse task of planting an idea into the mind of a C.E.O., but his tragic past may doom the project and his team to disaster.';
    const sizes = [
      { tag: 'wide', viewport: { width: 1280, height: 800 } },
      { tag: 'phone', viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
    ];
    for (const size of sizes) {
      const context = await s.context.browser().newContext({ viewport: size.viewport, hasTouch: !!size.hasTouch, isMobile: !!size.isMobile });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
      if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, s.origin, process.env.VIMBREL_PAGE_TREE);
      const st = {
        answer, pictures,
        found: [found(27205, 'Inception', { overview: long, backdrop: 'b1.jpg' }), found(2, 'Primer', { poster: 'p1.jpg', overview: long })],
        detail: (kind, id) => ({ status: 200, body: { title: { ...(id === 2 ? found(2, 'Primer', { poster: 'p1.jpg' }) : found(id, 'Inception', { backdrop: 'b1.jpg' })), overview: long, genres: ['Science Fiction', 'Action', 'Thriller'], cert: 'PG-13', trailer: 'v' }, inLibrary: '' } }),
      };
      await openWith(page, s.origin, st);
      await waitInPage(page, 'note pictured', () => document.querySelector('#wishHome .wnPic')?.classList.contains('in'));
      await page.waitForTimeout(1200);
      await page.screenshot({ path: path.join(screenshotDir, `wish-note-${size.tag}.png`) });
      const spill = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(await spill() <= 1, `${size.tag}: the home screen is wider than the window`);

      for (const [words, name, file] of [['inception', 'Inception', 'wide-picture'], ['primer', 'Primer', 'poster']]) {
        if (size.hasTouch) await page.locator('#search').tap();
        await openFound(page, words, name);
        await waitInPage(page, 'picture in', () => document.getElementById('wImg').classList.contains('in') && !document.getElementById('wTrailer').hidden);
        await page.waitForTimeout(600);
        await page.screenshot({ path: path.join(screenshotDir, `wish-page-${file}-${size.tag}.png`) });
        // Everything of the page is inside the window's width, and its action is reachable.
        const inside = await page.evaluate(() => [...document.querySelectorAll('#wishd .wBox *')]
          .filter((e) => e.getClientRects().length && e.getBoundingClientRect().right > window.innerWidth + 1).map((e) => e.id || e.className));
        assert.deepEqual(inside, [], `${size.tag} ${file}`);
        await page.locator('#wClose').click();
        await waitInPage(page, 'closed', () => document.getElementById('wishd').hidden);
      }
      assert.deepEqual(errors, [], size.tag);
      await context.close();
    }
  });
});
