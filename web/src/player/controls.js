// The bars over the picture: shown on any movement, key or change and hidden 3 seconds
// later while the video plays (with the mouse pointer), the seek bar with its tip, the
// transport buttons, volume, picture in picture and fullscreen.
// The waits that tell one click or tap from two, and idle bars from used ones. One object,
// so a test on a busy machine can lengthen them instead of racing them.
const pointerTimes = { hideBars: 3000, clickWait: 300, tapJoin: 700 };
const TIP_EDGE = 112;
const TIP_SETTLE = 90;
const TOAST_FOR = 3500;

let hideTimer = 0;
let dragging = false;
// A mouse resting on a bar keeps the bars: its user is about to press something there.
let overBars = false;
let dragPos = null;
let toastTimers = [];

function controlsShown() {
  return !!st && !pEl('player').classList.contains('idle');
}

function wake() {
  const p = pEl('player');
  p.classList.remove('idle');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(tryHide, pointerTimes.hideBars);
}

function tryHide() {
  hideTimer = 0;
  if (!st) return;
  const v = playerVideo();
  if (v.paused || dragging || overBars || playerMenuIsOpen() || !pEl('playFail').hidden) return;
  const p = pEl('player');
  p.classList.add('idle');
  if (st.skipTo != null && performance.now() - st.skipSince >= SKIP_SHOWS_FOR) pEl('skip').hidden = true;
}

// The status line: a short sentence over the picture, `delayMs` from now.
function toastSay(text, delayMs = 0) {
  const show = () => {
    const toast = pEl('toast');
    toast.textContent = text;
    toast.classList.add('on');
    const t = setTimeout(() => {
      if (toast.textContent === text) toast.classList.remove('on');
    }, TOAST_FOR);
    toastTimers.push(t);
  };
  if (delayMs > 0) toastTimers.push(setTimeout(show, delayMs));
  else show();
}

function clearToast() {
  for (const t of toastTimers) clearTimeout(t);
  toastTimers = [];
  const toast = pEl('toast');
  toast.classList.remove('on');
  toast.textContent = '';
}

function drawPlayState() {
  const v = playerVideo();
  const playing = !!st && !v.paused && !v.ended;
  const b = pEl('play');
  b.classList.toggle('on', playing);
  b.setAttribute('aria-label', playing ? 'Pause' : 'Play');
  const p = pEl('player');
  p.classList.toggle('paused', !playing);
  // A video paused by the viewer shows a large Play over the picture.
  p.classList.toggle('held', !!st && st.playedOnce && v.paused && !v.ended && pEl('playFail').hidden);
}

function togglePlay() {
  if (!st) return;
  const v = playerVideo();
  if (v.paused || v.ended) {
    if (typeof partyNote === 'function') partyNote('play', playerPos());
    playWhenAllowed(v);
  } else {
    if (typeof partyNote === 'function') partyNote('pause', playerPos());
    v.pause();
  }
  wake();
}

// What the seek bar shows: the place the viewer drags to, a gathered step's target, or
// the position.
function shownPos() {
  if (dragPos != null) return dragPos;
  if (stepTarget != null) return stepTarget;
  return playerPos();
}

function drawBars() {
  if (!st) return;
  const v = playerVideo();
  const dur = playerDuration();
  const pos = shownPos();
  const share = (x) => (dur > 0 ? Math.min(1, Math.max(0, x / dur)) : 0);
  const seekBar = pEl('seek');
  seekBar.querySelector('.played').style.transform = `scaleX(${share(pos)})`;
  seekBar.querySelector('.knob').style.left = `${share(pos) * 100}%`;
  let end = 0;
  const b = v.buffered;
  if (b.length) end = st.offset + b.end(b.length - 1);
  seekBar.querySelector('.buffered').style.transform = `scaleX(${share(end)})`;
  seekBar.setAttribute('aria-valuemax', String(Math.floor(dur)));
  seekBar.setAttribute('aria-valuenow', String(Math.floor(pos)));
  seekBar.setAttribute('aria-valuetext', `${fmt(pos)} of ${fmt(dur)}`);
  pEl('time').textContent = `${fmt(pos)} / ${fmt(dur)}`;
}

// A mark on the seek bar at every chapter's start after the first second.
function drawMarks(item) {
  const marks = pEl('marks');
  marks.replaceChildren();
  const dur = Number(item.duration) || 0;
  if (dur <= 0) return;
  for (const c of Array.isArray(item.chapters) ? item.chapters : []) {
    const at = Number(c && c.start);
    if (!(at > 1) || at >= dur) continue;
    const m = document.createElement('i');
    m.style.left = `${(at / dur) * 100}%`;
    marks.append(m);
  }
}

function chapterAt(t) {
  const list = st && Array.isArray(st.it.chapters) ? st.it.chapters : [];
  const c = list.find((x) => t >= Number(x.start) && t < Number(x.end));
  return c && c.title ? String(c.title) : '';
}

// ---- The seek bar ------------------------------------------------------------------

let tipTimer = 0;

function seekBarTime(e) {
  const r = pEl('seek').getBoundingClientRect();
  const x = Math.min(Math.max(0, e.clientX - r.left), r.width);
  return { t: r.width > 0 ? (x / r.width) * playerDuration() : 0, x, width: r.width };
}

function showTip(e) {
  if (!st) return;
  const { t, x, width } = seekBarTime(e);
  const tip = pEl('tip');
  tip.hidden = false;
  const half = Math.min(TIP_EDGE, width / 2);
  tip.style.left = `${Math.min(Math.max(x, half), width - half)}px`;
  tip.querySelector('.tipTime').textContent = fmt(t);
  tip.querySelector('.tipName').textContent = chapterAt(t);
  clearTimeout(tipTimer);
  const img = tip.querySelector('img');
  const want = frameUrl(t);
  tipTimer = setTimeout(() => {
    if (!st || tip.hidden) return;
    if (img.getAttribute('src') !== want) img.src = want;
  }, TIP_SETTLE);
}

function hideTip() {
  clearTimeout(tipTimer);
  pEl('tip').hidden = true;
}

function wireSeekBar() {
  const bar = pEl('seek');
  const img = pEl('tip').querySelector('img');
  img.addEventListener('load', () => img.classList.add('in'));
  img.addEventListener('error', () => img.classList.remove('in'));
  bar.addEventListener('pointerdown', (e) => {
    if (!st || e.button > 0) return;
    dragging = true;
    try { bar.setPointerCapture(e.pointerId); } catch (x) { /* not capturable */ }
    dragPos = seekBarTime(e).t;
    bar.classList.add('drag');
    showTip(e);
    drawBars();
    wake();
  });
  bar.addEventListener('pointermove', (e) => {
    if (!st) return;
    if (dragging) {
      dragPos = seekBarTime(e).t;
      drawBars();
    }
    if (e.pointerType !== 'touch' || dragging) showTip(e);
    wake();
  });
  const release = (e, go) => {
    if (!dragging) return;
    dragging = false;
    bar.classList.remove('drag');
    const t = go ? seekBarTime(e).t : null;
    dragPos = null;
    if (t != null) seek(t);
    if (e.pointerType === 'touch') hideTip();
    drawBars();
    wake();
  };
  bar.addEventListener('pointerup', (e) => release(e, true));
  bar.addEventListener('pointercancel', (e) => release(e, false));
  bar.addEventListener('pointerleave', () => { if (!dragging) hideTip(); });
}

// ---- The picture ---------------------------------------------------------------------

let clickTimer = 0;
// Whether the bars were hidden when the press that makes this click began.
let idleAtPress = false;
let lastClickAt = -1e9;
let lastStep = { side: 0, at: -1e9 };

function surfaceClick(e) {
  if (!st) return;
  const r = pEl('surface').getBoundingClientRect();
  const x = r.width > 0 ? (e.clientX - r.left) / r.width : 0.5;
  const side = x < 0.35 ? -1 : x > 0.65 ? 1 : 0;
  const now = performance.now();
  if (side && lastStep.side === side && now - lastStep.at <= pointerTimes.tapJoin) {
    lastStep.at = now;
    stepSeek(side);
    return;
  }
  if (clickTimer && now - lastClickAt <= pointerTimes.clickWait) {
    clearTimeout(clickTimer);
    clickTimer = 0;
    if (side) {
      lastStep = { side, at: now };
      stepSeek(side);
    } else {
      toggleFullscreen();
    }
    return;
  }
  lastClickAt = now;
  // On a touch screen the first tap over hidden controls only brings them back.
  const justShow = e.pointerType === 'touch' && idleAtPress;
  wake();
  clearTimeout(clickTimer);
  clickTimer = setTimeout(() => {
    clickTimer = 0;
    if (!justShow) togglePlay();
  }, pointerTimes.clickWait);
}

// ---- Volume, fullscreen, picture in picture, the screen kept awake --------------------

function storedVolume() {
  const v = parseFloat(store.get('vol'));
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

function setVolume(value) {
  const v = playerVideo();
  const vol = Math.min(1, Math.max(0, Math.round(Number(value) * 100) / 100));
  v.volume = vol;
  v.muted = false;
  store.set('vol', String(vol));
  drawVolume();
}

function drawVolume() {
  const v = playerVideo();
  const slider = pEl('vol');
  const vol = v.muted ? 0 : v.volume;
  if (Number(slider.value) !== vol) slider.value = String(vol);
  slider.style.setProperty('--fill', `${vol * 100}%`);
  const mute = pEl('mute');
  mute.classList.toggle('off', v.muted || v.volume === 0);
  mute.setAttribute('aria-label', v.muted ? 'Unmute' : 'Mute');
}

function toggleMute() {
  const v = playerVideo();
  v.muted = !v.muted;
  if (!v.muted && v.volume === 0) setVolume(0.5);
  drawVolume();
}

function fullscreenNow() {
  return !!(document.fullscreenElement || document.webkitFullscreenElement);
}

function toggleFullscreen() {
  const p = pEl('player');
  try {
    if (fullscreenNow()) {
      const exit = document.exitFullscreen || document.webkitExitFullscreen;
      if (exit) Promise.resolve(exit.call(document)).catch(() => {});
    } else if (p.requestFullscreen) {
      p.requestFullscreen().catch(() => {});
    } else if (p.webkitRequestFullscreen) {
      p.webkitRequestFullscreen();
    } else {
      // A phone that gives fullscreen only to the video itself.
      const v = playerVideo();
      if (v.webkitEnterFullscreen) v.webkitEnterFullscreen();
    }
  } catch (e) { /* not offered here */ }
}

function endFullscreen() {
  try {
    if (fullscreenNow()) {
      const exit = document.exitFullscreen || document.webkitExitFullscreen;
      if (exit) Promise.resolve(exit.call(document)).catch(() => {});
    }
  } catch (e) { /* nothing to end */ }
}

function pipOffered() {
  try { return !!document.pictureInPictureEnabled && !playerVideo().disablePictureInPicture; } catch (e) { return false; }
}

function togglePip() {
  const v = playerVideo();
  try {
    if (document.pictureInPictureElement) document.exitPictureInPicture().catch(() => {});
    else if (v.requestPictureInPicture) v.requestPictureInPicture().catch(() => {});
  } catch (e) { /* not offered */ }
}

function endPip() {
  try { if (document.pictureInPictureElement) document.exitPictureInPicture().catch(() => {}); } catch (e) { /* none */ }
}

let wakeLock = null;

function keepAwake() {
  try {
    if (wakeLock || !navigator.wakeLock || document.hidden) return;
    navigator.wakeLock.request('screen').then((lock) => {
      if (!st || playerVideo().paused) {
        lock.release().catch(() => {});
        return;
      }
      wakeLock = lock;
      lock.addEventListener('release', () => { if (wakeLock === lock) wakeLock = null; });
    }).catch(() => {});
  } catch (e) { /* not offered */ }
}

function letSleep() {
  const lock = wakeLock;
  wakeLock = null;
  if (lock) lock.release().catch(() => {});
}
