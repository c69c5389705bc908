// The title page over library answers made here, for what a fixture library cannot
// make: holes in a season, a film in two versions, a friend's title, the "About" block,
// the recap of the season before, and taking a title off Continue Watching.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { poll, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };
const NOW_S = Math.floor(Date.now() / 1000);

let nextId = 1;
function film(name, extra = {}) {
  return {
    id: `m${String(nextId++).padStart(3, '0')}`, title: name, year: 2001, duration: 6000, size: 1e9, modTime: NOW_S - 9e6,
    video: { width: 1920, height: 1080 }, audio: [{ index: 0, lang: 'eng', channels: 2 }], subs: [], progress: 0, watchedAt: 0,
    metaKey: `movie:${name.toLowerCase()}:2001`, ...extra,
  };
}
function episode(show, season, ep, extra = {}) {
  return {
    id: `e${String(nextId++).padStart(3, '0')}`, title: `${show} S${season}E${ep}`, show, season, episode: ep, duration: 2400, size: 5e8,
    modTime: NOW_S - 9e6, video: { width: 1280, height: 720 }, audio: [], subs: [], progress: 0, watchedAt: 0,
    metaKey: `show:${show.toLowerCase()}`, ...extra,
  };
}

// Serves `state.answer` as the library; pictures get bytes that are no picture, plans a
// conversion plan (never read ahead); every post is answered 204 unless a test says else.
async function mockLibrary(s, answer) {
  const state = { answer, version: 1 };
  await s.route('**/api/library', (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { ETag: `"t${state.version}"` }, body: JSON.stringify(state.answer),
  }));
  await s.route(/\/api\/(art\/|media\/[^/]+\/thumb)/, (route) => route.fulfill({ status: 200, contentType: 'image/jpeg', body: 'not a picture' }));
  await s.route('**/api/media/*/plan', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ plan: { mode: 'transcode', reason: 'mocked' }, url: '/api/media/none/stream', start: 0 }),
  }));
  await s.route(/\/api\/(list|continue)$/, (route) => route.fulfill({ status: 204, body: '' }));
  // Not in the video frames: their storage is not the page's.
  await s.page.addInitScript(() => { if (window === window.top) sessionStorage.setItem('nIntro', '1'); });
  await s.openPage('/');
  await waitInPage(s.page, 'library read', () => typeof firstDrawn !== 'undefined' && firstDrawn && LIB.titles.length > 0);
  return state;
}

async function openTitle(s, name) {
  await s.page.evaluate((n) => openDetails(LIB.titles.find((t) => t.name === n)), name);
  await waitInPage(s.page, 'the title page is open', () => !document.getElementById('details').hidden);
}

test('a hole in a season gets one card of its own before the next episode', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const cases = [
      { show: 'Gapped', have: [1, 2, 5], cards: ['1. Gapped S1E1', '2. Gapped S1E2', 'Episodes 3–4 are not in your library', '5. Gapped S1E5'] },
      { show: 'Single', have: [1, 2, 4], cards: ['1. Single S1E1', '2. Single S1E2', 'Episode 3 is not in your library', '4. Single S1E4'] },
      { show: 'Late', have: [3], cards: ['Episodes 1–2 are not in your library', '3. Late S1E3'] },
      { show: 'Whole', have: [1, 2, 3], cards: ['1. Whole S1E1', '2. Whole S1E2', '3. Whole S1E3'] },
    ];
    const items = cases.flatMap((c) => c.have.map((n) => episode(c.show, 1, n)));
    await mockLibrary(s, { items, meta: {}, configured: true });
    for (const c of cases) {
      await openTitle(s, c.show);
      const cards = await s.page.$$eval('#dEps .ep', (els) => els.map((e) => (e.classList.contains('gap') ? e.textContent : e.querySelector('.epName').textContent)));
      assert.deepEqual(cards, c.cards, c.show);
    }
    assert.deepEqual(s.errors, []);
  });
});

test('a film in two versions: the picker, and the choice kept on this device only', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const big = film('Heat', { id: 'v2', video: { width: 3840, height: 2160 }, size: 3e10 });
    const small = film('Heat', { id: 'v1', progress: 1200, watchedAt: NOW_S - 60 });
    await mockLibrary(s, { items: [small, big], meta: {}, configured: true });
    await openTitle(s, 'Heat');
    // The best version stands first, and lends the place reached on the other one.
    assert.equal(await s.page.evaluate(() => detail.eps[0].id), 'v2');
    const picker = s.page.locator('#dAbout .verPick .pick');
    assert.equal(await picker.textContent(), '4K · Stereo');
    await picker.click();
    await s.page.locator('#sheetList .sheetItem', { hasText: '1080p · Stereo' }).click();
    await waitInPage(s.page, 'the page opens again on the other version', () => detail && detail.eps[0].id === 'v1');
    assert.equal(await s.page.evaluate(() => localStorage.getItem('ver:v1')), 'v1');
    assert.equal(await s.page.locator('#dAbout .verPick .pick').textContent(), '1080p · Stereo');
    assert.equal(await s.page.locator('#details').isVisible(), true);
    assert.equal(await s.page.locator('.flyPic').count(), 0, 'a reopening in place does not fly');
    assert.ok(!s.requests.some((r) => r.startsWith('POST') && r.includes('v1') && !r.includes('/plan')), s.requests.join('\n'));
    // Play plays the chosen version.
    assert.equal(await s.page.locator('#dActions .dPlay').textContent(), 'Resume · 1h 20m left');
    assert.deepEqual(s.errors, []);
  });
});

test("a friend's title offers neither Watch Together nor the owner's tools", bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const mine = film('Mine');
    const theirs = film('Theirs', { from: 'f1', metaKey: 'movie:theirs:2001' });
    await mockLibrary(s, { items: [mine, theirs], meta: {}, configured: true, friends: { f1: { name: 'Ann', ok: true } } });
    // Stand-ins that offer everything, as the real tools do for the household's titles.
    await s.page.evaluate(() => {
      watchTogether = { offered: () => true, start() {} };
      window.matchOK = () => true;
      window.ageButton = (title, line) => { const b = document.createElement('button'); b.textContent = 'Age rating'; line.append(b); };
    });
    const seen = async () => ({
      buttons: await s.page.$$eval('#dActions > .btn', (bs) => bs.map((b) => b.getAttribute('aria-label') || b.textContent)),
      credit: await s.page.locator('#dCredit').evaluate((p) => (p.hidden ? '' : p.textContent)),
    });
    await openTitle(s, 'Mine');
    assert.deepEqual(await seen(), { buttons: ['Play', 'Watch Together', 'My List', 'Mark Watched', 'More actions'], credit: 'Not the right title?Age rating' });
    await openTitle(s, 'Theirs');
    assert.deepEqual(await seen(), { buttons: ['Play', 'My List', 'Mark Watched'], credit: '' });
    assert.match(await s.page.locator('#dFacts').textContent(), /From Ann/);
    assert.deepEqual(s.errors, []);
  });
});

test('About: genres and directors as chips that search, the release date, the languages folded after four', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const langs = ['fre', 'ger', 'spa', 'heb', 'ita', 'jpn', 'eng', 'und', ''];
    const heat = film('Heat', {
      audio: langs.map((lang, index) => ({ index, lang, channels: 2 })),
      subs: [{ index: 0, lang: 'eng', text: true }, { index: 1, lang: 'und', text: true }],
    });
    const meta = {
      'movie:heat:2001': {
        title: 'Heat', overview: 'A crew of thieves.', genres: ['Crime', 'Drama'], directors: ['Michael Mann'], released: '1995-12-15',
        source: 'wikipedia', poster: 'p1.jpg', cast: [{ name: 'Al Pacino', role: 'Hanna' }, { name: 'Robert De Niro', role: 'McCauley', photo: 'a1.jpg' }],
      },
    };
    await mockLibrary(s, { items: [heat, film('Other')], meta, configured: true });
    await openTitle(s, 'Heat');
    const rows = await s.page.$$eval('#dAbout .aboutRow', (rs) => rs.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]));
    assert.deepEqual(rows, [
      ['Genres', 'CrimeDrama'], ['Director', 'Michael Mann'], ['Released', '15 December 1995'],
      ['Audio', 'Hebrew, English, French, German +3 more'], ['Subtitles', 'English'],
    ]);
    assert.deepEqual(await s.page.$$eval('#dAbout .chip', (cs) => cs.map((c) => c.title)), ['Everything in Crime', 'Everything in Drama', 'Everything by Michael Mann']);
    assert.equal(await s.page.locator('#dPoster').isVisible(), true);
    assert.equal(await s.page.locator('#dCredit a').getAttribute('href'), 'https://en.wikipedia.org/wiki/Heat');
    // The owner's links come once the server has said who is watching.
    await waitInPage(s.page, 'the owner\'s links', (want) => document.getElementById('dCredit').textContent === want, 'Details from Wikipedia (CC BY-SA) · Not the right title? · Age rating');
    assert.deepEqual(await s.page.$$eval('#dCast .person', (ps) => ps.map((p) => [p.title, p.querySelector('.face').textContent, p.querySelector('.who').textContent, p.querySelector('.role').textContent])),
      [['Everything with Al Pacino', 'A', 'Al Pacino', 'Hanna'], ['Everything with Robert De Niro', 'R', 'Robert De Niro', 'McCauley']],
      'a photo that does not load gives way to the first letter');
    await s.page.locator('#dAbout .moreLangs').click();
    assert.equal(await s.page.locator('#dAbout .aboutRow', { hasText: 'Audio' }).locator('dd').textContent(), 'Hebrew, English, French, German, Spanish, Italian, Japanese');

    // A chip closes the page and shows the search for its word.
    await s.page.locator('#dAbout .chip', { hasText: 'Drama' }).click();
    await waitInPage(s.page, 'the page closed', () => document.getElementById('details').hidden);
    assert.equal(await s.page.locator('#search').inputValue(), 'Drama');
    await waitInPage(s.page, 'the search result shows', () => !document.getElementById('browse').hidden && document.querySelector('#grid .card'));
    assert.equal(await s.page.evaluate(() => window.scrollY), 0);

    // A title with nothing to tell has no About heading at all.
    await openTitle(s, 'Other');
    assert.equal(await s.page.locator('#dAboutBox').isHidden(), false, 'a film still lists its audio');
    assert.deepEqual(await s.page.$$eval('#dAbout dt', (d) => d.map((x) => x.textContent)), ['Audio']);
    assert.deepEqual(s.errors, []);
  });
});

test('the recap of the season before: absent on season 1 and for a title not looked up; its player', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const items = [episode('Harbour', 1, 1, { progress: 2400 }), episode('Harbour', 2, 1), episode('Harbour', 2, 2), episode('Quiet', 1, 1), episode('Quiet', 2, 1, { noLookup: true })];
    await mockLibrary(s, { items, meta: {}, configured: true });
    await s.route('https://www.youtube-nocookie.com/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<p>video</p>' }));
    const recap = { query: 'Harbour season 1 recap', search: 'https://www.youtube.com/results?search_query=Harbour+season+1+recap', videos: [
      { id: 'abcDEF12345', title: 'Harbour &amp; Sea: what happened &#39;so far&#39;', channel: 'Recaps &quot;R&quot; Us', thumb: 'https://i.ytimg.com/x.jpg' },
      { id: 'zyx98765432', title: 'Second', channel: 'Other', thumb: '' },
    ] };
    await s.route('https://i.ytimg.com/**', (route) => route.fulfill({ status: 200, contentType: 'image/jpeg', body: '' }));
    await s.route(/\/api\/recap\?/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(recap) }));

    await openTitle(s, 'Harbour');
    // The next episode up is in season 2, so that season is chosen.
    assert.equal(await s.page.locator('#dSeasons .seasonBtn.on').textContent(), 'Season 2');
    assert.equal(await s.page.locator('#dRecap').textContent(), 'Season 1 recap');
    await s.page.locator('#dSeasons .seasonBtn', { hasText: 'Season 1' }).click();
    assert.equal(await s.page.locator('#dRecap .btn').count(), 0);
    assert.deepEqual(await s.page.$$eval('#dEps .ep .epName', (e) => e.map((x) => x.textContent)), ['1. Harbour S1E1']);
    await s.page.locator('#dSeasons .seasonBtn', { hasText: 'Season 2' }).click();
    await s.page.locator('#dRecap .btn').click();
    await waitInPage(s.page, 'the recap player opens', () => !document.getElementById('recap').hidden);
    assert.ok(s.requests.includes('GET /api/recap?show=Harbour&season=1'), s.requests.join('\n'));
    const frame = s.page.locator('#recapFrame');
    assert.equal(await frame.getAttribute('src'), 'https://www.youtube-nocookie.com/embed/abcDEF12345?autoplay=1&rel=0');
    assert.equal(await frame.getAttribute('referrerpolicy'), 'strict-origin-when-cross-origin');
    assert.equal(await frame.getAttribute('title'), 'Season recap');
    assert.equal(await s.page.locator('#recapTitle').textContent(), "Harbour & Sea: what happened 'so far'");
    assert.equal(await s.page.locator('#recapChannel').textContent(), 'Recaps "R" Us');
    assert.equal(await s.page.locator('#recapMore').getAttribute('href'), recap.search);
    await s.page.locator('#recapList .recapPick', { hasText: 'Second' }).click();
    assert.equal(await frame.getAttribute('src'), 'https://www.youtube-nocookie.com/embed/zyx98765432?autoplay=1&rel=0');
    assert.equal(await s.page.locator('#recapList .recapPick.on').textContent(), 'Second');
    // Closing stops the video; the title page stays open beneath.
    await s.page.locator('#recap [data-close]').click();
    await waitInPage(s.page, 'the recap player closes', () => document.getElementById('recap').hidden);
    assert.equal(await frame.getAttribute('src'), 'about:blank');
    assert.equal(await s.page.locator('#details').isVisible(), true);

    // A title never looked up online has no recap.
    await openTitle(s, 'Quiet');
    await s.page.locator('#dSeasons .seasonBtn', { hasText: 'Season 2' }).click();
    assert.equal(await s.page.locator('#dRecap .btn').count(), 0);
    assert.deepEqual(s.errors, []);
  });
});

test('the trailer plays in the same player', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const meta = { 'movie:heat:2001': { title: 'Heat', trailer: 'trailer1234' } };
    await mockLibrary(s, { items: [film('Heat')], meta, configured: true });
    await s.route('https://www.youtube-nocookie.com/**', (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '' }));
    await openTitle(s, 'Heat');
    await s.page.locator('#dActions .btn', { hasText: 'Trailer' }).click();
    await waitInPage(s.page, 'the trailer opens', () => !document.getElementById('recap').hidden);
    assert.equal(await s.page.locator('#recapFrame').getAttribute('src'), 'https://www.youtube-nocookie.com/embed/trailer1234?autoplay=1&rel=0');
    assert.equal(await s.page.locator('#recapTitle').textContent(), 'Heat · Trailer');
    assert.equal(await s.page.locator('#recapChannel').textContent(), 'Trailer');
    assert.equal(await s.page.locator('#recapMore').getAttribute('href'), 'https://www.youtube.com/results?search_query=Heat%20trailer');
    assert.equal(await s.page.locator('#recapList').isHidden(), true);
    // Escape closes every overlay: the player and the title page.
    await s.page.keyboard.press('Escape');
    await waitInPage(s.page, 'both close', () => document.getElementById('recap').hidden && document.getElementById('details').hidden);
    assert.deepEqual(s.errors, []);
  });
});

test('Remove from Continue Watching: at once, with Undo; a refusal puts it back', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const heat = film('Heat', { progress: 1200, watchedAt: NOW_S - 60 });
    await mockLibrary(s, { items: [heat], meta: {}, configured: true });
    const more = async () => {
      await s.page.locator('#dActions .dMore').click();
      return s.page.$$eval('#sheetList .sheetItem', (is) => is.map((i) => i.textContent));
    };
    const onRow = () => s.page.evaluate(() => !!document.querySelector('#rows .row[data-key="Continue Watching"]'));
    // The owner's tools stand around it in More (this page is on the server computer).
    const withTools = ['File info', 'Remove from Continue Watching', 'Not the right title?'];
    const remove = () => s.page.locator('#sheetList .sheetItem', { hasText: 'Remove from Continue Watching' }).click();
    await openTitle(s, 'Heat');
    assert.deepEqual(await more(), withTools);
    await remove();
    await waitInPage(s.page, 'it is said', () => document.getElementById('statusText').textContent === 'Removed from Continue Watching');
    assert.ok(s.requests.includes(`POST /api/continue {"key":"${heat.id}","hide":true}`), s.requests.join('\n'));
    assert.equal(await onRow(), false);
    await s.page.locator('#statusUndo').click();
    await poll('it is put back', () => (s.requests.includes(`POST /api/continue {"key":"${heat.id}","hide":false}`) ? true : undefined));
    await waitInPage(s.page, 'it is back on the row', () => !!document.querySelector('#rows .row[data-key="Continue Watching"]'));
    await s.page.keyboard.press('Escape');

    // The server refuses: the row and the page have it again, and the pill says so.
    await s.page.unroute(/\/api\/(list|continue)$/);
    await s.route('**/api/continue', (route) => route.fulfill({ status: 400, contentType: 'text/plain', body: 'bad request' }));
    await s.page.keyboard.press('Escape');
    await openTitle(s, 'Heat');
    assert.deepEqual(await more(), withTools);
    await remove();
    await waitInPage(s.page, 'the refusal is said', () => document.getElementById('statusText').textContent === 'Could not take it off Continue Watching.');
    assert.equal(await onRow(), true);
    assert.equal(await s.page.locator('#dActions .dMore').count(), 1);
    assert.deepEqual(s.errors.filter((e) => !/status of 400/.test(e)), []);
  });
});

test('the picture flies from the card that opened the page, and only from a card on screen with motion allowed', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await mockLibrary(s, { items: [film('Heat'), film('Ronin')], meta: {}, configured: true });
    await waitInPage(s.page, 'cards drawn', () => document.querySelector('#rows .row[data-key="Movies"] .card'));
    // Looked at in the same task as the press, so no timer can have run in between.
    const pressCard = () => s.page.evaluate(() => {
      const cardEl = document.querySelector('#rows .row[data-key="Movies"] .card');
      cardEl.scrollIntoView({ block: 'center' });
      cardEl.click();
      const fly = document.querySelector('.flyPic');
      return fly ? fly.style.getPropertyValue('--flip-from') : null;
    });
    const closeNow = () => s.page.evaluate(() => closeOverlay(document.getElementById('details'), true));

    const flight = await pressCard();
    assert.ok(flight, 'a picture flies');
    assert.match(flight, /^translate\(-?[\d.]+px, -?[\d.]+px\) scale\([\d.]+, [\d.]+\)$/);
    await closeNow();
    assert.equal(await s.page.locator('.flyPic').count(), 0, 'it goes when the page closes');

    // Opened without a card (from another screen), or with reduced motion: nothing flies.
    assert.equal(await s.page.evaluate(() => { openDetails(LIB.titles[0]); return !!document.querySelector('.flyPic'); }), false);
    await closeNow();
    await s.page.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal(await pressCard(), null);
    assert.equal(await s.page.locator('#details').isVisible(), true);
    assert.deepEqual(s.errors, []);
  });
});
