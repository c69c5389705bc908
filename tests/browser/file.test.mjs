// Direct play in the browser: a <video> element on the file route of an H.264/AAC MP4.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitInPage, withStand } from './harness.mjs';

const clip = { name: 'Lighthouse (2019).mp4', duration: 8, size: '640x360' };

test('a video element plays the file route of an MP4', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips: [clip] }, async (s) => {
    const id = s.ids[clip.name];
    await s.openTest(`<video id="v" muted playsinline src="/api/media/${encodeURIComponent(id)}/file"></video>`);
    const state = () => {
      const v = document.getElementById('v');
      return { currentTime: v.currentTime, readyState: v.readyState, paused: v.paused,
        error: v.error && `${v.error.code} ${v.error.message}`, w: v.videoWidth, h: v.videoHeight };
    };
    await s.page.evaluate(() => document.getElementById('v').play());
    await waitInPage(s.page, 'the video plays past 2 s', () => document.getElementById('v').currentTime > 2, null, { state });

    const seen = await s.page.evaluate(state);
    assert.equal(seen.error, null);
    assert.deepEqual([seen.w, seen.h], [640, 360], 'the picture is the clip\'s');
    const duration = await s.page.evaluate(() => document.getElementById('v').duration);
    assert.ok(Math.abs(duration - clip.duration) < 0.5, `duration ${duration}`);
  });
});
