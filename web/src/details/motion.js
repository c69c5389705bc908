// The opening motion: a copy of the card's picture moves from the card to the title
// page's big picture and fades, so the page seems to grow out of the card; closing moves
// the big picture back to the card when that card is still there.

// The card the next opening starts from, the card a close returns to (none when the page
// was opened from elsewhere or again in place), and the moving picture.
let flipSrc = null;
let flipHome = null;
let flipEl = null;
let flipTimer = 0;
const FLIP_REMOVE_MS = 520;

function motionAllowed() {
  try { return !window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { return true; }
}

// A rectangle worth moving from: larger than 8 px each way and inside the window.
function flipRectOK(r) {
  return r.width > 8 && r.height > 8 && r.right > 0 && r.bottom > 0 && r.left < window.innerWidth && r.top < window.innerHeight;
}

function endFlip() {
  clearTimeout(flipTimer);
  flipTimer = 0;
  if (flipEl) flipEl.remove();
  flipEl = null;
  document.getElementById('details').classList.remove('flipping');
}

// Moves a copy of `img` from rectangle `from` to rectangle `to`, fading as it arrives.
function flyPicture(src, from, to, className) {
  endFlip();
  const fly = document.createElement('img');
  fly.className = `flyPic ${className}`;
  fly.alt = '';
  fly.src = src;
  Object.assign(fly.style, { left: `${to.left}px`, top: `${to.top}px`, width: `${to.width}px`, height: `${to.height}px` });
  const sx = from.width / to.width;
  const sy = from.height / to.height;
  fly.style.setProperty('--flip-from', `translate(${from.left - to.left}px, ${from.top - to.top}px) scale(${sx}, ${sy})`);
  document.body.append(fly);
  flipEl = fly;
  flipTimer = setTimeout(endFlip, FLIP_REMOVE_MS);
  return fly;
}

function cardImage(cardEl) {
  return cardEl && cardEl.querySelector('.pic > img:not(.logo)');
}

// Called as the page opens; `wasOpen` when it was already open (no motion then).
function startFlip(box, wasOpen) {
  endFlip();
  const src = flipSrc;
  flipSrc = null;
  const pic = document.getElementById('dPic');
  const cardImg = cardImage(src);
  if (wasOpen || !src || !cardImg || !motionAllowed()) return;
  const from = src.getBoundingClientRect();
  const to = pic.getBoundingClientRect();
  if (!flipRectOK(from) || !flipRectOK(to)) return;
  box.classList.add('flipping');
  flyPicture(cardImg.currentSrc || cardImg.src, from, to, 'flipOpen');
}

// Called as the page closes: the big picture goes back to its card.
function startFlipBack() {
  const home = flipHome;
  flipHome = null;
  endFlip();
  const pic = document.getElementById('dPic');
  if (!home || !home.isConnected || !motionAllowed() || !pic.getAttribute('src')) return;
  const to = home.getBoundingClientRect();
  const from = pic.getBoundingClientRect();
  if (!flipRectOK(from) || !flipRectOK(to)) return;
  // The picture starts where the big one stands and ends on the card.
  const fly = flyPicture(pic.currentSrc || pic.src, to, to, 'flipBack');
  fly.style.setProperty('--flip-from', `translate(${from.left - to.left}px, ${from.top - to.top}px) scale(${from.width / to.width}, ${from.height / to.height})`);
}
