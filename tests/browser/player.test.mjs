// The player on files that the browser plays as they are: direct play with its status
// line, the position kept on the server and Resume from it, a file without sound, the
// owner stopping playback, an item that cannot be read, the switch to adaptive HLS, and
// the warm-up of the featured title.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll, waitInPage, withStand } from './harness.mjs';
import { openInPlayer, pageFaults, playerState, playItem, playsPast, recordSaid, requestsOf, said } from './player-stand.mjs';

const FILM = 'Film (2020).mp4';
const QUIET = 'Quiet (2019).mp4';

test('an H.264/AAC file plays directly, and a file without sound too', { timeout: 300_000 }, async (t) => {
  // The quiet file is the older one, so the film is the newest title and the featured one.
  const clips = [{ name: FILM, duration: 60, size: '1280x720' }, { name: QUIET, duration: 12, size: '640x360', extra: ['-an'], age: 3600 }];
  await withStand(t, { clips }, async (s) => {
    const id = s.ids[FILM];
    const ranges = [];
    s.page.on('request', (r) => {
      if (r.url().includes(`/api/media/${id}/file`) && r.headers().range) ranges.push(r.headers().range);
    });
    await s.page.setViewportSize({ width: 1280, height: 800 });
    await openInPlayer(s, id, { open: false });
    // The featured title is made ready: its plan, then the first 256 KiB of the file.
    await poll('the hero warmed up', () => (ranges.includes('bytes=0-262143') ? true : undefined));
    const plansBefore = requestsOf(s, `POST /api/media/${id}/plan`).length;
    assert.equal(plansBefore, 1, s.requests.join('\n'));
    await playItem(s, id);
    await waitInPage(s.page, 'the status line says how it plays', () => window.said.some((w) => w.startsWith('Direct play')));
    assert.deepEqual((await said(s)).filter((w) => w.startsWith('Direct play')), ['Direct play · original file, untouched']);
    await playsPast(s, 1);
    const first = (await playerState(s)).t;
    await playsPast(s, first + 1);
    // The warmed plan served Play: no second plan request.
    assert.equal(requestsOf(s, `POST /api/media/${id}/plan`).length, plansBefore);
    assert.ok(requestsOf(s, `GET /api/media/${id}/file`).length >= 1);
    assert.equal(await s.page.locator('#playerTitle').textContent(), 'Film');
    assert.equal(await s.page.locator('#player').isVisible(), true);
    // The start was timed and reported.
    await poll('start metric', () => (requestsOf(s, 'POST /api/metric {"client":"web","kind":"start","mode":"direct"').length ? true : undefined));

    // Controls hide 3 s after the last movement while playing, and come back with it.
    await s.page.mouse.move(640, 400);
    await waitInPage(s.page, 'controls hide', () => document.getElementById('player').classList.contains('idle'));
    await s.page.mouse.move(700, 420);
    assert.equal(await s.page.evaluate(() => document.getElementById('player').classList.contains('idle')), false);
    await s.page.mouse.move(640, 760);
    await s.page.screenshot({ path: 'build/browser/player-desktop-playing.png' });

    // A first sign of trouble switches to adaptive HLS, with this item's session id.
    await s.page.evaluate(() => stepDown('slow connection'));
    await poll('the master playlist is asked', () => requestsOf(s, `GET /api/media/${id}/hls/master.m3u8?`)[0]);
    const master = requestsOf(s, `GET /api/media/${id}/hls/master.m3u8?`)[0];
    assert.match(master, /\?a=0&sid=[0-9a-z]{10}$/);
    const at = (await playerState(s)).pos;
    await playsPast(s, at + 1, 'HLS plays on');
    assert.equal((await playerState(s)).mode, 'hls');

    // Back closes the player; the library is read again at once.
    const reads = requestsOf(s, 'GET /api/library').length;
    // As a person does: the pointer moves, the bars come back, then Back is pressed.
    await s.page.mouse.move(300, 300);
    await s.page.mouse.move(320, 320);
    await s.page.click('#back');
    assert.equal(await s.page.locator('#player').isHidden(), true);
    await poll('library read after closing', () => (requestsOf(s, 'GET /api/library').length > reads ? true : undefined));
    assert.equal(await s.page.evaluate(() => playerVideo().getAttribute('src')), null);

    // A file without any sound plays directly as well.
    const quiet = s.ids[QUIET];
    await recordSaid(s);
    await playItem(s, quiet);
    await playsPast(s, 1.5, 'the silent file plays');
    assert.ok((await said(s)).some((w) => w.startsWith('Direct play')), JSON.stringify(await said(s)));
    assert.deepEqual(s.errors, []);
  });
});

test('the position reaches the server and Resume starts 4 s before it', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips: [{ name: FILM, duration: 80, size: '640x360' }] }, async (s) => {
    const id = s.ids[FILM];
    await openInPlayer(s, id);
    await playsPast(s, 0.5);
    await s.page.evaluate(() => seek(50));
    await playsPast(s, 51);
    // The seek's time, from the press until it played again, went to the server's log.
    await poll('seek metric', () => (requestsOf(s, 'POST /api/metric {"client":"web","kind":"seek","mode":"direct","ms":').length === 1 ? true : undefined));
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.locator('#player').isHidden(), true);
    const kept = await poll('the position reached the server', async () => {
      const answer = await (await s.server.fetch('/api/library')).json();
      return answer.items[0].progress > 50 ? answer.items[0].progress : undefined;
    });
    // The page read the library again on closing: Resume starts from there.
    await waitInPage(s.page, 'the page knows the position', (p) => LIB.items[0].progress >= p - 0.01, kept);
    await playItem(s, id);
    await waitInPage(s.page, 'the stream knows its length', () => !!st && !st.loading && playerVideo().readyState >= 1);
    const begun = await s.page.evaluate(() => playerVideo().currentTime);
    assert.ok(begun >= kept - 4 - 0.5 && begun <= kept - 4 + 1.5, `began at ${begun}, kept ${kept}`);
    assert.deepEqual(s.errors, []);
  });
});

test('the owner stopping playback closes the player with the owner\'s message', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips: [{ name: FILM, duration: 30, size: '640x360' }] }, async (s) => {
    const id = s.ids[FILM];
    await s.route(`${s.origin}/api/media/${id}/progress`, (route) => route.fulfill({ status: 410, contentType: 'text/plain', body: 'stopped by the owner' }));
    await openInPlayer(s, id);
    await playsPast(s, 1);
    // A pause posts the position.
    await s.page.keyboard.press('k');
    await waitInPage(s.page, 'the owner\'s message', () => !document.getElementById('ask').hidden);
    assert.equal(await s.page.locator('#askText').textContent(), 'Playback was stopped by the owner of this library.');
    assert.equal(await s.page.locator('#askYes').textContent(), 'OK');
    assert.equal(await s.page.locator('#askNo').isHidden(), true);
    assert.equal(await s.page.locator('#player').isHidden(), true);
    assert.equal(await s.page.evaluate(() => st), null);
    assert.deepEqual(pageFaults(s, ['410']), []);
  });
});

test('an item that cannot be read closes the player and says so', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips: [{ name: FILM, duration: 10, size: '640x360' }] }, async (s) => {
    const id = s.ids[FILM];
    await s.route(`${s.origin}/api/media/${id}`, (route) => route.abort('connectionrefused'));
    await openInPlayer(s, id);
    await waitInPage(s.page, 'the sentence', () => document.getElementById('statusText').textContent.length > 0 && document.getElementById('player').hidden);
    assert.equal(await s.page.locator('#statusText').textContent(), 'This video could not be started. Check that Vimbrel is running.');
    assert.equal(requestsOf(s, `POST /api/media/${id}/plan`).filter((r) => !r.includes('"start":0,')).length, 0);
    assert.deepEqual(pageFaults(s, ['ERR_CONNECTION_REFUSED']), []);
  });
});
