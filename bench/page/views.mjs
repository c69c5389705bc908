// The grids of a big library, in headless Chromium against the real server with a made-up
// library answer of TITLES films (10,000 by default): for each step a person takes
// between the views (a view button, each picker, the way back home), the main thread's
// time in the second after it (the drawing, its entrance and its frames) and the longest
// single task in it (from Chromium's trace). Prints a markdown section.
//   VIMBREL_BIN=SERVER_BINARY node bench/page/views.mjs
// (VIMBREL_PAGE_TREE=DIR: the page's files from a tree that web/build.mjs assembled;
// VIMBREL_PAGE_TREE_BEFORE=DIR: a second tree measured beside it, page for page in turn.)
// knobs: TITLES (10000), ROUNDS (5), WINDOW (1000 ms)
import { loadavg } from 'node:os';
import { benchStand, library, markedWindows, openMadeUpPage, taskClock, traced } from './made-up.mjs';

const count = Number(process.env.TITLES || 10000);
const rounds = Number(process.env.ROUNDS || 5);
const windowMs = Number(process.env.WINDOW || 1000);

// A picker set as its list sets it: the select's value, then its change event.
const pick = (id, value) => (page) => page.evaluate(([i, v]) => {
  const el = document.getElementById(i);
  el.value = v;
  el.dispatchEvent(new Event('change'));
}, [id, value]);
const press = (selector) => (page) => page.click(selector);

// In the order a person might take them, from the home screen.
const steps = [
  ['Movies (the first change of view)', press('#nav [data-view="movies"]')],
  ['order: Recently added', pick('sort', 'added')],
  ['order: Top rated', pick('sort', 'rating')],
  ['genre: Drama', pick('genre', 'Drama')],
  ['year: the 1990s', pick('era', '1990')],
  ['watched: Not watched', pick('seen', 'no')],
  ['Shows', press('#nav [data-view="shows"]')],
  ['Movies again', press('#nav [data-view="movies"]')],
  ['Home', press('#nav [data-view="home"]')],
  ['the logo, on the home', press('#logo')],
];

const { server, browser, trees, close } = await benchStand('views');
const body = JSON.stringify(library(count));
const loadAtStart = loadavg();
// label → per step: { ms: [], longest: [] }
const measured = new Map(trees.map(([label]) => [label, steps.map(() => ({ ms: [], longest: [] }))]));

async function measurePage(label, tree) {
  const { context, page } = await openMadeUpPage(browser, server.origin, tree, body);
  const cdp = await context.newCDPSession(page);
  const taskTime = await taskClock(cdp);
  const times = [];
  const events = await traced(cdp, async () => {
    for (const [n, [, act]] of steps.entries()) {
      await page.evaluate((m) => performance.mark(m), `step ${n}`);
      const before = await taskTime();
      await act(page);
      await page.waitForTimeout(windowMs);
      times.push(((await taskTime()) - before) * 1000);
      await page.evaluate((m) => performance.mark(m), `done ${n}`);
    }
  });
  for (const { n, tasks } of markedWindows(events, 'step', 'done')) {
    measured.get(label)[n].ms.push(times[n]);
    measured.get(label)[n].longest.push(tasks.reduce((m, t) => Math.max(m, t.dur / 1000), 0));
  }
  await context.close();
}

for (let r = 0; r < rounds; r++) for (const [label, tree] of trees) await measurePage(label, tree);
await close();
const loadAtEnd = loadavg();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = (l) => l.map((x) => x.toFixed(2)).join(' ');
const labels = trees.map(([label]) => label);
const cols = labels.flatMap((l) => [`${l ? `${l}: ` : ''}main-thread time, median`, `${l ? `${l}: ` : ''}longest task, median (worst)`]);
const lines = [
  '',
  `## The grids of ${count.toLocaleString('en')} titles (${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC)`,
  '',
  `\`node bench/page/views.mjs\`: headless Chromium at 1280x800 against the real server, the library answer made up by the bench (${count} films), ${rounds} fresh pages${labels.length > 1 ? ' of each tree, in turn' : ''}; each step timed over the ${windowMs} ms after it. Load average ${load(loadAtStart)} at the start, ${load(loadAtEnd)} at the end.`,
  '',
  `| step | ${cols.join(' | ')} |`,
  `|---|${cols.map(() => '---:').join('|')}|`,
  ...steps.map(([name], i) => `| ${name} | ${labels.map((l) => {
    const { ms, longest } = measured.get(l)[i];
    return `${median(ms).toFixed(1)} ms | ${median(longest).toFixed(1)} ms (${Math.max(...longest).toFixed(1)} ms)`;
  }).join(' | ')} |`),
];
console.log(lines.join('\n'));
