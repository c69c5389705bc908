// Time to first frame in the browser player: from the page's `openPlayer(item)` (what a
// Play button calls) to the `playing` event of `#player video`, in headless Chromium on
// loopback against the real server, for a file played as it is (H.264/AAC MP4), one the
// server remuxes (H.264/AAC in MKV), one it transcodes (HEVC with AC-3 in MKV: Chromium
// plays neither) and HLS through hls.js on a test page (the player goes adaptive only
// after trouble, so the page itself cannot be asked to). Beside each, from outside the
// browser, the server's own time for the same start: the plan and the first byte of the
// plan's address (for HLS the master playlist, the rung's playlist and the first byte of
// the first segment), a fresh run every time. The difference is the page's own share.
// Prints a markdown section; progress goes to standard error.
//   node bench/page/first-frame.mjs [SERVER_BINARY]      (default build/release/src/vimbrel)
// knobs: ROUNDS (7, after one round not counted), SECONDS (60, the fixtures' length),
// VIMBREL_PAGE_TREE (the page's files from an assembled tree, as in the browser tests)
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const rounds = Number(process.env.ROUNDS || 7);
const seconds = Number(process.env.SECONDS || 60);
// The stand reads the server's path when it loads, so it is loaded after this.
if (process.argv[2]) process.env.VIMBREL_BIN = path.resolve(process.argv[2]);
const { chromiumArgs, chromiumBinary, makeClip, npmFiles, poll, routePageTree, screenshotDir, Server } = await import('../../tests/browser/harness.mjs');
const say = (...a) => console.error('[first-frame]', ...a);

// The four ways of playing and their fixtures (1280x720, a key frame every 2 s). HLS
// plays the direct fixture's master playlist.
const fixtures = {
  direct: { name: 'Harbour Direct (2020).mp4' },
  remux: { name: 'Harbour Remux (2021).mkv' },
  transcode: { name: 'Harbour Transcode (2022).mkv', extra: ['-c:v', 'libx265', '-preset', 'veryfast', '-x265-params', 'log-level=error:keyint=50:min-keyint=50', '-tag:v', 'hvc1', '-c:a', 'ac3', '-b:a', '192k'] },
};
const modes = ['direct', 'remux', 'transcode', 'hls'];
const goals = { direct: 500, transcode: 2000 };

// The probes of the browser player's `caps`: what this browser plays as it is.
const capProbes = {
  video: [['h264', 'video/mp4; codecs="avc1.640028"'], ['hevc', 'video/mp4; codecs="hvc1.1.6.L120.90"'], ['hevc10', 'video/mp4; codecs="hvc1.2.4.L150.B0"'],
    ['av1', 'video/mp4; codecs="av01.0.08M.08"'], ['av110', 'video/mp4; codecs="av01.0.12M.10"'], ['vp9', 'video/mp4; codecs="vp09.00.40.08"'], ['vp910', 'video/mp4; codecs="vp09.02.40.10"']],
  audio: [['aac', 'audio/mp4; codecs="mp4a.40.2"'], ['mp3', 'audio/mpeg'], ['ac3', 'audio/mp4; codecs="ac-3"'], ['eac3', 'audio/mp4; codecs="ec-3"'],
    ['opus', 'audio/mp4; codecs="opus"'], ['flac', 'audio/mp4; codecs="flac"']],
  containers: [['mp4', 'video/mp4'], ['webm', 'video/webm']],
};

const top = mkdtempSync(path.join(tmpdir(), 'vimbrel-bench-first-frame-'));
const [media, data, home] = ['media', 'data', 'home'].map((d) => path.join(top, d));
for (const d of [media, data, home]) mkdirSync(d);
const server = new Server({ media, data, home });
let browser;

// The FFmpeg and FFprobe processes the server has running (its descendants), so that a
// sample starts on a server that converts nothing: a closed transcode ends its run at
// once, an HLS run goes on to the end of the video or until it is idle for 40 s.
function serverTools() {
  const parent = new Map();
  const name = new Map();
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      name.set(pid, stat.slice(stat.indexOf('(') + 1, close));
      parent.set(pid, stat.slice(close + 2).split(' ')[1]);
    } catch { /* gone meanwhile */ }
  }
  const own = String(server.child.pid);
  const found = [];
  for (const [pid, comm] of name) {
    if (!/^ff(mpeg|probe)/.test(comm)) continue;
    for (let p = parent.get(pid), hops = 0; p && p !== '0' && hops < 64; p = parent.get(p), hops++) {
      if (p === own) { found.push(`${pid} ${comm}`); break; }
    }
  }
  return found;
}

async function settle(what) {
  const t0 = Date.now();
  const left = await poll(`the server's conversions end (${what})`, () => (serverTools().length ? undefined : true), { bound: 180_000, every: 200 }).catch((e) => e);
  if (left instanceof Error) say(`still running after 180 s: ${serverTools().join(', ')}`);
  const waited = Date.now() - t0;
  if (waited > 1000) say(`waited ${(waited / 1000).toFixed(1)} s for the server's conversions (${what})`);
  // A moment for the machine after a process ended (its files, the sockets closing).
  await sleep(300);
}

const startLoad = execFileSync('uptime', { encoding: 'utf8' }).trim();
try {
  say('making the fixtures');
  await Promise.all(Object.values(fixtures).map((f) => makeClip(media, { name: f.name, duration: seconds, size: '1280x720', extra: f.extra || [] })));
  await server.start();
  await server.rescan();
  const names = Object.values(fixtures).map((f) => f.name);
  const byName = await server.itemIds(names);
  const ids = Object.fromEntries(Object.entries(fixtures).map(([m, f]) => [m, byName[f.name]]));
  ids.hls = ids.direct;

  browser = await chromium.launch({ executablePath: chromiumBinary, headless: true, args: chromiumArgs });
  const tree = process.env.VIMBREL_PAGE_TREE;
  const hlsPage = `<!doctype html><html><head><meta charset="utf-8"><title>hls first frame</title>
<style>body{margin:0;background:#000}video{display:block;width:100%;height:100vh}</style></head>
<body><div id="player"><video playsinline></video></div><script src="/__test/hls.js"></script></body></html>`;

  // A fresh browser context (nothing cached) with the page's files and the test page.
  async function freshTab() {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    // The opening plays on a tab's first navigation; it is no part of starting a video.
    await context.addInitScript(() => { try { sessionStorage.setItem('nIntro', '1'); } catch { /* none */ } });
    const page = await context.newPage();
    page.on('pageerror', (e) => say('page error:', e.message));
    if (tree) await routePageTree(page, server.origin, tree);
    await page.route(`${server.origin}/__test/**`, (route) => {
      const file = new URL(route.request().url()).pathname.slice('/__test/'.length);
      if (file === 'hls.html') return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: hlsPage });
      if (file in npmFiles) return route.fulfill({ status: 200, contentType: 'text/javascript', body: readFileSync(npmFiles[file]) });
      return route.fulfill({ status: 404, body: 'no such test file' });
    });
    // The video element's own requests (resource timing leaves them out), as Playwright
    // sees them: when each left, its first byte, its range.
    page.media = [];
    page.on('response', (r) => {
      if (!/\/api\/media\/[^/]+\/(file|stream)/.test(r.url())) return;
      const t = r.request().timing();
      page.media.push({ path: new URL(r.url()).pathname.replace(/^\/api\/media\/[^/]+/, ''), range: r.request().headers().range || '', status: r.status(), at: t.startTime, firstByte: t.responseStart });
    });
    return { context, page };
  }

  // The media requests of a start in ms after it (t0: the start's epoch time in ms).
  const mediaRequests = (page, t0) => page.media.map((q) => ({ path: `${q.path} ${q.range} ${q.status}`.replace(/ +/g, ' '), start: q.at - t0, firstByte: q.firstByte >= 0 ? q.at + q.firstByte - t0 : NaN, end: NaN }));

  // What this Chromium plays, asked in the page as the player asks it.
  const caps = await (async () => {
    const { context, page } = await freshTab();
    await page.goto(`${server.origin}/`);
    const c = await page.evaluate((probes) => {
      const v = document.createElement('video');
      const out = {};
      for (const [list, pairs] of Object.entries(probes)) out[list] = pairs.filter(([, type]) => v.canPlayType(type) !== '').map(([n]) => n);
      return out;
    }, capProbes);
    await context.close();
    return c;
  })();
  say('caps', JSON.stringify(caps));

  const planBody = { ...caps, audioIndex: 0, height: 0, level: 0, start: 0, burnSub: -1 };
  async function askPlan(id) {
    const r = await server.fetch(`/api/media/${encodeURIComponent(id)}/plan`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(planBody) });
    if (!r.ok) throw new Error(`plan of ${id}: ${r.status} ${await r.text()}`);
    return r.json();
  }
  const plans = {};
  for (const m of ['direct', 'remux', 'transcode']) {
    const p = await askPlan(ids[m]);
    plans[m] = { mode: p.plan?.mode, reason: p.plan?.reason, url: p.url };
    say(`${m}: plan ${plans[m].mode} (${plans[m].reason}) ${plans[m].url}`);
  }
  plans.hls = { mode: 'hls', reason: 'master playlist', url: `/api/media/${encodeURIComponent(ids.hls)}/hls/master.m3u8?a=0&sid=...` };

  // The requests of the page's start, from its resource timing, in ms after the start.
  const requestsOf = () => performance.getEntriesByType('resource')
    .filter((e) => e.name.includes('/api/media/') && e.startTime >= window.benchT0)
    .map((e) => ({ path: new URL(e.name).pathname.replace(/^\/api\/media\/[^/]+/, '') + (new URL(e.name).search.includes('sid=') ? '' : new URL(e.name).search),
      start: e.startTime - window.benchT0, firstByte: e.responseStart - window.benchT0, end: e.responseEnd - window.benchT0 }));

  // One start in the browser player, from openPlayer to `playing`.
  async function pagePlayer(mode, shot) {
    const { context, page } = await freshTab();
    let plan = null;
    page.on('response', async (r) => {
      if (r.url().endsWith('/plan')) plan = await r.json().catch(() => null);
    });
    try {
      await page.goto(`${server.origin}/`);
      await page.waitForFunction((id) => typeof titleOf === 'function' && titleOf({ id }) && typeof openPlayer === 'function', ids[mode], { timeout: 90_000, polling: 50 });
      // A person presses Play on a page that has drawn and fetched its pictures.
      await page.waitForLoadState('networkidle');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 1000))));
      // The main thread's long tasks (over 50 ms) from here on.
      await page.evaluate(() => {
        window.benchLong = [];
        new PerformanceObserver((list) => { for (const e of list.getEntries()) window.benchLong.push([e.startTime, e.duration]); }).observe({ type: 'longtask' });
      });
      const seen = await page.evaluate(({ id }) => new Promise((resolve, reject) => {
        const marks = {};
        const note = (e) => {
          if (!(e.target instanceof HTMLMediaElement) || !e.target.closest('#player')) return;
          if (!(e.type in marks)) marks[e.type] = performance.now() - window.benchT0;
          if (e.type === 'playing') resolve({ ms: marks.playing, marks });
          if (e.type === 'error') reject(new Error(`video error ${e.target.error?.code} ${e.target.error?.message}`));
        };
        for (const type of ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay', 'playing', 'error']) document.addEventListener(type, note, true);
        setTimeout(() => reject(new Error(`no playing within 60 s: ${JSON.stringify(marks)}`)), 60_000);
        // When the player hands the element its address (the bench's own hook).
        const own = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
        Object.defineProperty(HTMLMediaElement.prototype, 'src', { ...own, set(v) { if (v && !('src set' in marks)) marks['src set'] = performance.now() - window.benchT0; own.set.call(this, v); } });
        const title = titleOf({ id });
        window.benchT0 = performance.now();
        window.benchEpoch = performance.timeOrigin + window.benchT0;
        openPlayer(nextUp(title));
      }), { id: ids[mode] });
      seen.requests = [...await page.evaluate(requestsOf), ...mediaRequests(page, await page.evaluate(() => window.benchEpoch))].sort((a, b) => a.start - b.start);
      seen.plan = plan?.plan?.mode;
      const long = await page.evaluate((end) => window.benchLong.filter(([at]) => at >= window.benchT0 && at < window.benchT0 + end).map(([at, d]) => [Math.round(at - window.benchT0), Math.round(d)]), seen.ms);
      seen.long = long;
      seen.longTotal = long.reduce((a, [, d]) => a + d, 0);
      if (shot) {
        await page.waitForFunction(() => document.querySelector('#player video').currentTime > 1, undefined, { timeout: 30_000 });
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, `bench-first-frame-${mode}.png`) });
      }
      await page.evaluate(() => closePlayer());
      return seen;
    } finally {
      await context.close();
    }
  }

  // The anchor: a bare video element on a test page given the plan's address (asked from
  // outside just before, so no plan request in the page), to playing.
  async function pageBare(mode) {
    const { context, page } = await freshTab();
    try {
      await page.goto(`${server.origin}/__test/hls.html`);
      const url = (await askPlan(ids[mode])).url;
      const seen = await page.evaluate((src) => new Promise((resolve, reject) => {
        const v = document.querySelector('#player video');
        const marks = {};
        const mark = (name) => { if (!(name in marks)) marks[name] = performance.now() - window.benchT0; };
        for (const type of ['loadstart', 'loadedmetadata', 'loadeddata', 'canplay']) v.addEventListener(type, () => mark(type));
        v.addEventListener('playing', () => { mark('playing'); resolve({ ms: marks.playing, marks }); });
        v.addEventListener('error', () => reject(new Error(`video error ${v.error?.code} ${v.error?.message}`)));
        setTimeout(() => reject(new Error(`no playing within 60 s: ${JSON.stringify(marks)}`)), 60_000);
        window.benchT0 = performance.now();
        window.benchEpoch = performance.timeOrigin + window.benchT0;
        v.autoplay = true;
        v.src = src;
      }), url);
      seen.requests = mediaRequests(page, await page.evaluate(() => window.benchEpoch));
      await page.evaluate(() => { const v = document.querySelector('#player video'); v.removeAttribute('src'); v.load(); });
      return seen;
    } finally {
      await context.close();
    }
  }

  // One start of hls.js on the master playlist, with the adaptive player's settings.
  async function pageHls(shot) {
    const { context, page } = await freshTab();
    try {
      await page.goto(`${server.origin}/__test/hls.html`);
      await page.waitForFunction(() => typeof Hls === 'function', undefined, { timeout: 30_000 });
      const sid = randomBytes(5).toString('hex');
      const seen = await page.evaluate(({ master }) => new Promise((resolve, reject) => {
        const v = document.querySelector('#player video');
        const marks = {};
        const mark = (name) => { if (!(name in marks)) marks[name] = performance.now() - window.benchT0; };
        for (const type of ['loadedmetadata', 'loadeddata', 'canplay']) v.addEventListener(type, () => mark(type));
        v.addEventListener('playing', () => { mark('playing'); resolve({ ms: marks.playing, marks, level: window.hls.currentLevel }); });
        setTimeout(() => reject(new Error(`no playing within 60 s: ${JSON.stringify(marks)}`)), 60_000);
        window.benchT0 = performance.now();
        const hls = new Hls({ startPosition: 0, maxBufferLength: 40, maxMaxBufferLength: 90, abrEwmaDefaultEstimate: 3e6 });
        window.hls = hls;
        hls.on(Hls.Events.MANIFEST_PARSED, () => { mark('manifest'); v.play().catch((e) => reject(e)); });
        hls.on(Hls.Events.LEVEL_LOADED, () => mark('level playlist'));
        hls.on(Hls.Events.FRAG_LOADED, () => mark('first segment'));
        hls.on(Hls.Events.FRAG_BUFFERED, () => mark('segment appended'));
        hls.on(Hls.Events.ERROR, (e, d) => { if (d.fatal) reject(new Error(`hls.js ${d.type} ${d.details}`)); });
        hls.loadSource(master);
        hls.attachMedia(v);
      }), { master: `/api/media/${encodeURIComponent(ids.hls)}/hls/master.m3u8?a=0&sid=b${sid}` });
      seen.requests = await page.evaluate(requestsOf);
      seen.plan = 'hls';
      if (shot) {
        await page.waitForFunction(() => document.querySelector('#player video').currentTime > 1, undefined, { timeout: 30_000 });
        mkdirSync(screenshotDir, { recursive: true });
        await page.screenshot({ path: path.join(screenshotDir, 'bench-first-frame-hls.png') });
      }
      await page.evaluate(() => window.hls.destroy());
      return seen;
    } finally {
      await context.close();
    }
  }

  // The first byte of an address, read from outside the browser, then the request ends.
  async function firstByte(url, headers = {}) {
    const stop = new AbortController();
    const t0 = performance.now();
    const r = await fetch(server.origin + url, { headers, signal: stop.signal });
    if (!r.ok) {
      const text = await r.text();
      throw new Error(`GET ${url}: ${r.status} ${text.slice(0, 200)}`);
    }
    const reader = r.body.getReader();
    await reader.read();
    const ms = performance.now() - t0;
    stop.abort();
    await reader.cancel().catch(() => {});
    return ms;
  }
  // A fragmented MP4 stream read from outside: its first byte, then when each second of
  // its media had come whole (the decode time of the newest fragment of every track), up
  // to `upTo` seconds of media; then the request ends.
  async function streamTimeline(url, upTo = 3) {
    const stop = new AbortController();
    const t0 = performance.now();
    const r = await fetch(server.origin + url, { signal: stop.signal });
    if (!r.ok) throw new Error(`GET ${url}: ${r.status} ${(await r.text()).slice(0, 200)}`);
    const reader = r.body.getReader();
    let buf = Buffer.alloc(0);
    let first = NaN;
    const scale = {};
    const newest = {};
    const reached = {};
    const boxes = (b, from, to, fn) => {
      for (let at = from; at + 8 <= to;) {
        const size = b.readUInt32BE(at);
        if (size < 8) break;
        fn(b.toString('latin1', at + 4, at + 8), at + 8, at + size);
        at += size;
      }
    };
    const deadline = t0 + 20_000;
    try {
      while (performance.now() < deadline) {
        const { value, done } = await reader.read();
        if (done) break;
        if (Number.isNaN(first)) first = performance.now() - t0;
        buf = Buffer.concat([buf, value]);
        // Whole top-level boxes only.
        let used = 0;
        while (buf.length - used >= 8) {
          const size = buf.readUInt32BE(used);
          if (size < 8 || buf.length - used < size) break;
          const type = buf.toString('latin1', used + 4, used + 8);
          if (type === 'moov') {
            boxes(buf, used + 8, used + size, (t, a, e) => {
              if (t !== 'trak') return;
              let id = 0;
              let ts = 0;
              boxes(buf, a, e, (t2, a2, e2) => {
                if (t2 === 'tkhd') id = buf[a2] === 1 ? buf.readUInt32BE(a2 + 20) : buf.readUInt32BE(a2 + 12);
                if (t2 === 'mdia') boxes(buf, a2, e2, (t3, a3) => { if (t3 === 'mdhd') ts = buf[a3] === 1 ? buf.readUInt32BE(a3 + 20) : buf.readUInt32BE(a3 + 12); });
              });
              scale[id] = ts;
            });
          }
          if (type === 'moof') {
            boxes(buf, used + 8, used + size, (t, a, e) => {
              if (t !== 'traf') return;
              let id = 0;
              let dt = 0;
              boxes(buf, a, e, (t2, a2) => {
                if (t2 === 'tfhd') id = buf.readUInt32BE(a2 + 4);
                if (t2 === 'tfdt') dt = buf[a2] === 1 ? Number(buf.readBigUInt64BE(a2 + 4)) : buf.readUInt32BE(a2 + 4);
              });
              if (scale[id]) newest[id] = dt / scale[id];
            });
            const ids = Object.keys(scale);
            if (ids.length && ids.every((id) => id in newest)) {
              const whole = Math.min(...ids.map((id) => newest[id]));
              for (let sec = 1; sec <= upTo; sec++) if (whole >= sec && !(sec in reached)) reached[sec] = performance.now() - t0;
            }
          }
          used += size;
        }
        buf = buf.subarray(used);
        if (upTo in reached) break;
      }
    } finally {
      stop.abort();
      await reader.cancel().catch(() => {});
    }
    return { firstByte: first, reached };
  }

  async function whole(url) {
    const t0 = performance.now();
    const r = await server.fetch(url);
    const text = await r.text();
    if (!r.ok) throw new Error(`GET ${url}: ${r.status} ${text.slice(0, 200)}`);
    return { ms: performance.now() - t0, text };
  }

  // The server's own time for the same start: the plan, then the first byte of its url
  // (with the Range Chromium sends for a file); for HLS the master playlist, the rung
  // hls.js chose, its playlist and the first byte of its first segment.
  async function serverSide(mode, rung) {
    if (mode === 'hls') {
      const base = `/api/media/${encodeURIComponent(ids.hls)}/hls/`;
      const master = await whole(`${base}master.m3u8?a=0&sid=s${randomBytes(5).toString('hex')}`);
      const variants = master.text.split('\n').filter((l) => l && !l.startsWith('#'));
      const variant = variants.find((v) => rung && v.startsWith(`${rung}/`)) || variants[0];
      const list = await whole(base + variant);
      const segment = list.text.split('\n').find((l) => l && !l.startsWith('#'));
      const segUrl = new URL(segment, server.origin + base + variant).pathname + new URL(segment, server.origin + base + variant).search;
      const seg = await firstByte(segUrl);
      return { plan: master.ms, playlist: list.ms, firstByte: seg, ms: master.ms + list.ms + seg, rung: variant.split('/')[0] };
    }
    const t0 = performance.now();
    const p = await askPlan(ids[mode]);
    const planMs = performance.now() - t0;
    if (mode === 'direct') {
      const fb = await firstByte(p.url, { Range: 'bytes=0-' });
      return { plan: planMs, firstByte: fb, ms: planMs + fb, mode: p.plan?.mode };
    }
    const seen = await streamTimeline(p.url);
    return { plan: planMs, firstByte: seen.firstByte, ms: planMs + seen.firstByte, reached: seen.reached, mode: p.plan?.mode };
  }

  await settle('after the scan');
  const results = Object.fromEntries(modes.map((m) => [m, { page: [], bare: [], server: [], samples: [] }]));
  const cold = {};
  let hlsRung = '';
  for (let round = 0; round <= rounds; round++) {
    const counted = round > 0;
    for (const mode of modes) {
      const last = round === rounds;
      const pageFirst = round % 2 === 0;
      let pageSeen;
      let bareSeen;
      let serverSeen;
      const doPage = async () => {
        pageSeen = mode === 'hls' ? await pageHls(last) : await pagePlayer(mode, last);
        await settle(`${mode} in the page`);
        // The rung hls.js starts on, for the requests from outside to ask the same one.
        if (mode === 'hls' && !hlsRung) hlsRung = pageSeen.requests.find((q) => q.path.endsWith('.ts'))?.path.split('/').at(-2) || '';
        if (mode !== 'hls') {
          bareSeen = await pageBare(mode);
          await settle(`${mode} in a bare element`);
        }
      };
      const doServer = async () => {
        serverSeen = await serverSide(mode, hlsRung);
        await settle(`${mode} from outside`);
      };
      if (pageFirst || (mode === 'hls' && !hlsRung)) { await doPage(); await doServer(); } else { await doServer(); await doPage(); }
      const fmt = (q) => `${q.path} ${q.start.toFixed(0)}>${q.firstByte.toFixed(0)}>${q.end.toFixed(0)}`;
      say(`round ${round}${counted ? '' : ' (not counted)'} ${mode}: page ${pageSeen.ms.toFixed(0)} ms (plan ${pageSeen.plan}) ${JSON.stringify(pageSeen.marks)}; bare ${bareSeen ? bareSeen.ms.toFixed(0) : '-'} ms ${JSON.stringify(bareSeen?.marks || {})}; server ${serverSeen.ms.toFixed(0)} ms ${JSON.stringify(serverSeen)}`);
      say('   page requests', JSON.stringify(pageSeen.requests.map(fmt)), 'long tasks', JSON.stringify(pageSeen.long || []));
      if (bareSeen) say('   bare requests', JSON.stringify(bareSeen.requests.map(fmt)));
      if (!counted) { cold[mode] = { page: pageSeen.ms, bare: bareSeen?.ms, server: serverSeen.ms }; continue; }
      results[mode].page.push(pageSeen.ms);
      if (bareSeen) results[mode].bare.push(bareSeen.ms);
      results[mode].server.push(serverSeen.ms);
      results[mode].samples.push({ page: pageSeen, bare: bareSeen, server: serverSeen });
    }
  }

  const load = execFileSync('uptime', { encoding: 'utf8' }).trim();
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : '—');
  const mid = (xs) => (xs.length ? `${ms(median(xs))} (${Math.round(Math.min(...xs))}–${Math.round(Math.max(...xs))})` : '—');
  // The median of each mark of a start (of the page's or the bare element's).
  const markMedians = (m, side) => {
    const all = results[m].samples.map((s) => s[side]).filter(Boolean);
    const names = [...new Set(all.flatMap((s) => Object.keys(s.marks)))];
    return names.map((n) => [n, median(all.map((s) => s.marks[n]).filter((x) => x !== undefined))]).sort((a, b) => a[1] - b[1])
      .map(([n, v]) => `${n} ${Math.round(v)}`).join(', ');
  };
  const shape = (q) => q.path.replace(/\d+\.ts$/, 'N.ts').replace(/\?.*/, '');
  const requestMedians = (m, side) => {
    const all = results[m].samples.map((s) => s[side]).filter(Boolean);
    const paths = [...new Set(all.flatMap((s) => s.requests.map(shape)))];
    return paths.map((p) => {
      const qs = all.map((s) => s.requests.find((q) => shape(q) === p)).filter(Boolean);
      const end = median(qs.map((q) => q.end));
      return `${p} ${Math.round(median(qs.map((q) => q.start)))}→${Math.round(median(qs.map((q) => q.firstByte)))}${Number.isFinite(end) ? `→${Math.round(end)}` : ''}${qs.length < all.length ? ` (${qs.length} of ${all.length} starts)` : ''}`;
    }).join('; ');
  };
  const rows = modes.map((m) => {
    const page = median(results[m].page);
    const bare = results[m].bare.length ? median(results[m].bare) : NaN;
    const srv = median(results[m].server);
    const goal = goals[m];
    const pagePlan = [...new Set(results[m].samples.map((s) => s.page.plan))].join(', ');
    return `| ${m} | ${plans[m].mode}${pagePlan !== plans[m].mode ? ` (the page's plan: ${pagePlan})` : ''} | ${mid(results[m].page)} | ${mid(results[m].server)} | ${ms(page - srv)} | ${mid(results[m].bare)} | ${ms(page - bare)} | ${goal ? ms(goal) : '—'} | ${goal ? (page / goal).toFixed(2) : ''} |`;
  });
  const splits = modes.map((m) => {
    const s = results[m].samples.map((x) => x.server);
    const server = m === 'hls'
      ? `master ${ms(median(s.map((x) => x.plan)))}, rung playlist ${ms(median(s.map((x) => x.playlist)))}, first byte of its first segment ${ms(median(s.map((x) => x.firstByte)))} (rung ${s[0].rung})`
      : `plan ${ms(median(s.map((x) => x.plan)))}, first byte of the url ${ms(median(s.map((x) => x.firstByte)))}${s[0].reached ? `; the stream's media whole to ${[1, 2, 3].map((sec) => `${sec} s at ${ms(median(s.map((x) => x.reached[sec] ?? NaN)))}`).join(', ')} after the url was asked` : ''}`;
    const longs = results[m].samples.map((x) => x.page.longTotal).filter((x) => x !== undefined);
    const longText = longs.length ? `; main thread's long tasks ${ms(median(longs))} in all` : '';
    const rowsOf = [`| ${m} | ${m === 'hls' ? 'hls.js' : 'the player'} | ${markMedians(m, 'page')}${longText} | ${requestMedians(m, 'page')} | ${server} |`];
    if (m !== 'hls') rowsOf.push(`| | bare element | ${markMedians(m, 'bare')} | ${requestMedians(m, 'bare')} | |`);
    return rowsOf.join('\n');
  });
  console.log([
    '',
    `## Time to first frame in the browser player (${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC)`,
    '',
    `\`node bench/page/first-frame.mjs build/release/src/vimbrel\` (ROUNDS, SECONDS; in \`make bench\`): headless Chromium at 1280x720 on loopback against the real server, fixtures made in the run by ffmpeg (${seconds} s, 1280x720, 25 frames a second, a key frame every 2 s): an H.264/AAC MP4, the same in MKV, and HEVC (libx265) with AC-3 in MKV; HLS plays the MP4's master playlist through hls.js (its light build) on a test page with the adaptive player's settings. The page is timed from \`openPlayer(item)\` (what Play calls) to the \`playing\` event of \`#player video\`, hls.js from \`loadSource\` to \`playing\`; each start in a fresh browser context. Beside it, from outside the browser (node's fetch), the server's time for the same start: the plan and the first byte of the plan's url (for HLS the master playlist, the rung's playlist hls.js takes and the first byte of its first segment), a new run each time; and a bare video element on a test page given the plan's url, from setting \`src\` to \`playing\` (the browser's own start, without the player). ${rounds} rounds after one not counted, the four modes alternating, the page or the server first by turns; every sample waits until the server runs no FFmpeg. Medians, with min–max.`,
    '',
    `Chromium's caps: video ${caps.video.join(', ') || 'none'}; audio ${caps.audio.join(', ') || 'none'}; containers ${caps.containers.join(', ')}. Plans for them: ${['direct', 'remux', 'transcode'].map((m) => `${m} fixture → ${plans[m].mode} (${plans[m].reason})`).join('; ')}.`,
    '',
    '| mode | plan mode | page: Play to playing | server: plan + first byte | the page\'s own share | bare element: src to playing | the player beyond the bare element | goal | ratio to goal |',
    '|---|---|---:|---:|---:|---:|---:|---:|---:|',
    ...rows,
    '',
    'Where the time goes (medians, ms after the start): the video element\'s events, and the requests (start → first byte → end; the video element\'s own requests as Playwright sees them, with the range asked, and no end), beside the server\'s parts.',
    '',
    '| mode | start | events | requests | server |',
    '|---|---|---|---|---|',
    ...splits,
    '',
    `The round not counted (the first starts after the server and the browser started; page / bare element / server): ${modes.map((m) => `${m} ${ms(cold[m].page)} / ${ms(cold[m].bare)} / ${ms(cold[m].server)}`).join(', ')}.`,
    '',
    `Load: \`${startLoad}\` at the start, \`${load}\` at the end (${execFileSync('nproc', { encoding: 'utf8' }).trim()} processors).`,
    '',
  ].join('\n'));
} finally {
  await browser?.close().catch(() => {});
  await server.stop();
  rmSync(top, { recursive: true, force: true });
}
