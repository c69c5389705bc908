// What the tests of the owner's title tools share: the real page without its opening,
// a library whose titles the film database stand-in has described, and the title page
// opened on a title of the page's own model.
import { poll, waitInPage, withStand } from './harness.mjs';
import { FilmDb } from './filmdb.mjs';

// Waits until the server's library describes `count` titles (the film database was asked).
// A failure says which titles were described and what the film database was asked.
export async function described(s, count, headers = {}) {
  let seen = [];
  try {
    return await poll(`the library describes ${count} titles`, async () => {
      const a = await (await s.server.fetch('/api/library', { headers })).json();
      seen = Object.keys(a.meta || {});
      return seen.length >= count ? a : undefined;
    });
  } catch (e) {
    e.message += `\ndescribed: ${seen.join(', ') || 'none'}\nthe film database was asked: ${s.db ? s.db.log.join(', ') || 'nothing' : '(no stand-in)'}`;
    throw e;
  }
}

// The real page, past its opening, acting for the profile of `token` when given.
export async function openHome(page, origin, { token } = {}) {
  await page.addInitScript((t) => {
    sessionStorage.setItem('nIntro', '1');
    if (t) localStorage.setItem('profileToken', t);
  }, token || '');
  await page.goto(`${origin}/`);
  await waitInPage(page, 'home rows drawn', () => document.querySelector('#rows > .row:not(.placeholder) .card, #rows .empty'));
}

// Opens the title page of the title named `name` as the page's model has it.
export async function openTitlePage(page, name) {
  await waitInPage(page, `${name} in the library`, (n) => LIB.titles.some((t) => t.name === n), name);
  await page.evaluate((n) => openDetails(LIB.titles.find((t) => t.name === n)), name);
  await waitInPage(page, `${name}'s page`, (n) => document.querySelector('#details h2')?.textContent === n, name);
}

// A profile made on the server computer, chosen: its token.
export async function profileToken(s, name, level = '') {
  const made = await s.server.fetch('/api/profiles', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name, level }),
  });
  if (!made.ok) throw new Error(`POST /api/profiles: ${made.status} ${await made.text()}`);
  const { profiles } = await made.json();
  const id = profiles.find((p) => p.name === name).id;
  const chosen = await s.server.fetch('/api/profiles/select', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id, pin: '' }),
  });
  if (!chosen.ok) throw new Error(`POST /api/profiles/select: ${chosen.status} ${await chosen.text()}`);
  return (await chosen.json()).token;
}

// Presses `label` in the title page's "More" sheet.
export async function pressMore(page, label) {
  await page.locator('#details [aria-label="More actions"]').click();
  await page.locator('#sheetBox').getByRole('menuitem', { name: label }).click();
}

// Presses a dialog's close button once the dialog stands: while it pops in its box moves,
// and on a busy machine a press can go down on the button and come up beside it (a
// spinner that turns until an answer comes does not count).
export async function pressClose(page, dialog) {
  await waitInPage(page, `${dialog} stands`, (sel) => document.querySelector(sel).getAnimations({ subtree: true })
    .every((a) => a.effect.getTiming().iterations === Infinity), dialog);
  await page.locator(`${dialog} .owner-x`).click();
}

export const shown = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return !!el && !el.hidden && !el.closest('[hidden]') && el.getClientRects().length > 0;
}, selector);

// The posters of candidates are full addresses of the film database's picture service;
// the browser keeps a page from reaching another loopback port, so the page's route
// gives them the stand-in's bytes.
export async function withFilmDb(t, clips, body) {
  const db = await FilmDb.start();
  try {
    await withStand(t, { clips, env: db.env(), config: FilmDb.config() }, async (s) => {
      s.db = db;
      await s.route(`${db.base}/**`, async (route) => {
        const answer = await fetch(route.request().url());
        await route.fulfill({ status: answer.status, contentType: answer.headers.get('content-type'), body: Buffer.from(await answer.arrayBuffer()) });
      });
      await body(s, db);
    });
  } finally {
    await db.stop();
  }
}
