// The browser page against the real server: it loads cleanly, acts on its address
// fragments in the right order, opens the right screen for the library's refusals, and
// survives storage that throws, hostile library data and a server that fails or goes.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitInPage, withStand } from './harness.mjs';

const film = { name: 'Film (2020).mp4', duration: 4, size: '320x180' };
const bound = { timeout: 240_000 };

// Waits until the page has drawn the library (the list of titles or the empty note).
// The placeholder rows shown until then are not cards of titles.
const drawn = (page) => waitInPage(page, 'library drawn', () => document.querySelector('#rows .row:not(.placeholder) .card, #rows .empty'));

test('the page loads with no console error and lists the library', bound, async (t) => {
  await withStand(t, { clips: [film] }, async (s) => {
    await s.openPage('/');
    await drawn(s.page);
    assert.equal(await s.page.locator('#rows .card h3').first().textContent(), 'Film');
    assert.equal(await s.page.title(), 'Vimbrel');
    // The fonts, the mark and the profile-picture script came from this server.
    assert.equal(await s.page.evaluate(() => typeof vimbrelAvatar), 'function');
    await s.page.evaluate(() => document.fonts.ready);
    assert.ok(await s.page.evaluate(() => document.fonts.check('16px Inter')), 'Inter is loaded');
    assert.deepEqual(s.errors, []);
    assert.ok(!s.requests.some((r) => r.startsWith('POST /api/pair')), 'a loopback page never pairs');
  });
});

test('a share link is redeemed before the library is read and leaves the address', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    // The server knows no such invite; the stand answers it as accepted, to see the order.
    await s.route('**/api/pair', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{}' }));
    await s.openPage('/#invite=ABCDEFGH2345');
    await drawn(s.page);
    const pair = s.requests.findIndex((r) => r === 'POST /api/pair {"invite":"ABCDEFGH2345"}');
    const library = s.requests.findIndex((r) => r.startsWith('GET /api/library'));
    assert.ok(pair >= 0, s.requests.join('\n'));
    assert.ok(library > pair, s.requests.join('\n'));
    assert.equal(await s.page.evaluate(() => location.href), `${s.origin}/`);
    assert.deepEqual(s.errors, []);
  });
});

test('a refused share link shows the server\'s words and waits for OK', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.openPage('/#invite=ZZZZZZZZZZZZ');
    await waitInPage(s.page, 'the refusal is shown', () => !document.getElementById('ask').hidden);
    const text = await s.page.locator('#askText').textContent();
    assert.ok(text.length > 0 && text === text.trim(), text);
    assert.ok(!s.requests.some((r) => r.startsWith('GET /api/library')), 'the library waits for OK');
    await s.page.click('#askYes');
    await drawn(s.page);
  });
});

test('fragments that are malformed, huge or hold markup do nothing and leave the address', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    for (const hash of [
      `#invite=${'A'.repeat(200000)}`,
      '#invite=<img src=x onerror=window.__hit=1>',
      '#invite=abcdefgh2345',
      '#pair=12345',
      '#party=ABCDEF',
      '#friend=<b>x</b>',
    ]) {
      s.requests.length = 0;
      // From another document: a fragment change alone would not start the page again.
      await s.page.goto('about:blank');
      await s.openPage(`/${hash}`);
      await drawn(s.page);
      assert.ok(!s.requests.some((r) => r.startsWith('POST /api/pair')), `${hash.slice(0, 40)}: ${s.requests.join('\n')}`);
      assert.equal(await s.page.evaluate(() => location.hash), '', hash.slice(0, 40));
      assert.equal(await s.page.evaluate(() => window.__hit), undefined);
    }
    // Other fragments are the page's own business and stay.
    await s.page.goto('about:blank');
    await s.openPage('/#somewhere');
    await drawn(s.page);
    assert.equal(await s.page.evaluate(() => location.hash), '#somewhere');
    assert.deepEqual(s.errors, []);
  });
});

test('the library\'s refusals open pairing and the profile chooser', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const cases = [
      { status: 401, body: 'choose a profile', contentType: 'text/plain', layer: '#who' },
      { status: 403, body: '{"pair":true}', contentType: 'application/json', layer: '#pair' },
    ];
    for (const c of cases) {
      await s.page.unrouteAll();
      await s.route('**/api/library', (route) => route.fulfill({ status: c.status, contentType: c.contentType, body: c.body }));
      await s.openPage('/');
      await waitInPage(s.page, `${c.status} opens ${c.layer}`, (sel) => !document.querySelector(sel).hidden, c.layer);
      assert.equal(await s.page.locator('#rows .card h3').count(), 0);
    }
  });
});

test('storage that throws or is full does not break the page', bound, async (t) => {
  await withStand(t, { clips: [film] }, async (s) => {
    const cases = {
      disabled: () => {
        for (const name of ['localStorage', 'sessionStorage']) {
          Object.defineProperty(window, name, { get() { throw new DOMException('denied', 'SecurityError'); } });
        }
      },
      full: () => {
        Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); };
      },
    };
    for (const [name, init] of Object.entries(cases)) {
      const page = await s.context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.addInitScript(init);
      await page.goto(`${s.origin}/`);
      await drawn(page);
      assert.equal(await page.locator('#rows .card h3').first().textContent(), 'Film', name);
      assert.deepEqual(errors, [], name);
      await page.close();
    }
  });
});

test('library data is only ever text: markup, quotes and right-to-left marks', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const evil = '<script>window.__hit=1</script><img src=x onerror="window.__hit=2">';
    const answer = {
      configured: true,
      items: [
        { id: 'a1', title: evil, year: 2020, duration: 600, size: 1e9, modTime: 1, metaKey: 'movie:x:2020', video: { width: 1920, height: 1080 }, audio: [], subs: [] },
        { id: 'b2', title: `"quoted' \u202Eevil\u202C ‏עברית`, duration: 60, size: 1, modTime: 2, video: { width: 640, height: 360 }, audio: [], subs: [] },
      ],
      meta: { 'movie:x:2020': { title: evil, overview: evil, cert: '<b>18</b>', year: 2020 } },
      list: [],
      cwHidden: {},
      friends: [],
    };
    await s.route('**/api/library', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }));
    await s.openPage('/');
    await drawn(s.page);
    const names = await s.page.locator('#rows .card h3').allTextContents();
    assert.ok(names.includes(evil), names.join(' | '));
    assert.ok(names.includes(answer.items[1].title), names.join(' | '));
    assert.equal(await s.page.evaluate(() => window.__hit), undefined);
    assert.equal(await s.page.locator('#rows script, #rows b, #rows img[src="x"]').count(), 0);
    // The made-up items have no pictures on the server; nothing else may go wrong.
    assert.deepEqual(s.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  });
});

test('a server that fails or goes away is said so, never a blank screen', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.route('**/api/library', (route) => route.fulfill({ status: 500, contentType: 'text/plain; charset=utf-8', body: '  the index is being rebuilt\n' }));
    await s.openPage('/');
    await waitInPage(s.page, 'the server\'s words', () => document.getElementById('statusText').textContent === 'the index is being rebuilt');
    await s.page.unrouteAll();
    await s.route('**/api/library', (route) => route.abort('connectionrefused'));
    await s.openPage('/');
    await waitInPage(s.page, 'unreachable', () => document.getElementById('statusText').textContent === 'Vimbrel could not be reached. Try again.');
    assert.ok(await s.page.locator('#header').isVisible());
  });
});

test('a page opened at a home-network address pairs quietly, once', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    // The page's address is a home one; its requests are carried to the real server.
    const home = 'http://192.168.1.20:8686';
    await s.route(`${home}/**`, async (route) => {
      const url = route.request().url().replace(home, s.origin);
      if (url.endsWith('/api/pair')) return route.fulfill({ status: 200, contentType: 'application/json', body: '{"token":"t"}' });
      return route.fulfill({ response: await route.fetch({ url }) });
    });
    await s.page.goto(`${home}/`);
    await waitInPage(s.page, 'paired', () => localStorage.getItem('homePaired') === '1');
    assert.ok(s.requests.includes('POST /api/pair {"home":true,"name":"Browser"}'), s.requests.join('\n'));
    s.requests.length = 0;
    await s.page.goto(`${home}/`);
    await drawn(s.page);
    assert.ok(!s.requests.some((r) => r.startsWith('POST /api/pair')), 'never again in that browser');
  });
});

test('while the server is being set up, another device waits on the calm screen', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.route('**/api/setup/state', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"needed":true}' }));
    await s.route('**/api/config', (route) => route.fulfill({ status: 403, contentType: 'text/plain', body: 'settings can only be changed on the server computer' }));
    await s.openPage('/');
    await waitInPage(s.page, 'the calm screen', () => !document.getElementById('calm').hidden);
    assert.ok(!s.requests.some((r) => r.startsWith('GET /api/library')), 'nothing else starts');
    assert.ok(s.requests.includes('GET /api/setup/state'));
  });
});
