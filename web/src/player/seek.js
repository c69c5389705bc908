// Moving in the video. Direct play and HLS move the element; a server stream moves
// within what it has buffered, else restarts at the target, with the target's still
// picture shown over the video at once. Ten-second steps are gathered so a burst of taps
// restarts a server stream only once.
const STEP = 10;
const STEP_JOIN = 900;
const STEP_WAIT = 380;
const TAP_HIDE = 750;

let stepRun = null;   // { side, from, total, last }
let stepTimer = 0;    // the gathered seek of a server stream, waiting for the taps to end
let stepTarget = null;
const tapHideTimers = { '-1': 0, '1': 0 };

function clampTime(t) {
  const dur = playerDuration();
  const top = dur > 1 ? dur - 1 : Math.max(0, dur);
  return Math.min(Math.max(0, Number(t) || 0), top);
}

function bufferedHolds(v, t) {
  const b = v.buffered;
  for (let i = 0; i < b.length; i++) if (t >= b.start(i) && t <= b.end(i) - 0.25) return true;
  return false;
}

function seek(t) {
  if (!st) return;
  const target = clampTime(t);
  if (typeof partyNote === 'function') partyNote('seek', target);
  const v = playerVideo();
  st.timing = { at: performance.now(), kind: 'seek' };
  if (st.direct) {
    // Before the stream has told its length the jump waits for it (streamReady).
    st.seeking = true;
    st.at = target;
    if (!st.loading) v.currentTime = target;
    drawBars();
    return;
  }
  const rel = target - st.offset;
  if (!st.loading && rel >= 0 && bufferedHolds(v, rel)) {
    st.seeking = true;
    v.currentTime = rel;
    drawBars();
    return;
  }
  showShot(target);
  start(target);
}

// The still picture of the target: the server's frame of the ten-second stretch it
// falls in. It hides when the new stream shows its first picture.
function showShot(t) {
  const shot = pEl('shot');
  if (!st) return;
  shot.src = frameUrl(t);
  shot.hidden = false;
}

function hideShot() {
  const shot = pEl('shot');
  shot.hidden = true;
  shot.removeAttribute('src');
}

function frameUrl(t) {
  return `/api/media/${encodeURIComponent(st.it.id)}/frame?t=${Math.max(0, Math.floor(t / 10) * 10)}`;
}

// side -1 steps back, 1 forward.
function stepSeek(side) {
  if (!st) return;
  const now = performance.now();
  if (stepRun && stepRun.side === side && now - stepRun.last <= STEP_JOIN) {
    stepRun.total += STEP;
  } else {
    stepRun = { side, from: stepTarget != null ? stepTarget : playerPos(), total: STEP };
  }
  stepRun.last = now;
  const target = clampTime(stepRun.from + side * stepRun.total);
  showTap(side, stepRun.total);
  clearTimeout(stepTimer);
  if (st.direct) {
    stepTimer = 0;
    stepTarget = null;
    seek(target);
    return;
  }
  stepTarget = target;
  stepTimer = setTimeout(() => {
    stepTimer = 0;
    stepTarget = null;
    seek(target);
  }, STEP_WAIT);
  drawBars();
}

function nudge(d) {
  if (d) stepSeek(d < 0 ? -1 : 1);
}

function cancelStep() {
  clearTimeout(stepTimer);
  stepTimer = 0;
  stepTarget = null;
  stepRun = null;
}

function showTap(side, total) {
  const here = pEl(side < 0 ? 'tapL' : 'tapR');
  const there = pEl(side < 0 ? 'tapR' : 'tapL');
  there.hidden = true;
  clearTimeout(tapHideTimers[String(-side)]);
  here.querySelector('.tapText').textContent = `${Math.round(total)} seconds`;
  here.hidden = false;
  here.classList.remove('pulse');
  void here.offsetWidth; // start the pulse again
  here.classList.add('pulse');
  clearTimeout(tapHideTimers[String(side)]);
  tapHideTimers[String(side)] = setTimeout(() => { here.hidden = true; }, TAP_HIDE);
}
