// The page's look in Chromium against the real server: the stored accent theme from the
// first drawing, the opening (when it plays, how it ends, where the mark lands, the fade
// that replaces it), the focus ring only for keys, and pictures that fade in once loaded.
// The opening's timers run on Playwright's clock, so its times are pinned, not raced.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pauseClock, waitInPage, withStand } from './harness.mjs';

const bound = { timeout: 240_000 };
// The page's timers on a clock that stands still until the test moves it.
const pinClock = async (page) => {
  await page.clock.install({ time: 0 });
  await pauseClock(page, { at: 1000 });
};
const drawn = (page) => waitInPage(page, 'library drawn', () => document.querySelector('#rows .card, #rows .empty, #rows .placeholder, #rows p'));
const opening = (page) => page.evaluate(() => ({
  playing: document.documentElement.classList.contains('opening'),
  layer: !!document.getElementById('intro'),
  fade: document.documentElement.classList.contains('openfade'),
  stored: sessionStorage.getItem('nIntro'),
}));
const started = (page) => waitInPage(page, 'the opening starts', () => document.querySelector('#intro.run'));

test('a stored theme colours the page from the start, an unknown one is violet, a new one at once', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const cases = [
      // A primary button is filled with the accent a quarter darker (white words on it keep
      // 4.5:1 in every theme): the fill as 0..255 channels.
      { stored: 'amber', accent: '#c8811a', fill: [150, 96.75, 19.5], halo: 'rgba(200, 129, 26, 0.19)' },
      { stored: 'crimson', accent: '#c2264b', fill: [145.5, 28.5, 56.25], halo: 'rgba(194, 38, 75, 0.19)' },
      { stored: 'sepia', accent: '#7c5cff', fill: [93, 69, 191.25], halo: 'rgba(124, 92, 255, 0.19)' },
      { stored: null, accent: '#7c5cff', fill: [93, 69, 191.25], halo: 'rgba(124, 92, 255, 0.19)' },
    ];
    for (const c of cases) {
      const page = await s.context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await page.addInitScript((v) => { if (v !== null) localStorage.setItem('theme', v); }, c.stored);
      // The accent as the first script of the page left it, before any later step.
      await page.addInitScript(() => {
        document.addEventListener('DOMContentLoaded', () => {
          window.__accentAtStart = getComputedStyle(document.documentElement).getPropertyValue('--accent');
        });
      });
      await page.goto(`${s.origin}/`);
      const got = await page.evaluate(() => {
        const b = document.createElement('button');
        b.className = 'btn primary';
        b.textContent = 'Play';
        const halo = document.createElement('div');
        halo.style.background = 'rgba(var(--ac-rgb), .19)';
        document.body.append(b, halo);
        const out = {
          start: window.__accentAtStart,
          accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
          fill: getComputedStyle(b).backgroundColor,
          halo: getComputedStyle(halo).backgroundColor,
        };
        b.remove();
        halo.remove();
        return out;
      });
      // rgb(…) gives 0..255 channels, color(srgb …) 0..1 ones.
      const channels = (text) => {
        const n = (text.match(/[\d.]+/g) || []).map(Number).slice(0, 3);
        return text.startsWith('color(') ? n.map((v) => v * 255) : n;
      };
      const fill = channels(got.fill);
      assert.ok(fill.length === 3 && fill.every((v, i) => Math.abs(v - c.fill[i]) < 1), `${c.stored}: ${got.fill}`);
      delete got.fill;
      assert.deepEqual(got, { start: c.accent, accent: c.accent, halo: c.halo }, String(c.stored));
      assert.deepEqual(errors, [], String(c.stored));
      await page.close();
    }
    // A press on a swatch applies at once: what is drawn next is in the new colour.
    await s.openPage('/');
    const after = await s.page.evaluate(() => {
      applyTheme('teal');
      const b = document.createElement('button');
      b.className = 'btn primary';
      document.body.append(b);
      return [getComputedStyle(document.documentElement).getPropertyValue('--accent2').trim(), getComputedStyle(b).backgroundColor];
    });
    assert.equal(after[0], '#5fd0d6');
    // Teal (15, 154, 163), a quarter darker.
    assert.match(after[1], /^color\(srgb 0\.044\d* 0\.452\d* 0\.479\d*\)$/);
    assert.deepEqual(s.errors, []);
  });
});

test('the opening plays on a tab\'s first navigation and ends at 1730 ms', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const page = s.page;
    await pinClock(page);
    await s.openPage('/');
    await started(page);
    assert.deepEqual(await opening(page), { playing: true, layer: true, fade: false, stored: '1' });
    // The bar's logo waits for the mark. Its hiding runs on the real clock, not the test's,
    // with an end of its own (should nothing end the opening) that a busy machine can reach
    // before this check: the hiding must be in force, and hide the logo while it runs.
    const logo = () => page.evaluate(() => {
      const img = document.querySelector('#header .logo img');
      const away = img.getAnimations().find((a) => a.animationName === 'intro-logo-away');
      return { away: getComputedStyle(img).animationName === 'intro-logo-away', opacity: away && away.playState === 'running' ? getComputedStyle(img).opacity : '0' };
    });
    assert.deepEqual(await logo(), { away: true, opacity: '0' }, 'the bar\'s logo waits for the mark');
    // The letters: the main line and two trails, each the whole name, left to right.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#intro .intro-word')].map((w) => w.textContent)), ['Vimbrel', 'Vimbrel', 'Vimbrel']);
    await page.clock.runFor(1700);
    assert.equal((await opening(page)).layer, true, 'still there at 1700 ms');
    await page.clock.runFor(40);
    assert.deepEqual(await opening(page), { playing: false, layer: false, fade: false, stored: '1' });
    await waitInPage(page, 'the logo shows', () => getComputedStyle(document.querySelector('#header .logo img')).opacity === '1');
    await drawn(page);
    assert.deepEqual(s.errors, []);
  });
});

test('the player coming up during the opening ends it, and the next key is the player\'s', bound, async (t) => {
  await withStand(t, { clips: [{ name: 'Harbour (2020).mp4', duration: 8, size: '320x180' }] }, async (s) => {
    const page = s.page;
    await pinClock(page);
    await s.openPage('/');
    await started(page);
    await waitInPage(page, 'library read', () => LIB.items.length === 1);
    // A key pressed during the opening only ends it; opened over it, the player ends it.
    await page.evaluate(() => openPlayer(LIB.titles[0].eps[0]));
    assert.equal((await opening(page)).layer, false);
    await page.keyboard.press('m');
    assert.equal(await page.evaluate(() => playerVideo().muted), true, 'the key reached the player');
    assert.deepEqual(s.errors, []);
  });
});

test('a reload, Back or a later visit in the tab never plays the opening; a new launch does', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const page = s.page;
    // How each page came in, noted as soon as its document is parsed (the head decided by
    // then); a page brought back whole from the back-forward cache says so.
    const noteArrival = () => {
      document.addEventListener('DOMContentLoaded', () => {
        window.__came = document.documentElement.classList.contains('opening') && !!document.getElementById('intro') ? 'opening' : 'plain';
      });
      addEventListener('pageshow', (e) => { if (e.persisted) window.__came = 'restored'; });
    };
    await page.addInitScript(noteArrival);
    const came = async (go) => {
      await page.evaluate(() => { window.__came = 'stale'; }).catch(() => {});
      await go();
      await page.waitForFunction(() => window.__came && window.__came !== 'stale');
      return page.evaluate(() => window.__came);
    };
    // Away to another page of the same origin and on: about:blank would do as well, but a
    // late request of the page left (its icon) is then refused to a document of no origin
    // and logged as an error.
    const blankThen = (next) => () => s.openTest('').then(next);
    assert.equal(await came(() => s.openPage('/')), 'opening', 'the first navigation');
    // The tab remembers (nIntro); without that memory a reload or Back still comes in
    // plain, and a navigation plays it again.
    const cases = [
      { what: 'a later visit in the tab', forget: false, go: blankThen(() => s.openPage('/')), expect: ['plain'] },
      { what: 'a reload', forget: false, go: () => page.reload(), expect: ['plain'] },
      { what: 'a reload without the memory', forget: true, go: () => page.reload(), expect: ['plain'] },
      { what: 'going back without the memory', forget: true, go: blankThen(() => page.goBack()), expect: ['plain', 'restored'] },
      { what: 'a new navigation without the memory', forget: true, go: blankThen(() => s.openPage('/')), expect: ['opening'] },
    ];
    for (const c of cases) {
      if (c.forget) await page.evaluate(() => sessionStorage.removeItem('nIntro'));
      const got = await came(c.go);
      assert.ok(c.expect.includes(got), `${c.what}: ${got}`);
    }
    // A new tab is a new launch of the page.
    const tab = await s.context.newPage();
    await tab.addInitScript(noteArrival);
    await tab.goto(`${s.origin}/`);
    await tab.waitForFunction(() => window.__came);
    assert.equal(await tab.evaluate(() => window.__came), 'opening');
    await tab.close();
    assert.deepEqual(s.errors, []);
  });
});

test('a key or a press ends the opening at once, and the key goes no further', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    for (const how of ['key', 'press']) {
      const page = await s.context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await pinClock(page);
      await page.goto(`${s.origin}/`);
      await started(page);
      await page.evaluate(() => {
        window.__keys = [];
        document.addEventListener('keydown', (e) => window.__keys.push(e.key));
      });
      if (how === 'key') await page.keyboard.press('k');
      else await page.mouse.click(640, 360);
      assert.deepEqual(await opening(page), { playing: false, layer: false, fade: false, stored: '1' }, how);
      const after = await page.evaluate(() => ({ keys: window.__keys, kbd: document.documentElement.classList.contains('kbd') }));
      assert.deepEqual(after, { keys: [], kbd: false }, how);
      // Later keys are the page's again.
      await page.keyboard.press('k');
      assert.deepEqual(await page.evaluate(() => window.__keys), ['k'], how);
      assert.deepEqual(errors, [], how);
      await page.close();
    }
  });
});

test('the mark lands on the bar\'s logo, on wide and narrow windows and right to left', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const cases = [
      { name: 'wide', viewport: { width: 1280, height: 720 }, lang: null, size: 80 },
      { name: 'phone', viewport: { width: 390, height: 844 }, lang: null, size: 50 },
      { name: 'Hebrew', viewport: { width: 1280, height: 720 }, lang: 'he', size: 80 },
    ];
    for (const c of cases) {
      const page = await s.context.newPage();
      await page.setViewportSize(c.viewport);
      await page.addInitScript((lang) => { if (lang) localStorage.setItem('lang', lang); }, c.lang);
      await pinClock(page);
      await page.goto(`${s.origin}/`);
      await started(page);
      // Every drawing of the opening brought to its end: the mark sits where the glide
      // put it.
      const got = await page.evaluate(() => {
        for (const a of document.getElementById('intro').getAnimations({ subtree: true })) a.finish();
        const m = document.querySelector('#intro .intro-mark').getBoundingClientRect();
        const l = document.querySelector('#header .logo img').getBoundingClientRect();
        return {
          dir: document.documentElement.dir,
          layerDir: getComputedStyle(document.getElementById('intro')).direction,
          size: parseFloat(getComputedStyle(document.getElementById('intro')).getPropertyValue('--intro-size')),
          dx: Math.abs((m.left + m.width / 2) - (l.left + l.width / 2)),
          dy: Math.abs((m.top + m.height / 2) - (l.top + l.height / 2)),
          dw: Math.abs(m.width - l.width),
        };
      });
      assert.equal(got.layerDir, 'ltr', c.name);
      assert.equal(got.dir, c.lang === 'he' ? 'rtl' : '', c.name);
      assert.equal(got.size, c.size, c.name);
      assert.ok(got.dx < 1.5 && got.dy < 1.5 && got.dw < 1.5, `${c.name}: ${JSON.stringify(got)}`);
      await page.screenshot({ path: `build/browser/look-mark-${c.name}.png` });
      await page.close();
    }
  });
});

test('with reduced motion there is no opening: the page only fades in', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const page = s.page;
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await pinClock(page);
    await s.openPage('/');
    assert.deepEqual(await opening(page), { playing: false, layer: false, fade: true, stored: '1' });
    const fade = await page.evaluate(() => {
      const st = getComputedStyle(document.body);
      return [st.animationName, st.animationDuration];
    });
    assert.deepEqual(fade, ['look-fade-in', '0.35s']);
    await page.clock.runFor(500);
    assert.equal((await opening(page)).fade, false, 'the marker goes after 500 ms');
    // Everything else is an instant.
    const other = await page.evaluate(() => {
      const b = document.createElement('button');
      b.className = 'btn';
      document.body.append(b);
      return getComputedStyle(b).transitionDuration.split(', ')[0];
    });
    assert.equal(other, '0.001s');
    assert.deepEqual(s.errors, []);
  });
});

test('storage that refuses means no opening', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    await s.page.addInitScript(() => {
      Object.defineProperty(window, 'sessionStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
    });
    await s.openPage('/');
    assert.deepEqual(await s.page.evaluate(() => [document.documentElement.className, !!document.getElementById('intro')]), ['', false]);
    assert.deepEqual(s.errors, []);
  });
});

test('the focus ring shows after a key and goes with a click', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const page = s.page;
    await page.addInitScript(() => { sessionStorage.setItem('nIntro', '1'); });
    await s.openPage('/');
    await drawn(page);
    const ring = () => page.evaluate(() => {
      const el = document.activeElement;
      const st = getComputedStyle(el);
      return { kbd: document.documentElement.classList.contains('kbd'), tag: el.tagName, style: st.outlineStyle, color: st.outlineColor, offset: st.outlineOffset };
    });
    await page.keyboard.press('Tab');
    const shown = await ring();
    assert.notEqual(shown.tag, 'BODY');
    assert.deepEqual({ ...shown, tag: undefined }, { kbd: true, tag: undefined, style: 'solid', color: 'rgb(167, 139, 255)', offset: '3px' });
    const focused = await page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
    await page.mouse.click(5, 700);
    await page.evaluate((id) => (document.getElementById(id) || document.querySelector(id)).focus(), focused);
    const gone = await ring();
    assert.deepEqual({ kbd: gone.kbd, style: gone.style }, { kbd: false, style: 'none' });
    // A key on a control a pointer focused rings it at once, without moving the focus.
    await page.keyboard.press('x');
    assert.deepEqual(await ring(), shown, 'a key rings the control the pointer focused');
    // The ring follows the focus while keys are in use, and leaves the control it was on.
    const marked = (sel) => page.evaluate((id) => (document.getElementById(id) || document.querySelector(id)).hasAttribute('data-ring'), sel);
    await page.keyboard.press('Tab');
    assert.equal((await ring()).style, 'solid');
    assert.equal(await marked(focused), false, 'the control the focus left keeps no mark');
    // A mark left on a control that is not focused (however it came there) shows no ring
    // when a pointer focuses that control.
    await page.evaluate((id) => (document.getElementById(id) || document.querySelector(id)).setAttribute('data-ring', ''), focused);
    await page.mouse.click(5, 700);
    await page.evaluate((id) => (document.getElementById(id) || document.querySelector(id)).focus(), focused);
    assert.deepEqual({ style: (await ring()).style, mark: await marked(focused) }, { style: 'none', mark: false });
    // A click that leaves the focus where it is takes the ring off it: "/" rings the search
    // field, a click into the field keeps the focus there and the ring goes.
    await page.keyboard.press('/');
    const glow = () => page.evaluate(() => [document.activeElement.id, getComputedStyle(document.activeElement).boxShadow]);
    const [at, lit] = await glow();
    assert.equal(at, 'search');
    assert.notEqual(lit, 'none', 'the field is ringed after a key');
    await page.locator('#search').click();
    assert.deepEqual(await glow(), ['search', 'none']);
    assert.deepEqual(s.errors, []);
  });
});

test('pictures fade in once loaded; one that fails stays transparent; a new address fades in again', bound, async (t) => {
  await withStand(t, {}, async (s) => {
    const page = s.page;
    await s.openPage('/');
    await drawn(page);
    // Already in the markup when the page started.
    await waitInPage(page, 'the bar\'s logo is in', () => document.querySelector('#header .logo img').classList.contains('in'));
    await page.evaluate(() => {
      for (const [id, src] of [['good', 'icon-32.png'], ['bad', 'no-such-picture.png']]) {
        const img = document.createElement('img');
        img.id = id;
        img.alt = '';
        img.src = src;
        document.body.append(img);
      }
    });
    await waitInPage(page, 'the picture is in', () => document.getElementById('good').classList.contains('in'));
    await waitInPage(page, 'the picture faded in', () => getComputedStyle(document.getElementById('good')).opacity === '1');
    await waitInPage(page, 'the broken picture failed', () => document.getElementById('bad').complete);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('bad').classList.contains('in'), getComputedStyle(document.getElementById('bad')).opacity]), [false, '0']);
    // The same address changes nothing; a new one takes `in` away until it has loaded.
    const same = await page.evaluate(() => {
      const img = document.getElementById('good');
      setPicture(img, 'icon-32.png');
      return img.classList.contains('in');
    });
    assert.equal(same, true);
    const fresh = await page.evaluate(() => {
      const img = document.getElementById('good');
      setPicture(img, 'icon-192.png');
      return img.classList.contains('in');
    });
    assert.equal(fresh, false);
    await waitInPage(page, 'the new picture is in', () => document.getElementById('good').classList.contains('in'));
    assert.deepEqual(s.errors.filter((e) => !e.startsWith('Failed to load resource')), []);
  });
});
