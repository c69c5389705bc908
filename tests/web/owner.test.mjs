// The owner's title tools that need no page: the words a file's name gives the search,
// and the facts of a file as the file info dialog words them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const names = load(['owner/name-words.js']);
const FACTS = ['core/store.js', 'core/locale.js', 'model/format.js', 'player/rules.js', 'player/subtitles.js', 'owner/file-facts.js'];
const facts = load(FACTS, { globals: { localStorage: fakeStorage() } });

test('a file name gives the words that name its title', () => {
  const cases = [
    ['The.Film.Name.2019.1080p.BluRay.x264-GRP.mkv', 'The Film Name'],
    ['[Group] Show_Name - S01E02 [1080p].mkv', 'Show Name'],
    // A film named by a year keeps it; only a later year ends the name.
    ['1917.2019.2160p.UHD.mkv', '1917'],
    ['2012 (2009).mp4', '2012'],
    ['Matrix (1999).mp4', 'Matrix'],
    // Release words in any case, with or without the brackets and dashes around them.
    ['Some Movie BLURAY.mkv', 'Some Movie'],
    ['Some Movie (WebRip).mkv', 'Some Movie'],
    ['Some Movie -REMUX-.mkv', 'Some Movie'],
    ['Other Film HDR10 Remux.mkv', 'Other Film'],
    ['Other Film hdr.mkv', 'Other Film'],
    ['Film Title 720i.avi', 'Film Title'],
    // Episode marks: S and digits at the start of a word, and season-by-episode.
    ['Show.Name.s02e10.mkv', 'Show Name'],
    ['Show Name S03.Complete.mkv', 'Show Name'],
    ['Show Name 1x05 Title.avi', 'Show Name'],
    ['Show Name - 2x105.mp4', 'Show Name'],
    // Words that only look like marks do not end the name.
    ['Sabrina Seasons Greetings.mkv', 'Sabrina Seasons Greetings'],
    ['Room 101.mkv', 'Room 101'],
    ['Up 3000.mkv', 'Up 3000'],
    // Braces and brackets are blanks; leading marks and trailing dashes and brackets go.
    ['{tag} - Heat (1995) [x].mkv', 'Heat'],
    ['Heat (.mkv', 'Heat'],
    ['--Alien - .mkv', 'Alien'],
    // Only a short last extension is taken off.
    ['Heat.backup', 'Heat backup'],
    ['', ''],
  ];
  for (const [file, words] of cases) assert.equal(names.nameForSearch(file), words, file);
});

test('sizes read in MB below a gigabyte and in GB above, one decimal below ten', () => {
  const cases = [
    [0, '1 MB'], [1, '1 MB'], [499_999, '1 MB'], [850e6, '850 MB'], [999.4e6, '999 MB'],
    [1e9, '1.0 GB'], [4.26e9, '4.3 GB'], [9.94e9, '9.9 GB'], [9.96e9, '10 GB'],
    [1e10, '10 GB'], [12.4e9, '12 GB'], [123.6e9, '124 GB'], ['2000000000', '2.0 GB'],
  ];
  for (const [bytes, text] of cases) assert.equal(facts.sizeText(bytes), text, String(bytes));
});

test('video codecs have their common names, others are upper-cased', () => {
  const cases = [
    ['hevc', 'HEVC'], ['h265', 'HEVC'], ['h264', 'H.264'], ['avc', 'H.264'], ['AV1', 'AV1'], ['vp9', 'VP9'],
    ['vp8', 'VP8'], ['mpeg2video', 'MPEG-2'], ['mpeg4', 'MPEG-4'], ['vc1', 'VC-1'], ['wmv3', 'WMV'],
    ['prores', 'PRORES'], ['', ''], [undefined, ''],
  ];
  for (const [codec, name] of cases) assert.equal(facts.videoCodecName(codec), name, String(codec));
});

test('the video line gives resolution, size, codec, depth above 8 bits and the range', () => {
  const cases = [
    [{ width: 3840, height: 2160, codec: 'hevc', bitDepth: 10, hdr: 'hdr10' }, '4K · 3840×2160 · HEVC · 10-bit · HDR10'],
    [{ width: 3840, height: 1600, codec: 'hevc', bitDepth: 10, hdr: 'dv' }, '4K · 3840×1600 · HEVC · 10-bit · Dolby Vision'],
    [{ width: 1920, height: 800, codec: 'h264', bitDepth: 8 }, '1080p · 1920×800 · H.264'],
    [{ width: 1280, height: 720, codec: 'av1', bitDepth: 12, hdr: 'hlg' }, '720p · 1280×720 · AV1 · 12-bit · HLG'],
    [{ width: 640, height: 360, codec: 'mpeg4' }, '360p · 640×360 · MPEG-4'],
    [{ codec: 'vc1' }, 'VC-1'],
    [null, ''],
  ];
  for (const [video, line] of cases) assert.equal(facts.videoLine(video), line, JSON.stringify(video));
});

test('a file\'s facts come in order, the empty ones left out', () => {
  const info = {
    name: 'Heat (1995).mkv', folder: ['Films', 'Heat'], size: 4.26e9, duration: 10260, added: Date.UTC(2024, 2, 5) / 1000,
    container: 'matroska', video: { width: 1920, height: 1080, codec: 'h264', bitDepth: 8 },
    audio: [{ lang: 'eng', channels: 6, codec: 'ac3' }],
    subs: [{ lang: 'eng', text: true }, { lang: 'heb', text: true, external: true }, { lang: 'fre', text: true, external: true, downloaded: true }, { lang: 'ger' }],
    read: { title: 'Heat', year: 1995 },
  };
  const got = plain(facts.fileFacts(info));
  assert.deepEqual(got.map((f) => f.label), ['Folder', 'Size', 'Length', 'Video', 'Audio', 'Subtitles', 'Format', 'Added on', 'Read from the name']);
  const by = Object.fromEntries(got.map((f) => [f.label, f.text ?? f.lines ?? f.parts]));
  assert.deepEqual(by.Folder, ['Films', 'Heat']);
  assert.equal(by.Size, '4.3 GB');
  assert.equal(by.Length, '2h 51m');
  assert.equal(by.Format, 'MATROSKA');
  assert.equal(by['Added on'], 'March 5, 2024');
  assert.equal(by['Read from the name'], 'Heat (1995)');
  assert.match(by.Audio[0], /^English · 5\.1/);
  assert.deepEqual(by.Subtitles.map((s) => s.split(' · ').pop()), ['English', 'File', 'Online', 'Picture-based']);

  const bare = plain(facts.fileFacts({ name: 'x.mp4', folder: [], size: 0, duration: 0, audio: [], subs: [], read: {} }));
  assert.deepEqual(bare, []);
});

test('what was read from an episode\'s name shows the series and the episode code', () => {
  const cases = [
    [{ title: 'Pilot', show: 'The Office', season: 1, episode: 2 }, 'The Office · S1:E2'],
    [{ title: 'Special', show: 'The Office', season: 0, episode: 3 }, 'The Office · E3'],
    [{ title: 'Heat', year: 1995 }, 'Heat (1995)'],
    [{ title: 'Home video' }, 'Home video'],
  ];
  for (const [read, text] of cases) {
    const got = plain(facts.fileFacts({ read })).find((f) => f.label === 'Read from the name');
    assert.equal(got && got.text, text, JSON.stringify(read));
  }
});

test('more than eight tracks show seven and how many more', () => {
  const tracks = (n) => Array.from({ length: n }, (_, i) => ({ lang: 'eng', title: `Track name ${i}`, text: true }));
  const lines = (n) => plain(facts.fileFacts({ subs: tracks(n) })).find((f) => f.label === 'Subtitles').lines;
  assert.equal(lines(8).length, 8);
  assert.ok(!lines(8).some((l) => l.startsWith('+')));
  const nine = lines(9);
  assert.equal(nine.length, 8);
  assert.equal(nine[7], '+2 more');
  assert.equal(lines(20)[7], '+13 more');
});

test('the match and file info are the household\'s, the match only for titles looked up online', () => {
  const access = load(['owner/access.js']);
  const title = (extra = {}, ep = {}) => ({ key: 'k', from: '', eps: [{ id: 'a', metaKey: 'movie:heat:1995', ...ep }], ...extra });
  const cases = [
    ['the household', {}, title(), true, true],
    ['a guest', { isGuest: true }, title(), false, false],
    ['a share\'s limited link', { shareLimit: 4000 }, title(), false, false],
    ['a friend\'s title', {}, title({ from: 'f1' }), false, false],
    ['a title never looked up', {}, title({}, { noLookup: true }), false, true],
    ['a file without a title key', {}, title({}, { metaKey: '' }), false, true],
    ['a Kids profile', { myLevel: 'kids' }, title(), false, true],
  ];
  for (const [who, state, t, match, info] of cases) {
    const m = load(['owner/access.js'], { globals: { isGuest: false, shareLimit: 0, myLevel: '', ...state } });
    assert.equal(m.matchOK(t), match, `${who}: match`);
    assert.equal(m.fileInfoOK(t), info, `${who}: file info`);
  }
  assert.equal(access.titleKeyOf(title()), 'movie:heat:1995');
});
