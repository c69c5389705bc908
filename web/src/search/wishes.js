// The wish list: titles a person wants but does not have, shown dimmed and never
// playable. Read from the server when first needed, then kept in step with every change
// made here; read afresh whenever its screen is opened, since another device may have
// changed it.
const SAY_WISHES_UNREACHABLE = 'Your wishlist cannot be reached right now.';
const SAY_WISH_IN_LIBRARY = 'That title is already in your library.';
const SAY_WISH_NOT_ADDED = 'Could not add it to your wishlist.';
const SAY_WISH_NOT_REMOVED = 'Could not remove it from your wishlist.';

// "kind:id" -> wish; null until read.
let wishes = null;
let wishReading = null;

function isWishRecord(w) {
  return !!w && typeof w === 'object' && (w.kind === 'movie' || w.kind === 'tv') && Number.isInteger(w.id) && w.id > 0;
}

function wishKey(w) {
  return `${w.kind}:${w.id}`;
}

// Reads the wish list; gives whether it could. Readers at the same time share one read.
function loadWishes() {
  if (wishReading) return wishReading;
  wishReading = (async () => {
    try {
      const res = await api('wishlist');
      const body = res.ok ? await res.json() : null;
      if (!body || !Array.isArray(body.wishes)) return false;
      wishes = new Map(body.wishes.filter(isWishRecord).map((w) => [wishKey(w), w]));
      return true;
    } catch (e) {
      return false;
    } finally {
      wishReading = null;
    }
  })();
  return wishReading;
}

// The library stopped offering the wish list: nothing of it stays.
function clearWish() {
  wishes = null;
  if (typeof clearDiscover === 'function') clearDiscover();
}

function isWished(w) {
  return wishes ? wishes.has(wishKey(w)) : !!w.wished;
}

async function toggleWish(wish, control) {
  if (wishes === null && !(await loadWishes())) {
    say(SAY_WISHES_UNREACHABLE);
    return;
  }
  const on = !wishes.has(wishKey(wish));
  if (control) control.setAttribute('aria-busy', 'true');
  let res = null;
  try {
    res = on
      ? await api(`wishlist${LOCALE === 'he' ? '?lang=he' : ''}`, { kind: wish.kind, id: wish.id })
      : await api(`wishlist/${encodeURIComponent(wish.kind)}/${encodeURIComponent(wish.id)}`, undefined, 'DELETE');
  } catch (e) {
    res = null;
  }
  if (control) control.removeAttribute('aria-busy');
  if (!res || !res.ok) {
    say(res && res.status === 409 ? SAY_WISH_IN_LIBRARY : (on ? SAY_WISH_NOT_ADDED : SAY_WISH_NOT_REMOVED));
    return;
  }
  if (on) {
    let kept = null;
    if (res.status === 200) {
      try { kept = await res.json(); } catch (e) { kept = null; }
    }
    wishes.set(wishKey(wish), isWishRecord(kept) ? kept : Object.assign({}, wish, { added: Date.now() }));
  } else {
    wishes.delete(wishKey(wish));
  }
  wish.wished = on;
  for (const box of document.querySelectorAll('.wishcard')) {
    if (box.wish && wishKey(box.wish) === wishKey(wish)) paintWishAdd(box.querySelector('.wishadd'), on);
  }
  wishPageChanged(wish);
  if (view === 'wish' && !searchText() && shellShows('browse')) renderWishlist(false);
}

function wishEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function paintWishAdd(btn, on) {
  if (!btn) return;
  btn.replaceChildren(wishEl('span', 'wishMark', on ? '✓' : '+'), wishEl('span', '', on ? 'On your wishlist' : 'Wishlist'));
  btn.setAttribute('aria-label', on ? 'Remove from wishlist' : 'Add to wishlist');
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// Words inside a wish card's caption go through the Hebrew layer when it is there.
function wishWords(text) {
  return typeof translateText === 'function' ? translateText(text) : text;
}

function wishCard(wish) {
  const box = wishEl('article', 'card postercard wishcard');
  box.tabIndex = 0;
  box.setAttribute('role', 'button');
  box.setAttribute('aria-label', String(wish.title || ''));
  box.wish = wish;
  const pic = wishEl('div', 'pic');
  if (typeof wish.poster === 'string' && wish.poster) {
    pic.append(cardPicture(artUrl(wish.poster), 'poster'));
  } else {
    pic.append(wishEl('span', 'bigname', String(wish.title || '')));
  }
  pic.append(wishEl('span', 'nothere', wishWords('Not in your library')));
  const line = [wish.year ? String(wish.year) : '', wishWords(wish.kind === 'tv' ? 'Show' : 'Film')].filter(Boolean).join(' · ');
  const add = wishEl('button', 'wishadd');
  add.type = 'button';
  paintWishAdd(add, isWished(wish));
  add.addEventListener('click', (e) => {
    e.stopPropagation();
    if (add.getAttribute('aria-busy') !== 'true') toggleWish(box.wish, add);
  });
  add.addEventListener('keydown', (e) => e.stopPropagation());
  box.append(pic, wishEl('h3', 'name', String(wish.title || '')), wishEl('p', 'line', line), add);
  const open = () => { if (typeof openWish === 'function') openWish(box.wish); };
  box.addEventListener('click', open);
  box.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target === box) { e.preventDefault(); open(); }
  });
  return box;
}

// The wish list screen: read afresh when the view was just opened, else what is known.
async function renderWishlist(fresh) {
  document.getElementById('browseTitle').textContent = 'Wishlist';
  const grid = document.getElementById('grid');
  if (fresh || wishes === null) {
    const ok = await loadWishes();
    if (view !== 'wish' || searchText()) return;
    if (!ok && wishes === null) {
      grid.replaceChildren(wishEl('p', 'empty', SAY_WISHES_UNREACHABLE));
      return;
    }
  }
  const list = [...wishes.values()].sort((a, b) => (Number(b.added) || 0) - (Number(a.added) || 0));
  if (!list.length) {
    const box = wishEl('div', 'empty');
    box.append(wishEl('strong', '', 'Nothing on your wishlist yet'),
      wishEl('p', '', 'Search for any film or show you want but do not have yet, add it here, and Vimbrel tells you when it arrives in your folders.'),
      privacyNote());
    grid.replaceChildren(box);
    return;
  }
  grid.replaceChildren(wishEl('p', 'wishLine', 'Not in your library yet. Each one leaves this list by itself when it arrives in your folders.'),
    ...list.map((w) => wishCard(w)));
}
