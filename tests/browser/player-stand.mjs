// What the player's browser tests share: opening an item in the real page's player,
// reading where it stands, the requests of one kind, and a phone's page.
import { routePageTree, waitInPage } from './harness.mjs';

// The page at home with the library read, then the player opened on the item `id`.
export async function openInPlayer(s, id, { binge = false, open = true } = {}) {
  await s.openPage('/');
  // Every clip of the stand, and the item itself (one the test made after the stand is in
  // none of its clips).
  await waitInPage(s.page, 'library read', ([n, itemId]) => LIB.items.length >= n && LIB.items.some((i) => i.id === itemId), [Object.keys(s.ids).length, id]);
  await recordSaid(s);
  if (open) await playItem(s, id, { binge });
}

export async function playItem(s, id, { binge = false } = {}) {
  await s.page.evaluate(([itemId, b]) => {
    const entry = LIB.titles.flatMap((t) => t.eps).find((e) => e.id === itemId);
    openPlayer(entry, b);
  }, [id, binge]);
}

export function playerState(s) {
  return s.page.evaluate(() => {
    const v = playerVideo();
    return {
      pos: playerPos(), t: v.currentTime, paused: v.paused, ready: v.readyState, src: v.getAttribute('src'),
      err: v.error && `${v.error.code} ${v.error.message}`, mode: st && st.mode, level: st && st.level,
      toast: document.getElementById('toast').textContent, fail: !document.getElementById('playFail').hidden,
    };
  });
}

// Waits until the player's position passes `pos` while playing.
export async function playsPast(s, pos, what = `plays past ${pos} s`) {
  await waitInPage(s.page, what, (p) => !!st && !st.loading && !playerVideo().paused && playerPos() > p, pos, {
    state: () => ({ pos: st && playerPos(), mode: st && st.mode, err: playerVideo().error && playerVideo().error.code, toast: document.getElementById('toast').textContent }),
  });
}

// Records every sentence of the player's status line in `window.said`, the way a person
// would have read them: a sentence shows for a few seconds only, and a test on a busy
// machine may look after it went.
// Called again, it starts the record afresh.
export async function recordSaid(s) {
  await s.page.evaluate(() => {
    window.said = [];
    if (window.saidWatch) return;
    const toast = document.getElementById('toast');
    window.saidWatch = new MutationObserver(() => {
      const text = toast.textContent;
      if (text) window.said.push(text);
    });
    window.saidWatch.observe(toast, { childList: true, characterData: true, subtree: true });
  });
}

// The sentences of the status line since the record began.
export function said(s) {
  return s.page.evaluate(() => window.said);
}

// The page's requests whose "METHOD /path" begins with `prefix`.
export function requestsOf(s, prefix) {
  return s.requests.filter((r) => r.startsWith(prefix));
}

export function streamStarts(s, id) {
  return requestsOf(s, `GET /api/media/${id}/stream?`).map((r) => Number(new URL(r.split(' ')[1], 'http://x').searchParams.get('start')));
}

// The browser's own line for an answer that the test provoked on purpose (a 410, a
// 503, a refused connection) is no fault of the page's script.
export function pageFaults(s, provoked = []) {
  return s.errors.filter((e) => !(e.startsWith('Failed to load resource') && provoked.some((p) => e.includes(p))));
}

// A touch phone's page (390 x 844) in a context of its own, with the same page files as
// the stand's page; its errors are added to the stand's.
export async function phonePage(s) {
  const context = await s.context.browser().newContext({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  });
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') s.errors.push(`phone: ${m.text()}`); });
  page.on('pageerror', (e) => s.errors.push(`phone: ${e.message}`));
  if (process.env.VIMBREL_PAGE_TREE) await routePageTree(page, s.origin, process.env.VIMBREL_PAGE_TREE);
  return { context, page };
}

// Presses one of the pills over the picture as a person does: the pointer comes first and
// brings the bars back, which lifts the pills 64 pixels. A click aimed while they rest low
// would land where they were (a busy machine lets the bars hide between the aim and the
// press), so the bars are kept up and the pills left to settle before the press.
export async function pressPill(s, selector) {
  await s.page.evaluate(() => { pointerTimes.hideBars = 600_000; });
  const box = await s.page.locator('#player').boundingBox();
  await s.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await s.page.mouse.move(box.x + box.width / 2 + 20, box.y + box.height / 2 + 20);
  await waitInPage(s.page, 'the bars are shown', () => controlsShown());
  await s.page.click(selector);
}
