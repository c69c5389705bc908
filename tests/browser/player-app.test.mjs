// Inside the Android app the page hands its player a queue instead of playing; in a
// browser that drops many frames, or on a connection too slow for the file, the player
// steps down to adaptive HLS by itself.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll, waitInPage, withStand } from './harness.mjs';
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
