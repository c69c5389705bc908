// The home screen with a big library, in headless Chromium against the real server with
// a made-up library answer of ITEMS items (10,000 by default): the time to build the
// title model and draw the home, the main-thread time of a poll whose answer did not
// change (the server's 304), what a changed answer that adds one item replaces, and the
// frame rate while a row scrolls sideways. Prints a markdown section.
//   node bench/page/home.mjs [SERVER_BINARY]
// (VIMBREL_PAGE_TREE=DIR: the page's files from a tree that web/build.mjs assembled;
// VIMBREL_PAGE_TREE_BEFORE=DIR: a second tree measured beside it, page for page in turn.)
// knobs: ITEMS (10000), ROUNDS (5), CAST (people named in each title's cast, from a pool
// of 400; 0 by default, as in the earlier runs)

const count = Number(process.env.ITEMS || 10000);
const rounds = Number(process.env.ROUNDS || 5);
const castSize = Number(process.env.CAST || 0);
if (process.argv[2]) process.env.VIMBREL_BIN = process.argv[2];
// The stand reads VIMBREL_BIN as it loads, so it is loaded once the argument is in place.
const { routeLibrary, routePageTree } = await import('../../tests/browser/harness.mjs');
const { benchStand, taskClock } = await import('./made-up.mjs');

// A household's library: films in genres, 60 film series of about ten films, shows with
// seasons, some begun.
function library(n, extra = 0) {
  const items = [];
  const meta = {};
  const genres = ['Drama', 'Comedy', 'Thriller', 'Animation', 'Documentary', 'Crime', 'Family', 'Science Fiction', 'Romance', 'Horror', 'Adventure', 'History'];
  for (let i = 0; i < n + extra; i++) {
    const show = i % 3 === 0;
    const key = show ? `show:series-${Math.floor(i / 30)}` : `movie:film-${i}:${1980 + (i % 40)}`;
    items.push({
      id: `i${String(i).padStart(6, '0')}`,
      title: show ? `Episode ${i % 30}` : `Film ${i}`,
      show: show ? `Series ${Math.floor(i / 30)}` : undefined,
      season: show ? 1 + (Math.floor(i / 10) % 3) : undefined,
      episode: show ? 1 + (i % 10) : undefined,
      year: 1980 + (i % 40),
      duration: 2400 + (i % 50) * 60,
      size: 1e9 + i,
      modTime: 1700000000 + i * 60,
      video: { width: 1920, height: 1080 },
      audio: [{ index: 1, codec: 'aac', channels: 2 }],
      subs: [],
      progress: i % 97 === 0 ? 600 : 0,
      watchedAt: i % 97 === 0 ? 1760000000 + i : 0,
      metaKey: key,
    });
    if (!meta[key]) {
      meta[key] = { title: show ? `Series ${Math.floor(i / 30)}` : `Film ${i}`, year: 1980 + (i % 40), genres: [genres[i % 12], genres[(i * 7) % 12]], rating: 5 + (i % 50) / 10, overview: 'A story.', collection: !show && i < 900 ? `Saga ${i % 60}` : '' };
      if (castSize) meta[key].cast = Array.from({ length: castSize }, (_, k) => ({ name: `Person ${(i * 7 + k * 31) % 400}` }));
    }
  }
  return { configured: true, items, meta, list: [], cwHidden: {}, friends: [] };
}

const { server, browser, trees, close } = await benchStand('home');
const base = JSON.stringify(library(count));
const plusOne = JSON.stringify(library(count, 1));
const measured = new Map(trees.map(([label]) => [label, { draw: [], poll: [], replaced: [], fps: [] }]));
for (let r = 0; r < rounds; r++) for (const [label, tree] of trees) {
  const results = measured.get(label);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  if (tree) await routePageTree(page, server.origin, tree);
  let body = base;
  let tag = '"a"';
  await routeLibrary(page, () => ({ body, tag }));
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => document.querySelectorAll('#rows .card').length > 20, undefined, { timeout: 120_000 });
  // The model and the full drawing of the home, timed in the page up to the next frame
  // (the styles and the layout of what was drawn included).
  // (The rows are taken away first: a redraw keeps every row that would look the same,
  // and that is not the drawing being measured.)
  results.draw.push(await page.evaluate(() => new Promise((resolve) => {
    document.getElementById('rows').replaceChildren();
    const t0 = performance.now();
    setLibrary(lastRes || LIB.answer);
    forceFull();
    drawHome();
    document.getElementById('rows').getBoundingClientRect();
    requestAnimationFrame(() => resolve(performance.now() - t0));
  })));
  // Let the pictures and the entrances settle before the poll is measured.
  await page.waitForTimeout(3000);
  // A poll that the server answers 304: the main thread's task time across it.
  const cdp = await context.newCDPSession(page);
  const taskTime = await taskClock(cdp);
  // (Nothing is handed back from the page: a whole answer passed back would be
  // serialised on its main thread and counted.)
  await page.evaluate(async () => { await loadLibrary(); });
  // The pictures of the screen load and decode for a few seconds after a drawing.
  await page.waitForTimeout(5000);
  if (process.env.SPLIT) {
    const idle0 = await taskTime();
    await page.waitForTimeout(1000);
    console.error('idle 1 s costs', ((await taskTime()) - idle0) * 1000, 'ms;', await page.evaluate(() => document.getAnimations().map((a) => `${a.animationName || a.transitionProperty}@${a.effect?.target?.tagName}.${a.effect?.target?.className?.baseVal ?? a.effect?.target?.className}`).slice(0, 8)));
  }
  const before = await taskTime();
  const inPage = await page.evaluate(async () => {
    const t0 = performance.now();
    await loadLibrary();
    return performance.now() - t0;
  });
  results.poll.push((await taskTime() - before) * 1000);
  if (process.env.SPLIT) console.error('poll in page', inPage, 'ms; tasks', results.poll.at(-1));
  if (process.env.SPLIT) {
    console.error(await page.evaluate(() => {
      const t = [performance.now()];
      setLibrary(lastRes); t.push(performance.now());
      homeRows(LIB, Date.now()); t.push(performance.now());
      forceFull(); drawHome(); t.push(performance.now());
      document.getElementById('rows').getBoundingClientRect(); t.push(performance.now());
      return { model: t[1] - t[0], rows: t[2] - t[1], draw: t[3] - t[2], layout: t[4] - t[3] };
    }));
  }
  // One more item: what the redraw replaces.
  body = plusOne;
  tag = '"b"';
  results.replaced.push(await page.evaluate(async () => {
    let removed = 0;
    const seen = new MutationObserver((list) => { for (const m of list) removed += m.removedNodes.length; });
    seen.observe(document.getElementById('home'), { childList: true, subtree: true });
    await loadLibrary();
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    seen.disconnect();
    return { removed, total: document.getElementById('home').getElementsByTagName('*').length };
  }));
  // Frames while the first long row scrolls sideways for 2 s.
  results.fps.push(await page.evaluate(() => new Promise((resolve) => {
    const strip = [...document.querySelectorAll('#rows .row:not(.placeholder) .strip')].find((el) => el.scrollWidth > el.clientWidth * 2);
    if (!strip) { resolve(0); return; }
    strip.style.scrollBehavior = 'auto';
    strip.style.scrollSnapType = 'none';
    let frames = 0;
    const t0 = performance.now();
    const step = (now) => {
      frames++;
      strip.scrollLeft = ((now - t0) / 2000) * (strip.scrollWidth - strip.clientWidth);
      if (now - t0 < 2000) requestAnimationFrame(step); else resolve(frames / ((now - t0) / 1000));
    };
    requestAnimationFrame(step);
  })));
  await context.close();
}
await close();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rows = [];
for (const [label] of trees) {
  const results = measured.get(label);
  const of = label ? `${label}: ` : '';
  const rep = results.replaced[Math.floor(results.replaced.length / 2)];
  rows.push(
    `| ${of}build the title model and draw the home | ${median(results.draw).toFixed(1)} ms | 300 ms | ${(median(results.draw) / 300).toFixed(2)} |`,
    `| ${of}main-thread time of a poll answered 304 | ${median(results.poll).toFixed(2)} ms | 5 ms | ${(median(results.poll) / 5).toFixed(2)} |`,
    `| ${of}elements replaced by an answer with one more item | ${rep.removed} of ${rep.total} | only what changed | |`,
    `| ${of}frames a second while a row scrolls | ${median(results.fps).toFixed(1)} | 50 | ${(median(results.fps) / 50).toFixed(2)} |`,
  );
}
console.log([
  '',
  `## The home screen with ${count.toLocaleString('en')} items (${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC)`,
  '',
  `\`node bench/page/home.mjs\`: headless Chromium at 1280x800 against the real server, the library answer made up by the bench (${count} items, a third of them episodes${castSize ? `, ${castSize} people in each cast` : ''}), ${rounds} fresh pages${trees.length > 1 ? ' of each tree, in turn' : ''}; medians.`,
  '',
  '| measure | figure | target | ratio to the target |',
  '|---|---:|---:|---:|',
  ...rows,
  '',
].join('\n'));
