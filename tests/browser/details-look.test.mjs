// How the title page looks on a wide window and on a phone, for a film and a series with
// pictures made by ffmpeg: screenshots in build/browser/details-*.png, and the layout
// facts a person would notice first (nothing wider than the window, the buttons and the
// name inside it, the episodes in one strip).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { routePageTree, run, screenshotDir, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 300_000 };
const NOW_S = Math.floor(Date.now() / 1000);

async function picture(dir, name, size, source) {
  const file = path.join(dir, name);
  await run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `${source}=size=${size}`, '-frames:v', '1', '-q:v', '4', file]);
  return readFileSync(file);
}

function library() {
  const film = {
    id: 'm001', title: 'The Long Harbour Night', year: 2019, duration: 7440, size: 9e9, modTime: NOW_S - 9e6,
    video: { width: 3840, height: 2160, hdr: 'hdr10' }, audio: [{ index: 0, lang: 'eng', channels: 6 }, { index: 1, lang: 'heb', channels: 2 }, { index: 2, lang: 'fre', channels: 2 }],
    subs: [{ index: 0, lang: 'eng', text: true }, { index: 1, lang: 'heb', text: true }], progress: 2600, watchedAt: NOW_S - 3600, metaKey: 'movie:night:2019',
  };
  const eps = [];
  for (let season = 1; season <= 3; season++) {
    for (let ep = 1; ep <= 8; ep++) {
      if (season === 2 && (ep === 3 || ep === 4)) continue;
      eps.push({
        id: `e${season}${ep}`, title: `Lighthouse S0${season}E0${ep}`, show: 'Lighthouse', season, episode: ep, duration: 2700, size: 1e9,
        modTime: NOW_S - 9e6, video: { width: 1920, height: 1080 }, audio: [{ index: 0, lang: 'eng', channels: 2 }], subs: [],
        progress: season === 1 ? 2700 : season === 2 && ep === 1 ? 900 : 0, watchedAt: season === 2 && ep === 1 ? NOW_S - 100 : 0, metaKey: 'show:lighthouse',
      });
    }
  }
  const episodes = {};
  for (const e of eps) {
    episodes[`${e.season}-${e.episode}`] = {
      title: ['The Keeper', 'Low Tide', 'Fog Signal', 'Storm Glass', 'The Relief Boat', 'Night Watch', 'Lamp Room', 'Landfall'][e.episode - 1],
      overview: 'The keeper finds a letter in the lamp room that changes what she knows about the night of the wreck, and the village starts to talk.',
      aired: `201${e.season}-0${e.episode}-1${e.season}`, rating: 7.2 + e.episode / 10,
    };
  }
  const cast = ['Mara Quist', 'Jonah Beller', 'Ines Farrow', 'Tobias Renn', 'Lotte Amsel', 'Kai Moreno'].map((name, i) => ({ name, role: ['Edda', 'Pim', 'The Doctor', 'Harbourmaster', 'Aunt Roos', 'Sailor'][i], photo: i % 2 ? '' : 'face.jpg' }));
  const meta = {
    'movie:night:2019': {
      title: 'The Long Harbour Night', overview: 'On the last night before the harbour closes for the winter, a ferry captain has to decide whom she can trust with the only boat out. A quiet thriller about a town that keeps its secrets.',
      year: 2019, released: '2019-10-04', genres: ['Thriller', 'Drama'], directors: ['Agnes Vel'], rating: 7.8, ratedBy: 'imdb', cert: 'PG-13',
      backdrop: 'back.jpg', poster: 'poster.jpg', source: 'tmdb', tmdb: 1234, cast, trailer: 'trailer1234',
    },
    'show:lighthouse': {
      title: 'Lighthouse', overview: 'A lighthouse keeper on a northern island looks into the wreck that took her father, season by season.',
      year: 2011, released: '2011-01-11', genres: ['Drama', 'Mystery'], rating: 8.1, ratedBy: 'imdb', cert: 'TV-14',
      backdrop: 'back2.jpg', poster: 'poster.jpg', source: 'tvmaze', cast, episodes,
    },
  };
  return { items: [film, ...eps], meta, configured: true, list: ['show:lighthouse'] };
}

async function serve(page, answer, pictures) {
  await page.route('**/api/library', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }));
  await page.route(/\/api\/art\//, (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    return route.fulfill({ status: 200, contentType: 'image/jpeg', body: pictures[name] || pictures['back.jpg'] });
  });
  await page.route(/\/api\/media\/[^/]+\/thumb/, (route) => route.fulfill({ status: 200, contentType: 'image/jpeg', body: pictures.thumb }));
  await page.route('**/api/media/*/plan', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ plan: { mode: 'transcode', reason: 'mocked' }, url: '/api/media/none/stream', start: 0 }),
  }));
  await page.addInitScript(() => sessionStorage.setItem('nIntro', '1'));
}

// The layout facts, measured in the page.
async function layout(page) {
  return page.evaluate(() => {
    const box = document.getElementById('details');
    const w = window.innerWidth;
    const out = (el) => { const r = el.getBoundingClientRect(); return r.left < -1 || r.right > w + 1; };
    return {
      pageWide: box.scrollWidth > box.clientWidth + 1,
      buttonsOut: [...document.querySelectorAll('#dActions > .btn')].filter(out).map((b) => b.textContent),
      nameOut: out(document.getElementById('dName')),
      epsRows: new Set([...document.querySelectorAll('#dEps .ep')].map((e) => Math.round(e.getBoundingClientRect().top))).size,
    };
  });
}

const sizes = [
  { name: 'wide', context: { viewport: { width: 1280, height: 800 } } },
  { name: 'phone', context: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 } },
];

test('the title page of a film and of a series, wide and on a phone', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const dir = path.join(s.top, 'pics');
    mkdirSync(dir);
    const pictures = {
      'back.jpg': await picture(dir, 'back.jpg', '1280x720', 'testsrc2'),
      'back2.jpg': await picture(dir, 'back2.jpg', '1280x720', 'smptehdbars'),
      'poster.jpg': await picture(dir, 'poster.jpg', '400x600', 'mandelbrot'),
      'face.jpg': await picture(dir, 'face.jpg', '200x200', 'mandelbrot'),
      thumb: await picture(dir, 'thumb.jpg', '480x270', 'rgbtestsrc'),
    };
    const answer = library();
    mkdirSync(screenshotDir, { recursive: true });
    for (const size of sizes) {
      const context = await s.context.browser().newContext(size.context);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, s.origin, process.env.VIMBREL_PAGE_TREE);
      await serve(page, answer, pictures);
      await page.goto(`${s.origin}/`);
      await waitInPage(page, 'library read', () => typeof firstDrawn !== 'undefined' && firstDrawn && LIB.titles.length === 2);
      for (const [kind, name] of [['film', 'The Long Harbour Night'], ['series', 'Lighthouse']]) {
        await page.evaluate((n) => openDetails(LIB.titles.find((x) => x.name === n)), name);
        await waitInPage(page, 'the big picture is in', () => document.getElementById('dPic').classList.contains('in'));
        await page.waitForTimeout(900);
        await page.screenshot({ path: path.join(screenshotDir, `details-${kind}-${size.name}.png`) });
        const seen = await layout(page);
        assert.deepEqual(seen, { pageWide: false, buttonsOut: [], nameOut: false, epsRows: kind === 'series' ? 1 : 0 }, `${kind} ${size.name}`);
        // Lower down: the episodes, the cast, More Like This and About.
        await page.evaluate(() => { const d = document.getElementById('details'); d.scrollTop = d.scrollHeight; });
        await page.waitForTimeout(500);
        await page.screenshot({ path: path.join(screenshotDir, `details-${kind}-${size.name}-lower.png`) });
        await page.keyboard.press('Escape');
        await waitInPage(page, 'closed', () => document.getElementById('details').hidden);
      }
      assert.deepEqual(errors, [], size.name);
      await context.close();
    }
  });
});
