// Accessibility basics of the home screen: every control a person can reach has a name,
// the focus survives a redraw of the rows, and text on the default theme meets WCAG AA
// contrast against what lies behind it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitInPage, withStand } from './harness.mjs';

const clips = [
  { name: 'Film (2020).mp4', duration: 4, size: '640x360' },
  { name: 'Show/Season 1/Show - S01E01.mp4', duration: 4, size: '640x360' },
];

// In the page: the controls that can be reached and have no name.
function namelessControls() {
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('[hidden]');
  const nameOf = (el) => {
    const label = el.getAttribute('aria-label') || el.getAttribute('title') || '';
    const by = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean).map((id) => document.getElementById(id)?.textContent || '').join(' ');
    const own = el.labels ? [...el.labels].map((l) => l.textContent).join(' ') : '';
    const alt = [...el.querySelectorAll('img[alt]')].map((i) => i.alt).join(' ');
    return `${label} ${by} ${own} ${el.textContent || ''} ${alt} ${el.placeholder || ''}`.trim();
  };
  return [...document.querySelectorAll('button, a[href], input, select, [tabindex]:not([tabindex="-1"]), [role=button]')]
    .filter((el) => shown(el) && !el.disabled && !nameOf(el))
    .map((el) => el.outerHTML.slice(0, 120));
}

// In the page: text whose contrast against its ground is below AA.
function lowContrast() {
  const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => {
    const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ground = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const st = getComputedStyle(e);
      if (st.backgroundImage !== 'none') return null; // a picture or gradient behind: not judged here
      const c = rgb(st.backgroundColor);
      if (c.length >= 3 && (c[3] === undefined || c[3] > 0.9)) return c;
    }
    return [11, 11, 15];
  };
  const bad = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!n.textContent.trim() || seen.has(el)) continue;
    seen.add(el);
    if (!el.getClientRects().length || el.closest('[hidden], [aria-hidden=true], #intro')) continue;
    const st = getComputedStyle(el);
    if (st.visibility === 'hidden' || Number(st.opacity) < 0.5) continue;
    const bg = ground(el);
    if (!bg) continue;
    const fg = rgb(st.color);
    const a = fg[3] === undefined ? 1 : fg[3];
    const mixed = fg.slice(0, 3).map((v, i) => v * a + bg[i] * (1 - a));
    const [hi, lo] = [lum(mixed), lum(bg)].sort((x, y) => y - x);
    const ratio = (hi + 0.05) / (lo + 0.05);
    const size = parseFloat(st.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(st.fontWeight) >= 700);
    if (ratio < (large ? 3 : 4.5)) bad.push(`${ratio.toFixed(2)} "${n.textContent.trim().slice(0, 40)}" (${st.color} on rgb(${bg.join(',')}))`);
  }
  return bad;
}

test('every control has a name, focus survives a redraw, text meets AA contrast', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips }, async (s) => {
    await s.openPage('/');
    await waitInPage(s.page, 'drawn', () => document.querySelectorAll('#rows .row:not(.placeholder) .card').length > 0);
    await s.page.waitForTimeout(2500); // past the opening and the entrances
    assert.deepEqual(await s.page.evaluate(namelessControls), []);
    assert.deepEqual(await s.page.evaluate(lowContrast), []);

    // A key user on a card: a full redraw of the rows must leave the focus on that card.
    await s.page.keyboard.press('Tab');
    await s.page.evaluate(() => document.querySelector('#rows .row:not(.placeholder) .card')?.focus());
    const before = await s.page.evaluate(() => document.activeElement?.textContent?.trim());
    await s.page.evaluate(() => { forceFull(); return loadLibrary(); });
    const after = await s.page.evaluate(() => ({ tag: document.activeElement?.tagName, text: document.activeElement?.textContent?.trim() }));
    assert.notEqual(after.tag, 'BODY', 'the focus was lost');
    assert.equal(after.text, before);
    assert.deepEqual(s.errors, []);
  });
});

test('the arrow keys alone reach every card of every row', { timeout: 240_000 }, async (t) => {
  await withStand(t, { clips }, async (s) => {
    await s.openPage('/');
    await waitInPage(s.page, 'drawn', () => document.querySelectorAll('#rows .row:not(.placeholder) .card').length > 0);
    await s.page.waitForTimeout(2500); // past the opening
    const cards = await s.page.evaluate(() => [...document.querySelectorAll('#rows .row:not(.placeholder)')].map((r) => r.querySelectorAll('.card').length));
    const where = () => s.page.evaluate(() => {
      const c = document.activeElement?.closest('.card');
      const r = c?.closest('.row');
      return c && r ? `${r.dataset.key}/${[...r.querySelectorAll('.card')].indexOf(c)}` : `(${document.activeElement?.tagName})`;
    });
    const visited = new Set();
    await s.page.keyboard.press('Tab');
    await s.page.evaluate(() => document.querySelector('#rows .row:not(.placeholder) .card').focus());
    for (let row = 0; row < cards.length; row++) {
      visited.add(await where());
      for (let i = 1; i < cards[row]; i++) {
        await s.page.keyboard.press('ArrowRight');
        visited.add(await where());
      }
      for (let i = 1; i < cards[row]; i++) await s.page.keyboard.press('ArrowLeft');
      if (row + 1 < cards.length) await s.page.keyboard.press('ArrowDown');
    }
    const headings = await s.page.evaluate(() => [...document.querySelectorAll('#rows .row:not(.placeholder)')].map((r) => r.dataset.key));
    const all = headings.flatMap((h, r) => Array.from({ length: cards[r] }, (_, i) => `${h}/${i}`));
    assert.deepEqual([...visited].filter((v) => !v.startsWith('(')).sort(), all.sort());
    assert.deepEqual(s.errors, []);
  });
});
