// A wish's page: what is known of a title that is not in the library, with the one thing
// to do about it (wish for it, or stop wishing) and its trailer. It opens at once with
// what the card knew and fills in the details when the server brings them; a title the
// library turns out to have gives way to its own page.
const WISH_HOW_ON = 'On your wishlist. Vimbrel tells you when it arrives in your folders.';
const WISH_HOW_OFF = 'Vimbrel plays what is in your folders. Add it to your wishlist, and Vimbrel tells you when it arrives.';
const WISH_ICON_ADD = 'M12 5v14M5 12h14';
const WISH_ICON_REMOVE = 'M6 6l12 12M18 6 6 18';

// The wish whose page is open, the wish whose change is on its way, and what had the
// focus before the page opened (it gets it back).
let wishOpen = null;
let wishSending = null;
let wishOpener = null;
let wishPageWired = false;
// Picture addresses that failed to load while the page lives.
const wishPicsFailed = new Set();

function wishPageShown(wish) {
  return wishOpen !== null && (wish === undefined || wishOpen === wish) && shellShows('wishd');
}

// A card from a search knows only the title, year, overview and pictures; a wish kept on
// the list was looked up whole when it was added.
function hasWishDetails(w) {
  return (Array.isArray(w.genres) && w.genres.length > 0) || Boolean(w.cert) || Number(w.added) > 0;
}

function wishFacts(w) {
  const parts = [];
  if (w.year) parts.push(String(w.year));
  const badge = certBadge(w.cert);
  if (badge) parts.push(badge);
  parts.push(w.kind === 'tv' ? 'Show' : 'Film');
  for (const g of (Array.isArray(w.genres) ? w.genres : []).filter((x) => typeof x === 'string' && x).slice(0, 3)) parts.push(g);
  return parts;
}

function wireWishPage() {
  if (wishPageWired) return;
  wishPageWired = true;
  const box = document.getElementById('wishd');
  const img = document.getElementById('wImg');
  img.addEventListener('load', () => img.classList.add('in'));
  // A picture that does not load gives way to the next one, or to none: never an empty frame.
  img.addEventListener('error', () => {
    const src = img.getAttribute('src');
    if (!src) return;
    wishPicsFailed.add(src);
    if (wishOpen) drawWish(wishOpen);
  });
  // However it closes (its button, its backdrop, Escape, the player coming up), the page
  // forgets its wish and gives the focus back.
  box.whenHidden = wishHidden;
  document.getElementById('wClose').addEventListener('click', closeWish);
  document.getElementById('wAct').addEventListener('click', wishPageAct);
  document.getElementById('wTrailer').addEventListener('click', () => {
    if (wishOpen && wishOpen.trailer) openTrailer(String(wishOpen.title || ''), wishOpen.trailer);
  });
}

function openWish(wish) {
  if (!isWishRecord(wish)) return;
  wireWishPage();
  const box = document.getElementById('wishd');
  if (!wishPageShown()) wishOpener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  wishOpen = wish;
  drawWish(wish);
  openOverlay(box);
  box.scrollTop = 0;
  document.getElementById('wAct').focus({ preventScroll: true });
  if (!hasWishDetails(wish)) askWishDetails(wish);
}

function closeWish() {
  closeOverlay(document.getElementById('wishd'));
}

function wishHidden() {
  const box = document.getElementById('wishd');
  wishOpen = null;
  const back = wishOpener;
  wishOpener = null;
  if (back && back.isConnected && (!document.activeElement || document.activeElement === document.body || box.contains(document.activeElement))) {
    back.focus({ preventScroll: true });
  }
}

// The library's own title instead of the wish: its page opens in the wish page's place.
function wishGivesWay(title) {
  closeWish();
  openDetails(title);
}

async function askWishDetails(wish) {
  let body = null;
  try {
    const res = await api(`discover/${encodeURIComponent(wish.kind)}/${encodeURIComponent(wish.id)}${LOCALE === 'he' ? '?lang=he' : ''}`);
    body = res.ok ? await res.json() : null;
  } catch (e) {
    body = null;
  }
  // Unreachable, refused, or another page is shown by now: the page stays as drawn.
  if (!body || typeof body !== 'object' || !wishPageShown(wish)) return;
  const here = ownTitleWithKey(LIB, body.inLibrary);
  if (here) {
    wishGivesWay(here);
    return;
  }
  const d = body.title;
  if (!d || typeof d !== 'object') return;
  if (Array.isArray(d.genres)) wish.genres = d.genres.filter((g) => typeof g === 'string');
  for (const k of ['cert', 'overview', 'backdrop', 'trailer']) {
    if (typeof d[k] === 'string' && d[k]) wish[k] = d[k];
  }
  drawWish(wish);
}

function wishIcon(pathData) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const p = document.createElementNS(ns, 'path');
  p.setAttribute('d', pathData);
  svg.append(p);
  return svg;
}

function drawWish(wish) {
  const box = document.getElementById('wishd');
  const img = document.getElementById('wImg');
  // The backdrop, else the poster framed as a poster, else no picture at all.
  const pics = [['wide', wish.backdrop], ['poster', wish.poster]]
    .filter(([, name]) => typeof name === 'string' && name)
    .map(([frame, name]) => ({ frame, src: artUrl(name) }))
    .filter((p) => !wishPicsFailed.has(p.src));
  const pic = pics[0] || null;
  box.classList.toggle('wPoster', Boolean(pic) && pic.frame === 'poster');
  box.classList.toggle('wNoPic', !pic);
  if (pic) setPicture(img, pic.src);
  else {
    img.removeAttribute('src');
    img.classList.remove('in');
  }
  const name = String(wish.title || '');
  document.getElementById('wTitle').textContent = name;
  drawFacts(document.getElementById('wFacts'), wishFacts(wish));
  const text = document.getElementById('wText');
  text.textContent = typeof wish.overview === 'string' ? wish.overview : '';
  text.hidden = !text.textContent;
  const on = isWished(wish);
  const act = document.getElementById('wAct');
  act.replaceChildren(wishIcon(on ? WISH_ICON_REMOVE : WISH_ICON_ADD), wishEl('span', '', on ? 'Remove from wishlist' : 'Add to wishlist'));
  act.className = on ? 'btn secondary' : 'btn primary';
  act.disabled = wishSending !== null && wishKey(wishSending) === wishKey(wish);
  document.getElementById('wTrailer').hidden = !(typeof wish.trailer === 'string' && wish.trailer);
  document.getElementById('wHow').textContent = on ? WISH_HOW_ON : WISH_HOW_OFF;
}

async function wishPageAct() {
  const wish = wishOpen;
  if (!wish || wishSending) return;
  const act = document.getElementById('wAct');
  wishSending = wish;
  act.disabled = true;
  try {
    await toggleWish(wish, act);
  } finally {
    wishSending = null;
    if (wishPageShown(wish)) {
      drawWish(wish);
      // The button was disabled under the keyboard's focus: the focus comes back to it.
      if (!document.activeElement || document.activeElement === document.body) act.focus({ preventScroll: true });
    }
  }
}

// A wish changed elsewhere on the page (a card's control): its open page follows.
function wishPageChanged(wish) {
  if (wishPageShown() && wishKey(wishOpen) === wishKey(wish) && wishSending === null) drawWish(wishOpen);
}

// After every library read: a wish whose title arrived has left the server's list, so
// it leaves the one kept here too; its open page gives way to the title's own page.
function wishesFollowLibrary() {
  const here = arrivalsHere(LIB);
  if (wishes) {
    for (const { arrival } of here) {
      const k = wishKey(arrival);
      const w = wishes.get(k);
      // A wish made again after the arrival (the title left the folders since) stays.
      if (w && (Number(arrival.at) || 0) * 1000 >= (Number(w.added) || 0)) wishes.delete(k);
    }
  }
  if (!wishPageShown()) return;
  if (!wishOn) {
    closeWish();
    return;
  }
  const open = wishOpen;
  const hit = here.find((x) => wishKey(x.arrival) === wishKey(open));
  // After this read's drawing, which does not wait for it.
  if (hit) queueMicrotask(() => { if (wishPageShown(open)) wishGivesWay(hit.title); });
}
