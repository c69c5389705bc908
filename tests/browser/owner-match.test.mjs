// "Which title is this?" against the real server and the film database stand-in: the
// search waits for the typing to stop, drops late answers, and a pick pins the title.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pauseClock, poll, waitInPage } from './harness.mjs';
import { described, openHome, openTitlePage, shown, withFilmDb } from './owner-stand.mjs';

const bound = { timeout: 300_000 };
const KEY = 'movie:matrix:1999';

const matchAsks = (s) => s.requests.filter((r) => r.startsWith('GET /api/match?'));
const candidates = (page) => page.$$eval('#matchList .owner-cand strong', (els) => els.map((e) => e.textContent));
const said = (page) => page.locator('#matchSay').textContent();
// The page's own time: once its clock was paused and run on, it is not this process's.

test('the match searches after the typing stops, drops a late answer and pins the pick', bound, async (t) => {
  await withFilmDb(t, [{ name: 'Matrix (1999).mp4', duration: 2, size: '320x180' }], async (s, db) => {
    await described(s, 1);
    const { page } = s;
    await openHome(page, s.origin);
    await openTitlePage(page, 'The Matrix');
    await page.getByRole('button', { name: 'Not the right title?' }).click();

    // It opens with the name read from the file, searched at once.
    await waitInPage(page, 'first candidates', () => document.querySelectorAll('#matchList .owner-cand').length === 2);
    assert.equal(await page.locator('#matchNow').textContent(), 'Shown now as “The Matrix”. Pick the film this really is.');
    assert.equal(await page.locator('#matchQ').inputValue(), 'Matrix');
    assert.deepEqual(await candidates(page), ['The Matrix (1999)', 'The Matrix Reloaded (2003)']);
    assert.deepEqual(matchAsks(s), [`GET /api/match?key=${encodeURIComponent(KEY)}&q=Matrix`]);
    assert.equal(await page.locator('#matchList img').first().getAttribute('referrerpolicy'), 'no-referrer');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'matchQ');
    await waitInPage(page, 'the file name', () => document.getElementById('matchFileName').textContent === 'Matrix (1999).mp4');
    assert.equal(await shown(page, '#matchByFile'), false, 'the file name gives the words already in the field');
    assert.equal(await shown(page, '#matchUnpin'), false, 'nothing was picked by hand yet');

    // Typing fast: one request, 350 ms after the last key.
    await page.clock.install();
    await pauseClock(page);
    await page.locator('#matchQ').fill('');
    await page.locator('#matchQ').pressSequentially('Reloaded');
    await page.clock.runFor(349);
    assert.equal(matchAsks(s).length, 1, 'nothing is asked while the typing may go on');
    await page.clock.runFor(1);
    await poll('the search after the typing', () => (matchAsks(s).length === 2 ? true : undefined));
    assert.equal(matchAsks(s)[1], `GET /api/match?key=${encodeURIComponent(KEY)}&q=Reloaded`);
    await waitInPage(page, 'one candidate', () => document.querySelectorAll('#matchList .owner-cand').length === 1);
    assert.deepEqual(await candidates(page), ['The Matrix Reloaded (2003)']);
    assert.equal(await shown(page, '#matchByFile'), true, 'the field no longer holds the file name\'s words');

    // An answer that arrives after the field changed is not shown.
    let release;
    const held = new Promise((done) => { release = done; });
    await s.route(/\/api\/match\?.*q=Matrix$/, async (route) => {
      const answer = await route.fetch();
      await held;
      await route.fulfill({ response: answer });
    });
    await page.locator('#matchByFile').click();
    assert.equal(await page.locator('#matchQ').inputValue(), 'Matrix');
    assert.equal(await shown(page, '#matchByFile'), false);
    await poll('the held search asked', () => (matchAsks(s).length === 3 ? true : undefined));
    await page.locator('#matchQ').fill('Reloaded');
    await page.clock.runFor(350);
    await waitInPage(page, 'the newer answer', () => document.querySelectorAll('#matchList .owner-cand').length === 1);
    const lateDone = page.waitForEvent('requestfinished', (r) => r.url().endsWith('q=Matrix'));
    release();
    await lateDone;
    await page.clock.resume();
    await page.waitForTimeout(500);
    assert.deepEqual(await candidates(page), ['The Matrix Reloaded (2003)'], 'the late answer was dropped');

    // A pick pins it: the dialog closes and the page and the card name the picked film.
    await page.locator('#matchList .owner-cand').first().click();
    await waitInPage(page, 'the page reopened on the pick', () => document.querySelector('#details h2')?.textContent === 'The Matrix Reloaded');
    assert.ok(s.requests.includes(`POST /api/match {"key":"${KEY}","id":604}`));
    await waitInPage(page, 'the dialog closed', () => document.getElementById('matchDlg').hidden);
    assert.deepEqual(await page.$$eval('#rows .card .name', (els) => [...new Set(els.map((e) => e.textContent))]), ['The Matrix Reloaded']);

    // A pinned match offers the way back to the file's name.
    await page.getByRole('button', { name: 'Not the right title?' }).click();
    await waitInPage(page, 'the way back shows', () => !document.getElementById('matchUnpin').hidden);
    assert.equal(await page.locator('#matchNow').textContent(), 'Shown now as “The Matrix Reloaded”. Pick the film this really is.');
    await pauseClock(page);
    const reads = s.requests.filter((r) => r === 'GET /api/library').length;
    await page.locator('#matchUnpin').click();
    await waitInPage(page, 'matching by name again', () => document.getElementById('matchSay').textContent === 'Matching by name again…');
    assert.ok(s.requests.includes(`POST /api/match {"key":"${KEY}","id":0}`));
    await page.clock.runFor(2499);
    assert.equal(await shown(page, '#matchDlg'), true, 'the dialog waits for the server to look the title up again');
    await page.clock.runFor(1);
    await poll('the library read again', () => (s.requests.filter((r) => r === 'GET /api/library').length > reads ? true : undefined));
    await page.clock.resume();
    await waitInPage(page, 'the dialog closed', () => document.getElementById('matchDlg').hidden);
    assert.equal(db.asked('/3/movie/604').length > 0, true);
    assert.deepEqual(s.errors, []);
  });
});

test('the match says what happened: no words, nothing found, the server\'s refusal', bound, async (t) => {
  await withFilmDb(t, [{ name: 'Matrix (1999).mp4', duration: 2, size: '320x180' }], async (s, db) => {
    await described(s, 1);
    const { page } = s;
    await openHome(page, s.origin);
    await openTitlePage(page, 'The Matrix');
    await page.getByRole('button', { name: 'Not the right title?' }).click();
    await waitInPage(page, 'first candidates', () => document.querySelectorAll('#matchList .owner-cand').length === 2);

    const cases = [
      ['zzzz', 'Nothing found by that name. Try fewer words, or the original title.'],
      ['   ', 'Type the name of the film or show.'],
    ];
    for (const [words, sentence] of cases) {
      await page.locator('#matchQ').fill(words);
      await waitInPage(page, sentence, (x) => document.getElementById('matchSay').textContent === x, sentence);
      assert.equal(await page.locator('#matchList .owner-cand').count(), 0, words);
    }

    // The film database fails: the server's own sentence shows.
    db.fail('/3/search', 500);
    await page.locator('#matchQ').fill('Matrix');
    const down = 'The title could not be looked up right now. Try again in a moment.';
    await waitInPage(page, 'the server\'s sentence', (x) => document.getElementById('matchSay').textContent === x, down);

    // A pick the server cannot fetch leaves the dialog open with its words, not busy.
    db.failing.length = 0;
    db.fail('/3/movie/604', 500);
    await page.locator('#matchQ').fill('Matrix');
    await waitInPage(page, 'candidates again', () => document.querySelectorAll('#matchList .owner-cand').length === 2);
    const reloaded = page.locator('#matchList .owner-cand').nth(1);
    await reloaded.click();
    const refused = 'That title could not be fetched. Try again in a moment.';
    await waitInPage(page, 'the pick refused', (x) => document.getElementById('matchSay').textContent === x, refused);
    assert.equal(await reloaded.getAttribute('aria-busy'), null);
    assert.equal(await shown(page, '#matchDlg'), true);
    assert.equal(await page.locator('#details h2').textContent(), 'The Matrix');

    // No answer at all.
    await s.route('**/api/match?*', (route) => route.abort());
    await page.locator('#matchQ').fill('Matrix Reloaded');
    await waitInPage(page, 'unreachable', () => document.getElementById('matchSay').textContent === 'The search could not be reached.');
  });
});
