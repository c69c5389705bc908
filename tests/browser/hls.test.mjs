// Adaptive playback in the browser: hls.js on the item's master playlist plays, seeks to
// the middle and plays on from there, and switches rungs without stalling.
//
// VIMBREL_HLS_STATIC=1 answers the page's HLS requests from a folder that ffmpeg makes
// here, in the layout the server's playlists name (master.m3u8, then <rung>/index.m3u8 and
// <rung>/<n>.ts), instead of from the server: a way to check the page and its checks apart
// from the server's HLS route.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { run, waitInPage, withStand } from './harness.mjs';

const clip = { name: 'Harbour Lights (2021).mp4', duration: 40, size: '854x480' };

// The rungs of the static folder: the clip's own size and one below it.
const staticRungs = [
  { label: 480, w: 854, h: 480, kbps: 1700 },
  { label: 360, w: 640, h: 360, kbps: 1000 },
];

async function makeStaticHls(source, dir) {
  await Promise.all(staticRungs.map(async (r) => {
    const out = path.join(dir, String(r.label));
    mkdirSync(out, { recursive: true });
    await run('ffmpeg', [
      '-v', 'error', '-y', '-nostdin', '-i', source,
      '-map', '0:v:0', '-map', '0:a:0', '-c:v', 'libx264', '-preset', 'veryfast', '-vf', `scale=${r.w}:${r.h},setsar=1`,
      '-b:v', `${r.kbps}k`, '-force_key_frames', 'expr:gte(t,n_forced*2)', '-c:a', 'aac', '-ac', '2',
      '-f', 'hls', '-hls_time', '2', '-hls_playlist_type', 'vod', '-hls_segment_type', 'mpegts',
      '-hls_segment_filename', path.join(out, '%d.ts'), path.join(out, 'index.m3u8'),
    ]);
  }));
}

function staticMaster(query) {
  let m = '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n';
  for (const r of staticRungs) {
    m += `#EXT-X-STREAM-INF:BANDWIDTH=${r.kbps * 1000},RESOLUTION=${r.w}x${r.h},CODECS="avc1.640028,mp4a.40.2"\n`;
    m += `${r.label}/index.m3u8?${query}\n`;
  }
  return m;
}

async function routeStaticHls(s, id) {
  const dir = path.join(s.top, 'static-hls');
  await makeStaticHls(path.join(s.media, clip.name), dir);
  const base = `${s.origin}/api/media/${encodeURIComponent(id)}/hls/`;
  await s.route(`${base}**`, (route) => {
    const url = new URL(route.request().url());
    const rest = decodeURIComponent(url.pathname.slice(new URL(base).pathname.length));
    if (rest === 'master.m3u8') {
      return route.fulfill({ status: 200, contentType: 'application/vnd.apple.mpegurl', body: staticMaster(url.search.slice(1)) });
    }
    if (!/^\d+\/(index\.m3u8|\d+\.ts)$/.test(rest)) return route.fulfill({ status: 404, body: '404 page not found' });
    try {
      const body = readFileSync(path.join(dir, rest));
      const contentType = rest.endsWith('.ts') ? 'video/mp2t' : 'application/vnd.apple.mpegurl';
      return route.fulfill({ status: 200, contentType, body });
    } catch {
      return route.fulfill({ status: 404, body: '404 page not found' });
    }
  });
}

// The test page: hls.js on the master playlist, muted so that it may play at once; what
// happens is noted on window for the test to read.
function playerPage(master) {
  return `<video id="v" muted playsinline></video>
<script src="/__test/hls.js"></script>
<script>
  const v = document.getElementById('v');
  window.errors = [];
  window.switched = [];
  window.fatal = null;
  if (!Hls.isSupported()) window.fatal = 'hls.js is not supported here';
  // A segment is made when it is first asked for; on a busy machine that can take longer
  // than hls.js waits by default for a first byte, so its waits here only catch hangs.
  const patient = { maxTimeToFirstByteMs: 90000, maxLoadTimeMs: 180000,
    timeoutRetry: { maxNumRetry: 2, retryDelayMs: 0, maxRetryDelayMs: 0 },
    errorRetry: { maxNumRetry: 4, retryDelayMs: 1000, maxRetryDelayMs: 8000 } };
  const hls = new Hls({ fragLoadPolicy: { default: patient }, playlistLoadPolicy: { default: patient } });
  window.hls = hls;
  hls.on(Hls.Events.MANIFEST_PARSED, (e, d) => {
    window.levels = d.levels.map((l) => ({ width: l.width, height: l.height, bitrate: l.bitrate }));
    v.play().catch((err) => { window.fatal = 'play: ' + err.message; });
  });
  hls.on(Hls.Events.LEVEL_SWITCHED, (e, d) => window.switched.push(d.level));
  hls.on(Hls.Events.ERROR, (e, d) => {
    window.errors.push(d.type + ' ' + d.details + (d.fatal ? ' (fatal)' : ''));
    if (d.fatal) window.fatal = d.type + ' ' + d.details;
  });
  hls.loadSource(${JSON.stringify(master)});
  hls.attachMedia(v);
</script>`;
}

const state = () => {
  const v = document.getElementById('v');
  const played = [];
  for (let i = 0; i < v.played.length; i++) played.push([v.played.start(i), v.played.end(i)]);
  return { currentTime: v.currentTime, duration: v.duration, paused: v.paused, readyState: v.readyState,
    size: [v.videoWidth, v.videoHeight], played, level: window.hls?.currentLevel, levels: window.levels,
    switched: window.switched, errors: window.errors, fatal: window.fatal,
    mediaError: v.error && `${v.error.code} ${v.error.message}` };
};

test('hls.js plays the master playlist, seeks to the middle and switches rungs', { timeout: 420_000 }, async (t) => {
  await withStand(t, { clips: [clip] }, async (s) => {
    const id = s.ids[clip.name];
    if (process.env.VIMBREL_HLS_STATIC === '1') {
      t.diagnostic('HLS answered from a static folder, not the server');
      await routeStaticHls(s, id);
    }
    const sid = `t${randomBytes(8).toString('hex')}`;
    await s.openTest(playerPage(`/api/media/${encodeURIComponent(id)}/hls/master.m3u8?a=0&sid=${sid}`));
    const page = s.page;
    // Waits until cond(arg) holds in the page (cond sees the video element), or the player
    // can get no further (a fatal error, or the end of the video), then checks it holds.
    const until = async (what, cond, arg) => {
      const check = `((${cond})(document.getElementById('v'), ${JSON.stringify(arg)}))`;
      await waitInPage(page, what, `window.fatal || document.getElementById('v').ended || ${check}`, undefined, { state, bound: 120_000 });
      if (!(await page.evaluate(check))) assert.fail(`${what}: ${JSON.stringify(await page.evaluate(state))}`);
    };
    const noFatal = async () => {
      const seen = await page.evaluate(state);
      assert.equal(seen.fatal, null, JSON.stringify(seen));
      return seen;
    };

    // It plays from the start.
    await until('playback passes 10 s', (v) => v.currentTime > 10);
    let seen = await noFatal();
    assert.ok(seen.levels.length >= 2, `the master names ${seen.levels.length} rung(s)`);
    assert.ok(Math.abs(seen.duration - clip.duration) < 1, `duration ${seen.duration}`);

    // A seek to the middle plays on from there: a played range begins at the middle (a
    // player that ignored the seek would have one range from 0 on).
    const middle = seen.duration / 2;
    await page.evaluate((at) => { document.getElementById('v').currentTime = at; }, middle);
    await until(`playback passes ${middle + 3} s after the seek`, (v, at) => v.currentTime > at + 3, middle);
    seen = await noFatal();
    // Ranges that a short stall split (on a busy machine the player steps over a gap of a
    // frame or two) count as one.
    const ranges = [];
    for (const [a, b] of seen.played) {
      const last = ranges[ranges.length - 1];
      if (last && a - last[1] <= 0.5) last[1] = Math.max(last[1], b);
      else ranges.push([a, b]);
    }
    assert.ok(ranges.some(([a, b]) => Math.abs(a - middle) < 1.5 && b > middle + 3),
      `a played range from the middle: ${JSON.stringify(seen.played)}`);

    // A switch to another rung: the switch event fires, the picture takes the rung's size
    // and playback goes on by several seconds.
    const from = seen.level >= 0 ? seen.level : 0;
    const to = from === 0 ? 1 : 0;
    const want = seen.levels[to];
    const at = await page.evaluate((level) => {
      window.switched = [];
      window.hls.currentLevel = level;
      return document.getElementById('v').currentTime;
    }, to);
    await until(`the switch to rung ${to} (${want.height})`, (v, level) => window.switched.includes(level), to);
    await until(`the picture ${want.height} high`, (v, h) => v.videoHeight === h, want.height);
    await until(`playback goes on past ${at + 4} s after the switch`, (v, x) => v.currentTime > x + 4, at);
    seen = await noFatal();
    assert.equal(seen.mediaError, null);
    // The width may differ by a pixel where the rung's sample aspect keeps the picture's shape.
    assert.equal(seen.size[1], want.height);
    assert.ok(Math.abs(seen.size[0] - want.width) <= 2, `the picture is ${seen.size.join('x')}`);
  });
});
