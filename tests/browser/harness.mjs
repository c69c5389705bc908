// The stand for the browser tests: the real server over a temporary media folder of clips
// made by ffmpeg, and headless Chromium on a test page that lives at the server's own
// origin. The server never serves the test page: the browser's requests for /__test/...
// are answered here (page.route), so that the page's requests to /api/... are same-origin
// as they are for the real browser page.
//
//   await withStand(t, { clips: [{ name: 'Clip (2020).mp4', duration: 6 }] }, async (s) => {
//     await s.openTest(`<video src="/api/media/${s.ids['Clip (2020).mp4']}/file">`);
//     ...
//   });
//
// On the way out (pass or fail) the page's screenshot goes to build/browser/<test>.png,
// the test's browser context and the server stop and the folders are removed; a failing
// test's error carries the server's log.

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const serverBinary = process.env.VIMBREL_BIN || path.join(root, 'build/release/src/vimbrel');
export const chromiumBinary = process.env.VIMBREL_CHROMIUM || '/usr/bin/chromium';
export const screenshotDir = path.join(root, 'build/browser');
// The clips made so far, by what made them (makeClip).
const clipCache = path.join(root, 'build/browser/clips');

// The machine has no network: without these Chromium tries its own services and has its
// connections refused many at a time. Playwright adds a fresh --user-data-dir of its own.
export const chromiumArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

// npm files a test page may load, by the name it uses under /__test/.
export const npmFiles = {
  'hls.js': path.join(root, 'node_modules/hls.js/dist/hls.light.min.js'),
};

// One Chromium for the tests of a file, each test in a fresh context of its own (its own
// storage, cache and cookies): starting a browser costs more than a whole small test. A
// browser that went away (a test that crashed it) is started again.
let sharedBrowser = null;
async function standBrowser() {
  if (!sharedBrowser || !sharedBrowser.isConnected()) {
    sharedBrowser = await chromium.launch({ executablePath: chromiumBinary, headless: true, args: chromiumArgs });
  }
  return sharedBrowser;
}
// Under the test runner the browser closes after the file's last test (an open browser
// would keep the file's process alive).
if (process.env.NODE_TEST_CONTEXT) {
  const { after } = await import('node:test');
  after(async () => { await sharedBrowser?.close().catch(() => {}); });
}

// Bounds that only catch hangs; nothing here measures how fast anything is.
const startBound = 60_000;
const libraryBound = 90_000;

// Runs a program to its end; rejects with its error output when it fails.
export async function run(program, args, options = {}) {
  const child = spawn(program, args, { stdio: ['ignore', 'ignore', 'pipe'], ...options });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const [code, signal] = await once(child, 'exit');
  if (code !== 0) throw new Error(`${program} ${args.join(' ')}: ${signal || code}\n${err}`);
}

// Makes an H.264/AAC clip with ffmpeg: `duration` seconds of a moving test picture of
// `size` (WxH) at 25 frames a second with a key frame every 2 s, and a tone. The container
// comes from the name's extension; `extra` are more output options. The same clip is made
// once and kept in build/browser/clips, and copied after that (the test files ask for
// many of the same clips, and ffmpeg is most of a stand's start); a test that changes its
// copy changes only its own. `age` (seconds) dates the file back, for a test that needs one
// clip older than another: a copy's time is when it was copied, not when it was made.
export async function makeClip(dir, { name, duration = 6, size = '640x360', extra = [], age = 0 }) {
  const file = path.join(dir, name);
  mkdirSync(path.dirname(file), { recursive: true });
  const args = [
    '-v', 'error', '-y', '-nostdin',
    '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25:duration=${duration}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${duration}`,
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-g', '50', '-keyint_min', '50',
    '-sc_threshold', '0', '-c:a', 'aac', '-b:a', '96k', '-ac', '2', '-shortest',
    ...(file.endsWith('.mp4') ? ['-movflags', '+faststart'] : []),
    ...extra,
  ];
  await ffmpegOnce(file, args);
  if (age) {
    const then = new Date(Date.now() - age * 1000);
    utimesSync(file, then, then);
  }
  return file;
}

// Makes `file` with ffmpeg's `args` (all but the output name), or copies what the same
// arguments made before (kept in build/browser/clips by their hash and the file's
// extension).
export async function ffmpegOnce(file, args) {
  const ext = path.extname(file);
  const kept = path.join(clipCache, `${createHash('sha256').update(JSON.stringify(args)).digest('hex').slice(0, 24)}${ext}`);
  if (!existsSync(kept)) {
    mkdirSync(clipCache, { recursive: true });
    // Made under a name of its own and renamed: another test file may be making it too.
    const making = `${kept}.${process.pid}.${Math.random().toString(36).slice(2)}${ext}`;
    await run('ffmpeg', [...args, making]);
    renameSync(making, kept);
  }
  copyFileSync(kept, file);
  return file;
}

async function freePort() {
  const s = createServer();
  s.listen(0, '127.0.0.1');
  await once(s, 'listening');
  const { port } = s.address();
  s.close();
  await once(s, 'close');
  return port;
}

// Stops a page's installed fake clock at `at` (its milliseconds since 1970), or, with no
// `at`, `ahead` ms from the page's time now. A busy machine can take longer than that
// between the reading of the time and the stop, and the clock cannot be stopped in its
// past: the page's time is then read again and the clock stopped `ahead` ms from it.
// Gives the time it stopped at.
export async function pauseClock(page, { at, ahead = 1000 } = {}) {
  let when = at ?? await page.evaluate(() => Date.now()) + ahead;
  for (;;) {
    try {
      await page.clock.pauseAt(when);
      return when;
    } catch (e) {
      if (!/to the past/.test(String(e && e.message))) throw e;
    }
    when = await page.evaluate(() => Date.now()) + ahead;
  }
}

// Polls `probe` until it gives something other than undefined; fails after `bound` ms with
// what `what` says. `abort` (when given) is checked on every round and fails at once.
export async function poll(what, probe, { bound = 60_000, every = 100, abort } = {}) {
  const deadline = Date.now() + bound;
  let last;
  for (;;) {
    const why = abort?.();
    if (why) throw new Error(`${what}: ${why}`);
    try {
      const v = await probe();
      if (v !== undefined) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`${what}: not within ${bound / 1000} s${last ? ` (${last.message})` : ''}`);
    await sleep(every);
  }
}

// Servers still running when the test process ends (a test stopped by its time-out) are
// killed with it rather than left behind.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

// The real server on a free loopback port, over `media`, with its data folder `data`.
export class Server {
  constructor({ media, data, home, env = {} }) {
    this.media = media;
    this.data = data;
    this.home = home;
    this.env = env;
    this.output = '';
    this.exited = null;
  }

  async start() {
    if (!existsSync(serverBinary)) throw new Error(`no server at ${serverBinary} (build it, or set VIMBREL_BIN)`);
    this.addr = `127.0.0.1:${await freePort()}`;
    this.origin = `http://${this.addr}`;
    this.child = spawn(serverBinary, ['-addr', this.addr, '-data', this.data, '-no-browser', '-no-tray', '-media', this.media], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: {
        PATH: process.env.PATH,
        HOME: this.home,
        TZ: 'UTC',
        DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
        ...this.env,
      },
    });
    for (const s of [this.child.stdout, this.child.stderr]) s.on('data', (d) => { this.output += d; });
    running.add(this.child);
    this.child.on('exit', (code, signal) => {
      this.exited = signal || `exit ${code}`;
      running.delete(this.child);
    });
    this.child.on('error', (e) => { this.exited = e.message; });
    await poll('server answers', async () => ((await this.fetch('/api/library')).ok ? true : undefined), {
      bound: startBound,
      abort: () => this.exited && `server ended (${this.exited})`,
    });
  }

  fetch(p, init = {}) {
    return fetch(this.origin + p, { ...init, signal: AbortSignal.timeout(30_000) });
  }

  async rescan() {
    const r = await this.fetch('/api/rescan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    if (!r.ok) throw new Error(`POST /api/rescan: ${r.status} ${await r.text()}`);
  }

  // The library's item IDs by the file names of `names`, once the library lists them all
  // probed (with their duration). The answer's items carry no file name: each item's
  // fileinfo tells it.
  async itemIds(names) {
    const nameOf = {};
    return poll(`library lists ${names.join(', ')}`, async () => {
      const r = await this.fetch('/api/library');
      if (!r.ok) return undefined;
      const { items = [] } = await r.json();
      const ids = {};
      for (const item of items) {
        if (!(item.duration > 0)) continue;
        if (!(item.id in nameOf)) {
          const info = await this.fetch(`/api/media/${encodeURIComponent(item.id)}/fileinfo`);
          if (!info.ok) continue;
          nameOf[item.id] = (await info.json()).name;
        }
        if (names.includes(nameOf[item.id])) ids[nameOf[item.id]] = item.id;
      }
      return names.every((n) => ids[n]) ? ids : undefined;
    }, { bound: libraryBound, every: 250, abort: () => this.exited && `server ended (${this.exited})` });
  }

  // What the server said: its standard output and error, and its log file.
  log() {
    const file = path.join(this.data, 'vimbrel.log');
    const logged = existsSync(file) ? readFileSync(file, 'utf8') : '';
    // The log file repeats what went to standard error; only what it lacks is shown twice.
    return logged && this.output.includes(logged.slice(0, 200)) ? this.output : `${this.output}${logged && `\n--- vimbrel.log ---\n${logged}`}`;
  }

  async stop() {
    if (!this.child || this.exited) return;
    const gone = once(this.child, 'exit');
    this.child.kill('SIGTERM');
    const quit = await Promise.race([gone.then(() => true), sleep(20_000, false, { ref: false })]);
    if (!quit) {
      this.child.kill('SIGKILL');
      await gone;
    }
  }
}

// A screenshot file name from a test's name.
function shotName(name) {
  return `${name.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 100) || 'test'}.png`;
}

const pageTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.json': 'application/json',
  '.css': 'text/css; charset=utf-8', '.png': 'image/png', '.jpg': 'image/jpeg', '.webp': 'image/webp',
  '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.txt': 'text/plain; charset=utf-8',
};

// Answers the page's files (every path but /api/ and /__test/) from an assembled tree.
export async function routePageTree(page, origin, tree) {
  await page.route((u) => u.origin === origin && !u.pathname.startsWith('/api/') && !u.pathname.startsWith('/__test/'), (route) => {
    let name = decodeURIComponent(new URL(route.request().url()).pathname).replace(/^\/+/, '');
    if (name === '' || name.endsWith('/')) name += 'index.html';
    const file = path.join(tree, name);
    if (name.split('/').some((p) => p === '..' || p.startsWith('.')) || !existsSync(file)) {
      return route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found' });
    }
    return route.fulfill({ status: 200, contentType: pageTypes[path.extname(file)] || 'application/octet-stream', body: readFileSync(file) });
  });
}

// Answers the page's library reads with a mocked library as the server does: the whole
// answer with its tag, or 304 when the page already holds that tag. `current` gives
// { body, tag } at each read, so a bench can change the library between two reads.
export async function routeLibrary(page, current) {
  await page.route('**/api/library', (route) => {
    const { body, tag } = current();
    if (route.request().headers()['if-none-match'] === tag) return route.fulfill({ status: 304, headers: { ETag: tag } });
    return route.fulfill({ status: 200, contentType: 'application/json', headers: { ETag: tag, 'Cache-Control': 'no-cache' }, body });
  });
}

// Sets up the stand for the test `t`, gives it to `body`, and takes it down again.
// options.clips: the clips of the media folder (makeClip's options; `name` may hold folders).
// options.config: the server's config.json, written before it starts (its keys as the
// settings keep them, for example the film database's "tmdbKey").
// options.env: more of the server's environment (the outside services' addresses of a
// stand-in such as filmdb.mjs's).
// The stand: server (a Server), origin, ids (item IDs by clip file name), media and data
// (the folders), page (a Playwright page) and its context, openPage(where) (the real page
// at that path), openTest(html) (navigates the page to a test page with that body at
// /__test/page.html), route(pattern, handler) for more answers, console (every line the
// page logged), errors (its errors and uncaught exceptions) and requests (every request
// the page made, in order, as "METHOD /path?query body").
export async function withStand(t, options, body) {
  const top = mkdtempSync(path.join(tmpdir(), 'vimbrel-browser-'));
  const media = path.join(top, 'media');
  const data = path.join(top, 'data');
  const home = path.join(top, 'home');
  for (const d of [media, data, home]) mkdirSync(d);
  if (options.config) writeFileSync(path.join(data, 'config.json'), JSON.stringify(options.config));
  const server = new Server({ media, data, home, env: options.env });
  let context;
  let page;
  const stand = { server, media, data, top };
  try {
    const clips = options.clips || [];
    await Promise.all(clips.map((c) => makeClip(media, c)));
    await server.start();
    await server.rescan();
    stand.origin = server.origin;
    stand.ids = clips.length ? await server.itemIds(clips.map((c) => path.basename(c.name))) : {};

    context = await (await standBrowser()).newContext({ viewport: { width: 1280, height: 720 } });
    page = await context.newPage();
    stand.page = page;
    stand.context = context;
    stand.console = [];
    stand.errors = [];
    stand.requests = [];
    page.on('console', (m) => {
      stand.console.push(`${m.type()}: ${m.text()}`);
      if (m.type() === 'error') stand.errors.push(m.text());
    });
    page.on('pageerror', (e) => {
      stand.console.push(`page error: ${e.message}`);
      stand.errors.push(e.message);
    });
    // Every request the page makes, in order: "GET /api/library", "POST /api/pair {...}".
    page.on('request', (r) => {
      const u = new URL(r.url());
      const body = r.postData();
      stand.requests.push(`${r.method()} ${u.pathname}${u.search}${body ? ` ${body}` : ''}`);
    });
    stand.route = (pattern, handler) => page.route(pattern, handler);
    // The real page at `where` (a path with its fragment) of the server.
    stand.openPage = async (where = '/') => {
      await page.goto(`${server.origin}${where}`);
    };

    // While working on the page alone, VIMBREL_PAGE_TREE (a folder that `node web/build.mjs`
    // assembled) answers the page's own files in place of the tree built into the server,
    // so that a change to web/src needs no new server build. The server's tests of its
    // files (serving.test.mjs) ask the server itself and are untouched by it.
    if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, server.origin, process.env.VIMBREL_PAGE_TREE);

    const testPages = {};
    await page.route(`${server.origin}/__test/**`, (route) => {
      const name = new URL(route.request().url()).pathname.slice('/__test/'.length);
      if (name in testPages) return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: testPages[name] });
      if (name in npmFiles) return route.fulfill({ status: 200, contentType: 'text/javascript', body: readFileSync(npmFiles[name]) });
      return route.fulfill({ status: 404, contentType: 'text/plain', body: `no test file ${name}` });
    });
    stand.openTest = async (html, name = 'page.html') => {
      testPages[name] = `<!doctype html><html><head><meta charset="utf-8"><title>${t.name.replace(/[<&]/g, (c) => (c === '<' ? '&lt;' : '&amp;'))}</title>
<style>body{margin:0;background:#111;color:#eee;font:16px sans-serif}video{display:block;width:100%;max-height:90vh;background:#000}</style>
</head><body>${html}</body></html>`;
      await page.goto(`${server.origin}/__test/${name}`);
    };

    await body(stand);
  } catch (e) {
    const log = server.log();
    const extra = [`--- screenshot: ${path.join(screenshotDir, shotName(t.name))} ---`];
    if (stand.console?.length) extra.push(`--- page console ---\n${stand.console.join('\n')}`);
    extra.push(`--- server output (${server.origin || 'not started'}) ---\n${log}`);
    if (e instanceof Error) e.message += `\n${extra.join('\n')}`;
    throw e;
  } finally {
    try {
      if (page) {
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, shotName(t.name)), timeout: 30_000 });
      }
    } catch (e) {
      t.diagnostic(`no screenshot: ${e.message}`);
    }
    await context?.close().catch(() => {});
    await server.stop();
    rmSync(top, { recursive: true, force: true });
  }
}

// Waits in the page until `fn(arg)` is true; `what` names the wait in a failure, which
// also tells `state()` of the page (a function evaluated in the page) when given.
export async function waitInPage(page, what, fn, arg, { bound = 90_000, state } = {}) {
  try {
    await page.waitForFunction(fn, arg, { timeout: bound, polling: 100 });
  } catch (e) {
    const seen = state ? await page.evaluate(state).catch((x) => `(page gone: ${x.message})`) : '';
    throw new Error(`${what}: not within ${bound / 1000} s; ${JSON.stringify(seen)}\n${e.message}`);
  }
}
