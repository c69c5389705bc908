// The player on what the browser cannot play as it is: an HEVC file with AC-3 sound goes
// through the server's conversion, seeks restart the stream once at the right place (or
// not at all inside what is buffered), a burst of steps restarts it once; a stream the
// browser refuses climbs the safety levels to the failure box; a busy server is waited
// for; a guest's speed limit asks for a lower picture.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { test } from 'node:test';
import { pauseClock, poll, waitInPage, withStand } from './harness.mjs';
import { openInPlayer, pageFaults, playerState, playsPast, requestsOf, said, streamStarts } from './player-stand.mjs';

const HEVC = (name, duration) => ({
  name, duration, size: '640x360',
  extra: ['-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error:keyint=50:min-keyint=50', '-tag:v', 'hvc1', '-c:a', 'ac3', '-b:a', '192k'],
});

test('an HEVC file with AC-3 sound plays through the plan, and seeks restart it once', { timeout: 300_000 }, async (t) => {
  const name = 'Harbour (2021).mkv';
  await withStand(t, { clips: [HEVC(name, 150)] }, async (s) => {
    const id = s.ids[name];
    await s.page.clock.install();
    await openInPlayer(s, id, { open: false });
    // The featured title's warm-up asks the plan but never starts a conversion.
    await poll('the hero warmed up', () => requestsOf(s, `POST /api/media/${id}/plan`)[0]);
    await s.page.evaluate(() => openPlayer(LIB.titles[0].eps[0]));
    await playsPast(s, 1);
    // The quality stays the file's own from here: this test counts the streams that seeks
    // start, and on a starved machine the conversion's stalls or the frames the browser
    // drops would rightly step an automatic quality down to adaptive HLS, another stream.
    // (Neither is looked at in the first seconds of playing.)
    await s.page.evaluate(() => { st.auto = false; });
    const st0 = await playerState(s);
    assert.ok(['remux', 'transcode'].includes(st0.mode), JSON.stringify(st0));
    assert.ok((await said(s)).some((w) => /^(Transcoding|Direct stream) · /.test(w)), JSON.stringify(await said(s)));
    assert.deepEqual(streamStarts(s, id), [0]);
    const firstRequest = s.requests.findIndex((r) => r.startsWith(`GET /api/media/${id}/stream?`));
    assert.ok(s.requests.slice(0, firstRequest).every((r) => !r.includes('/stream?')));

    // A seek inside what is buffered moves within the stream.
    // (The server sends the conversion about as fast as it plays: the lead is short.)
    await waitInPage(s.page, 'a second buffered ahead', () => {
      const v = playerVideo();
      return v.buffered.length > 0 && v.buffered.end(v.buffered.length - 1) > v.currentTime + 1.2;
    }, undefined, { state: () => { const v = playerVideo(); return { t: v.currentTime, b: v.buffered.length && v.buffered.end(v.buffered.length - 1) }; } });
    const inside = await s.page.evaluate(() => {
      const v = playerVideo();
      const end = v.buffered.end(v.buffered.length - 1);
      const to = st.offset + (v.currentTime + end) / 2;
      seek(to);
      return to;
    });
    await waitInPage(s.page, 'moved inside the buffer', (to) => !st.seeking && playerPos() >= to - 0.05, inside);
    assert.deepEqual(streamStarts(s, id), [0]);

    // A seek beyond it restarts the stream once, where it was asked, with the frame shown.
    await s.page.evaluate(() => seek(60));
    assert.equal(await s.page.evaluate(() => document.getElementById('shot').getAttribute('src')), `/api/media/${id}/frame?t=60`);
    await playsPast(s, 60.5, 'plays on from 60 s');
    const starts = streamStarts(s, id);
    assert.equal(starts.length, 2);
    assert.ok(starts[1] <= 60 && starts[1] > 56, `restarted at ${starts[1]}`);

    // Three quick steps forward: one restart, 30 s ahead, 380 ms after the last step.
    // (A little ahead of the page's clock, which goes on while this is sent.)
    await pauseClock(s.page, { ahead: 5000 });
    const from = await s.page.evaluate(() => playerPos());
    for (let i = 0; i < 3; i++) await s.page.keyboard.press('ArrowRight');
    const target = await s.page.evaluate(() => stepTarget);
    assert.ok(Math.abs(target - (from + 30)) < 1, `target ${target}, from ${from}`);
    assert.equal(await s.page.locator('#tapR .tapText').textContent(), '30 seconds');
    await s.page.clock.runFor(379);
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(streamStarts(s, id).length, 2, 'nothing before 380 ms');
    await s.page.clock.runFor(2);
    await poll('one new stream', () => (streamStarts(s, id).length === 3 ? true : undefined));
    await s.page.clock.resume();
    const third = streamStarts(s, id)[2];
    assert.ok(third <= target + 0.001 && third > target - 4, `restarted at ${third} for ${target}`);
    await playsPast(s, target + 0.5, 'plays on 30 s ahead');
    assert.equal(streamStarts(s, id).length, 3);
    assert.deepEqual(s.errors, []);
  });
});

test('while a seek\'s new stream is on its way, the old one playing on after a stall keeps the still, the spinner and the seek\'s timing', { timeout: 240_000 }, async (t) => {
  const name = 'Estuary (2019).mkv';
  await withStand(t, { clips: [HEVC(name, 40)] }, async (s) => {
    const id = s.ids[name];
    await openInPlayer(s, id);
    await playsPast(s, 1);
    // The seek's plan is held until the test lets it go.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await s.route(`${s.origin}/api/media/${id}/plan`, async (route) => {
      const { start } = JSON.parse(route.request().postData() || '{}');
      if (Number(start) > 0) await held;
      return route.fallback();
    });
    await s.page.evaluate(() => seek(30));
    const shot = () => s.page.evaluate(() => ({ shown: !pEl('shot').hidden, src: pEl('shot').getAttribute('src') }));
    assert.deepEqual(await shot(), { shown: true, src: `/api/media/${id}/frame?t=30` });
    // The old stream stalls and plays on meanwhile.
    await s.page.evaluate(() => {
      const v = playerVideo();
      v.dispatchEvent(new Event('waiting'));
      v.dispatchEvent(new Event('playing'));
    });
    assert.deepEqual(await shot(), { shown: true, src: `/api/media/${id}/frame?t=30` });
    await waitInPage(s.page, 'the spinner shows', () => !pEl('spin').hidden, undefined, { bound: 20_000 });
    assert.equal(await s.page.evaluate(() => !!st.timing && st.timing.kind === 'seek'), true, 'the seek is still timed');
    const seekMetrics = () => requestsOf(s, 'POST /api/metric {"client":"web","kind":"seek"');
    assert.deepEqual(seekMetrics(), []);
    // The new stream comes: the still goes as it shows, and the seek is timed once.
    release();
    await playsPast(s, 30.5, 'plays on from 30 s');
    await waitInPage(s.page, 'the still goes', () => pEl('shot').hidden);
    await poll('the seek timed', () => (seekMetrics().length === 1 ? true : undefined));
    assert.deepEqual(streamStarts(s, id).length, 2);
    assert.deepEqual(pageFaults(s, []), []);
  });
});

test('a stream the browser refuses climbs to level 2 and ends in the failure box', { timeout: 240_000 }, async (t) => {
  const name = 'Static (2018).mkv';
  await withStand(t, { clips: [HEVC(name, 10)] }, async (s) => {
    const id = s.ids[name];
    await s.route(`${s.origin}/api/media/${id}/stream?**`, (route) => route.fulfill({ status: 200, contentType: 'video/mp4', body: randomBytes(50000) }));
    await openInPlayer(s, id);
    await s.page.evaluate(() => { window.reported = null; window.openReport = (what) => { window.reported = what; }; });
    await waitInPage(s.page, 'the failure box', () => !document.getElementById('playFail').hidden, undefined, { state: () => ({ level: st && st.level, toast: document.getElementById('toast').textContent }) });
    assert.equal(await s.page.locator('#playFailText').textContent(), 'This video could not be played.');
    const levels = requestsOf(s, `POST /api/media/${id}/plan`).map((r) => JSON.parse(r.slice(r.indexOf('{'))).level);
    assert.deepEqual(levels.slice(-3), [0, 1, 2]);
    assert.equal(await s.page.locator('#spin').isHidden(), true);
    await s.page.click('#playFailReport');
    const reported = await s.page.evaluate(() => window.reported);
    assert.equal(reported.item, id);
    assert.match(reported.error, /^video element error \d.* at level 2, mode transcode$/);
    // The element's own line for the media it could not read is the browser's, not ours.
    assert.deepEqual(pageFaults(s, []).filter((e) => !/^Failed to load resource|MEDIA_ERR|PIPELINE_ERROR/.test(e)), []);
  });
});

test('a busy server is waited for as long as it asks, once, at the same level', { timeout: 240_000 }, async (t) => {
  const name = 'Crowded (2017).mkv';
  await withStand(t, { clips: [HEVC(name, 20)] }, async (s) => {
    const id = s.ids[name];
    let refused = 0;
    await s.route(`${s.origin}/api/media/${id}/stream?**`, (route) => {
      // The element's request and the page's look at it are both turned away.
      if (refused < 2) {
        refused += 1;
        return route.fulfill({ status: 503, headers: { 'Retry-After': '1' }, contentType: 'text/plain', body: 'Vimbrel is busy converting for other screens. Try again in a moment.' });
      }
      return route.fallback();
    });
    await openInPlayer(s, id);
    await waitInPage(s.page, 'the wait is said', () => window.said.some((w) => w.startsWith('Vimbrel is busy')));
    await playsPast(s, 1, 'plays after the wait');
    const state = await playerState(s);
    assert.equal(state.level, 0);
    assert.equal(state.fail, false);
    assert.equal(refused, 2);
    assert.equal(streamStarts(s, id).length, 3);
    assert.deepEqual(pageFaults(s, ['503']).filter((e) => !/^Failed to load resource|MEDIA_ERR|PIPELINE_ERROR/.test(e)), []);
  });
});

test('a guest limited to 4000 kbit/s asks a 20 Mbit/s file at 480 lines', { timeout: 240_000 }, async (t) => {
  const name = 'Big (2022).mp4';
  await withStand(t, { clips: [{ name, duration: 12, size: '1280x720' }] }, async (s) => {
    const id = s.ids[name];
    const size = (20000 * 1000 * 12) / 8; // 20 Mbit/s over 12 s
    await s.route(`${s.origin}/api/library`, async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      body.limit = 4000;
      body.guest = true;
      for (const it of body.items) it.size = size;
      return route.fulfill({ response: res, json: body, headers: { ...res.headers(), etag: '' } });
    });
    await s.route(`${s.origin}/api/media/${id}`, async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      body.size = size;
      return route.fulfill({ response: res, json: body });
    });
    await openInPlayer(s, id);
    await playsPast(s, 1);
    const plans = requestsOf(s, `POST /api/media/${id}/plan`).map((r) => JSON.parse(r.slice(r.indexOf('{'))));
    assert.equal(plans.at(-1).height, 480);
    const state = await playerState(s);
    assert.equal(state.mode, 'transcode');
    assert.ok((await said(s)).includes('Transcoding · quality limited to 480p'), JSON.stringify(await said(s)));
    assert.deepEqual(s.errors, []);
  });
});
