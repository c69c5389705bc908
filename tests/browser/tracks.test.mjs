// The player's tracks: subtitles drawn by the page at their times, each line in its own
// direction; switching subtitle and sound tracks from the menu; subtitle timing; the
// subtitle look and its one post; sound modes on the audio chain; the sleep timer.
// Everything is driven through the player's public entry `openPlayer(item)` and the ids
// of the player's markup.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ffmpegOnce, pauseClock, poll, screenshotDir, waitInPage, withStand } from './harness.mjs';
import { recordSaid } from './player-stand.mjs';

const FILM = 'Film (2020).mp4';

function srt(cues) {
  return cues.map(([from, to, text], i) => `${i + 1}\n${from} --> ${to}\n${text}\n`).join('\n');
}

// The film: `duration` seconds of H.264 with one untagged AAC sound track (so that
// English subtitles are shown without asking), or with `hebrewDub` two tagged ones:
// English first and default, then Hebrew.
async function makeFilm(media, { duration, hebrewDub, size }) {
  const tones = hebrewDub ? [440, 660] : [440];
  await ffmpegOnce(path.join(media, FILM), [
    '-v', 'error', '-y', '-nostdin',
    '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25:duration=${duration}`,
    ...tones.flatMap((f) => ['-f', 'lavfi', '-i', `sine=frequency=${f}:sample_rate=48000:duration=${duration}`]),
    '-map', '0:v', ...tones.flatMap((_, i) => ['-map', `${i + 1}:a`]),
    '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-g', '50', '-keyint_min', '50', '-sc_threshold', '0',
    '-c:a', 'aac', '-b:a', '96k', '-ac', '2',
    ...(hebrewDub ? ['-metadata:s:a:0', 'language=eng', '-metadata:s:a:1', 'language=heb', '-disposition:a:0', 'default', '-disposition:a:1', '0'] : []),
    '-movflags', '+faststart',
  ]);
}

// A stand with the film and its sidecar subtitle files (`subs`: { lang: text }), scanned;
// `s.id` is the film's item ID. `before(s)` runs before the page opens. The film is long
// enough that it cannot end (and close the player) while a test on a busy machine works
// through the menus with it playing.
async function withFilm(t, { duration = 60, size = '640x360', hebrewDub = false, subs = {}, viewport, before } = {}, body) {
  await withStand(t, {}, async (s) => {
    await makeFilm(s.media, { duration, hebrewDub, size });
    for (const [lang, text] of Object.entries(subs)) writeFileSync(path.join(s.media, `Film (2020).${lang}.srt`), text);
    await s.server.rescan();
    const count = Object.keys(subs).length;
    s.id = await poll('the film is listed with its subtitles', async () => {
      const { items } = await (await s.server.fetch('/api/library')).json();
      const it = items[0];
      return it && it.duration > 0 && (it.subs || []).length === count ? it.id : undefined;
    });
    if (viewport) await s.page.setViewportSize(viewport);
    if (before) await before(s);
    await s.openPage('/');
    await waitInPage(s.page, 'library read', () => LIB.items.length === 1);
    await body(s);
  });
}

async function openFilm(s) {
  await s.page.evaluate(() => openPlayer(LIB.items[0]));
  await waitInPage(s.page, 'the film plays', () => {
    const v = document.getElementById('video');
    return v && v.currentTime > 0.2 && !v.paused;
  }, undefined, { state: () => { const v = document.getElementById('video'); return v && { t: v.currentTime, src: v.src, err: v.error && v.error.code }; } });
}

// The lines on screen as "text|dir".
function cueLines(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#cues .cueLine')).map((l) => `${l.textContent}|${l.dir}`));
}

// Moves the paused video to t seconds and waits until the subtitle box shows `want`
// (lines as "text|dir"; [] for none) after the move has landed.
async function atTime(s, t, want) {
  await s.page.evaluate((to) => {
    const v = document.getElementById('video');
    v.pause();
    v.currentTime = to;
  }, t);
  await waitInPage(s.page, `subtitles at ${t} s read ${JSON.stringify(want)}`, ({ to, lines }) => {
    const v = document.getElementById('video');
    if (v.seeking || Math.abs(v.currentTime - to) > 0.05) return false;
    const got = Array.from(document.querySelectorAll('#cues .cueLine')).map((l) => `${l.textContent}|${l.dir}`);
    return JSON.stringify(got) === JSON.stringify(lines);
  }, { to: t, lines: want }, { state: () => ({ t: document.getElementById('video').currentTime, cues: document.getElementById('cues').innerHTML, sub: st && st.sub, n: st && st.cues.length, first: st && st.cues[0], delay: st && st.subDelay, subs: st && st.it.subs }) });
}

// The entry of the menu's column `col` (its heading; "" for the chooser) reading `text`.
function menuItem(s, col, text) {
  return s.page.locator(col ? `#menu .menuCol[aria-label="${col}"] .menuItem` : '#menu .menuItem').filter({ has: s.page.locator('.menuText', { hasText: new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }) });
}

// The controls hide while a video plays: a person moves the pointer first to show them.
async function pressMenuButton(s) {
  await s.page.mouse.move(600, 300);
  await s.page.mouse.move(620, 320);
  await s.page.click('#playerMenuBtn');
}

// The page's clock stopped a second on, with the video open. A timer the page set before
// keeps running on the real clock, where the page's clearTimeout (now the stopped clock's)
// cannot reach it: the bars' hiding, set on the last movement, would hide them 3 s later
// in the middle of the test, so it is set again on the stopped clock.
async function stopClock(s) {
  await s.page.evaluate(() => clearTimeout(hideTimer));
  await s.page.clock.install();
  await pauseClock(s.page);
  await s.page.evaluate(() => wake());
}

async function openMenu(s) {
  if (!(await s.page.locator('#menu').isVisible())) await pressMenuButton(s);
  await s.page.locator('#menu .menuCol').first().waitFor();
}

// The menu's columns as { heading: [entries, the current one with " ✓"] }.
function menuColumns(page) {
  return page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll('#menu .menuCol')).map((c) => [
    (c.querySelector('.menuHead') || { textContent: '' }).textContent,
    Array.from(c.querySelectorAll('.menuItem')).map((b) => b.querySelector('.menuText').textContent + (b.classList.contains('on') ? ' ✓' : '')),
  ])));
}

async function shot(s, name) {
  await s.page.screenshot({ path: path.join(screenshotDir, `tracks-${name}.png`) });
}

const EN = srt([['00:00:01,000', '00:00:03,000', 'Hello there'], ['00:00:05,000', '00:00:07,000', 'Second line']]);
const HE = srt([['00:00:01,000', '00:00:03,000', 'שלום לכולם']]);

test('sidecar subtitles are drawn at their times, and the menu switches to another', { timeout: 240_000 }, async (t) => {
  await withFilm(t, { subs: { en: EN, he: HE } }, async (s) => {
    await openFilm(s);
    const { id } = s;
    // The device reads English (no choice stored, no household majority beyond one each).
    await atTime(s, 0.5, []);
    await atTime(s, 1.5, ['Hello there|ltr']);
    await atTime(s, 3.5, []);
    await atTime(s, 5.5, ['Second line|ltr']);
    assert.ok(s.requests.some((r) => r === `GET /api/media/${id}/subs/0`), s.requests.join('\n'));
    await shot(s, 'english-cue');
    // Playing on through one cue: the line drawn at its start is the same element at every
    // later time update within it (nothing is redrawn while the lines due stay the same).
    await atTime(s, 0.3, []);
    await s.page.evaluate(() => {
      window.seen = [];
      const v = document.getElementById('video');
      // Listening from now on, after the player's own listener has drawn.
      v.addEventListener('timeupdate', () => { window.seen.push([v.currentTime, document.querySelector('#cues .cueLine')]); });
      v.play();
    });
    await waitInPage(s.page, 'played past the cue', () => document.getElementById('video').currentTime > 3.4);
    await s.page.evaluate(() => document.getElementById('video').pause());
    const during = await s.page.evaluate(() => {
      const inside = window.seen.filter(([t]) => t > 1.1 && t < 2.9).map(([, el]) => el);
      const after = window.seen.filter(([t]) => t > 3.1).map(([, el]) => el);
      return { updates: inside.length, same: inside.every((el) => el && el === inside[0]), text: inside[0] && inside[0].textContent, after: after.length && after.every((el) => el === null) };
    });
    assert.ok(during.updates > 3, JSON.stringify(during));
    assert.deepEqual({ ...during, updates: 0 }, { updates: 0, same: true, text: 'Hello there', after: true });
    await openMenu(s);
    const cols = await menuColumns(s.page);
    assert.deepEqual(cols.Subtitles, ['Off', 'English · File ✓', 'Hebrew · File', 'Subtitle look…']);
    await menuItem(s, 'Subtitles', 'Hebrew · File').click();
    assert.deepEqual((await menuColumns(s.page)).Subtitles, ['Off', 'English · File', 'Hebrew · File ✓', 'Subtitle look…']);
    await atTime(s, 2, ['\u200fשלום לכולם\u200f|rtl']);
    await atTime(s, 5.5, []);
    // Chosen by hand while English plays: Hebrew becomes the reading language.
    assert.equal(await s.page.evaluate(() => localStorage.getItem('subLang')), 'he');
    await menuItem(s, 'Subtitles', 'Off').click();
    await atTime(s, 2, []);
    assert.equal(await s.page.evaluate(() => localStorage.getItem('subLang')), 'off');
    assert.deepEqual(s.errors, []);
  });
});

test('"Show later" three times reads Timing +1.5s and shows the subtitles 1.5 s late', { timeout: 240_000 }, async (t) => {
  await withFilm(t, { subs: { en: EN } }, async (s) => {
    await openFilm(s);
    await atTime(s, 1.5, ['Hello there|ltr']);
    await openMenu(s);
    await menuItem(s, '', 'More').click();
    assert.deepEqual((await menuColumns(s.page))['Subtitle timing'], ['Show sooner (0.5s)', 'Show later (0.5s)', 'Timing: in sync']);
    for (let i = 0; i < 3; i++) await menuItem(s, 'Subtitle timing', 'Show later (0.5s)').click();
    assert.deepEqual((await menuColumns(s.page))['Subtitle timing'], ['Show sooner (0.5s)', 'Show later (0.5s)', 'Timing +1.5s · Reset']);
    await shot(s, 'menu-more');
    // The cue of 1 to 3 s now stands from 2.5 to 4.5 s.
    await atTime(s, 2.2, []);
    await atTime(s, 2.7, ['Hello there|ltr']);
    await atTime(s, 4.3, ['Hello there|ltr']);
    await atTime(s, 4.7, []);
    await menuItem(s, 'Subtitle timing', 'Show sooner (0.5s)').click();
    assert.deepEqual((await menuColumns(s.page))['Subtitle timing'][2], 'Timing +1.0s · Reset');
    for (let i = 0; i < 4; i++) await menuItem(s, 'Subtitle timing', 'Show sooner (0.5s)').click();
    assert.deepEqual((await menuColumns(s.page))['Subtitle timing'][2], 'Timing -1.0s · Reset');
    await atTime(s, 0.2, ['Hello there|ltr']);
    await menuItem(s, 'Subtitle timing', 'Timing -1.0s · Reset').click();
    assert.deepEqual((await menuColumns(s.page))['Subtitle timing'][2], 'Timing: in sync');
    await atTime(s, 0.2, []);
    await atTime(s, 1.2, ['Hello there|ltr']);
    // Only the one track was fetched: timing moves the drawing, not the file.
    assert.equal(s.requests.filter((r) => r.startsWith(`GET /api/media/${s.id}/subs/`)).length, 1);
    assert.deepEqual(s.errors, []);
  });
});

// A WebVTT answer for the film's first subtitle track in place of the server's.
async function serveVtt(s, text) {
  await s.route(`**/api/media/${s.id}/subs/0`, (route) => route.fulfill({ status: 200, contentType: 'text/vtt; charset=utf-8', body: text }));
}

test('each line takes its own direction, and cue text holding markup stays text', { timeout: 240_000 }, async (t) => {
  await withFilm(t, { subs: { en: EN } }, async (s) => {
    await serveVtt(s, [
      'WEBVTT', '',
      '00:00:01.000 --> 00:00:03.000', 'שלום, מה שלומך?', 'Hello, how are you?', '',
      '00:00:02.000 --> 00:00:04.000', '2 ילדים', '...', '',
      '00:00:05.000 --> 00:00:07.000', '&lt;img src=x onerror="window.pwned=1"&gt; &lt;b&gt;bold&lt;/b&gt; &amp; more', '',
    ].join('\n'));
    await openFilm(s);
    await atTime(s, 1.5, ['שלום, מה שלומך?|rtl', 'Hello, how are you?|ltr']);
    await shot(s, 'two-directions');
    // Lines of two cues in cue order; a line with no strong character follows its place.
    await atTime(s, 2.5, ['שלום, מה שלומך?|rtl', 'Hello, how are you?|ltr', '2 ילדים|rtl', '...|']);
    await atTime(s, 3.5, ['2 ילדים|rtl', '...|']);
    await atTime(s, 6, ['<img src=x onerror="window.pwned=1"> <b>bold</b> & more|ltr']);
    assert.equal(await s.page.locator('#cues img, #cues b').count(), 0);
    assert.equal(await s.page.evaluate(() => window.pwned), undefined);
    // One box per line, each followed by a line break.
    assert.deepEqual(await s.page.evaluate(() => Array.from(document.getElementById('cues').children).map((e) => e.tagName)), ['SPAN', 'BR']);
    assert.deepEqual(s.errors, []);
  });
});

test('100,000 cues and broken cues neither hang nor throw', { timeout: 240_000 }, async (t) => {
  await withFilm(t, { subs: { en: EN } }, async (s) => {
    const lines = ['WEBVTT', ''];
    for (let i = 0; i < 100_000; i++) {
      const from = i * 0.1;
      lines.push(`${clock(from)} --> ${clock(from + 0.1)}`, `Cue ${i}`, '');
    }
    lines.push(
      'garbage --> more garbage', 'Broken one', '',
      '00:00:xx.000 --> 00:00:02.000', 'Broken two', '',
      '00:00:01.000 -->', 'Broken three', '',
      '00:00:01.000 --> 00:00:02.000', '<i></i>', '',
      '-->', '', '00:00:01', '',
      '00:00:01.020 --> 00:00:01.080', '{\\an8}Placed', '',
    );
    await serveVtt(s, lines.join('\n'));
    await openFilm(s);
    await atTime(s, 1.05, ['Cue 10|ltr', 'Placed|ltr']);
    await atTime(s, 7.55, ['Cue 75|ltr']);
    assert.deepEqual(s.errors, []);
  });
});

function clock(sec) {
  const ms = Math.round(sec * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(ms / 3_600_000))}:${two(Math.floor(ms / 60_000) % 60)}:${two(Math.floor(ms / 1000) % 60)}.${String(ms % 1000).padStart(3, '0')}`;
}

test('a file with Hebrew, English and twelve more languages lists the two and "Show more (12)"', { timeout: 240_000 }, async (t) => {
  const others = ['ar', 'de', 'es', 'fr', 'it', 'ja', 'nl', 'pl', 'pt', 'ru', 'sv', 'tr'];
  const subs = { en: EN, he: HE };
  for (const l of others) subs[l] = EN;
  // One file of each language: the household's majority is a tie, which Arabic (met first)
  // would win; this reader chose English.
  const before = (s) => s.page.addInitScript(() => { if (!localStorage.getItem('subLang')) localStorage.setItem('subLang', 'en'); });
  await withFilm(t, { subs, before }, async (s) => {
    await openFilm(s);
    await openMenu(s);
    const short = (await menuColumns(s.page)).Subtitles;
    assert.deepEqual(short, ['Off', 'English · File ✓', 'Hebrew · File', 'Show more (12)', 'Subtitle look…']);
    await menuItem(s, 'Subtitles', 'Show more (12)').click();
    const wide = (await menuColumns(s.page)).Subtitles;
    assert.equal(wide.length, 1 + 14 + 1);
    assert.ok(wide.includes('French · File') && wide.includes('Japanese · File') && wide.includes('English · File ✓'), wide.join(', '));
    // Chosen from the wide list, French stays listed in the short one next time.
    await menuItem(s, 'Subtitles', 'French · File').click();
    await s.page.evaluate(() => { st.moreSubs = false; buildMenu(); });
    assert.deepEqual((await menuColumns(s.page)).Subtitles, ['Off', 'English · File', 'French · File ✓', 'Hebrew · File', 'Show more (11)', 'Subtitle look…']);
    assert.deepEqual(s.errors, []);
  });
});

// The cue box's paint variables.
function paintOf(page) {
  return page.evaluate(() => {
    const box = document.getElementById('cues');
    const v = (n) => box.style.getPropertyValue(n);
    return { size: v('--cue-size'), color: v('--cue-color'), bg: v('--cue-bg'), pad: v('--cue-pad'), radius: v('--cue-radius'), raised: box.classList.contains('raised') };
  });
}

test('the look: the profile\'s wins when read (at the start and as a video opens), a burst of changes is posted once, the size stays here', { timeout: 240_000 }, async (t) => {
  let token = '';
  const profileLook = async (body) => {
    const r = await s0.server.fetch('/api/profiles/look', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Vimbrel-Profile': token }, body: JSON.stringify(body) });
    assert.equal(r.status, 200);
  };
  let s0;
  await withFilm(t, {
    subs: { en: EN },
    before: async (s) => {
      s0 = s;
      const post = (p, body) => s.server.fetch(p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.json());
      const made = await post('/api/profiles', { name: 'Noa' });
      ({ token } = await post('/api/profiles/select', { id: made.profiles[0].id }));
      await profileLook({ color: 'yellow', bg: 'box' });
      // This device last knew another look.
      await s.page.addInitScript((tok) => {
        if (!sessionStorage.getItem('set')) {
          sessionStorage.setItem('set', '1');
          localStorage.setItem('profileToken', tok);
          localStorage.setItem('subLook', JSON.stringify({ color: 'grey', bg: 'shade', pos: 'raised' }));
        }
      }, token);
    },
  }, async (s) => {
    // The profiles read as the page starts bring the profile's look, before any video.
    await waitInPage(s.page, 'the profile\'s look is kept', () => JSON.parse(localStorage.getItem('subLook') || '{}').color === 'yellow');
    await openFilm(s);
    // The profile's look, read again as the video opened, replaced the device's.
    await waitInPage(s.page, 'the profile\'s look is painted', () => document.getElementById('cues').style.getPropertyValue('--cue-color') === '#ffe98a');
    assert.deepEqual(await paintOf(s.page), { size: '35px', color: '#ffe98a', bg: '#000', pad: '0.04em 0.45em', radius: '0.2em', raised: false });
    assert.deepEqual(JSON.parse(await s.page.evaluate(() => localStorage.getItem('subLook'))), { color: 'yellow', bg: 'box', pos: 'bottom' });
    await atTime(s, 1.5, ['Hello there|ltr']);

    await stopClock(s);
    await openMenu(s);
    await menuItem(s, 'Subtitles', 'Subtitle look…').click();
    assert.equal(await s.page.locator('#menu .lookHead').textContent(), 'Subtitle look');
    assert.equal(await s.page.locator('#menu .lookNote').textContent(), 'The size is kept on this device. The rest follows your profile.');
    const looks = s.requests.length;
    for (const choice of ['Light grey', 'White', 'Soft shade', 'None', 'Raised', 'Large']) await menuItem(s, '', choice).click();
    // Painted at once, at 1280 px wide: base 34.56 px, large 1.3 times that.
    assert.deepEqual(await paintOf(s.page), { size: '45px', color: '#ffffff', bg: 'transparent', pad: '0', radius: '0', raised: true });
    assert.equal(await s.page.evaluate(() => localStorage.getItem('subSize')), 'l');
    const on = await s.page.locator('#menu .menuItem.chip.on .menuText').allTextContents();
    assert.deepEqual(on, ['Large', 'White', 'None', 'Raised']);
    await shot(s, 'look-chooser');
    // The box's place: 124 px up with the controls, 9 % of the height without; raised 5 %
    // more, or 17 % without the controls (720 px high).
    const bottomIs = (px) => waitInPage(s.page, `the subtitles stand ${px} px up`, (want) => Math.abs(parseFloat(getComputedStyle(document.getElementById('cues')).bottom) - want) < 0.5, px);
    await bottomIs(124 + 36);
    await s.page.evaluate(() => document.getElementById('player').classList.add('idle'));
    await bottomIs(122.4);
    await s.page.evaluate(() => document.getElementById('player').classList.remove('idle'));
    await bottomIs(160);
    const posts = () => s.requests.slice(looks).filter((r) => r.startsWith('POST /api/profiles/look'));
    await s.page.clock.runFor(599);
    assert.deepEqual(posts(), []);
    await s.page.clock.runFor(2);
    await poll('the look is posted', () => (posts().length ? true : undefined));
    await s.page.clock.runFor(5000);
    assert.deepEqual(posts(), ['POST /api/profiles/look {"color":"white","bg":"none","pos":"raised"}']);
    // The size went nowhere; the profile has the look once the post has arrived (it was
    // sent, which is not yet answered on a busy machine).
    const look = await poll('the profile has the new look', async () => {
      const answer = await (await s.server.fetch('/api/profiles', { headers: { 'X-Vimbrel-Profile': token } })).json();
      return answer.look && answer.look.color === 'white' ? answer.look : undefined;
    });
    assert.deepEqual(look, { color: 'white', bg: 'none', pos: 'raised' });

    await menuItem(s, '', 'Back').click();
    assert.ok((await menuColumns(s.page)).Subtitles);
    // Another screen changes the profile's look: the next video open reads it.
    await profileLook({ color: 'grey', bg: 'shade', pos: 'bottom' });
    await s.page.clock.resume();
    await s.page.evaluate(() => closePlayer());
    await openFilm(s);
    await waitInPage(s.page, 'the profile\'s new look is painted', () => document.getElementById('cues').style.getPropertyValue('--cue-color') === '#d2d2d8');
    assert.deepEqual(await paintOf(s.page), { size: '45px', color: '#d2d2d8', bg: 'rgba(0,0,0,.55)', pad: '0.04em 0.45em', radius: '0.2em', raised: false });
    // A narrower window: the base size keeps to its 18 px floor, large is 1.3 times it.
    await s.page.setViewportSize({ width: 640, height: 360 });
    await waitInPage(s.page, 'repainted for the window', () => document.getElementById('cues').style.getPropertyValue('--cue-size') === '23px');
    assert.equal(s.requests.filter((r) => r.startsWith(`GET /api/media/${s.id}/subs/`)).length, 2);
    assert.deepEqual(s.errors, []);
  });
});

test('another sound track restarts the stream with it; Hebrew subtitles chosen unasked drop for a Hebrew dub', { timeout: 240_000 }, async (t) => {
  await withFilm(t, {
    hebrewDub: true,
    subs: { en: EN, he: HE },
    before: (s) => s.page.addInitScript(() => { if (!localStorage.getItem('subLang')) localStorage.setItem('subLang', 'he'); }),
  }, async (s) => {
    await openFilm(s);
    await atTime(s, 2, ['\u200fשלום לכולם\u200f|rtl']);
    await openMenu(s);
    assert.deepEqual((await menuColumns(s.page)).Audio, ['English · Stereo · AAC ✓', 'Hebrew · Stereo · AAC']);
    assert.deepEqual((await menuColumns(s.page)).Subtitles, ['Off', 'English · File', 'Hebrew · File ✓', 'Subtitle look…']);
    const before = s.requests.length;
    await menuItem(s, 'Audio', 'Hebrew · Stereo · AAC').click();
    assert.deepEqual((await menuColumns(s.page)).Audio, ['English · Stereo · AAC', 'Hebrew · Stereo · AAC ✓']);
    // Heard in the reader's language now, with no forced Hebrew track: none.
    assert.deepEqual((await menuColumns(s.page)).Subtitles, ['Off ✓', 'English · File', 'Hebrew · File', 'Subtitle look…']);
    assert.equal(await s.page.evaluate(() => localStorage.getItem('subLang')), 'he');
    const plan = await poll('a new plan for the Hebrew sound', () => s.requests.slice(before).find((r) => r.startsWith(`POST /api/media/${s.id}/plan`)));
    assert.equal(JSON.parse(plan.slice(plan.indexOf('{'))).audioIndex, 1);
    await waitInPage(s.page, 'the Hebrew sound plays', () => {
      const v = document.getElementById('video');
      return /[?&]a=1(&|$)/.test(v.src) && v.currentTime > 0.3 && !v.paused;
    }, undefined, { state: () => document.getElementById('video').src });
    assert.deepEqual(await cueLines(s.page), []);
    assert.deepEqual(s.errors, []);
  });
});

// Wraps the audio node factories so that the test can read the chain the page makes.
const AUDIO_WATCH = () => {
  window.audioNodes = { sources: 0, filter: [], comp: [], gain: [] };
  const wrap = (proto, name, key) => {
    const made = proto[name];
    proto[name] = function (...args) {
      const node = made.apply(this, args);
      if (key === 'sources') window.audioNodes.sources++;
      else window.audioNodes[key].push(node);
      return node;
    };
  };
  wrap(AudioContext.prototype, 'createMediaElementSource', 'sources');
  wrap(BaseAudioContext.prototype, 'createBiquadFilter', 'filter');
  wrap(BaseAudioContext.prototype, 'createDynamicsCompressor', 'comp');
  wrap(BaseAudioContext.prototype, 'createGain', 'gain');
};

function chainValues(page) {
  return page.evaluate(() => {
    const n = window.audioNodes;
    const r = (x) => Math.round(x * 1000) / 1000;
    const [f] = n.filter;
    const [c] = n.comp;
    const [g] = n.gain;
    return {
      made: [n.sources, n.filter.length, n.comp.length, n.gain.length],
      filter: f && [f.type, r(f.frequency.value), r(f.Q.value), r(f.gain.value)],
      comp: c && [r(c.knee.value), r(c.attack.value), r(c.release.value), r(c.threshold.value), r(c.ratio.value)],
      gain: g && r(g.gain.value),
    };
  });
}

test('sound modes set the chain\'s values, made once, and the mode stays for later videos', { timeout: 240_000 }, async (t) => {
  await withFilm(t, { before: (s) => s.page.addInitScript(AUDIO_WATCH) }, async (s) => {
    await openFilm(s);
    // Original, never changed: the browser's own sound path, no chain.
    assert.deepEqual((await chainValues(s.page)).made, [0, 0, 0, 0]);
    await openMenu(s);
    await menuItem(s, '', 'More').click();
    assert.deepEqual((await menuColumns(s.page)).Sound, ['Original ✓', 'Night mode', 'Clear voices']);
    const table = [
      ['Night mode', 'night', 3, -34, 7, 1.9],
      ['Clear voices', 'voices', 7, -20, 2.5, 1.15],
      ['Original', 'off', 0, 0, 1, 1],
      ['Night mode', 'night', 3, -34, 7, 1.9],
    ];
    for (const [choice, stored, filterGain, threshold, ratio, gain] of table) {
      await menuItem(s, 'Sound', choice).click();
      assert.equal(await s.page.evaluate(() => localStorage.getItem('sound')), stored);
      assert.deepEqual(await chainValues(s.page), {
        made: [1, 1, 1, 1],
        filter: ['peaking', 2600, 0.7, filterGain],
        comp: [20, 0.008, 0.3, threshold, ratio],
        gain,
      }, choice);
      assert.ok((await menuColumns(s.page)).Sound.includes(`${choice} ✓`));
    }
    // The next page life on this device: night mode from its first playing.
    await s.page.reload();
    await waitInPage(s.page, 'library read', () => LIB.items.length === 1);
    await openFilm(s);
    await waitInPage(s.page, 'the chain is made', () => window.audioNodes.gain.length === 1);
    assert.deepEqual(await chainValues(s.page), { made: [1, 1, 1, 1], filter: ['peaking', 2600, 0.7, 3], comp: [20, 0.008, 0.3, -34, 7], gain: 1.9 });
    // The sound still plays through it.
    await waitInPage(s.page, 'plays on', () => document.getElementById('video').currentTime > 1);
    assert.deepEqual(s.errors, []);
  });
});

test('the sleep timer counts down, asks in the last minute, fades, pauses at zero and restores the volume', { timeout: 240_000 }, async (t) => {
  await withFilm(t, {}, async (s) => {
    await openFilm(s);
    await recordSaid(s);
    await s.page.evaluate(() => {
      const v = document.getElementById('video');
      v.loop = true;
      v.volume = 0.8;
    });
    // The timer counts from the clock's time, not its ticks: long waits jump there (a tick
    // at the end of each), where running every tick of a quarter of an hour would take
    // the page many seconds.
    await stopClock(s);
    const badge = () => s.page.evaluate(() => { const b = document.getElementById('sleepBadge'); return b.hidden ? null : b.textContent; });
    const ask = () => s.page.evaluate(() => { const a = document.getElementById('sleepAsk'); return a.hidden ? null : document.getElementById('sleepAskText').textContent; });
    const volume = () => s.page.evaluate(() => Math.round(document.getElementById('video').volume * 1000) / 1000);
    const paused = () => s.page.evaluate(() => document.getElementById('video').paused);

    await openMenu(s);
    assert.deepEqual((await menuColumns(s.page))['Sleep timer'], ['Off ✓', '15 minutes', '30 minutes', '45 minutes', '60 minutes', '90 minutes', 'At the end of this film']);
    await menuItem(s, 'Sleep timer', '15 minutes').click();
    assert.equal(await s.page.locator('#menu').isVisible(), false);
    assert.equal(await badge(), 'Sleep timer · 15:00');
    await shot(s, 'sleep-badge');
    await s.page.clock.fastForward(60_100);
    assert.equal(await badge(), 'Sleep timer · 14:00');
    await s.page.clock.fastForward(779_800); // 60.1 s before the end
    assert.equal(await badge(), 'Sleep timer · 1:01');
    assert.equal(await ask(), null);
    await s.page.clock.runFor(300); // the last minute
    assert.equal(await ask(), 'Stopping in 60 seconds');
    assert.equal(await volume(), 0.8);
    await shot(s, 'sleep-question');
    await s.page.clock.fastForward(55_000); // 4.8 s left: about half way through the fade
    assert.equal(await ask(), 'Stopping in 5 seconds');
    assert.equal(await volume(), 0.384);
    assert.equal(await paused(), false);
    await s.page.clock.fastForward(5_000);
    assert.equal(await paused(), true);
    assert.equal(await volume(), 0.8);
    assert.equal(await badge(), null);
    assert.equal(await ask(), null);
    await poll('the place is posted', () => (s.requests.some((r) => r.startsWith(`POST /api/media/${s.id}/progress`)) ? true : undefined));

    // "Keep watching", by a key and by the button, gives the timer's own length again.
    await s.page.evaluate(() => document.getElementById('video').play());
    await openMenu(s);
    await menuItem(s, 'Sleep timer', '15 minutes').click();
    await s.page.clock.fastForward(14 * 60_000 + 30_100); // 29.9 s left
    assert.equal(await ask(), 'Stopping in 30 seconds');
    await s.page.keyboard.press('k');
    assert.equal(await ask(), null);
    assert.equal(await paused(), false);
    await s.page.clock.runFor(100);
    assert.equal(await badge(), 'Sleep timer · 15:30');
    await s.page.clock.fastForward(925_000); // fading: 4.8 s left
    assert.equal(await volume(), 0.384);
    await s.page.click('#sleepKeepBtn');
    assert.equal(await volume(), 0.8);
    assert.equal(await ask(), null);
    await s.page.clock.runFor(100);
    assert.equal(await badge(), 'Sleep timer · 15:05');

    await openMenu(s);
    assert.ok((await menuColumns(s.page))['Sleep timer'].includes('15 minutes ✓'));
    await menuItem(s, 'Sleep timer', 'At the end of this film').click();
    assert.equal(await badge(), 'Sleep timer · end of episode');
    assert.equal(await s.page.evaluate(() => sleepAtEndOfEpisode()), true);
    await openMenu(s);
    await menuItem(s, 'Sleep timer', 'Off').click();
    assert.equal(await badge(), null);
    await s.page.clock.runFor(100);
    assert.deepEqual(await s.page.evaluate(() => window.said.filter((w) => /sleep|minutes/i.test(w))), [
      'Sleep timer: 15 minutes', 'Stopped by the sleep timer', 'Sleep timer: 15 minutes', '15 more minutes', '15 more minutes',
      'Sleep timer: end of this film', 'Sleep timer off',
    ]);
    assert.deepEqual(s.errors, []);
  });
});

test('a picture track restarts the stream drawn in and cannot be restyled; a text track restarts it without', { timeout: 240_000 }, async (t) => {
  await withFilm(t, {
    subs: { en: EN },
    // The file also holds a picture track (as a disc rip's would).
    before: (s) => s.route((u) => u.pathname === `/api/media/${s.id}`, async (route) => {
      const res = await route.fetch();
      const item = await res.json();
      item.subs.push({ index: 1, codec: 'hdmv_pgs_subtitle', lang: 'en' });
      await route.fulfill({ response: res, json: item });
    }),
  }, async (s) => {
    await openFilm(s);
    await atTime(s, 1.5, ['Hello there|ltr']);
    await openMenu(s);
    assert.deepEqual((await menuColumns(s.page)).Subtitles, ['Off', 'English · File ✓', 'English · Picture-based', 'Subtitle look…']);
    const plans = () => s.requests.filter((r) => r.startsWith(`POST /api/media/${s.id}/plan`)).map((r) => JSON.parse(r.slice(r.indexOf('{'))).burnSub);
    assert.deepEqual(plans(), [-1]);
    await menuItem(s, 'Subtitles', 'English · Picture-based').click();
    await poll('a stream with the picture track drawn in', () => (plans().length === 2 ? true : undefined));
    assert.deepEqual(plans(), [-1, 1]);
    // Nothing of the page's own drawing is left, and no text was fetched for it.
    assert.deepEqual(await cueLines(s.page), []);
    assert.equal(s.requests.filter((r) => r.startsWith(`GET /api/media/${s.id}/subs/1`)).length, 0);
    await menuItem(s, 'Subtitles', 'Subtitle look…').click();
    assert.equal(await s.page.locator('#menu .lookNote').textContent(), 'The subtitles playing now are pictures. They cannot be restyled, and are drawn as they are.');
    await menuItem(s, '', 'Back').click();
    await menuItem(s, 'Subtitles', 'English · File').click();
    await poll('a stream without it', () => (plans().length === 3 ? true : undefined));
    assert.deepEqual(plans(), [-1, 1, -1]);
    // Off after a text track needs no new stream.
    await menuItem(s, 'Subtitles', 'Off').click();
    await menuItem(s, 'Subtitles', 'English · File').click();
    assert.deepEqual(plans(), [-1, 1, -1]);
    await waitInPage(s.page, 'plays again', () => document.getElementById('video').currentTime > 0.3);
    await atTime(s, 1.5, ['Hello there|ltr']);
    // A subtitle file that cannot be had: the track stays chosen, nothing is shown.
    await s.route(`**/api/media/${s.id}/subs/0`, (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'broken' }));
    const asked = () => s.requests.filter((r) => r === `GET /api/media/${s.id}/subs/0`).length;
    const before = asked();
    await menuItem(s, 'Subtitles', 'Off').click();
    await menuItem(s, 'Subtitles', 'English · File').click();
    await poll('the track is asked for again', () => (asked() === before + 1 ? true : undefined));
    assert.deepEqual((await menuColumns(s.page)).Subtitles, ['Off', 'English · File ✓', 'English · Picture-based', 'Subtitle look…']);
    await atTime(s, 1.6, []);
    assert.deepEqual(s.errors.filter((e) => !/status of (4\d\d|500)/.test(e)), []);
  });
});

test('on a phone the menu spans the width with buttons at least 44 px high', { timeout: 240_000 }, async (t) => {
  await withFilm(t, { subs: { en: EN, he: HE }, hebrewDub: true, viewport: { width: 390, height: 844 } }, async (s) => {
    await openFilm(s);
    await openMenu(s);
    await menuItem(s, '', 'More').click();
    const box = await s.page.locator('#menu').boundingBox();
    assert.equal(Math.round(box.x), 0);
    assert.equal(Math.round(box.width), 390);
    const heights = await s.page.$$eval('#menu .menuItem', (bs) => bs.map((b) => b.getBoundingClientRect().height));
    assert.ok(heights.length > 20 && heights.every((h) => h >= 44), heights.join(', '));
    await s.page.locator('#menu').evaluate((m) => { m.scrollTop = 0; });
    await shot(s, 'phone-menu');
    await s.page.locator('#menu').evaluate((m) => { m.scrollTop = m.scrollHeight; });
    await shot(s, 'phone-menu-end');
    await menuItem(s, 'Subtitles', 'Subtitle look…').click();
    const chips = await s.page.$$eval('#menu .menuItem', (bs) => bs.map((b) => b.getBoundingClientRect().height));
    assert.ok(chips.every((h) => h >= 44), chips.join(', '));
    await shot(s, 'phone-look');
    // A press outside the menu closes it.
    await s.page.mouse.click(200, 100);
    assert.equal(await s.page.locator('#menu').isVisible(), false);
    assert.deepEqual(s.errors, []);
  });
});

test('quality and speed: a height switches automatic quality off and restarts the stream, Auto comes back', { timeout: 240_000 }, async (t) => {
  await withFilm(t, { size: '1280x720', duration: 30 }, async (s) => {
    await openFilm(s);
    await openMenu(s);
    await menuItem(s, '', 'More').click();
    assert.deepEqual((await menuColumns(s.page)).Quality, ['Auto (720p) ✓', 'Original', '480p']);
    assert.deepEqual((await menuColumns(s.page)).Speed, ['0.5×', '0.75×', 'Normal ✓', '1.25×', '1.5×', '1.75×', '2×']);
    const plans = () => s.requests.filter((r) => r.startsWith(`POST /api/media/${s.id}/plan`)).map((r) => JSON.parse(r.slice(r.indexOf('{'))).height);
    assert.deepEqual(plans(), [0]);
    await menuItem(s, 'Quality', '480p').click();
    await poll('a stream at 480 lines', () => (plans().length === 2 ? true : undefined));
    assert.deepEqual(plans(), [0, 480]);
    assert.deepEqual((await menuColumns(s.page)).Quality, ['Auto', 'Original', '480p ✓']);
    assert.deepEqual(await s.page.evaluate(() => [st.auto, st.height]), [false, 480]);
    await menuItem(s, 'Quality', 'Auto').click();
    await poll('a stream at the original height', () => (plans().length === 3 ? true : undefined));
    assert.deepEqual(plans(), [0, 480, 0]);
    assert.deepEqual((await menuColumns(s.page)).Quality, ['Auto (720p) ✓', 'Original', '480p']);
    // Auto again while automatic changes nothing.
    await menuItem(s, 'Quality', 'Auto (720p)').click();
    assert.equal(plans().length, 3);

    await waitInPage(s.page, 'plays again', () => document.getElementById('video').currentTime > 0.3);
    await menuItem(s, 'Speed', '1.5×').click();
    assert.deepEqual(await s.page.evaluate(() => { const v = document.getElementById('video'); return [v.playbackRate, v.preservesPitch, st.rate]; }), [1.5, true, 1.5]);
    assert.ok((await menuColumns(s.page)).Speed.includes('1.5× ✓'));
    await shot(s, 'menu-wide');
    assert.deepEqual(s.errors, []);
  });
});

test('online subtitles: a find gives the item with its new list, anything else gives nothing', { timeout: 240_000 }, async (t) => {
  await withFilm(t, {}, async (s) => {
    const found = { index: 0, codec: 'subrip', lang: 'he', text: true, downloaded: true };
    const answers = [
      { status: 200, json: { found: true, item: { id: s.id, subs: [found] } } },
      { status: 200, json: { found: false } },
      { status: 404, body: 'no subtitles found' },
      { status: 200, body: 'not json' },
      null, // the server cannot be reached
    ];
    const bodies = [];
    await s.route(`**/api/media/${s.id}/subtitles`, (route) => {
      bodies.push(route.request().postData());
      const a = answers.shift();
      return a ? route.fulfill(a.json ? { status: a.status, json: a.json } : { status: a.status, contentType: 'text/plain', body: a.body }) : route.abort();
    });
    await s.page.evaluate(() => localStorage.setItem('subLang', 'he'));
    const got = await s.page.evaluate(async () => {
      const item = { ...LIB.items[0], subs: [] };
      const out = [];
      for (let i = 0; i < 5; i++) {
        const r = await fetchOnlineSubtitles(item);
        out.push(r && { subs: r.subs.length, same: item.subs === r.subs });
      }
      return out;
    });
    assert.deepEqual(got, [{ subs: 1, same: true }, null, null, null, null]);
    assert.deepEqual(bodies, Array(5).fill('{"lang":"he"}'));
    assert.deepEqual(s.errors.filter((e) => !/status of 404|ERR_FAILED/.test(e)), []);
  });
});

test('the televisions column lists what its source gives, never for a guest', { timeout: 240_000 }, async (t) => {
  await withFilm(t, {}, async (s) => {
    await openFilm(s);
    // No screens hub yet: its stand-in lists none, and no column shows.
    await openMenu(s);
    assert.deepEqual(Object.keys(await menuColumns(s.page)), ['Subtitles', 'Sleep timer', '']);
    await pressMenuButton(s);
    await s.page.evaluate(() => {
      window.sent = [];
      menuScreens = {
        list: () => { window.lists = (window.lists || 0) + 1; return Promise.resolve([{ id: 'tv1', name: 'Living room', busy: true }, { id: 'tv2', name: 'Kitchen', busy: false }]); },
        send: (tv, item, at) => { window.sent.push([tv.id, item.id, at]); return Promise.resolve(); },
      };
      document.getElementById('video').pause();
      document.getElementById('video').currentTime = 2.6;
    });
    await openMenu(s);
    await waitInPage(s.page, 'the televisions are listed', () => !!document.querySelector('#menu .menuCol[aria-label="Play on TV"]'));
    assert.deepEqual((await menuColumns(s.page))['Play on TV'], ['Living room · playing', 'Kitchen']);
    await menuItem(s, 'Play on TV', 'Kitchen').click();
    assert.equal(await s.page.locator('#menu').isVisible(), false);
    assert.deepEqual(await s.page.evaluate(() => window.sent), [['tv2', s.id, 2]]);
    await s.page.evaluate(() => { isGuest = true; });
    await openMenu(s);
    await waitInPage(s.page, 'the list is asked again', () => window.lists === 2);
    await s.page.evaluate(() => new Promise((r) => { setTimeout(r, 0); }));
    assert.equal(await s.page.locator('#menu .menuCol[aria-label="Play on TV"]').count(), 0);
    assert.deepEqual(s.errors, []);
  });
});
