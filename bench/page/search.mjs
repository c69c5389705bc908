// Search over a big library, in headless Chromium against the real server with a
// made-up library answer of TITLES films (10,000 by default): the main-thread time of
// each keystroke of a few queries typed into the search field (the redraw 150 ms after
// the key included, with the styles, layout and paint of what it drew; on its own, less
// what the same window holds with no key), the longest single task of the main thread in
// that time and the script engine's full collections in it (from Chromium's trace), and
// the time of the search rules alone for a whole library; the main-thread time of coming
// back to the home screen when the field is emptied. Beside them, what a key costs
// that the page cannot change: the bench's own steps with no key, a key that changes
// nothing on the screen, and a key typed into a page of nothing but a field; and where a
// key's main-thread time goes, part by part, on this page and on the field's. Prints a
// markdown section.
//   VIMBREL_BIN=SERVER_BINARY node bench/page/search.mjs
// (VIMBREL_PAGE_TREE=DIR: the page's files from a tree that web/build.mjs assembled;
// VIMBREL_PAGE_TREE_BEFORE=DIR: a second tree measured beside it, page for page in
// turn, so that both see the same load of a shared machine.)
// knobs: TITLES (10000), ROUNDS (3), WINDOW (quiet or polled), QUIET (300 ms); EACH=1
// prints every keystroke to stderr; PAIRED=1 (with two trees) types each key into a page
// of each tree at the same moment and compares them key for key (measurePaired).
import { loadavg } from 'node:os';
import { benchStand, library, markedWindows, openMadeUpPage, taskClock, traced } from './made-up.mjs';

const count = Number(process.env.TITLES || 10000);
const rounds = Number(process.env.ROUNDS || 3);

// Plain names, a typo the edit distance must find, a person, filters, and words that
// match nothing (every title is tried to the last tier).
const queries = ['matrix', 'silnet river', 'stoneson', 'thriller 90s under 100 min unwatched 4k', 'qqqqqq'];
const nothing = 'qqqqqq';

const { server, browser, trees, close } = await benchStand('search');
const body = JSON.stringify(library(count));

const loadAtStart = loadavg();
const measured = new Map(trees.map(([label]) => [label, { keys: [], rules: [], away: [], idle: [], stops: [], backs: [] }]));

// Settled: no redraw waiting for the keys to pause, no search waiting for its index, no
// part of the first piece of the grid still to draw (a page that drew it over frames).
const settled = () => !searchRedraw && !(typeof searchWaiting !== 'undefined' && searchWaiting)
  && !(typeof gridDrawing === 'function' && gridDrawing());

// A frame of the page with what it drew.
const frame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

// What the main thread's tasks in a key's window were for, told by the place in Chromium
// that posted each task (the trace's top-level tasks carry it).
const TASK_PARTS = [
  ['the key\'s events (keydown, keypress with the text put into the field, input, keyup)', ['PostTaskToMainThread', 'EnqueueEvent']],
  ['frames (style, layout, the hit test of the mouse move Chromium makes after a layout, paint, layerize, commit)', ['ScheduledActionSendBeginMainFrame']],
  ['timers (the redraw 150 ms after the key)', ['DOMTimer']],
  ['Chromium\'s form tracker after the field changed (a forced style and layout)', ['FormControlDidChange']],
  ['the search worker\'s answer', ['PostMessageToWorkerObject']],
  ['the bench\'s DevTools calls and other messages', ['AppendTask', 'Accept']],
  ['the rest (Chromium\'s small tasks, the collector)', []],
];
function taskParts(tasks) {
  const sums = TASK_PARTS.map(() => 0);
  for (const t of tasks) {
    const at = TASK_PARTS.findIndex(([, posters]) => posters.includes((t.args && t.args.src_func) || ''));
    sums[at < 0 ? TASK_PARTS.length - 1 : at] += t.dur / 1000;
  }
  return sums;
}

// Times windows of a page's main thread. `windowTime(from, to, act)` marks `from`, runs
// `act` and then, in the quiet form (WINDOW=quiet, the default), leaves the page alone
// for QUIET ms (the redraw 150 ms after a key, the worker's answer and the frame that
// shows it fit well within) before it reads the time, so nothing of the bench's runs in
// the window but the key; a page not settled by then is waited for with polls, that key
// counted as late. In the polled form (WINDOW=polled, the form of the earlier runs) it
// polls until the page settles and waits a frame. Gives { ms, late, stopped } and marks
// `to`; `stopped`: the page took the typing to have paused within the window (what a
// pause draws was counted with the key). The window and the bench's steps between two
// keys stay within the page's pause of the typing (450 ms), as a person's keys do: a
// window of 400 ms let the pause fall now and then into the next key's window.
const quietMs = Number(process.env.QUIET || 300);
const windowForm = process.env.WINDOW || 'quiet';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function windowTimer(page, cdp) {
  const taskTime = await taskClock(cdp);
  return async (from, to, act) => {
    await page.evaluate((m) => performance.mark(m), from);
    const before = await taskTime();
    await act();
    let late = false;
    let stopped = false;
    // Both read in one call: the window holds as few of the bench's steps as it can.
    const windowEnd = `({ done: (${settled})(), paused: typeof stillTyping === 'function' && !stillTyping() })`;
    if (windowForm === 'quiet') {
      await sleep(quietMs);
      const end = await page.evaluate(windowEnd);
      late = !end.done;
      stopped = end.paused;
    }
    if (windowForm !== 'quiet' || late) {
      await page.waitForFunction(settled, undefined, { polling: 50 });
      await frame(page);
      stopped = (await page.evaluate(windowEnd)).paused;
    }
    const ms = ((await taskTime()) - before) * 1000;
    await page.evaluate((m) => performance.mark(m), to);
    return { ms, late, stopped };
  };
}

async function measurePage(label, tree) {
  const { keys, rules, away, idle, stops, backs } = measured.get(label);
  const { context, page } = await openMadeUpPage(browser, server.origin, tree, body);
  const cdp = await context.newCDPSession(page);
  const windowTime = await windowTimer(page, cdp);
  const typed = [];
  const events = await traced(cdp, async () => {
    await page.locator('#search').click();
    for (const q of queries) {
      // Clearing the field draws the home screen again (timed after each query): that work
      // ends before the first key of the next query is timed.
      if (typed.length) backs.push((await windowTime('back', 'back end', () => page.locator('#search').fill(''))).ms);
      else await page.locator('#search').fill('');
      await page.waitForFunction(settled, undefined, { polling: 50 });
      await frame(page);
      await page.waitForTimeout(400);
      for (const ch of q) {
        const n = typed.length;
        typed.push({ q, ...await windowTime(`key ${n}`, `end ${n}`, () => page.keyboard.type(ch)) });
      }
      // The typing stops: what the page does then (a page that holds back the pictures of
      // the grid while the keys come gives them now), until every picture in the window has
      // loaded or failed.
      stops.push((await windowTime('stop', 'stop end', async () => {
        await page.waitForTimeout(600);
        await page.waitForFunction(() => [...document.querySelectorAll('#grid img')]
          .every((i) => !i.getAttribute('src') || i.complete || i.getBoundingClientRect().top > innerHeight), undefined, { polling: 50 });
      })).ms);
    }
    // The same steps with no key pressed: what the bench's own marks, polls and metric
    // reads cost the page's main thread in a window.
    // In the quiet form the window's wait is the steps' own; in the polled form the page
    // is left 150 ms, as a key's redraw waits.
    for (let n = 0; n < 10; n++) idle.push((await windowTime('idle', 'idle end', () => (windowForm === 'quiet' ? null : page.waitForTimeout(150)))).ms);
  });
  // The longest task of the page's main thread (the thread of the marks) in each window,
  // the main thread's part of each full collection (its marking, compaction and the
  // embedder's part, in one pause), and what the window's tasks were for.
  const windows = markedWindows(events, 'key', 'end');
  const main = windows.length ? windows[0].main : '';
  const collections = events.filter((e) => e.ph === 'X' && e.name === 'V8.GC_MARK_COMPACTOR' && `${e.pid}:${e.tid}` === main);
  windows.forEach(({ n, from, to, tasks }) => {
    const k = typed[n];
    const longest = tasks.reduce((m, t) => Math.max(m, t.dur / 1000), 0);
    const gc = collections.filter((e) => e.ts >= from && e.ts + e.dur <= to).reduce((sum, e) => sum + e.dur / 1000, 0);
    keys.push({ ...k, longest, gc, parts: taskParts(tasks) });
    if (process.env.EACH) console.error(label, k.q, n, k.ms.toFixed(1), longest.toFixed(1), gc.toFixed(1));
  });
  // The rules alone: every title of the library scored for each query, and the results
  // put in order as far as the grid's first piece reads them.
  // A page whose search runs in a worker: each query asked of the worker as a key asks it
  // (its kept answers let go), until its answer is in, in ms.
  away.push(...await page.evaluate(async (qs) => {
    if (typeof searchOffload === 'undefined' || !searchOffload || searchOffload.broken || searchOffload.lib !== LIB) return [];
    const times = [];
    // A turn of the page's own tasks, without the clamp of nested timers.
    const turn = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
    for (const q of qs) {
      searchOffload.answers.clear();
      const t0 = performance.now();
      askOffload(q);
      while (searchOffload.asked.size) await turn();
      times.push(performance.now() - t0);
    }
    return times;
  }, queries.map((q) => `${q} `)));
  rules.push(await page.evaluate((qs) => {
    // A page whose search runs in a worker has no index of its own: it is made first.
    while (typeof searchIndexFor === 'function' && !searchIndexFor(LIB, 1e9));
    const t0 = performance.now();
    for (const q of qs) {
      let r = null;
      // Results the page keeps for the queries typed above are let go first.
      const ix = searchIndexes.get(LIB);
      if (ix && ix.kept) ix.kept.clear();
      if (ix && ix.letters) ix.letters.clear();
      while (!(r = searchResults(q)));
      if (r.order) { const list = r.order(r.titles); for (let i = 0; i < 60 && i < list.length; i++) list.at(i); }
    }
    return (performance.now() - t0) / qs.length;
  }, queries));
  await context.close();
}

// The same steps for a key typed into a page of nothing but a field, redrawn 150 ms after
// the key: what any page pays Chromium, and this bench, for a key.
const blankPage = `<!doctype html><meta charset="utf-8"><input id="search"><p id="out"></p><script>
let searchRedraw = 0;
document.getElementById('search').addEventListener('input', () => {
  clearTimeout(searchRedraw);
  searchRedraw = setTimeout(() => { searchRedraw = 0; document.getElementById('out').textContent = document.getElementById('search').value; }, 150);
});
</script>`;
const blank = [];
const blankParts = [];
async function measureBlank() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.setContent(blankPage);
  const cdp = await context.newCDPSession(page);
  const windowTime = await windowTimer(page, cdp);
  await page.locator('#search').click();
  const events = await traced(cdp, async () => {
    for (let n = 0; n < 20; n++) blank.push((await windowTime(`key ${n}`, `end ${n}`, () => page.keyboard.type('q'))).ms);
  });
  blankParts.push(...markedWindows(events, 'key', 'end').map(({ tasks }) => taskParts(tasks)));
  await context.close();
}

// Paired (PAIRED=1, with two trees): both trees' pages open at once, and each key typed
// into both at the same moment (which one first alternates), each window read from its
// own page's main thread. Measured page after page, the two trees meet different moments
// of a shared machine, whose speed here changes from one minute to the next by more than
// a change of the page does; paired, each key of one tree has its twin of the other.
// Gives, per key, [before ms, after ms].
async function measurePaired() {
  const opened = [];
  for (const [label, tree] of trees) {
    const { context, page } = await openMadeUpPage(browser, server.origin, tree, body);
    const cdp = await context.newCDPSession(page);
    const taskTime = await taskClock(cdp);
    opened.push({ label, context, page, taskTime });
  }
  const both = (fn) => Promise.all(opened.map(fn));
  await both((o) => o.page.locator('#search').click());
  const pairs = [];
  for (const q of queries) {
    await both(async (o) => {
      await o.page.locator('#search').fill('');
      await o.page.waitForFunction(settled, undefined, { polling: 50 });
      await frame(o.page);
    });
    await sleep(400);
    for (const ch of q) {
      const before = await both((o) => o.taskTime());
      const order = pairs.length % 2 ? [...opened].reverse() : opened;
      for (const o of order) await o.page.keyboard.type(ch);
      await sleep(quietMs);
      await both((o) => o.page.waitForFunction(settled, undefined, { polling: 50 }));
      const after = await both((o) => o.taskTime());
      pairs.push({ q, ms: after.map((t, i) => (t - before[i]) * 1000) });
    }
    await sleep(900);
  }
  for (const o of opened) await o.context.close();
  return pairs;
}

const paired = [];
if (process.env.PAIRED && trees.length === 2) {
  for (let r = 0; r < rounds; r++) {
    paired.push(...await measurePaired());
    await measureBlank();
  }
} else {
  for (let r = 0; r < rounds; r++) {
    for (const [label, tree] of trees) await measurePage(label, tree);
    await measureBlank();
  }
}
await close();
const loadAtEnd = loadavg();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
if (paired.length) {
  // The paired form's own table: each tree's keys, and the keys side by side.
  const blankKey = median(blank);
  const column = (i) => paired.map((p) => p.ms[i]);
  const within = (i) => column(i).filter((ms) => ms - blankKey <= 16).length;
  const diffs = paired.map((p) => p.ms[1] - p.ms[0]);
  const first = paired.filter((p, i) => i === 0 || paired[i - 1].q !== p.q);
  const row = (what, f) => `| ${what} | ${f(0)} | ${f(1)} |`;
  const load = (l) => l.map((x) => x.toFixed(2)).join(' ');
  console.log([
    '',
    `## Search over ${count.toLocaleString('en')} titles, two trees key for key (${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC)`,
    '',
    `\`PAIRED=1 node bench/page/search.mjs\`: headless Chromium at 1280x800 against the real server, the library answer made up by the bench (${count} films), ${rounds} pairs of fresh pages open at once, each of ${paired.length} keystrokes (${queries.length} queries) typed into both pages at the same moment, which one first taking turns; each key's window the ${quietMs} ms after it. Load average ${load(loadAtStart)} at the start, ${load(loadAtEnd)} at the end.`,
    '',
    `| measure | ${trees[0][0]} | ${trees[1][0]} |`,
    '|---|---:|---:|',
    row('main-thread time of a keystroke\'s window, median', (i) => `${median(column(i)).toFixed(1)} ms`),
    row('the page\'s share of a keystroke (less a key into a page of nothing but a field), median', (i) => `${(median(column(i)) - blankKey).toFixed(1)} ms`),
    row('keystrokes whose page\'s share is within 16 ms', (i) => `${within(i)} of ${paired.length}`),
    row('the first key of each query, median', (i) => `${median(first.map((p) => p.ms[i])).toFixed(1)} ms`),
    `| the same key, ${trees[1][0]} less ${trees[0][0]}: median, and keys where ${trees[1][0]} took less | ${median(diffs).toFixed(1)} ms | ${diffs.filter((d) => d < 0).length} of ${paired.length} |`,
    `| a page of nothing but a field, the same steps for a key, median | ${blankKey.toFixed(1)} ms | |`,
    '',
  ].join('\n'));
  process.exit(0);
}
// What any page pays Chromium and this bench for a key: the page's own share of a key is
// what it costs beyond that.
const blankKey = median(blank);
const rows = [];
let typedCount = 0;
for (const [label] of trees) {
  const { keys, rules, away, idle, stops, backs } = measured.get(label);
  typedCount = keys.length;
  const of = label ? `${label}: ` : '';
  const sorted = keys.map((k) => k.ms).sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
  const worst = keys.reduce((a, b) => (b.ms > a.ms ? b : a));
  const longest = keys.map((k) => k.longest).sort((a, b) => a - b);
  const worstTask = keys.reduce((a, b) => (b.longest > a.longest ? b : a));
  const collected = keys.filter((k) => k.gc > 0);
  const row = (what, ms) => `| ${of}${what} | ${ms.toFixed(1)} ms | 16 ms | ${(ms / 16).toFixed(2)} |`;
  // What the page's main thread does in the same window with no key (the caret, the
  // bench's own steps): a key's own time is what the window holds beyond it.
  const idleMs = median(idle);
  const own = keys.map((k) => k.ms - idleMs).sort((a, b) => a - b);
  const ownAt = (p) => own[Math.min(own.length - 1, Math.floor(own.length * p))];
  rows.push(
    row('main-thread time of a keystroke\'s window, median', pct(0.5)),
    row('main-thread time of a keystroke\'s window, 90th percentile', pct(0.9)),
    row(`main-thread time of a keystroke's window, worst ("${worst.q}")`, worst.ms),
    row('a keystroke\'s own main-thread time (its window less the same window with no key), median', ownAt(0.5)),
    row('a keystroke\'s own main-thread time, 90th percentile', ownAt(0.9)),
    row('a keystroke\'s own main-thread time, worst', worst.ms - idleMs),
    `| ${of}keystrokes whose own main-thread time is within 16 ms | ${own.filter((ms) => ms <= 16).length} of ${keys.length} | | |`,
    row('longest task of a keystroke, median', longest[Math.floor(longest.length / 2)]),
    row(`longest task of a keystroke, worst ("${worstTask.q}")`, worstTask.longest),
    `| ${of}keystrokes whose window held a full collection of the script engine's heap (started by the engine itself), and its pause, median | ${collected.length} of ${keys.length}${collected.length ? `, ${median(collected.map((k) => k.gc)).toFixed(1)} ms` : ''} | | |`,
    row('main-thread time of a keystroke\'s window less the full collections in it, worst', Math.max(...keys.map((k) => k.ms - k.gc))),
    row('main-thread time of a keystroke\'s window, worst of the keys whose window held neither a full collection nor the typing\'s pause', Math.max(...keys.filter((k) => !k.gc && !k.stopped).map((k) => k.ms))),
    row('the page\'s share of a keystroke (its window less what a key costs a page of nothing but a field), median', pct(0.5) - blankKey),
    row('the page\'s share of a keystroke, 90th percentile', pct(0.9) - blankKey),
    row('the page\'s share of a keystroke, worst', worst.ms - blankKey),
    `| ${of}keystrokes whose page's share is within 16 ms | ${keys.filter((k) => k.ms - blankKey <= 16).length} of ${keys.length} | | |`,
    `| ${of}keystrokes with no task longer than 16 ms | ${keys.filter((k) => k.longest <= 16).length} of ${keys.length} | | |`,
    `| ${of}keystrokes not settled within the quiet window (waited for with polls) | ${keys.filter((k) => k.late).length} of ${keys.length} | | |`,
    `| ${of}keystrokes whose window reached the typing's pause (what the pause draws counted with the key) | ${keys.filter((k) => k.stopped).length} of ${keys.length} | | |`,
    `| ${of}the search rules alone over the whole library, on the page's main thread, per query | ${median(rules).toFixed(1)} ms | | |`,
    `| ${of}the search in the worker, a query asked until its answer is in, median | ${away.length ? `${median(away).toFixed(1)} ms` : 'no worker'} | | |`,
    `| ${of}the same window with no key (the caret, the bench's own steps), median | ${idleMs.toFixed(1)} ms | | |`,
    // The keys of a query that finds nothing, after its first: the grid stays as it is, so
    // this is what a key costs Chromium and the bench beside the page's search.
    `| ${of}a key that changes nothing on the screen ("${nothing}" after its first key), median | ${median(keys.filter((k) => k.q === nothing).slice(1).map((k) => k.ms)).toFixed(1)} ms | | |`,
    `| ${of}when the typing stops (after the last key of a query, until the grid's pictures are in), median | ${median(stops).toFixed(1)} ms | | |`,
    `| ${of}back to the home screen (the field emptied after a query), main-thread time, median and worst | ${median(backs).toFixed(1)} ms, ${Math.max(...backs).toFixed(1)} ms | | |`,
  );
}
rows.push(`| a page of nothing but a field, the same steps for a key, median | ${median(blank).toFixed(1)} ms | | |`);
// Where a key's main-thread time goes: for each part, its median over the keys (the
// medians of the parts need not add up to the window's).
const partColumns = [['a page of nothing but a field', blankParts], ...trees.map(([label]) => [label || 'this page', measured.get(label).keys.map((k) => k.parts)])];
const partRows = [
  `| part of a key's window (median over the keys) | ${partColumns.map(([name]) => name).join(' | ')} |`,
  `|---|${partColumns.map(() => '---:').join('|')}|`,
  ...TASK_PARTS.map(([what], i) => `| ${what} | ${partColumns.map(([, parts]) => `${median(parts.map((p) => p[i])).toFixed(1)} ms`).join(' | ')} |`),
];
const load = (l) => l.map((x) => x.toFixed(2)).join(' ');
console.log([
  '',
  `## Search over ${count.toLocaleString('en')} titles (${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC)`,
  '',
  `\`node bench/page/search.mjs\`: headless Chromium at 1280x800 against the real server, the library answer made up by the bench (${count} films with genres, people and series), ${rounds} fresh pages${trees.length > 1 ? ' of each tree, in turn' : ''}, ${typedCount} keystrokes of ${queries.length} queries (${queries.map((q) => `"${q}"`).join(', ')}), ${windowForm === 'quiet' ? `each key's window the ${quietMs} ms after it, the page left alone` : 'each key\'s window until the page settled, polled every 50 ms, and a frame'}. Load average ${load(loadAtStart)} at the start, ${load(loadAtEnd)} at the end.`,
  '',
  '| measure | figure | target | ratio to the target |',
  '|---|---:|---:|---:|',
  ...rows,
  '',
  ...partRows,
  '',
].join('\n'));
