// "File info" against the real server: a film in three versions made with known codecs,
// one with a subtitle track in the file and one with a subtitle file beside it.
import assert from 'node:assert/strict';
import { renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { poll, run, waitInPage } from './harness.mjs';
import { described, openHome, openTitlePage, pressClose, pressMore, withFilmDb } from './owner-stand.mjs';

const bound = { timeout: 300_000 };
const HEVC = 'Primer (2004)/Primer (2004).mkv';
const SD = 'Primer (2004)/Primer (2004) SD.mp4';
const TINY = 'Primer (2004)/Primer (2004) Tiny.mp4';
const clips = [
  { name: HEVC, duration: 2, size: '1280x720', extra: ['-c:v', 'libx265', '-pix_fmt', 'yuv420p10le', '-x265-params', 'log-level=error'] },
  { name: SD, duration: 2, size: '640x360' },
  { name: TINY, duration: 2, size: '320x180' },
  { name: 'The Office/Season 1/The Office - S01E02.mp4', duration: 2, size: '320x180' },
];
const SRT = '1\n00:00:00,000 --> 00:00:01,500\nHello\n';

// The blocks as a person reads them: heading, file name, and each label with its words.
const blocks = (page) => page.$$eval('#fileBody .owner-block', (els) => els.map((b) => ({
  heading: b.querySelector('h3')?.textContent || '',
  name: b.querySelector('.owner-name p').textContent,
  facts: Object.fromEntries([...b.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.innerText])),
})));

test('file info shows one block per version in order, with the codecs of each file', bound, async (t) => {
  await withFilmDb(t, clips, async (s) => {
    // A subtitle track inside the smallest file, and a subtitle file beside the largest.
    const srt = path.join(s.top, 'subs.srt');
    writeFileSync(srt, SRT);
    const tiny = path.join(s.media, TINY);
    const withSubs = path.join(s.top, 'with-subs.mp4');
    await run('ffmpeg', ['-v', 'error', '-y', '-nostdin', '-i', tiny, '-i', srt, '-map', '0', '-map', '1', '-c', 'copy', '-c:s', 'mov_text', '-metadata:s:s:0', 'language=eng', withSubs]);
    renameSync(withSubs, tiny);
    writeFileSync(path.join(s.media, 'Primer (2004)/Primer (2004).he.srt'), SRT);
    await s.server.rescan();
    await poll('the new subtitles read', async () => {
      const a = await (await s.server.fetch('/api/library')).json();
      const subs = (a.items || []).map((it) => (it.subs || []).length);
      return a.items?.length === 4 && subs.filter((n) => n > 0).length === 2 ? true : undefined;
    });
    await described(s, 2);

    const { page } = s;
    await openHome(page, s.origin);
    await openTitlePage(page, 'Primer');
    await pressMore(page, 'File info');
    await waitInPage(page, 'three blocks', () => document.querySelectorAll('#fileBody .owner-block').length === 3);
    assert.equal(await page.locator('#fileWhat').textContent(), 'Primer');
    const got = await blocks(page);
    assert.deepEqual(got.map((b) => b.heading), ['Version 1 · 720p · Stereo', 'Version 2 · 360p · Stereo', 'Version 3 · 180p · Stereo']);
    assert.deepEqual(got.map((b) => b.name), ['Primer (2004).mkv', 'Primer (2004) SD.mp4', 'Primer (2004) Tiny.mp4']);
    assert.deepEqual(Object.keys(got[0].facts), ['Folder', 'Size', 'Length', 'Video', 'Audio', 'Subtitles', 'Format', 'Added on', 'Read from the name']);
    assert.equal(got[0].facts.Video, '720p · 1280×720 · HEVC · 10-bit');
    assert.equal(got[1].facts.Video, '360p · 640×360 · H.264');
    assert.match(got[0].facts.Audio, /Stereo · AAC/);
    assert.match(got[0].facts.Subtitles, /^Hebrew · File$/);
    assert.match(got[2].facts.Subtitles, /^English$/);
    assert.equal(got[1].facts.Subtitles, undefined, 'a file without subtitles has no such line');
    assert.equal(got[0].facts.Format, 'MKV');
    assert.equal(got[0].facts.Length, '1m');
    assert.match(got[0].facts.Folder, /media \/ Primer \(2004\)$/);
    assert.equal(got[0].facts['Read from the name'], 'Primer (2004)');
    assert.match(got[0].facts.Size, /^\d+ MB$/);

    // "Not the right title?" closes it and opens the match with the first file's name.
    await page.locator('#fileBody').getByRole('button', { name: 'Not the right title?' }).click();
    await waitInPage(page, 'the match', () => !document.getElementById('matchDlg').hidden && document.getElementById('fileDlg').hidden);
    assert.equal(await page.locator('#matchFileName').textContent(), 'Primer (2004).mkv');
    await pressClose(page, '#matchDlg');
    await waitInPage(page, 'the match closed', () => document.getElementById('matchDlg').hidden);

    // An episode in one version: named with its episode line, one block without a heading.
    await page.evaluate(() => {
      const show = LIB.titles.find((x) => x.name === 'The Office');
      openFileInfo(show, show.eps[0]);
    });
    await waitInPage(page, 'the episode\'s block', () => document.querySelector('#fileBody .owner-block .owner-name p')?.textContent === 'The Office - S01E02.mp4');
    assert.equal(await page.locator('#fileWhat').textContent(), 'The Office · S1:E2 · Diversity Day');
    const episode = await blocks(page);
    assert.equal(episode.length, 1);
    assert.equal(episode[0].heading, '');
    assert.equal(episode[0].facts['Read from the name'], 'The Office · S1:E2');
    await pressClose(page, '#fileDlg');
    await waitInPage(page, 'file info closed', () => document.getElementById('fileDlg').hidden);

    // A version whose facts cannot be read is left out; with none, the dialog says so.
    const ids = await page.evaluate(() => LIB.titles.find((x) => x.name === 'Primer').eps[0].versions.map((v) => v.id));
    await s.route(`**/api/media/${ids[1]}/fileinfo`, (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found' }));
    await pressMore(page, 'File info');
    await waitInPage(page, 'two blocks', () => document.querySelectorAll('#fileBody .owner-block').length === 2);
    assert.deepEqual((await blocks(page)).map((b) => b.heading), ['Version 1 · 720p · Stereo', 'Version 3 · 180p · Stereo']);
    await pressClose(page, '#fileDlg');
    await waitInPage(page, 'file info closed', () => document.getElementById('fileDlg').hidden);
    await waitInPage(page, 'the focus back on the button that opened it', () => document.activeElement?.getAttribute('aria-label') === 'More actions' && !!document.activeElement.closest('#details'));

    await s.route('**/api/media/*/fileinfo', (route) => route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found' }));
    await pressMore(page, 'File info');
    await waitInPage(page, 'nothing to show', () => document.getElementById('fileBody').textContent === 'File info is not available on this device.');
    assert.equal(await page.locator('#fileBody .owner-block').count(), 0);
    assert.deepEqual(s.errors.filter((e) => !/404/.test(e)), []);
  });
});
