// The owner's three dialogs as people see them, at a desktop size and on a phone held
// upright (touch): pictures go to build/browser/owner/ to be looked at; the test checks
// that each box stands inside the window and that nothing went wrong in the page.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { routePageTree, screenshotDir, waitInPage } from './harness.mjs';
import { described, openHome, openTitlePage, pressClose, pressMore, withFilmDb } from './owner-stand.mjs';

const clips = [
  { name: 'Matrix (1999).mp4', duration: 2, size: '320x180' },
  { name: 'Matrix (1999) 1080p.mkv', duration: 2, size: '1920x1080' },
];
const sizes = [
  { name: 'desktop', viewport: { width: 1280, height: 800 } },
  { name: 'phone', viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
];

// The box's rectangle is inside the window (a pixel of rounding aside).
const inside = (page, selector) => page.evaluate((sel) => {
  const box = document.querySelector(sel);
  const r = box.getBoundingClientRect();
  // Its own content does not run past it sideways either.
  const fits = box.scrollWidth <= box.clientWidth + 1;
  return fits && r.left >= -1 && r.top >= -1 && r.right <= window.innerWidth + 1 && r.bottom <= window.innerHeight + 1;
}, selector);

test('the match, file info and the age sheet at a desktop size and on a phone', { timeout: 300_000 }, async (t) => {
  await withFilmDb(t, clips, async (s, db) => {
    await described(s, 1);
    const dir = path.join(screenshotDir, 'owner');
    mkdirSync(dir, { recursive: true });
    for (const size of sizes) {
      const context = await s.context.browser().newContext({ viewport: size.viewport, hasTouch: !!size.hasTouch, isMobile: !!size.isMobile });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, s.origin, process.env.VIMBREL_PAGE_TREE);
      await page.route(`${db.base}/**`, async (route) => {
        const answer = await fetch(route.request().url());
        await route.fulfill({ status: answer.status, contentType: answer.headers.get('content-type'), body: Buffer.from(await answer.arrayBuffer()) });
      });
      await openHome(page, s.origin);
      await openTitlePage(page, 'The Matrix');
      const shot = async (name) => {
        // Past the boxes' entrance.
        await page.waitForTimeout(500);
        await page.screenshot({ path: path.join(dir, `${size.name}-${name}.png`) });
      };

      await page.locator('#details').getByRole('button', { name: 'Not the right title?' }).click();
      await waitInPage(page, 'candidates', () => document.querySelectorAll('#matchList .owner-cand img').length === 2
        && [...document.querySelectorAll('#matchList img')].every((i) => i.complete));
      await waitInPage(page, 'the file name', () => !document.getElementById('matchFile').hidden);
      await shot('match');
      assert.ok(await inside(page, '#matchDlg .owner-box'), `${size.name}: the match box`);
      await pressClose(page, '#matchDlg');
      await waitInPage(page, 'the match closed', () => document.getElementById('matchDlg').hidden);

      await pressMore(page, 'File info');
      await waitInPage(page, 'two blocks', () => document.querySelectorAll('#fileBody .owner-block').length === 2);
      await shot('file-info');
      assert.ok(await inside(page, '#fileDlg .owner-box'), `${size.name}: the file info box`);
      await pressClose(page, '#fileDlg');
      await waitInPage(page, 'file info closed', () => document.getElementById('fileDlg').hidden);

      await waitInPage(page, 'Age rating', () => !!document.querySelector('#details .owner-age'));
      await page.locator('#details .owner-age').click();
      await waitInPage(page, 'the age sheet', () => !document.getElementById('sheet').hidden);
      await shot('age');
      assert.ok(await inside(page, '#sheetBox'), `${size.name}: the age sheet`);

      const spill = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(spill <= 1, `${size.name}: the page is ${spill} px wider than the window`);
      assert.deepEqual(errors, [], size.name);
      await context.close();
    }
  });
});
