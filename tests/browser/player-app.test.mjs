// Inside the Android app the page hands its player a queue instead of playing; in a
// browser that drops many frames, or on a connection too slow for the file, the player
// steps down to adaptive HLS by itself.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pauseClock, poll, waitInPage, withStand } from './harness.mjs';
import { openInPlayer, playItem, playsPast, requestsOf } from './player-stand.mjs';

test('inside the app Play hands the app this episode and the later ones', { timeout: 240_000 }, async (t) => {
  const e1 = 'Coast - S01E01.mp4';
  const e2 = 'Coast - S01E02.mp4';
  const clips = [{ name: `Coast/Season 1/${e1}`, duration: 8, size: '320x180' }, { name: `Coast/Season 1/${e2}`, duration: 8, size: '320x180' }];
  await withStand(t, { clips }, async (s) => {
    await s.page.addInitScript(() => {
      window.__played = [];
      window.__warmed = [];
      window.VimbrelNative = { play: (json) => window.__played.push(json), warm: (json) => window.__warmed.push(json) };
      localStorage.setItem('subLang', 'off');
      localStorage.setItem('autoSkip', '1');
    });
    await openInPlayer(s, s.ids[e1], { open: false });
    // The featured title is warmed in the app's player, not by reading the stream here.
    await waitInPage(s.page, 'the app warmed the hero', () => window.__warmed.length > 0);
    assert.equal(requestsOf(s, 'POST /api/media/').filter((r) => r.includes('/plan')).length, 0);
    await playItem(s, s.ids[e1]);
    await waitInPage(s.page, 'the queue went to the app', () => window.__played.length > 0);
    const played = await s.page.evaluate(() => window.__played);
    assert.equal(played.length, 1);
    const queue = JSON.parse(played[0]);
    assert.deepEqual(queue.map((e) => e.id), [s.ids[e1], s.ids[e2]]);
    assert.deepEqual(
      { ...queue[0], info: undefined },
      { id: s.ids[e1], info: undefined, title: 'Coast', subtitle: 'S1:E1', position: 0, sub: -1, subLang: '', profile: '', autoNext: true, autoSkip: true, gestures: true, pip: false, sleep: false, limit: 0 },
    );
    assert.equal(queue[0].info.id, s.ids[e1]);
    assert.equal(queue[1].subtitle, 'S1:E2');
    assert.equal(await s.page.locator('#player').isHidden(), true);
    assert.deepEqual(s.errors, []);
  });
});

test('inside the app an item without Hebrew subtitles waits for the online look-up, at most 2.5 s', { timeout: 240_000 }, async (t) => {
  const film = 'Harbour (2020).mp4';
  const other = 'Lighthouse (2019).mp4';
  await withStand(t, { clips: [{ name: film, duration: 8, size: '320x180' }, { name: other, duration: 8, size: '320x180' }] }, async (s) => {
    await s.page.addInitScript(() => {
      window.__played = [];
      window.VimbrelNative = { play: (json) => window.__played.push(json), warm: () => {} };
      localStorage.setItem('subLang', 'he');
    });
    // The look-up finds a Hebrew file for the first film only when the test lets it answer;
    // for the second it never answers.
    let release;
    const hanging = [];
    const answered = new Promise((r) => { release = r; });
    await s.route('**/api/media/*/subtitles', async (route) => {
      const id = decodeURIComponent(new URL(route.request().url()).pathname.split('/')[3]);
      if (id !== s.ids[film]) {
        hanging.push(route);
        return;
      }
      await answered;
      const item = await s.page.evaluate((i) => LIB.items.find((x) => x.id === i), id);
      item.subs = [{ index: 0, lang: 'he', title: '', codec: 'subrip', text: true, external: true, online: true }];
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ found: true, item }) });
    });
    await s.page.clock.install();
    await openInPlayer(s, s.ids[film], { open: false });
    await playItem(s, s.ids[film]);
    await waitInPage(s.page, 'the pill says it looks', () => document.getElementById('status').textContent.includes('Getting subtitles…'));
    assert.equal(await s.page.evaluate(() => window.__played.length), 0, 'nothing handed before the look-up');
    release();
    await waitInPage(s.page, 'the queue went to the app', () => window.__played.length === 1);
    const first = JSON.parse(await s.page.evaluate(() => window.__played[0]))[0];
    assert.deepEqual({ sub: first.sub, subLang: first.subLang, subs: first.info.subs.length }, { sub: 0, subLang: 'he', subs: 1 });

    // A look-up that never answers: the queue goes at 2500 ms, as it is. From here the
    // page's clock moves only when the test moves it.
    await pauseClock(s.page);
    await playItem(s, s.ids[other]);
    await waitInPage(s.page, 'the pill says it looks again', () => document.getElementById('status').textContent.includes('Getting subtitles…'));
    await s.page.clock.runFor(2400);
    assert.equal(await s.page.evaluate(() => window.__played.length), 1, 'still waiting at 2400 ms');
    await s.page.clock.runFor(200);
    await waitInPage(s.page, 'the second queue went', () => window.__played.length === 2);
    const second = JSON.parse(await s.page.evaluate(() => window.__played[1]))[0];
    assert.deepEqual({ id: second.id, sub: second.sub }, { id: s.ids[other], sub: -1 });
    await Promise.all(hanging.map((r) => r.abort()));
    assert.deepEqual(s.errors.filter((e) => !e.includes('ERR_FAILED')), []);
  });
});

test('three strikes of dropped frames switch to adaptive HLS', { timeout: 240_000 }, async (t) => {
  const name = 'Film (2020).mp4';
  await withStand(t, { clips: [{ name, duration: 60, size: '640x360' }] }, async (s) => {
    const id = s.ids[name];
    // A device that shows 50 frames and drops 20 of them between every two looks.
    await s.page.addInitScript(() => {
      let looks = 0;
      HTMLVideoElement.prototype.getVideoPlaybackQuality = function quality() {
        looks += 1;
        return { totalVideoFrames: looks * 50, droppedVideoFrames: looks * 20 };
      };
    });
    await openInPlayer(s, id);
    await playsPast(s, 0.5);
    await poll('the master playlist is asked', () => requestsOf(s, `GET /api/media/${id}/hls/master.m3u8?`)[0], { bound: 90_000 });
    await waitInPage(s.page, 'HLS plays', () => !!st && st.mode === 'hls' && st.adapt && !playerVideo().paused);
    // The next step down is hls.js's own: the page never asks a lower plan.
    const plans = requestsOf(s, `POST /api/media/${id}/plan`).map((r) => JSON.parse(r.slice(r.indexOf('{'))));
    assert.ok(plans.every((p) => p.height === 0), JSON.stringify(plans));
    assert.deepEqual(s.errors, []);
  });
});

test('a connection too slow for the file stalls it twice, and the player switches to adaptive HLS', { timeout: 300_000 }, async (t) => {
  const name = 'Film (2020).mp4';
  // About 2 Mbit/s of picture, where the connection carries a tenth of it.
  await withStand(t, { clips: [{ name, duration: 60, size: '640x360', extra: ['-b:v', '2M', '-minrate', '2M', '-maxrate', '2M', '-bufsize', '1M'] }] }, async (s) => {
    const id = s.ids[name];
    const cdp = await s.context.newCDPSession(s.page);
    await cdp.send('Network.enable');
    await openInPlayer(s, id, { open: false });
    // What made the player step down, as it says it.
    await s.page.evaluate(() => {
      const was = stepDown;
      window.__why = [];
      stepDown = (reason) => { window.__why.push(reason); return was(reason); };
    });
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 20, downloadThroughput: 25_000, uploadThroughput: 100_000 });
    await playItem(s, id);
    await waitInPage(s.page, 'direct play begins', () => !!st && st.mode === 'direct' && !st.loading);
    await poll('the master playlist is asked', () => requestsOf(s, `GET /api/media/${id}/hls/master.m3u8?`)[0], { bound: 180_000 });
    await waitInPage(s.page, 'the player is on HLS', () => !!st && st.mode === 'hls' && !!st.hls);
    assert.equal(await s.page.evaluate(() => window.__why[0]), 'slow connection');
    assert.deepEqual(s.errors, []);
  });
});
