// The title page over a real library (a film and a series made by ffmpeg, served by the
// real server): opening from a card, Play and Resume with the episode and the time left,
// Start Over, My List, Mark Watched and Unwatched with their refusals, the ways it closes,
// and Enter on an episode.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pauseClock, poll, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 300_000 };
const tiny = { size: '160x90' };
const clips = [
  { name: 'Film (2020).mp4', duration: 6, ...tiny },
  { name: 'Harbour/Season 1/Harbour S01E01.mp4', duration: 6, ...tiny },
  { name: 'Harbour/Season 1/Harbour S01E02.mp4', duration: 300, ...tiny },
];
const E1 = 'Harbour S01E01.mp4';
const E2 = 'Harbour S01E02.mp4';
const FILM = 'Film (2020).mp4';

async function setPosition(s, name, pos) {
  const r = await s.server.fetch(`/api/media/${s.ids[name]}/progress`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ pos }),
  });
  assert.ok(r.ok, `progress of ${name}: ${r.status}`);
}

async function serverProgress(s, name) {
  const answer = await (await s.server.fetch('/api/library')).json();
  return answer.items.find((it) => it.id === s.ids[name]).progress;
}

async function openHome(s) {
  await s.page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
  await s.openPage('/');
  await waitInPage(s.page, 'rows drawn', () => document.querySelector('#rows .row[data-key="Shows"] .card'));
}

const detailsOpen = (page) => waitInPage(page, 'the title page is open', () => {
  const d = document.getElementById('details');
  return d && !d.hidden && !d.classList.contains('closing');
});
const detailsClosed = (page) => waitInPage(page, 'the title page is closed', () => document.getElementById('details').hidden);
const buttons = (page) => page.$$eval('#dActions > .btn', (bs) => bs.map((b) => b.getAttribute('aria-label') || b.textContent));

async function openByCard(s, row, name) {
  await s.page.locator(`#rows .row[data-key="${row}"] .card`, { hasText: name }).first().click();
  await detailsOpen(s.page);
}

test('a series opens from its card and resumes its episode; Start Over, Enter on an episode, Escape and the backdrop', bound, async (t) => {
  await withStand(t, { clips }, async (s) => {
    await setPosition(s, E1, 6);
    await setPosition(s, E2, 100);
    await openHome(s);
    await openByCard(s, 'Shows', 'Harbour');
    assert.equal(await s.page.locator('#dName').textContent(), 'Harbour');
    // 200 s of the second episode are left: it is the one that plays.
    assert.deepEqual(await buttons(s.page), ['Resume S1:E2 · 3 min left', 'Start Over', 'My List', 'Mark Watched', 'More actions']);
    assert.deepEqual(await s.page.$$eval('#dEps .ep .epName', (els) => els.map((e) => e.textContent)), ['1. Harbour S01E01', '2. Harbour S01E02']);
    assert.equal(await s.page.locator('#dEps .ep').first().locator('.epCheck').getAttribute('aria-label'), 'Mark unwatched');
    assert.equal(await s.page.evaluate(() => document.activeElement.textContent), 'Resume S1:E2 · 3 min left');

    // Start Over plays the episode from its beginning, not from the place reached.
    await s.page.locator('#dActions .btn', { hasText: 'Start Over' }).click();
    await waitInPage(s.page, 'the episode plays', () => {
      const v = document.querySelector('#player video');
      return v && v.currentTime > 0.5 && !v.paused;
    });
    assert.ok(await s.page.evaluate(() => document.querySelector('#player video').currentTime < 60));
    assert.equal(await s.page.locator('#details').isHidden(), true, 'the player closes the title page at once');
    await s.page.evaluate(() => closePlayer());

    // Escape closes the page; so does a press on its backdrop, but not one inside it.
    await openByCard(s, 'Shows', 'Harbour');
    await s.page.keyboard.press('Escape');
    await detailsClosed(s.page);
    assert.equal(await s.page.evaluate(() => document.documentElement.style.overflow), '', 'the page scrolls again');
    await openByCard(s, 'Shows', 'Harbour');
    await s.page.locator('#dText').click();
    assert.equal(await s.page.locator('#details').isVisible(), true);
    await s.page.mouse.click(8, 400);
    await detailsClosed(s.page);

    // Enter on the first episode plays that episode.
    await openByCard(s, 'Shows', 'Harbour');
    const before = s.requests.length;
    await s.page.locator('#dEps .ep').first().focus();
    await s.page.keyboard.press('Enter');
    await waitInPage(s.page, 'the first episode plays', () => {
      const v = document.querySelector('#player video');
      return v && v.currentTime > 0.2;
    });
    assert.ok(s.requests.slice(before).some((r) => r.startsWith(`GET /api/media/${s.ids[E1]}`)), s.requests.slice(before).join('\n'));
    assert.deepEqual(s.errors, []);
  });
});

test('a reading of the library that crosses a My List press is let go, one sent after its answer is taken, and a press does what its button shows', bound, async (t) => {
  await withStand(t, { clips }, async (s) => {
    await openHome(s);
    await openByCard(s, 'Movies', 'Film');
    const key = await s.page.evaluate(() => detail.key);
    const listed = async () => ((await (await s.server.fetch('/api/library')).json()).list || []).includes(key);
    // A press, and (unless held) the page's answer of it.
    const press = async (text, { answered = true } = {}) => {
      const answer = answered && s.page.waitForResponse('**/api/list');
      await s.page.locator('#dActions .dList').click();
      assert.equal(await s.page.locator('#dActions .dList').textContent(), text);
      if (answer) await answer;
    };

    // The press is held on its way: a reading made meanwhile is answered by a server that
    // does not have it yet, and would bring the list as it stood.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await s.route('**/api/list', async (route) => {
      await held;
      await route.continue();
    });
    await press('In My List', { answered: false });
    const stale = await s.page.evaluate(async (k) => (await loadLibrary()).list.includes(k), key);
    assert.equal(await listed(), false, 'the server has not had the press yet');
    assert.equal(stale, true, 'the press stands');
    const answer = s.page.waitForResponse('**/api/list');
    release();
    await answer;
    await s.page.unroute('**/api/list');
    assert.equal(await listed(), true);

    // The next press does what the button shows: it takes the film off.
    await press('My List');
    await poll('the film is off My List', async () => (!(await listed())) || undefined);

    // Put on the list elsewhere: a reading sent after the press's answer is taken as it
    // is. A press then does what the button shows.
    const r = await s.server.fetch('/api/list', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key, on: true }) });
    assert.ok(r.ok, `list: ${r.status}`);
    assert.equal(await s.page.evaluate(async (k) => (await loadLibrary()).list.includes(k), key), true);
    const shown = await s.page.locator('#dActions .dList').textContent();
    await press(shown === 'My List' ? 'In My List' : 'My List');
    await poll('the server has what the button says', async () => ((await listed()) === (shown === 'My List')) || undefined);
    assert.deepEqual(s.errors, []);
  });
});

test('a reading that crosses a watched mark or a title taken off Continue Watching leaves each as the person made it', bound, async (t) => {
  await withStand(t, { clips }, async (s) => {
    await setPosition(s, E2, 100);
    await openHome(s);
    const id = s.ids[E2];
    const onRow = () => s.page.$$eval('#rows .row[data-key="Continue Watching"] .card .name', (els) => els.map((e) => e.textContent));
    await waitInPage(s.page, 'the series is on Continue Watching', () => !!document.querySelector('#rows .row[data-key="Continue Watching"] .card'));
    // Each change is held on its way while the page reads the library from a server that
    // does not have it yet.
    const holding = async (pattern, act) => {
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await s.route(pattern, async (route) => {
        await held;
        await route.continue();
      });
      await act();
      const read = await s.page.evaluate(() => loadLibrary().then(() => true));
      const answer = s.page.waitForResponse(pattern);
      release();
      await answer;
      await s.page.unroute(pattern);
      return read;
    };

    // Taken off the row by its cross: a reading meanwhile, which another device's change
    // makes a new answer, does not bring it back.
    await holding('**/api/continue', async () => {
      await s.page.locator('#rows .row[data-key="Continue Watching"] .card', { hasText: 'Harbour' }).hover();
      await s.page.locator('#rows .row[data-key="Continue Watching"] .card .cwx').click();
      await waitInPage(s.page, 'the series leaves the row', () => !document.querySelector('#rows .row[data-key="Continue Watching"] .card'));
      const film = await s.page.evaluate(() => LIB.titles.find((t) => t.name === 'Film').key);
      const r = await s.server.fetch('/api/list', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key: film, on: true }) });
      assert.ok(r.ok, `list: ${r.status}`);
    });
    assert.deepEqual(await onRow(), [], 'the reading did not bring the series back');
    await poll('the server has it off the row', async () => ((await (await s.server.fetch('/api/library')).json()).cwHidden || {})[await s.page.evaluate(() => LIB.titles.find((t) => t.name === 'Harbour').key)] ? true : undefined);

    // Marked watched on its page (a position sent for each episode at once): a reading
    // meanwhile leaves it watched.
    await openByCard(s, 'Shows', 'Harbour');
    await holding('**/api/media/*/progress', async () => {
      await s.page.locator('#dActions .dMark').click();
      await waitInPage(s.page, 'marked watched', () => document.querySelector('#dActions .dMark').textContent === 'Mark Unwatched');
    });
    await s.page.evaluate(() => drawActions());
    assert.equal(await s.page.locator('#dActions .dMark').textContent(), 'Mark Unwatched');
    assert.ok(await s.page.evaluate((itemId) => Number(LIB.items.find((i) => i.id === itemId).progress) >= 299, id), 'the page keeps the episode watched');
    await poll('the server has both episodes watched', async () => ((await serverProgress(s, E2)) >= 299 && (await serverProgress(s, E1)) >= 5 ? true : undefined));
    assert.deepEqual(s.errors, []);
  });
});

test('the position the player keeps as it closes is read back at once, though the reading made as it closed was answered before the server had it', bound, async (t) => {
  await withStand(t, { clips }, async (s) => {
    await openHome(s);
    // An episode of five minutes: it cannot end while the test looks.
    const id = s.ids[E2];
    const position = () => s.page.evaluate((itemId) => Number(LIB.items.find((i) => i.id === itemId).progress) || 0, id);
    // Every position the player sends is held on its way until the test lets it go.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await s.route('**/api/media/*/progress', async (route) => {
      await held;
      await route.continue();
    });
    await s.page.clock.install();
    await s.page.evaluate((itemId) => openPlayer(LIB.titles.flatMap((t) => t.eps).find((e) => e.id === itemId)), id);
    await waitInPage(s.page, 'the episode plays past 2 s', () => {
      const v = document.querySelector('#player video');
      return v && v.currentTime > 2 && !v.paused;
    });
    // The reading made as the player closes is answered by a server without the position.
    const closing = s.page.waitForResponse('**/api/library');
    await s.page.evaluate(() => closePlayer());
    await closing;
    await waitInPage(s.page, 'the reading is let go', () => readingWaits);
    assert.equal(await position(), 0);
    // From here only the page's own steps move its clock: the reading it makes every 15 s
    // cannot come in between.
    await pauseClock(s.page);
    release();
    await waitInPage(s.page, 'the positions are answered', () => changesOnTheirWay.size === 0 && !readingWaits);
    await s.page.clock.runFor(100);
    await poll('the page has the position', async () => ((await position()) > 2) || undefined);
    assert.deepEqual(s.errors, []);
  });
});

test('My List and Mark Watched change the page at once, reach the server, and a refusal puts everything back', bound, async (t) => {
  await withStand(t, { clips }, async (s) => {
    await openHome(s);
    await openByCard(s, 'Movies', 'Film');
    assert.deepEqual(await buttons(s.page), ['Play', 'My List', 'Mark Watched', 'More actions']);

    const list = s.page.locator('#dActions .dList');
    await list.click();
    assert.equal(await list.textContent(), 'In My List');
    const key = await s.page.evaluate(() => detail.key);
    await poll('the film is on My List', async () => ((await (await s.server.fetch('/api/library')).json()).list || []).includes(key) || undefined);
    await s.page.locator('#dActions .dList').click();
    assert.equal(await s.page.locator('#dActions .dList').textContent(), 'My List');
    await poll('the film is off My List', async () => (!((await (await s.server.fetch('/api/library')).json()).list || []).includes(key)) || undefined);

    // The server refuses: the button goes back and the pill says why.
    await s.route('**/api/list', (route) => route.fulfill({ status: 400, contentType: 'text/plain', body: 'My List is full.' }));
    await s.page.locator('#dActions .dList').click();
    await waitInPage(s.page, 'the refusal is said', () => document.getElementById('statusText').textContent === 'Could not add it to My List.');
    assert.equal(await s.page.locator('#dActions .dList').textContent(), 'My List');
    await s.page.unroute('**/api/list');

    await s.page.locator('#dActions .dMark').click();
    await waitInPage(s.page, 'marked watched', () => document.querySelector('#dActions .dMark').textContent === 'Mark Unwatched');
    await poll('the server has the film watched', async () => ((await serverProgress(s, FILM)) >= 5 ? true : undefined));
    await s.page.locator('#dActions .dMark').click();
    await waitInPage(s.page, 'marked unwatched', () => document.querySelector('#dActions .dMark').textContent === 'Mark Watched');
    await poll('the server has the film unwatched', async () => ((await serverProgress(s, FILM)) === 0 ? true : undefined));

    // Closing after a change reads the library again, so the rows show it.
    const reads = s.requests.filter((r) => r === 'GET /api/library').length;
    await s.page.keyboard.press('Escape');
    await detailsClosed(s.page);
    await poll('the library is read again', () => (s.requests.filter((r) => r === 'GET /api/library').length > reads ? true : undefined));

    // A series where one of the two posts fails: both episodes keep their old place.
    await setPosition(s, E2, 100);
    await s.page.evaluate(() => loadLibrary());
    await openByCard(s, 'Shows', 'Harbour');
    await s.route(`**/api/media/${s.ids[E2]}/progress`, (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'disk full' }));
    await s.page.locator('#dActions .dMark').click();
    await waitInPage(s.page, 'the failure is said', () => document.getElementById('statusText').textContent === 'Could not save that. It is as it was.');
    assert.equal(await s.page.locator('#dActions .dMark').textContent(), 'Mark Watched');
    assert.equal(await s.page.locator('#dActions .dPlay').textContent(), 'Resume S1:E2 · 3 min left');
    assert.deepEqual(await s.page.$$eval('#dEps .ep .epCheck', (bs) => bs.map((b) => b.getAttribute('aria-label'))), ['Mark watched', 'Mark watched']);
    assert.deepEqual(await s.page.evaluate(() => LIB.titles.find((x) => x.name === 'Harbour').eps.map((e) => e.progress)), [0, 100]);

    // One episode's own check marks only that one, and redraws the buttons. The other
    // card stays as it stood; the marked one stands in its place at once, its picture the
    // one already shown, and the keyboard's focus stays on its check.
    await s.page.unroute(`**/api/media/${s.ids[E2]}/progress`);
    await s.page.evaluate(() => {
      window.before = [...document.querySelectorAll('#dEps .ep')];
      window.shownPicture = window.before[0].querySelector('.pic > img');
    });
    await s.page.locator('#dEps .ep').first().locator('.epCheck').focus();
    await s.page.keyboard.press('Enter');
    await waitInPage(s.page, 'the first episode is marked', () => document.querySelector('#dEps .ep .epCheck').getAttribute('aria-label') === 'Mark unwatched');
    assert.deepEqual(await s.page.evaluate(() => {
      const now = [...document.querySelectorAll('#dEps .ep')];
      return {
        second: now[1] === window.before[1],
        first: now[0] === window.before[0],
        picture: now[0].querySelector('.pic > img') === window.shownPicture,
        rising: now.map((el) => el.getAnimations().filter((a) => a.animationName === 'd-rise').length),
        focus: document.activeElement === now[0].querySelector('.epCheck'),
      };
    }), { second: true, first: false, picture: true, rising: [0, 0], focus: true });
    await poll('the server has the first episode watched', async () => ((await serverProgress(s, E1)) >= 5 ? true : undefined));
    assert.equal(await serverProgress(s, E2), 100);
    assert.deepEqual(s.errors.filter((e) => !/status of (400|500)/.test(e)), []);
  });
});
