// The player on bad ground: the file taken away while it plays directly, the server
// going away in the middle, and a file of ten hours (its clock, a jump to nine tenths and
// the position kept there).
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { poll, run, waitInPage, withStand } from './harness.mjs';
import { openInPlayer, pageFaults, playsPast, requestsOf, said } from './player-stand.mjs';

const SAY_FAILED = 'This video could not be played.';
// Long enough, and of enough bytes, that the browser holds only its beginning: a jump
// near the end must read the file again.
const LONG = { name: 'Long Road (2018).mp4', duration: 600, size: '320x180' };

const failState = () => ({
  pos: st && playerPos(), level: st && st.level, mode: st && st.mode, err: playerVideo().error && playerVideo().error.code,
  ready: playerVideo().readyState, fail: !document.getElementById('playFail').hidden, toast: document.getElementById('toast').textContent,
});

async function seeFailure(s, what) {
  await waitInPage(s.page, what, () => !!st && !document.getElementById('playFail').hidden, undefined, { state: failState });
  assert.equal(await s.page.locator('#playFailText').textContent(), SAY_FAILED);
  assert.equal(await s.page.locator('#playFail').isVisible(), true);
  assert.equal(await s.page.locator('#spin').isHidden(), true, 'no spinner left turning under the sentence');
}

test('a file taken away while it plays directly ends in the failure sentence', { timeout: 300_000 }, async (t) => {
  await withStand(t, { clips: [LONG] }, async (s) => {
    const id = s.ids[LONG.name];
    const refused = [];
    s.page.on('response', (r) => { if (r.status() >= 400) refused.push(`${r.status()} ${r.request().method()} ${new URL(r.url()).pathname}`); });
    await openInPlayer(s, id);
    await playsPast(s, 1);
    assert.ok((await said(s)).some((w) => w.startsWith('Direct play')), JSON.stringify(await said(s)));
    const fileReads = requestsOf(s, `GET /api/media/${id}/file`).length;
    await run('rm', [path.join(s.media, LONG.name)]);
    // What was buffered plays on; the jump needs bytes that are no longer there.
    await s.page.evaluate(() => seek(540));
    await seeFailure(s, 'the failure sentence after the file went');
    // The element was asked again (the safer levels) before giving up, not left waiting.
    assert.ok(requestsOf(s, `GET /api/media/${id}/`).length > fileReads, s.requests.join('\n'));
    await s.page.screenshot({ path: 'build/browser/player-file-gone.png' });
    // Closing still works, and leaves nothing behind.
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.locator('#player').isHidden(), true);
    assert.equal(await s.page.evaluate(() => st), null);
    // The server refuses the file, then the plans and streams for it: provoked, and
    // answered; the page itself throws nothing.
    t.diagnostic(refused.join('; '));
    assert.ok(refused.some((r) => r.startsWith('404 GET') && r.endsWith('/file')), refused.join('\n'));
    assert.deepEqual(pageFaults(s, ['404', '500']), []);
  });
});

test('the server going away mid-play ends in the failure sentence, quietly', { timeout: 300_000 }, async (t) => {
  await withStand(t, { clips: [LONG] }, async (s) => {
    const id = s.ids[LONG.name];
    await openInPlayer(s, id);
    await playsPast(s, 1);
    await s.server.stop();
    await s.page.evaluate(() => seek(540));
    await seeFailure(s, 'the failure sentence after the server went');
    await s.page.screenshot({ path: 'build/browser/player-server-gone.png' });
    // A position posted now cannot arrive: it fails without a word and without a throw.
    const posts = requestsOf(s, `POST /api/media/${id}/progress`).length;
    const settled = await s.page.evaluate(() => postPosition(st, 540).then(() => 'resolved', (e) => `rejected: ${e}`));
    assert.equal(settled, 'resolved');
    assert.equal(requestsOf(s, `POST /api/media/${id}/progress`).length, posts + 1);
    // Closing still works: the player goes, and the library it reads again fails quietly.
    await s.page.keyboard.press('Escape');
    assert.equal(await s.page.locator('#player').isHidden(), true);
    assert.equal(await s.page.evaluate(() => st), null);
    await s.page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
    // Each way the browser names a request cut by the server's going: refused, answered with
    // nothing, reset, or sent on a kept connection the server had closed meanwhile.
    assert.deepEqual(pageFaults(s, ['ERR_CONNECTION_REFUSED', 'ERR_EMPTY_RESPONSE', 'ERR_CONNECTION_RESET', 'ERR_SOCKET_NOT_CONNECTED']), []);
  });
});

test('a file of ten hours shows its length, jumps to nine tenths and keeps the position', { timeout: 300_000 }, async (t) => {
  const name = 'Ten Hours (2017).mp4';
  await withStand(t, { clips: [] }, async (s) => {
    // One tiny picture a second, each a copy of the last: ffmpeg makes ten hours in seconds.
    await run('ffmpeg', [
      '-v', 'error', '-y', '-nostdin', '-f', 'lavfi', '-i', 'color=c=teal:size=64x36:rate=1:duration=36000',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-tune', 'stillimage', '-pix_fmt', 'yuv420p', '-g', '10',
      '-movflags', '+faststart', path.join(s.media, name),
    ]);
    await s.server.rescan();
    const { [name]: id } = await s.server.itemIds([name]);
    const listed = (await (await s.server.fetch(`/api/media/${id}`)).json()).duration;
    assert.ok(Math.abs(listed - 36000) < 2, `listed as ${listed} s`);
    await openInPlayer(s, id);
    await playsPast(s, 0.5);
    assert.ok((await said(s)).some((w) => w.startsWith('Direct play')), JSON.stringify(await said(s)));
    assert.match(await s.page.locator('#time').textContent(), /^0:0\d \/ 10:00:00$/);
    await s.page.keyboard.press('9');
    await playsPast(s, 32400.5, 'plays on from nine hours');
    assert.match(await s.page.locator('#time').textContent(), /^9:00:0\d \/ 10:00:00$/);
    await s.page.screenshot({ path: 'build/browser/player-ten-hours.png' });
    // A pause posts the position, and the server keeps it.
    await s.page.keyboard.press('k');
    const at = await s.page.evaluate(() => playerPos());
    const kept = await poll('the position reached the server', async () => {
      const item = await (await s.server.fetch(`/api/media/${id}`)).json();
      return item.progress > 32400 ? item.progress : undefined;
    });
    assert.ok(Math.abs(kept - at) < 0.5, `kept ${kept}, stood at ${at}`);
    const posted = requestsOf(s, `POST /api/media/${id}/progress`).map((r) => JSON.parse(r.slice(r.indexOf('{'))).pos);
    assert.ok(posted.length >= 1 && Math.abs(posted.at(-1) - at) < 0.5, JSON.stringify(posted));
    assert.deepEqual(s.errors, []);
  });
});
