// When adaptive playback cannot go on, and when there is no way to play at all: an HLS
// master that fails is asked once more, then the plain stream plays on for the rest of
// the title; a plan the server refuses shows the failure box with its reason.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll, waitInPage, withStand } from './harness.mjs';
import { openInPlayer, pageFaults, playerState, playsPast, requestsOf } from './player-stand.mjs';

const FILM = { name: 'Tide (2021).mp4', duration: 60, size: '1280x720' };

test('an HLS master that keeps failing gives way to the plain stream for the rest of the title', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips: [FILM] }, async (s) => {
    const id = s.ids[FILM.name];
    await s.route(`${s.origin}/api/media/${id}/hls/**`, (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'this video could not be converted' }));
    await openInPlayer(s, id);
    await playsPast(s, 2);
    await s.page.evaluate(() => stepDown('slow connection'));
    // One network retry, then HLS is given up for this title and the file plays on.
    await waitInPage(s.page, 'HLS given up', () => !!st && st.noHls && st.mode !== 'hls');
    assert.ok(requestsOf(s, `GET /api/media/${id}/hls/master.m3u8?`).length >= 2, 'the master was asked again once');
    const at = (await playerState(s)).pos;
    await playsPast(s, at + 1, 'the plain stream plays on');
    assert.notEqual((await playerState(s)).mode, 'hls');
    // A later sign of trouble does not try HLS again: the height steps down instead.
    const masters = requestsOf(s, `GET /api/media/${id}/hls/master.m3u8?`).length;
    await s.page.evaluate(() => stepDown('slow connection'));
    await poll('a plan at a lower height', () => requestsOf(s, `POST /api/media/${id}/plan`).find((r) => /"height":480/.test(r)));
    assert.equal(requestsOf(s, `GET /api/media/${id}/hls/master.m3u8?`).length, masters);
    assert.deepEqual(pageFaults(s, ['500']), []);
  });
});

test('a plan the server refuses shows the failure box with the reason', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips: [FILM] }, async (s) => {
    const id = s.ids[FILM.name];
    await s.route(`${s.origin}/api/media/${id}/plan`, (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'no way to play this' }));
    await openInPlayer(s, id);
    await waitInPage(s.page, 'the failure box', () => !!st && !document.getElementById('playFail').hidden);
    assert.equal(await s.page.locator('#playFailText').textContent(), 'This video could not be played.');
    assert.equal(await s.page.locator('#spin').isHidden(), true);
    assert.match(await s.page.evaluate(() => failReason.reason), /^the server did not answer with a way to play it: /);
    assert.deepEqual(pageFaults(s, ['500']), []);
  });
});
