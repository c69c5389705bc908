// The home screen as people see it: at a desktop size, on a phone held upright (touch)
// and on its side, in each accent theme, with reduced motion and mirrored right to left.
// Every picture goes to build/browser/screens/ to be looked at; the test itself checks
// that nothing spills sideways out of the window and that nothing went wrong in the page.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { screenshotDir, waitInPage, withStand } from './harness.mjs';

const clips = [
  { name: 'Film (2020).mp4', duration: 4, size: '640x360' },
  { name: 'Another Film (2018).mp4', duration: 4, size: '640x360' },
  { name: 'Show/Season 1/Show - S01E01.mp4', duration: 4, size: '640x360' },
  { name: 'Show/Season 1/Show - S01E02.mp4', duration: 4, size: '640x360' },
];

const sizes = [
  { name: 'desktop', viewport: { width: 1280, height: 800 } },
  { name: 'phone', viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true },
  { name: 'phone-landscape', viewport: { width: 844, height: 390 }, hasTouch: true, isMobile: true },
];
const themes = ['violet', 'blue', 'teal', 'emerald', 'crimson', 'amber'];

test('the home screen at every size, in every theme, reduced and mirrored', { timeout: 600_000 }, async (t) => {
  await withStand(t, { clips }, async (s) => {
    const dir = path.join(screenshotDir, 'screens');
    mkdirSync(dir, { recursive: true });
    const shots = [];
    for (const size of sizes) shots.push({ file: `${size.name}.png`, size, theme: 'violet' });
    for (const theme of themes) shots.push({ file: `desktop-${theme}.png`, size: sizes[0], theme });
    shots.push({ file: 'desktop-reduced-motion.png', size: sizes[0], theme: 'violet', reduced: true });
    shots.push({ file: 'desktop-rtl.png', size: sizes[0], theme: 'violet', rtl: true });
    shots.push({ file: 'phone-rtl.png', size: sizes[1], theme: 'violet', rtl: true });
    for (const shot of shots) {
      const context = await s.context.browser().newContext({
        viewport: shot.size.viewport,
        hasTouch: !!shot.size.hasTouch,
        isMobile: !!shot.size.isMobile,
        reducedMotion: shot.reduced ? 'reduce' : 'no-preference',
      });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
      await page.addInitScript(([theme, rtl]) => {
        localStorage.setItem('theme', theme);
        // Right to left without the Hebrew layer: the layout's own mirroring.
        if (rtl) document.addEventListener('DOMContentLoaded', () => { document.documentElement.dir = 'rtl'; });
      }, [shot.theme, !!shot.rtl]);
      await page.goto(`${s.origin}/`);
      await waitInPage(page, `${shot.file}: drawn`, () => document.querySelector('#rows .row:not(.placeholder) .card, #rows .empty'));
      // Past the opening and the entrances; pictures loaded.
      await page.waitForFunction(() => !document.getElementById('intro') || getComputedStyle(document.getElementById('intro')).display === 'none' || document.getElementById('intro').hidden || getComputedStyle(document.getElementById('intro')).opacity === '0', undefined, { timeout: 30_000 }).catch(() => {});
      // The frames of the clips are made on first request, which takes seconds on a busy
      // machine: wait until every picture in the window has loaded (or failed), then let
      // them fade in.
      await waitInPage(page, `${shot.file}: pictures loaded`, () => [...document.images].every((img) => {
        const r = img.getBoundingClientRect();
        return img.complete || r.width === 0 || r.bottom <= 0 || r.top >= window.innerHeight || r.right <= 0 || r.left >= window.innerWidth;
      }));
      await page.waitForTimeout(1000);
      await page.screenshot({ path: path.join(dir, shot.file) });
      const spill = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(spill <= 1, `${shot.file}: the page is ${spill} px wider than the window`);
      assert.deepEqual(errors, [], shot.file);
      await context.close();
    }
  });
});
