// A person opens a title and watches it: the title page's Play starts the video through
// the play plan, the position reaches the server, and closing returns to the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll, waitInPage, withStand } from './harness.mjs';

test('a title opens, plays from the server and reports its position', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips: [{ name: 'Film (2020).mp4', duration: 30, size: '640x360' }] }, async (s) => {
    await s.openPage('/');
    await waitInPage(s.page, 'library read', () => LIB.titles.length === 1);
    await s.page.evaluate(() => openDetails(LIB.titles[0]));
    assert.equal(await s.page.locator('#details h2').textContent(), 'Film');
    await s.page.click('#details .btn.primary');
    await waitInPage(s.page, 'plays past 3 s', () => {
      const v = document.querySelector('#player video');
      return v && v.currentTime > 3;
    }, undefined, { state: () => { const v = document.querySelector('#player video'); return v && { t: v.currentTime, err: v.error && v.error.code, src: v.src }; } });
    assert.ok(s.requests.some((r) => r.startsWith(`POST /api/media/${s.ids['Film (2020).mp4']}/plan`)), s.requests.join('\n'));
    // As a person does: the pointer moves, the bars come back, then Back is pressed.
    await s.page.mouse.move(300, 300);
    await s.page.mouse.move(320, 320);
    await s.page.click('#back');
    assert.equal(await s.page.locator('#player').isHidden(), true);
    // Closing sent the place reached; the server has it.
    await poll('the position reached the server', async () => {
      const answer = await (await s.server.fetch('/api/library')).json();
      return answer.items[0].progress > 2 ? true : undefined;
    });
    assert.deepEqual(s.errors, []);
  });
});
