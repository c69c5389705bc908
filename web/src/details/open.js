// The title page: one overlay with the title's picture, name, facts and description, its
// buttons, a series' episodes, the cast, titles like it and the "About" block. It is
// drawn whole on opening; the buttons and the episodes are drawn again on their own when
// what they show changes.

// The title whose page is open, with `redraw` (its buttons drawn again); null while
// closed.
let detail = null;
// What the page shows: the title as the model has it, the season chosen, the entry that
// plays.
const detailView = { title: null, season: null, entry: null };
let detailsWired = false;
// Where the focus was before the page opened, to give it back on closing.
let detailsBackTo = null;

function dEl(id) {
  return document.getElementById(id);
}

function dMake(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function wireDetails() {
  if (detailsWired) return;
  detailsWired = true;
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && detail) refreshScreens(false).then(drawActions);
  });
  const text = dEl('dText');
  text.addEventListener('click', () => text.classList.add('full'));
}

// opts.from: the card it was opened from (for the opening motion); opts.inPlace: the
// page is drawn again on the same place (a version change), without motion.
function openDetails(given, from, opts = {}) {
  if (!given || !Array.isArray(given.eps) || !given.eps.length) return;
  // A card may hold the title of an older reading (a row drawn before a position
  // changed): the page shows the title as the model has it now.
  const title = titleNow(given);
  wireDetails();
  const box = dEl('details');
  const wasOpen = !box.hidden && !box.classList.contains('closing');
  detail = { ...title, redraw: drawActions };
  detailView.title = title;
  detailView.entry = nextUp(title);
  detailView.season = title.kind === 'show' ? detailView.entry.season : null;
  flipSrc = !opts.inPlace && !wasOpen && from && from.isConnected ? from : null;
  flipHome = opts.inPlace ? flipHome : flipSrc;

  drawPicture(title);
  setName(dEl('dName'), title);
  drawFacts(dEl('dFacts'), facts(title, detailView.entry));
  drawDescription(title);
  drawCredit(title);
  drawActions();
  drawEpisodeBlock(title);
  drawCast(title);
  drawLikeThis(title);
  drawAbout(title);
  box.setAttribute('aria-label', title.name);

  warmUp(detailView.entry);
  refreshScreens(true).then(() => { if (detail && detailView.title === title) drawActions(); });
  const scrolled = box.scrollTop;
  const active = document.activeElement;
  if (!wasOpen) detailsBackTo = active && active !== document.body && !box.contains(active) ? active : null;
  openOverlay(box);
  box.scrollTop = opts.inPlace ? scrolled : 0;
  if (!opts.inPlace) startFlip(box, wasOpen);
  const play = dEl('dActions').querySelector('.btn.primary');
  if (play && !opts.inPlace) play.focus({ preventScroll: true });
  if (title.kind === 'show') setTimeout(() => scrollToUnwatched(title), EPISODE_SCROLL_AFTER);
}

function closeDetails() {
  closeOverlay(dEl('details'));
}

// Called as the title page begins to close.
function detailsClosing(now) {
  detail = null;
  detailView.title = null;
  const back = detailsBackTo;
  detailsBackTo = null;
  // Also when the player takes over: it gives the focus back there on closing.
  if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
  if (!now) startFlipBack();
  else endFlip();
}

// The picture: the backdrop, else the large frame of the first episode, blurred while it
// could give something away.
function drawPicture(title) {
  const img = dEl('dPic');
  const m = title.meta || {};
  img.alt = '';
  if (!img.dataset.fades) {
    img.dataset.fades = '1';
    img.addEventListener('load', () => img.classList.add('in'));
  }
  img.classList.toggle('spoil', !m.backdrop && !isFinished(nextUp(title)));
  setPicture(img, m.backdrop ? artUrl(m.backdrop) : thumb(title.eps[0], true));
}

function drawDescription(title) {
  const text = dEl('dText');
  text.classList.remove('full');
  const overview = title.meta && title.meta.overview;
  if (overview) text.textContent = overview;
  else if (title.kind === 'show') text.textContent = `${title.eps.length} episodes in your library.`;
  else text.textContent = '';
  text.hidden = !text.textContent;
}

// The same title as the library has it now, after the model was read anew.
function titleNow(title) {
  return titleOf(title.eps[0]) || LIB.titles.find((t) => t.key === title.key) || title;
}

// Plays from the title page: the page goes at once, as every overlay does when the
// player opens.
function playFromDetails(entry, fromStart = false) {
  closeOverlay(dEl('details'), true);
  openPlayer(fromStart ? Object.assign({}, entry, { progress: 0, fromStart: true }) : entry);
}
