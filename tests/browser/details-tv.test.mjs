// "Play on TV" from the title page, with the server's screens hub answered here: when the
// button shows, one television or a choice of several, one send at a time, and every
// sentence of a send and of what the television did.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };
const NOW_S = Math.floor(Date.now() / 1000);
const FILM = {
  id: 'm001', title: 'Heat', year: 2001, duration: 6000, size: 1e9, modTime: NOW_S - 9e6, video: { width: 1920, height: 1080 },
  audio: [], subs: [], progress: 1200.7, watchedAt: NOW_S - 60, metaKey: 'movie:heat:2001',
};
const LIVING = { id: 'tv1', name: 'Living room', busy: true };
const KITCHEN = { id: 'tv2', name: 'Kitchen', busy: false };

// The stand: the library, and the hub's three routes answering from `hub`:
// screens (a list, or {status}), send(id) and outcome(n) (route handlers of their own).
async function tvStand(s, hub, answer = {}) {
  await s.route('**/api/library', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ items: [FILM], meta: {}, configured: true, ...answer }),
  }));
  await s.route(/\/api\/(art\/|media\/[^/]+\/thumb)/, (route) => route.fulfill({ status: 200, contentType: 'image/jpeg', body: 'x' }));
  await s.route('**/api/media/*/plan', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ plan: { mode: 'transcode', reason: 'mocked' }, url: '/api/media/none/stream', start: 0 }),
  }));
  await s.route('**/api/screens', (route) => (Array.isArray(hub.screens)
    ? route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(hub.screens) })
    : route.fulfill({ status: hub.screens.status, contentType: 'text/plain', body: 'not available to a guest' })));
  await s.route(/\/api\/screens\/[^/]+\/play$/, (route) => hub.send(route));
  await s.route(/\/api\/screens\/[^/]+\/play\/\d+$/, (route) => hub.outcome(route));
  await s.page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
  await s.openPage('/');
  await waitInPage(s.page, 'library read', () => typeof firstDrawn !== 'undefined' && firstDrawn && LIB.titles.length > 0);
  // The server of this page has the hub: the page speaks to it.
  await s.page.evaluate(() => { screensHub = ServerScreensHub; });
}

const json = (route, status, body) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
const sent = (s) => s.requests.filter((r) => /^POST \/api\/screens\//.test(r));
const pill = (s, text) => waitInPage(s.page, `the pill says ${text}`, (t) => document.getElementById('statusText').textContent === t, text);

async function openHeat(s) {
  await s.page.evaluate(() => openDetails(LIB.titles[0]));
  await waitInPage(s.page, 'the title page is open', () => !document.getElementById('details').hidden);
}

test('the button shows only with a television, never for a guest; none found says so', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const hub = { screens: [], send: (r) => json(r, 202, { n: 1, name: 'x' }), outcome: (r) => json(r, 200, { state: 'ok' }) };
    await tvStand(s, hub);
    await openHeat(s);
    await poll('the list was asked', () => (s.requests.includes('GET /api/screens') ? true : undefined));
    assert.equal(await s.page.locator('#dActions .dTv').count(), 0);
    await s.page.evaluate(() => playOnTV(detail.eps[0], 0, null));
    await pill(s, 'No TV with Vimbrel open was found.');

    hub.screens = [LIVING];
    await s.page.keyboard.press('Escape');
    await openHeat(s);
    await waitInPage(s.page, 'the button shows', () => !!document.querySelector('#dActions .dTv'));
    // The page is opened on the loopback address: the television is at home.
    assert.equal(await s.page.locator('#dActions .dTv').textContent(), 'Play on TV');

    // A refused list empties it.
    hub.screens = { status: 403 };
    await s.page.keyboard.press('Escape');
    await openHeat(s);
    await waitInPage(s.page, 'the button goes', () => !document.querySelector('#dActions .dTv'));
    assert.deepEqual(s.errors.filter((e) => !/status of 403/.test(e)), []);
  });
});

test('a guest device is never offered a television and never asks for the list', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const hub = { screens: [LIVING], send: (r) => json(r, 202, { n: 1 }), outcome: (r) => json(r, 200, { state: 'ok' }) };
    await tvStand(s, hub, { guest: true });
    await openHeat(s);
    assert.equal(await s.page.evaluate(async () => (await refreshScreens(true)).length), 0);
    assert.equal(await s.page.locator('#dActions .dTv').count(), 0);
    assert.ok(!s.requests.some((r) => r.startsWith('GET /api/screens')), s.requests.join('\n'));
  });
});

test('two quick presses send once, with the place reached; one more press while it is sent does nothing', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    let release;
    const held = new Promise((r) => { release = r; });
    const hub = {
      screens: [LIVING],
      send: async (r) => { await held; return json(r, 202, { n: 7, name: 'Living room' }); },
      outcome: (r) => json(r, 200, { state: 'ok', why: '' }),
    };
    await tvStand(s, hub);
    await openHeat(s);
    await waitInPage(s.page, 'the button shows', () => !!document.querySelector('#dActions .dTv'));
    await s.page.evaluate(() => { const b = document.querySelector('#dActions .dTv'); b.click(); b.click(); });
    await waitInPage(s.page, 'the send is on its way', () => tvSending);
    await s.page.evaluate(() => document.querySelector('#dActions .dTv').click());
    release();
    await pill(s, 'Playing on Living room');
    assert.deepEqual(sent(s), ['POST /api/screens/tv1/play {"media":"m001","position":1200}']);
    assert.ok(s.requests.includes('GET /api/screens/tv1/play/7'));
    assert.equal(await s.page.evaluate(() => tvSending), false);
  });
});

test('with several televisions a list to choose from, the busy one marked', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const hub = { screens: [LIVING, KITCHEN], send: (r) => json(r, 202, { n: 3, name: 'Kitchen' }), outcome: (r) => json(r, 200, { state: 'ok' }) };
    await tvStand(s, hub);
    await openHeat(s);
    await waitInPage(s.page, 'the button shows', () => !!document.querySelector('#dActions .dTv'));
    await s.page.locator('#dActions .dTv').click();
    await waitInPage(s.page, 'the list opens', () => sheetIsOpen());
    assert.equal(await s.page.locator('#sheetTitle').textContent(), 'Play on TV');
    assert.deepEqual(await s.page.$$eval('#sheetList .sheetItem', (is) => is.map((i) => i.textContent)), ['Living room · playing', 'Kitchen']);
    assert.deepEqual(sent(s), [], 'nothing is sent before a choice');
    await s.page.locator('#sheetList .sheetItem', { hasText: 'Kitchen' }).click();
    await pill(s, 'Playing on Kitchen');
    assert.deepEqual(sent(s), ['POST /api/screens/tv2/play {"media":"m001","position":1200}']);
  });
});

test('what a send and the television answer is said in words', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const hub = { screens: [KITCHEN], send: null, outcome: null };
    await tvStand(s, hub);
    await openHeat(s);
    await waitInPage(s.page, 'the button shows', () => !!document.querySelector('#dActions .dTv'));
    const accepted = (r) => json(r, 202, { n: 5, name: 'Kitchen' });
    const cases = [
      { send: accepted, outcome: (r) => json(r, 200, { state: 'ok', why: '' }), says: 'Playing on Kitchen' },
      { send: accepted, outcome: (r) => json(r, 200, { state: 'no', why: 'declined' }), says: 'Cancelled on the TV.' },
      { send: accepted, outcome: (r) => json(r, 200, { state: 'no', why: 'unknown' }), says: 'The TV could not find that video.' },
      { send: accepted, outcome: (r) => json(r, 200, { state: 'no', why: 'failed' }), says: 'The TV could not play it.' },
      { send: accepted, outcome: (r) => json(r, 200, { state: 'waiting', why: '' }), says: 'The TV did not answer.' },
      { send: accepted, outcome: (r) => r.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found' }), says: 'The TV did not answer.' },
      { send: accepted, outcome: (r) => r.abort(), says: 'The TV did not answer.' },
      { send: (r) => r.fulfill({ status: 401, contentType: 'text/plain', body: 'choose a profile' }), says: 'Choose who is watching first.', relist: true },
      { send: (r) => r.fulfill({ status: 429, contentType: 'text/plain', body: ' That TV has too many waiting. Try again in a moment.\n' }), says: 'That TV has too many waiting. Try again in a moment.', relist: true },
      { send: (r) => r.fulfill({ status: 502, contentType: 'text/html', body: '<h1>Bad gateway</h1>' }), says: 'Could not send it to the TV.', relist: true },
      { send: (r) => r.abort(), says: 'Vimbrel cannot be reached.' },
    ];
    for (const c of cases) {
      hub.send = c.send;
      hub.outcome = c.outcome || ((r) => json(r, 200, { state: 'ok' }));
      await s.page.evaluate(() => say(''));
      const from = s.requests.length;
      await s.page.locator('#dActions .dTv').click();
      await pill(s, c.says);
      await waitInPage(s.page, 'the send is over', () => !tvSending);
      if (c.relist) {
        // A refused send asks for the list again after it.
        await poll('the list is asked again', () => {
          const after = s.requests.slice(from);
          const post = after.findIndex((r) => r.startsWith('POST /api/screens/'));
          return post >= 0 && after.slice(post).includes('GET /api/screens') ? true : undefined;
        });
      }
    }
  });
});
