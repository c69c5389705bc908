// Opening a title page, in headless Chromium against the real server with a made-up
// library answer that holds a series of SEASONS seasons of EPISODES episodes (20 x 25 by
// default) among a few hundred films: the main-thread time of each `openDetails` of the
// series, with the styles and layout it causes (a forced layout right after it, then the
// frame that shows it), and of a film's page for comparison. Prints a markdown section.
//   VIMBREL_BIN=SERVER_BINARY node bench/page/details.mjs
// (VIMBREL_PAGE_TREE=DIR: the page's files from a tree that web/build.mjs assembled.)
// knobs: SEASONS (20), EPISODES (25), ROUNDS (7)
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { chromiumArgs, chromiumBinary, routeLibrary, routePageTree, Server } from '../../tests/browser/harness.mjs';
import { taskClock } from './made-up.mjs';

const seasons = Number(process.env.SEASONS || 20);
const perSeason = Number(process.env.EPISODES || 25);
const rounds = Number(process.env.ROUNDS || 7);
const FILMS = 400;

function library() {
  const items = [];
  const meta = {};
  const genres = ['Drama', 'Comedy', 'Thriller', 'Crime', 'Mystery', 'Family'];
  const cast = Array.from({ length: 20 }, (_, i) => ({ name: `Actor ${i}`, role: `Role ${i}`, photo: i % 2 ? `p${i}.jpg` : '' }));
  const episodes = {};
  for (let s = 1; s <= seasons; s++) {
    for (let e = 1; e <= perSeason; e++) {
      items.push({
        id: `e${String(s).padStart(2, '0')}${String(e).padStart(2, '0')}`, title: `Long Show S${s}E${e}`, show: 'Long Show', season: s, episode: e,
        duration: 2700, size: 1e9, modTime: 1700000000, video: { width: 1920, height: 1080 },
        audio: [{ index: 0, lang: 'eng', channels: 2 }, { index: 1, lang: 'heb', channels: 2 }], subs: [{ index: 0, lang: 'eng', text: true }],
        progress: s < 12 ? 2700 : s === 12 && e === 3 ? 900 : 0, watchedAt: s <= 12 ? 1760000000 + s * 100 + e : 0, metaKey: 'show:long show',
      });
      episodes[`${s}-${e}`] = { title: `Episode title ${e}`, overview: 'What happens in this episode, told in two or three lines of text so that the card has a real overview to lay out.', aired: '2015-03-01', rating: 7.5 };
    }
  }
  meta['show:long show'] = {
    title: 'Long Show', overview: 'A show with a very long run.', year: 2001, released: '2001-09-01', genres: ['Drama', 'Mystery'], rating: 8.2,
    backdrop: 'b.jpg', poster: 'p.jpg', source: 'tmdb', tmdb: 99, cast, directors: ['Some One'], episodes,
  };
  for (let i = 0; i < FILMS; i++) {
    const key = `movie:film ${i}:2000`;
    items.push({
      id: `f${String(i).padStart(4, '0')}`, title: `Film ${i}`, year: 2000, duration: 6000, size: 2e9, modTime: 1700000000 + i,
      video: { width: 1920, height: 1080 }, audio: [{ index: 0, lang: 'eng', channels: 6 }], subs: [], progress: 0, watchedAt: 0, metaKey: key,
    });
    meta[key] = { title: `Film ${i}`, genres: [genres[i % 6], genres[(i + 2) % 6]], rating: 6 + (i % 30) / 10, cast: cast.slice(i % 10, i % 10 + 3), backdrop: 'b.jpg' };
  }
  return { configured: true, items, meta, list: [], cwHidden: {}, friends: {} };
}

const top = mkdtempSync(path.join(tmpdir(), 'vimbrel-bench-details-'));
const dirs = ['media', 'data', 'home'].map((d) => path.join(top, d));
for (const d of dirs) mkdirSync(d);
const server = new Server({ media: dirs[0], data: dirs[1], home: dirs[2] });
await server.start();
const browser = await chromium.launch({ executablePath: chromiumBinary, headless: true, args: chromiumArgs });
const body = JSON.stringify(library());

const times = { series: [], film: [], scripts: [] };
for (let r = 0; r < rounds; r++) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, server.origin, process.env.VIMBREL_PAGE_TREE);
  await routeLibrary(page, () => ({ body, tag: '"a"' }));
  await page.route(/\/api\/(art|media)\//, (route) => route.fulfill({ status: 404, body: '' }));
  await page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => typeof firstDrawn !== 'undefined' && firstDrawn && LIB.titles.length > 100, undefined, { timeout: 120_000 });
  await page.waitForTimeout(1500);
  const cdp = await context.newCDPSession(page);
  const taskTime = await taskClock(cdp);
  for (const [kind, name] of [['series', 'Long Show'], ['film', 'Film 7']]) {
    const before = await taskTime();
    // The opening, a forced layout of what it drew, and the frame that paints it.
    const scriptMs = await page.evaluate((n) => new Promise((resolve) => {
      const t0 = performance.now();
      openDetails(LIB.titles.find((x) => x.name === n));
      void document.getElementById('details').offsetHeight;
      const ms = performance.now() - t0;
      requestAnimationFrame(() => setTimeout(() => resolve(ms), 0));
    }), name);
    times[kind].push(((await taskTime()) - before) * 1000);
    if (kind === 'series') times.scripts.push(scriptMs);
    await page.evaluate(() => closeOverlay(document.getElementById('details'), true));
    await page.waitForTimeout(300);
  }
  await context.close();
}
await browser.close();
await server.stop();
rmSync(top, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const worst = (xs) => Math.max(...xs);
console.log([
  '',
  `## Opening a title page (${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC)`,
  '',
  `\`node bench/page/details.mjs\`: headless Chromium at 1280x800 against the real server, the library answer made up by the bench (a series of ${seasons} seasons of ${perSeason} episodes with episode records and 20 cast members, among ${FILMS} films), ${rounds} fresh pages, one opening of each page per round.`,
  '',
  '| measure | figure | target | ratio to the target |',
  '|---|---:|---:|---:|',
  `| main-thread time of opening the series' page, median | ${median(times.series).toFixed(1)} ms | 200 ms | ${(median(times.series) / 200).toFixed(2)} |`,
  `| main-thread time of opening the series' page, worst | ${worst(times.series).toFixed(1)} ms | 200 ms | ${(worst(times.series) / 200).toFixed(2)} |`,
  `| \`openDetails\` of the series with the layout it forces, median | ${median(times.scripts).toFixed(1)} ms | | |`,
  `| main-thread time of opening a film's page, median | ${median(times.film).toFixed(1)} ms | 200 ms | ${(median(times.film) / 200).toFixed(2)} |`,
  '',
].join('\n'));
