// What the page benches share: a made-up library answer, the page opened on it, and
// Chromium's trace of a page's main thread, cut into the windows the bench marked.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { chromiumArgs, chromiumBinary, routeLibrary, routePageTree, Server } from '../../tests/browser/harness.mjs';

// The server and the browser a page bench runs against, in a fresh folder, and the page
// trees it measures ([[label, dir]]: VIMBREL_PAGE_TREE, with VIMBREL_PAGE_TREE_BEFORE
// beside it as "before"); `close()` takes it all down.
export async function benchStand(name) {
  const top = mkdtempSync(path.join(tmpdir(), `vimbrel-bench-${name}-`));
  const dirs = ['media', 'data', 'home'].map((d) => path.join(top, d));
  for (const d of dirs) mkdirSync(d);
  const server = new Server({ media: dirs[0], data: dirs[1], home: dirs[2] });
  await server.start();
  const browser = await chromium.launch({ executablePath: chromiumBinary, headless: true, args: chromiumArgs });
  const trees = process.env.VIMBREL_PAGE_TREE_BEFORE
    ? [['before', process.env.VIMBREL_PAGE_TREE_BEFORE], ['after', process.env.VIMBREL_PAGE_TREE]]
    : [['', process.env.VIMBREL_PAGE_TREE]];
  const close = async () => {
    await browser.close();
    await server.stop();
    rmSync(top, { recursive: true, force: true });
  };
  return { server, browser, trees, close };
}

// Films with names of two or three words, genres, people and series, some watched.
export function library(n) {
  const words = ['Night', 'River', 'Matrix', 'Silent', 'Golden', 'Last', 'Summer', 'Shadow', 'City', 'Heart', 'Storm', 'Winter', 'Stone', 'Paper', 'Fire', 'Glass', 'Island', 'Empire', 'Ghost', 'Garden'];
  const genres = ['Drama', 'Comedy', 'Thriller', 'Animation', 'Documentary', 'Crime', 'Family', 'Science Fiction', 'Romance', 'Horror', 'Adventure', 'History'];
  const people = Array.from({ length: 400 }, (_, i) => `${words[i % 20]}son ${words[(i * 7) % 20]}berg`);
  const items = [];
  const meta = {};
  for (let i = 0; i < n; i++) {
    const key = `movie:film-${i}`;
    const name = `${words[i % 20]} ${words[(i * 3 + 1) % 20]}${i % 3 ? ` ${i}` : ''}`;
    items.push({
      id: `i${String(i).padStart(6, '0')}`, title: name, year: 1950 + (i % 75), duration: 4800 + (i % 60) * 60, size: 1e9 + i,
      modTime: 1700000000 + i * 60, video: { width: i % 5 ? 1920 : 3840, height: i % 5 ? 1080 : 2160 }, audio: [], subs: [],
      progress: i % 13 === 0 ? 7000 : 0, watchedAt: i % 13 === 0 ? 1760000000 + i : 0, metaKey: key,
    });
    meta[key] = {
      title: name, year: 1950 + (i % 75), genres: [genres[i % 12], genres[(i * 7) % 12]], rating: 5 + (i % 50) / 10,
      cast: [0, 1, 2, 3].map((k) => ({ name: people[(i * 3 + k) % 400] })), directors: [people[(i * 11) % 400]],
      collection: i < 900 ? `Saga ${i % 60}` : '',
    };
  }
  return { configured: true, items, meta, list: [], cwHidden: {}, friends: {} };
}

// The page (from the assembled tree `tree`, else the server's own) on the library answer
// `body`, pictures answered 404, with no opening, once it has drawn and rested 2 s:
// { context, page }.
export async function openMadeUpPage(browser, origin, tree, body) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (tree) await routePageTree(page, origin, tree);
  await routeLibrary(page, () => ({ body, tag: '"a"' }));
  await page.route(/\/api\/(art|media)\//, (route) => route.fulfill({ status: 404, body: '' }));
  await page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => typeof firstDrawn !== 'undefined' && firstDrawn && LIB.titles.length > 1000, undefined, { timeout: 120_000 });
  await page.waitForTimeout(2000);
  return { context, page };
}

// The main thread's top-level tasks of each window marked `FROM N` … `TO N` (performance
// marks, N from 0) in a trace: [{ n, from, to, main, tasks }], `main` the thread of the
// marks.
export function markedWindows(events, fromName, toName) {
  const marks = events.filter((e) => e.name.startsWith(`${fromName} `) || e.name.startsWith(`${toName} `));
  if (!marks.length) return [];
  const main = `${marks[0].pid}:${marks[0].tid}`;
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && `${e.pid}:${e.tid}` === main);
  const at = (name) => (marks.find((e) => e.name === name) || {}).ts;
  const windows = [];
  for (let n = 0; at(`${fromName} ${n}`) !== undefined; n++) {
    const from = at(`${fromName} ${n}`);
    const to = at(`${toName} ${n}`);
    windows.push({ n, from, to, main, tasks: tasks.filter((t) => t.ts >= from && t.ts + t.dur <= to) });
  }
  return windows;
}

// A reader of the main thread's task time so far, in seconds, of the page of `cdp`: a
// window's time is the difference of two readings.
export async function taskClock(cdp) {
  await cdp.send('Performance.enable');
  return async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
}

// A trace of a page's main thread while `act` runs: its events.
export async function traced(cdp, act) {
  const events = [];
  const collect = (d) => events.push(...d.value);
  cdp.on('Tracing.dataCollected', collect);
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  // The collector's own category records its pauses only while it runs: the script
  // engine's full collections, which it starts on its own, are told apart from the key's
  // work.
  await cdp.send('Tracing.start', { categories: 'toplevel,blink.user_timing,disabled-by-default-v8.gc', transferMode: 'ReportEvents' });
  await act();
  await cdp.send('Tracing.end');
  await done;
  cdp.off('Tracing.dataCollected', collect);
  return events;
}
