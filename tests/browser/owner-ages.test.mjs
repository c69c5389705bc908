// The owner's own age for a title against the real server: set on the owner's computer
// through the title page's "Age rating", it decides what a Kids profile sees; a viewer
// who is not the owner never gets the button and is told the server's refusal.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitInPage } from './harness.mjs';
import { described, openHome, openTitlePage, profileToken, shown, withFilmDb } from './owner-stand.mjs';

const bound = { timeout: 300_000 };
const clips = [
  { name: 'Matrix (1999).mp4', duration: 2, size: '320x180' },
  { name: 'Up (2009).mp4', duration: 2, size: '320x180' },
];
const MATRIX = 'movie:matrix:1999';

const sheetEntries = (page) => page.$$eval('#sheetList .sheetItem', (els) => els.map((e) => [e.textContent, e.getAttribute('aria-checked')]));
const kidSees = async (s, token) => {
  const a = await (await s.server.fetch('/api/library', { headers: { 'X-Vimbrel-Profile': token } })).json();
  return (a.items || []).map((it) => it.metaKey).sort();
};

async function chooseAge(page, label) {
  await page.locator('#details .owner-age').click();
  await waitInPage(page, 'the age sheet', () => !document.getElementById('sheet').hidden);
  const before = await sheetEntries(page);
  await page.locator('#sheetList .sheetItem', { hasText: label }).click();
  return before;
}

test('the owner sets a title\'s age and a Kids profile sees it or not by that age', bound, async (t) => {
  await withFilmDb(t, clips, async (s) => {
    await described(s, 2);
    const owner = await profileToken(s, 'Owner');
    const kid = await profileToken(s, 'Kid', 'kids');
    // Up is fine for everyone, so the Kids profile has a title to open.
    const fine = await s.server.fetch('/api/ages', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vimbrel-Profile': owner }, body: JSON.stringify({ key: 'movie:up:2009', age: 0 }) });
    assert.equal(fine.status, 204);
    assert.deepEqual(await kidSees(s, kid), ['movie:up:2009'], 'The Matrix is rated R');

    const { page } = s;
    await openHome(page, s.origin, { token: owner });
    await openTitlePage(page, 'The Matrix');
    await waitInPage(page, 'Age rating in the credit line', () => !!document.querySelector('#dCredit .owner-age'));
    assert.equal(await page.locator('#dCredit').textContent(), 'Details from TMDB · Not the right title? · Age rating');

    // No age of the owner's yet: the three ages, none marked.
    const first = await chooseAge(page, 'Fine for everyone');
    assert.deepEqual(first, [['Fine for everyone', 'false'], ['Teens and older', 'false'], ['Adults only', 'false']]);
    await waitInPage(page, 'the page reopened with the age', () => document.querySelector('#dFacts')?.textContent.includes('All ages'));
    assert.ok(s.requests.includes(`POST /api/ages {"key":"${MATRIX}","age":0}`));
    assert.deepEqual(await kidSees(s, kid), [MATRIX, 'movie:up:2009']);

    // The owner's age is marked, and it can be taken back.
    await waitInPage(page, 'Age rating again', () => !!document.querySelector('#details .owner-age'));
    const second = await chooseAge(page, 'Adults only');
    assert.deepEqual(second, [['Fine for everyone', 'true'], ['Teens and older', 'false'], ['Adults only', 'false'], ['Back to no rating', null]]);
    await waitInPage(page, 'the page reopened as adults only', () => document.querySelector('#dFacts')?.textContent.includes('18+'));
    assert.ok(s.requests.includes(`POST /api/ages {"key":"${MATRIX}","age":18}`));
    assert.deepEqual(await kidSees(s, kid), ['movie:up:2009']);
    assert.deepEqual(s.errors, []);

    // The Kids profile's page: no Matrix, and no owner's tools on the title it may see.
    const kidPage = await s.context.browser().newPage();
    const kidErrors = [];
    kidPage.on('pageerror', (e) => kidErrors.push(e.message));
    if (process.env.VIMBREL_PAGE_TREE) {
      const { routePageTree } = await import('./harness.mjs');
      await routePageTree(kidPage, s.origin, process.env.VIMBREL_PAGE_TREE);
    }
    await openHome(kidPage, s.origin, { token: kid });
    await waitInPage(kidPage, 'the level read', () => myLevel === 'kids');
    assert.deepEqual(await kidPage.evaluate(() => LIB.titles.map((x) => x.name)), ['Up']);
    await openTitlePage(kidPage, 'Up');
    const tools = await kidPage.evaluate(async () => {
      const line = document.querySelector('#dCredit');
      await ageButton(detail, line);
      return { line: line.textContent, buttons: [...document.querySelectorAll('#details button')].map((b) => b.textContent), more: moreActions(detail, nextUp(detail)).map((a) => a.label) };
    });
    assert.equal(tools.line, 'Details from TMDB');
    assert.ok(!tools.buttons.includes('Not the right title?'), tools.buttons.join(', '));
    assert.ok(!tools.more.includes('Not the right title?'), tools.more.join(', '));
    assert.ok(tools.more.includes('File info'));
    assert.deepEqual(kidErrors, []);
    await kidPage.close();
  });
});

test('a viewer who is not the owner gets no age button and is told the server\'s refusals', bound, async (t) => {
  await withFilmDb(t, clips, async (s) => {
    await described(s, 2);
    const { page } = s;
    // Through a proxy on the server computer: the household, but not the owner.
    await s.route('**/api/**', (route) => route.continue({ headers: { ...route.request().headers(), 'x-forwarded-for': '192.168.1.20' } }));
    await openHome(page, s.origin);
    await openTitlePage(page, 'The Matrix');
    const line = await page.evaluate(async () => {
      const el = document.querySelector('#dCredit');
      await ageButton(detail, el);
      return el.textContent;
    });
    assert.equal(line, 'Details from TMDB · Not the right title?');
    assert.equal(await page.evaluate(() => agesState), false);
    assert.ok(s.requests.includes('GET /api/ages'));
    assert.equal(await shown(page, '#details .owner-age'), false);

    // Reached anyway, the age is refused in the server's words and nothing changes.
    const done = await page.evaluate(() => setAge(LIB.titles.find((x) => x.name === 'The Matrix'), 18));
    assert.equal(done, false);
    await waitInPage(page, 'the refusal in the pill', () => document.getElementById('statusText').textContent === 'settings can only be changed on the server computer');
    const ages = await (await s.server.fetch('/api/ages')).json();
    assert.deepEqual(ages.titles, {});

    // The match refused (as a guest's would be): the server's words in the dialog.
    await s.route('**/api/match?*', (route) => route.fulfill({ status: 403, contentType: 'text/plain; charset=utf-8', body: 'not for guests\n' }));
    await page.evaluate(() => openMatch(LIB.titles.find((x) => x.name === 'The Matrix')));
    await waitInPage(page, 'the refusal in the dialog', () => document.getElementById('matchSay').textContent === 'not for guests');
    assert.equal(await page.locator('#matchList .owner-cand').count(), 0);
  });
});
