// The opening's play (the head decided whether it plays; see head/opening.js). The
// product name comes in letter by letter three times over, winds into the centre where
// the mark grows, and the mark glides onto the bar's logo while the dark ground fades.
// Only timers decide when it ends; the animations are drawing and may lag or be skipped.
// The library loads underneath all the while: nothing waits for this.

const OPENING_WORD = 'Vimbrel';
const OPENING_END_MS = 1730;
const OPENING_MEASURE_MS = 1200;
const OPENING_FONT_WAIT_MS = 300;
// Screens that cover the bar: with one of them up, the logo is no target.
const OPENING_COVERS = ['who', 'pair', 'wiz', 'calm'];
// Ends the opening while it plays; null otherwise.
let openingStop = null;

// The letter size for a window of this width: larger on narrow windows, within bounds.
function openingLetterSize(width) {
  const size = width * (width < 700 ? 0.128 : 0.0625);
  return Math.round(Math.min(120, Math.max(40, size)));
}

// Where the mark lands: the bar's logo when it is drawn, on screen and not covered; else
// null.
function openingTarget() {
  const logo = document.querySelector('#header .logo img');
  if (!logo) return null;
  for (const id of OPENING_COVERS) {
    const el = document.getElementById(id);
    if (el && !el.hidden && el.getClientRects().length) return null;
  }
  const r = logo.getBoundingClientRect();
  if (!(r.width > 8 && r.height > 8)) return null;
  if (r.right <= 0 || r.bottom <= 0 || r.left >= innerWidth || r.top >= innerHeight) return null;
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width };
}

function playOpening() {
  const root = document.documentElement;
  const layer = document.getElementById('intro');
  if (root.classList.contains('openfade')) {
    // Reduced motion: the page fades in by its style; the marker goes once that is over.
    if (layer) layer.remove();
    setTimeout(() => root.classList.remove('openfade'), 500);
    return;
  }
  if (!root.classList.contains('opening') || !layer) {
    if (layer) layer.remove();
    root.classList.remove('opening');
    return;
  }

  let over = false;
  const timers = [];
  const end = () => {
    if (over) return;
    over = true;
    for (const t of timers) clearTimeout(t);
    openingStop = null;
    removeEventListener('keydown', onKey, true);
    layer.remove();
    root.classList.remove('opening');
  };
  // Any key ends it, and is kept from the page: it was meant for the opening.
  const onKey = (e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
    end();
  };
  addEventListener('keydown', onKey, true);
  layer.addEventListener('pointerdown', end);
  openingStop = end;

  const size = openingLetterSize(innerWidth);
  layer.style.setProperty('--intro-size', `${size}px`);
  const words = [...layer.querySelectorAll('.intro-word')];
  for (const word of words) {
    for (const ch of OPENING_WORD) {
      const span = document.createElement('span');
      span.textContent = ch;
      word.append(span);
    }
  }

  let fontWait = Promise.resolve();
  try {
    fontWait = Promise.race([
      document.fonts.load(`800 ${size}px Inter`).catch(() => {}),
      new Promise((done) => { setTimeout(done, OPENING_FONT_WAIT_MS); }),
    ]);
  } catch (e) { /* no font loading interface: start at once */ }
  fontWait.then(() => {
    if (over) return;
    openingTimeline(layer, size, openingTarget());
    layer.classList.add('run');
    timers.push(setTimeout(() => openingGlide(layer, size, openingTarget()), OPENING_MEASURE_MS));
    timers.push(setTimeout(end, OPENING_END_MS));
  });
}

// Something that covers the page came up (the player): the opening gives way at once,
// and the next key is the new screen's.
function endOpening() {
  if (openingStop) openingStop();
}

// The timeline up to the glide (times in ms from the start; 1.7 s in all).
function openingTimeline(layer, size, target) {
  const part = (sel) => layer.querySelector(sel);
  const play = (el, frames, options) => {
    if (el && el.animate) el.animate(frames, { fill: 'both', ...options });
  };
  // Letters: each comes in, holds, and winds into the centre point, the last a little
  // later than the first (1.10 s to 1.22 s); the trails run 36 and 72 ms behind.
  const trailDelay = { 'intro-main': 0, 'intro-trail1': 36, 'intro-trail2': 72 };
  for (const word of layer.querySelectorAll('.intro-word')) {
    const delay = trailDelay[[...word.classList].find((c) => c in trailDelay)] || 0;
    const wordBox = word.getBoundingClientRect();
    const centre = wordBox.left + wordBox.width / 2;
    [...word.children].forEach((span, i) => {
      const box = span.getBoundingClientRect();
      const dx = centre - (box.left + box.width / 2);
      const turn = dx >= 0 ? 200 : -200;
      play(span, [
        { offset: 0, opacity: 0, transform: `translateY(${0.35 * size}px) scale(.9)` },
        { offset: 0.22, opacity: 1, transform: 'none' },
        { offset: 0.55, opacity: 1, transform: 'none', easing: 'cubic-bezier(.55,0,.7,.4)' },
        { offset: 0.82, opacity: 0.9, transform: `translate(${dx * 0.55}px, ${-0.28 * size}px) rotate(${turn * 0.45}deg) scale(.7)` },
        { offset: 1, opacity: 0, transform: `translate(${dx}px, 0) rotate(${turn}deg) scale(.12)` },
      ], { duration: 1100 + i * 20, delay: delay + i * 28, easing: 'cubic-bezier(.2,.8,.2,1)' });
    });
  }
  play(part('.intro-mark'), [
    { opacity: 0, transform: 'scale(.05)' },
    { opacity: 1, transform: 'scale(1)' },
  ], { delay: 1010, duration: 290, easing: 'cubic-bezier(.2,.8,.2,1)' });
  play(part('.intro-glow'), [
    { offset: 0, opacity: 0, transform: 'scale(.3)' },
    { offset: 180 / 680, opacity: 1, transform: 'scale(1.1)' },
    { offset: 1, opacity: 0, transform: 'scale(1.35)' },
  ], { delay: 1020, duration: 680 });
  play(part('.intro-flare'), [
    { offset: 0, opacity: 0, transform: 'scale(.4)' },
    { offset: 110 / 480, opacity: 1, transform: 'scale(1)' },
    { offset: 1, opacity: 0, transform: 'scale(1.2)' },
  ], { delay: 1040, duration: 480 });
  play(part('.intro-ground'), [{ opacity: 1 }, { opacity: 0 }], { delay: 1310, duration: 390, easing: 'ease-out' });
  // The glide as measured now; the second measure at 1200 ms replaces it.
  if (target) openingGlide(layer, size, target, 1250);
}

// From 1.25 s the group glides onto the target, scaled so that the mark takes the logo's
// width; without a target the mark fades and shrinks where it is. `at` is the start in ms
// from the timeline's start when set up at once, or none when set up at 1.2 s.
function openingGlide(layer, size, target, at) {
  const group = layer.querySelector('.intro-group');
  if (!group || !group.animate) return;
  for (const a of group.getAnimations()) a.cancel();
  const delay = at === undefined ? 50 : at;
  if (target) {
    const scale = target.width / (size * 2.457);
    const dx = target.x - innerWidth / 2;
    const dy = target.y - innerHeight / 2;
    group.animate([
      { transform: 'none' },
      { transform: `translate(${dx}px, ${dy}px) scale(${scale})` },
    ], { delay, duration: 450, easing: 'cubic-bezier(.65,0,.25,1)', fill: 'both' });
  } else {
    group.animate([
      { opacity: 1, transform: 'none' },
      { opacity: 0, transform: 'scale(.85)' },
    ], { delay, duration: 450, easing: 'cubic-bezier(.2,.8,.2,1)', fill: 'both' });
  }
}
