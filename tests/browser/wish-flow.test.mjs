// The wish list from end to end, against the real server and the loopback film
// database: a title that is not here is found by a search, wished for, listed and opened;
// then a clip of it comes into the media folder, the folder watcher adds it, and the
// home screen announces it. A second wish arrives while its page is open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { renameSync } from 'node:fs';
import path from 'node:path';
import { FilmDb } from './filmdb.mjs';
import { makeClip, poll, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 420_000 };

// Types into the search field as a person does.
async function search(page, text) {
  await page.locator('#search').fill('');
  await page.locator('#search').pressSequentially(text);
}

// Makes the clip apart and moves it in whole, so the watcher never sees half a file.
async function dropClip(s, name) {
  const made = await makeClip(s.top, { name, duration: 3, size: '320x180' });
  renameSync(made, path.join(s.media, name));
}

// The server's library answer, once `probe` finds what the test waits for in it.
async function libraryHas(s, what, probe) {
  return poll(what, async () => {
    const r = await s.server.fetch('/api/library');
    if (!r.ok) return undefined;
    const a = await r.json();
    return probe(a) ? a : undefined;
  }, { bound: 150_000, every: 500 });
}

const seenPosts = (s) => s.requests.filter((r) => r.startsWith('POST /api/wishlist/seen'));

test('a wish is found, added, listed and opened, and announced on the home screen when it arrives', bound, async (t) => {
  const db = await FilmDb.start();
  t.after(() => db.stop());
  const clips = [{ name: 'The Matrix (1999).mp4', duration: 3, size: '320x180' }];
  await withStand(t, { clips, env: db.env(), config: FilmDb.config() }, async (s) => {
    const page = s.page;
    await page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
    await s.openPage('/');
    await waitInPage(page, 'the wish list is offered', () => !document.querySelector('#nav [data-view="wish"]').hidden);

    // Found by discovery, added from its card, for two titles.
    for (const [words, name] of [['inception', 'Inception'], ['primer', 'Primer']]) {
      await search(page, words);
      await waitInPage(page, `${name} found`, (n) => [...document.querySelectorAll('#disc .wishcard .name')].some((e) => e.textContent === n), name);
      const found = page.locator('#disc .wishcard').filter({ has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });
      await found.locator('.wishadd').click();
      await waitInPage(page, `${name} wished`, (n) => [...document.querySelectorAll('#disc .wishcard')]
        .some((c) => c.querySelector('.name').textContent === n && c.querySelector('.wishadd').getAttribute('aria-pressed') === 'true'), name);
    }
    assert.ok(s.requests.includes('POST /api/wishlist {"kind":"movie","id":27205}'), 'the wish was sent');

    // Listed on the wish list screen, newest first; its page opens from its card, from
    // what the list knows (the list's wishes carry their details: nothing more is asked).
    await page.locator('#nav [data-view="wish"]').click();
    await waitInPage(page, 'wish list drawn', () => document.querySelectorAll('#grid.wishview .wishcard').length === 2);
    assert.deepEqual(await page.locator('#grid .wishcard .name').allTextContents(), ['Primer', 'Inception']);
    const asked = s.requests.length;
    await page.locator('#grid .wishcard', { hasText: 'Inception' }).click();
    await waitInPage(page, 'the wish page shows', () => !document.getElementById('wishd').hidden);
    assert.equal(await page.locator('#wTitle').textContent(), 'Inception');
    assert.deepEqual(await page.locator('#wFacts > span').allTextContents(), ['2010', 'PG-13', 'Film', 'Drama', 'Crime']);
    assert.equal(await page.locator('#wFacts .cert').getAttribute('aria-label'), 'Rated PG-13');
    assert.equal(await page.locator('#wText').textContent(), 'The story of Inception.');
    assert.equal(await page.locator('#wAct').textContent(), 'Remove from wishlist');
    assert.equal(await page.locator('#wHow').textContent(), 'On your wishlist. Vimbrel tells you when it arrives in your folders.');
    assert.equal(await page.locator('#wTrailer').isVisible(), true);
    assert.equal(await page.locator('#wishd .wCredit a').getAttribute('href'), 'https://www.themoviedb.org/');
    assert.equal(s.requests.slice(asked).filter((r) => r.startsWith('GET /api/discover/')).length, 0);
    await page.keyboard.press('Escape');
    await waitInPage(page, 'the wish page closed', () => document.getElementById('wishd').hidden);

    // The clip arrives: the watcher adds it and the server counts the wish as arrived.
    await dropClip(s, 'Inception (2010).mp4');
    const arrived = await libraryHas(s, 'Inception arrived', (a) => (a.arrived || []).some((x) => x.id === 27205));
    const key = arrived.arrived.find((x) => x.id === 27205).key;
    await page.locator('#logo').click();
    await waitInPage(page, 'the note says it is here', () => document.querySelector('#wishHome:not([hidden]) .wnHead')?.textContent === 'Inception is here', undefined, { bound: 120_000 });
    assert.equal(await page.locator('#wishHome .wnSub').textContent(), 'From your wishlist, now in your library');
    await waitInPage(page, 'the row', () => document.querySelector('#rows > .row[data-key="From Your Wishlist"]'));
    assert.deepEqual(await page.locator('#rows > .row[data-key="From Your Wishlist"] .card .name').allTextContents(), ['Inception']);
    // The note stands above the rows.
    assert.equal(await page.evaluate(() => document.querySelector('#rows > :not([hidden])').id), 'wishHome');
    assert.deepEqual(seenPosts(s), ['POST /api/wishlist/seen {}']);
    // The server took it: the next answers say seen, and the page does not say it again.
    await libraryHas(s, 'the arrival seen', (a) => (a.arrived || []).some((x) => x.key === key && x.seen === true));
    await page.evaluate(() => { forceFull(); return loadLibrary(); });
    assert.equal(await page.locator('#wishHome .wnHead').textContent(), 'Inception is here', 'the note stays for the page');
    assert.equal(seenPosts(s).length, 1);
    // The arrived wish has left the list.
    await page.locator('#nav [data-view="wish"]').click();
    await waitInPage(page, 'wish list drawn again', () => document.querySelectorAll('#grid.wishview .wishcard').length === 1);
    assert.deepEqual(await page.locator('#grid .wishcard .name').allTextContents(), ['Primer']);

    // Pressing the note opens the title's own page.
    await page.locator('#logo').click();
    await page.locator('#wishHome .wnOpen').click();
    await waitInPage(page, 'the title page', () => document.getElementById('details') && !document.getElementById('details').hidden);
    assert.equal(await page.locator('#details h2').textContent(), 'Inception');
    await page.keyboard.press('Escape');

    // Dismissed, it stays away however often the home screen is drawn.
    await page.locator('#wishHome .wnAway').click();
    assert.equal(await page.locator('#wishHome').isHidden(), true);
    await page.locator('#nav [data-view="movies"]').click();
    await page.locator('#nav [data-view="home"]').click();
    await page.evaluate(() => { forceFull(); return loadLibrary(); });
    assert.equal(await page.locator('#wishHome').isHidden(), true);
    assert.equal(seenPosts(s).length, 1);

    // A wish whose title arrives while its page is open: the page gives way to the title's.
    await page.locator('#nav [data-view="wish"]').click();
    await page.locator('#grid .wishcard', { hasText: 'Primer' }).click();
    await waitInPage(page, 'Primer page shows', () => !document.getElementById('wishd').hidden && document.getElementById('wTitle').textContent === 'Primer');
    await dropClip(s, 'Primer (2004).mp4');
    await waitInPage(page, 'the title page replaces the wish page', () => document.getElementById('wishd').hidden
      && document.getElementById('details')?.querySelector('h2')?.textContent === 'Primer', undefined, { bound: 180_000 });
    assert.deepEqual(s.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  });
});
