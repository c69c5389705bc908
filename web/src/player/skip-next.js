// Skipping the intro or recap, and going on to the next episode near the end, worked
// out again on every time update.
const SKIP_SHOWS_FOR = 10000;
const NEAR_END = 30;
const COUNT_FROM_END = 12;
const COUNT_FOR = 10;

function inRangeNow(r, pos) {
  return !!r && pos >= r.start && pos < r.end - 1;
}

function skipAndNext() {
  if (!st || st.loading) return;
  const pos = playerPos();
  drawSkip(pos);
  if (st) drawNext(pos);
}

function drawSkip(pos) {
  const pill = pEl('skip');
  const recap = inRangeNow(st.recap, pos);
  const range = recap ? st.recap : inRangeNow(st.intro, pos) ? st.intro : null;
  if (!range) {
    st.skipTo = null;
    pill.hidden = true;
    return;
  }
  if (st.skipTo !== range.end) {
    st.skipTo = range.end;
    st.skipSince = performance.now();
  }
  if (!recap && !st.autoSkipped && !st.seeking && (store.get('autoSkip') === '1' || st.binge)) {
    // Once per opened item: seeking back into the intro afterwards is the viewer's wish.
    st.autoSkipped = true;
    const s = st;
    pill.hidden = true;
    seek(range.end);
    setTimeout(() => { if (st === s) toastSay('Intro skipped'); }, 1500);
    return;
  }
  pill.textContent = recap ? 'Skip Recap' : 'Skip Intro';
  pill.hidden = !(performance.now() - st.skipSince < SKIP_SHOWS_FOR || controlsShown());
}

function skipNow() {
  if (!st || st.skipTo == null || pEl('skip').hidden) return false;
  const to = st.skipTo;
  pEl('skip').hidden = true;
  seek(to);
  return true;
}

function drawNext(pos) {
  const pill = pEl('next');
  const cancel = pEl('nextCancel');
  const dur = playerDuration();
  const near = !!st.next && dur > 0 && (st.credits ? pos >= st.credits.start : dur - pos < NEAR_END);
  if (!near) {
    pill.hidden = true;
    cancel.hidden = true;
    st.nextCancelled = false;
    st.countFrom = 0;
    return;
  }
  pill.hidden = false;
  const text = pill.querySelector('.pillText');
  const fill = pill.querySelector('.fill');
  const counts = store.get('autoNext') !== '0' && !st.nextCancelled && !sleepAtEndOfEpisode();
  const from = st.credits ? st.credits.start : Math.max(0, dur - COUNT_FROM_END);
  if (!counts || pos < from) {
    text.textContent = 'Next Episode';
    fill.style.transform = 'scaleX(0)';
    cancel.hidden = !counts;
    return;
  }
  st.countFrom = from;
  const left = COUNT_FOR - (pos - from);
  if (left <= 0) {
    playNext();
    return;
  }
  text.textContent = `Next Episode in ${Math.max(1, Math.ceil(left))}`;
  fill.style.transform = `scaleX(${Math.min(1, Math.max(0, (pos - from) / COUNT_FOR))})`;
  cancel.hidden = false;
}

function watchCredits() {
  if (!st) return;
  st.nextCancelled = true;
  pEl('nextCancel').hidden = true;
  drawNext(playerPos());
}

// The next episode counts this one as finished first, then plays from its own place.
async function playNext() {
  if (!st || !st.next || openingNow) return;
  const s = st;
  const next = s.next;
  postPosition(s, playerDuration());
  openPlayer(next, true);
}

// The video ended. An end well before the length is a stream that stopped early.
function videoEnded() {
  if (!st) return;
  const dur = playerDuration();
  if (dur - playerPos() > 8) return;
  if (st.next && sleepAtEndOfEpisode()) {
    postPosition(st, dur);
    sleepClear();
    toastSay('Stopped by the sleep timer');
    drawPlayState();
    return;
  }
  // With "Play the next episode" off the player stays on the last picture, the episode
  // counted as finished, and the pill still offers the next one.
  if (st.next && store.get('autoNext') === '0') {
    postPosition(st, dur);
    drawPlayState();
    wake();
    return;
  }
  if (st.next) playNext();
  else closePlayer();
}
