// The player as a person meets it: an intro chapter offers "Skip Intro" (and is skipped
// without asking when the episode follows the previous one), the next episode counts
// down and follows, and the player at a desktop's and a phone's size, by touch.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { poll, run, waitInPage, withStand } from './harness.mjs';
import { openInPlayer, phonePage, playerState, playItem, playsPast, pressPill, recordSaid, requestsOf } from './player-stand.mjs';

const chapters = `;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=90000
title=Opening
[CHAPTER]
TIMEBASE=1/1000
START=90000
END=100000
title=The Harbour
`;

test('a chapter "Opening" of 90 s offers Skip Intro, and is skipped in a binge', { timeout: 240_000 }, async (t) => {
  const name = 'Lighthouse (2020).mp4';
  await withStand(t, { clips: [{ name: 'Plain (2020).mp4', duration: 100, size: '320x180' }] }, async (s) => {
    // The chapters go into a copy of the clip, which the library then finds.
    const meta = path.join(s.top, 'chapters.txt');
    writeFileSync(meta, chapters);
    await run('ffmpeg', ['-v', 'error', '-y', '-nostdin', '-i', path.join(s.media, 'Plain (2020).mp4'), '-i', meta,
      '-map', '0', '-map_metadata', '1', '-map_chapters', '1', '-c', 'copy', '-movflags', '+faststart', path.join(s.media, name)]);
    await s.server.rescan();
    const id = (await s.server.itemIds([name]))[name];
    s.ids[name] = id;
    await s.page.setViewportSize({ width: 1280, height: 800 });
    await openInPlayer(s, id);
    await waitInPage(s.page, 'Skip Intro shows', () => !document.getElementById('skip').hidden);
    assert.equal(await s.page.locator('#skip').textContent(), 'Skip Intro');
    // A mark on the seek bar where the second chapter begins.
    assert.equal(await s.page.locator('#marks i').count(), 1);
    await pressPill(s, '#skip');
    await playsPast(s, 90, 'plays after the intro');
    assert.equal(await s.page.locator('#skip').isHidden(), true);
    // As a person does: the pointer moves, the bars come back, then Back is pressed.
    await s.page.mouse.move(300, 300);
    await s.page.mouse.move(320, 320);
    await s.page.click('#back');

    // Going on from the previous episode skips it at once, then says so.
    await recordSaid(s);
    await playItem(s, id, { binge: true });
    await playsPast(s, 90, 'skipped at once');
    await waitInPage(s.page, 'Intro skipped is said', () => window.said.includes('Intro skipped'));
    assert.deepEqual(s.errors, []);
  });
});

test('near the end the next episode counts down and follows; Watch Credits calls it off', { timeout: 240_000 }, async (t) => {
  const e1 = 'Coast - S01E01.mp4';
  const e2 = 'Coast - S01E02.mp4';
  const clips = [{ name: `Coast/Season 1/${e1}`, duration: 40, size: '320x180' }, { name: `Coast/Season 1/${e2}`, duration: 40, size: '320x180' }];
  await withStand(t, { clips }, async (s) => {
    await s.page.setViewportSize({ width: 1280, height: 800 });
    await openInPlayer(s, s.ids[e1]);
    await playsPast(s, 0.5);
    assert.equal(await s.page.locator('#nextBtn').isVisible(), true);
    assert.equal(await s.page.locator('#playerSub').textContent(), 'S1:E1');
    // Under 30 s left: "Next Episode" shows; the count begins 12 s before the end.
    await s.page.evaluate(() => seek(20));
    await waitInPage(s.page, 'Next Episode shows', () => !document.getElementById('next').hidden);
    await waitInPage(s.page, 'the countdown', () => /^Next Episode in \d+$/.test(document.getElementById('next').textContent));
    await pressPill(s, '#nextCancel');
    assert.equal(await s.page.locator('#next').textContent(), 'Next Episode');
    assert.equal(await s.page.locator('#nextCancel').isHidden(), true);
    // Seeking back leaves the near end: the countdown is on again when it comes back.
    await s.page.evaluate(() => seek(5));
    await waitInPage(s.page, 'the pill goes', () => document.getElementById('next').hidden);
    await s.page.evaluate(() => seek(27));
    await waitInPage(s.page, 'the countdown again', () => /^Next Episode in \d+$/.test(document.getElementById('next').textContent));
    await s.page.screenshot({ path: 'build/browser/player-next-episode.png' });
    await waitInPage(s.page, 'the next episode plays', (id) => !!st && st.it.id === id && st.binge, s.ids[e2]);
    await playsPast(s, 0.5, 'the second episode plays');
    assert.equal(await s.page.locator('#playerSub').textContent(), 'S1:E2');
    // The first episode counts as finished.
    await poll('the first episode is finished on the server', async () => {
      const answer = await (await s.server.fetch('/api/library')).json();
      const first = answer.items.find((i) => i.id === s.ids[e1]);
      return first.progress >= first.duration - 0.01 ? true : undefined;
    });
    // The last episode has no next one.
    assert.equal(await s.page.locator('#nextBtn').isHidden(), true);
    assert.deepEqual(s.errors, []);
  });
});

test('with "Play the next episode" off, the pill only offers the next episode', { timeout: 240_000 }, async (t) => {
  const e1 = 'Coast - S01E01.mp4';
  const e2 = 'Coast - S01E02.mp4';
  const clips = [{ name: `Coast/Season 1/${e1}`, duration: 14, size: '320x180' }, { name: `Coast/Season 1/${e2}`, duration: 14, size: '320x180' }];
  await withStand(t, { clips }, async (s) => {
    await s.page.addInitScript(() => localStorage.setItem('autoNext', '0'));
    await openInPlayer(s, s.ids[e1]);
    await playsPast(s, 0.5);
    // Every second of it lies within the count's reach: nothing counts, nothing follows.
    await waitInPage(s.page, 'Next Episode shows', () => !document.getElementById('next').hidden);
    await waitInPage(s.page, 'the episode ends', () => !!st && playerVideo().ended);
    assert.equal(await s.page.locator('#next').textContent(), 'Next Episode');
    assert.equal(await s.page.locator('#nextCancel').isHidden(), true);
    assert.equal(await s.page.evaluate(() => st.it.id), s.ids[e1]);
    await poll('the episode is finished on the server', async () => {
      const answer = await (await s.server.fetch('/api/library')).json();
      const first = answer.items.find((i) => i.id === s.ids[e1]);
      return first.progress >= first.duration - 0.01 ? true : undefined;
    });
    // Pressed, it plays the next one.
    await pressPill(s, '#next');
    await waitInPage(s.page, 'the next episode plays', (id) => !!st && st.it.id === id, s.ids[e2]);
    assert.deepEqual(s.errors, []);
  });
});

test('the player at a desktop and on a touch phone', { timeout: 240_000 }, async (t) => {
  const name = 'Northern Sea (2019).mp4';
  await withStand(t, { clips: [{ name, duration: 60, size: '1280x720', extra: ['-map_metadata', '-1'] }] }, async (s) => {
    // Subtitles beside the film, as a person sees them over the picture.
    writeFileSync(path.join(s.media, 'Northern Sea (2019).en.srt'),
      '1\n00:00:00,500 --> 00:01:00,000\nThe harbour lights come on one by one,\nand the boats turn for home.\n');
    await s.server.rescan();
    const id = s.ids[name];
    await s.page.setViewportSize({ width: 1280, height: 800 });
    await openInPlayer(s, id);
    await playsPast(s, 2);
    await s.page.evaluate(() => setSubtitle(0, false));
    await waitInPage(s.page, 'the subtitles show', () => document.querySelectorAll('#cues > *').length > 0);
    // The seek bar's tip: time and the frame of that stretch.
    const bar = await s.page.locator('#seek').boundingBox();
    // In a few steps, as a hand moves: the first brings hidden bars back.
    await s.page.mouse.move(bar.x + bar.width * 0.5, bar.y - 60);
    await s.page.mouse.move(bar.x + bar.width * 0.5, bar.y + bar.height / 2, { steps: 4 });
    await waitInPage(s.page, 'the tip shows its frame', () => document.querySelector('#tip img.in') !== null);
    assert.equal(await s.page.locator('#tip .tipTime').textContent(), '0:30');
    await s.page.screenshot({ path: 'build/browser/player-desktop-1280x800.png' });
    // As a person does: the pointer moves, the bars come back, then Back is pressed.
    await s.page.mouse.move(300, 300);
    await s.page.mouse.move(320, 320);
    await s.page.click('#back');

    const { context, page } = await phonePage(s);
    try {
      await page.goto(`${s.origin}/`);
      await page.waitForFunction(() => LIB.items.length === 1, null, { timeout: 90_000 });
      await page.evaluate(() => openPlayer(LIB.titles[0].eps[0]));
      // The original quality, as the menu's "Original" sets it: an emulated phone on a busy
      // machine drops frames, and the step down to HLS is not what this test looks at.
      await page.waitForFunction(() => !!st && (st.auto = false) === false, null, { timeout: 90_000 });
      await page.waitForFunction(() => !!st && !st.loading && playerPos() > 2, null, { timeout: 90_000 });
      await page.evaluate(() => setSubtitle(0, false));
      await page.waitForFunction(() => document.querySelectorAll('#cues > *').length > 0, null, { timeout: 90_000 });
      await page.screenshot({ path: 'build/browser/player-phone-390x844.png' });
      // A double tap on the right side steps forward 10 s. The two taps travel through a
      // busy machine, so the wait that joins them is long here.
      await page.evaluate(() => { pointerTimes.clickWait = 5000; pointerTimes.tapJoin = 5000; });
      const before = await page.evaluate(() => playerPos());
      await page.touchscreen.tap(330, 420);
      await page.touchscreen.tap(330, 420);
      await page.waitForFunction((b) => playerPos() > b + 8, before, { timeout: 30_000 });
      assert.equal(await page.locator('#tapR .tapText').textContent(), '10 seconds');
      assert.equal(await page.evaluate(() => playerVideo().paused), false);
      await page.screenshot({ path: 'build/browser/player-phone-double-tap.png' });
      // Over hidden bars a tap only brings them back; over shown ones it pauses.
      await page.waitForFunction(() => document.getElementById('player').classList.contains('idle'), null, { timeout: 30_000 });
      // From here the bars stay until the pause, however slowly the taps arrive.
      await page.evaluate(() => { pointerTimes.hideBars = 600_000; });
      await page.touchscreen.tap(195, 420);
      await page.waitForFunction(() => clickTimer === 0, null, { timeout: 30_000 });
      assert.equal(await page.evaluate(() => document.getElementById('player').classList.contains('idle')), false);
      assert.equal(await page.evaluate(() => playerVideo().paused), false);
      await page.touchscreen.tap(195, 420);
      await page.waitForFunction(() => playerVideo().paused, null, { timeout: 30_000 });
      await page.screenshot({ path: 'build/browser/player-phone-paused.png' });
    } finally {
      await context.close();
    }
    assert.deepEqual(s.errors, []);
  });
});
