// The player's listeners, set once, the first time a video opens.
const FRAME_WATCH = 2000;
let playerWired = false;

function wirePlayer() {
  if (playerWired) return;
  playerWired = true;
  const v = playerVideo();
  const p = pEl('player');
  v.volume = storedVolume();

  v.addEventListener('loadedmetadata', streamReady);
  v.addEventListener('error', streamRefused);
  v.addEventListener('playing', () => {
    // While a new stream is on its way (a seek past what is buffered, another sound
    // track) the one it replaces can still stall and play on: that is not the new one
    // showing, so the target's still, the spinner and the seek's timing stay.
    if (!st || st.loading) return;
    st.seeking = false;
    st.playedOnce = true;
    spinStop();
    hideShot();
    timingDone(false);
    applySound();
    keepAwake();
    drawPlayState();
    wake();
  });
  v.addEventListener('loadeddata', () => { if (st && !st.loading) hideShot(); });
  v.addEventListener('waiting', () => {
    if (!st) return;
    spinSoon();
    noteStall();
  });
  v.addEventListener('seeked', () => {
    if (!st) return;
    st.seeking = false;
    if (v.paused || v.readyState >= 3) {
      spinStop();
      timingDone(v.paused);
    }
    drawBars();
  });
  v.addEventListener('pause', () => {
    if (!st) return;
    saveProgress();
    letSleep();
    drawPlayState();
    wake();
  });
  v.addEventListener('play', drawPlayState);
  v.addEventListener('timeupdate', () => {
    if (!st) return;
    drawBars();
    drawCues();
    skipAndNext();
  });
  v.addEventListener('progress', drawBars);
  v.addEventListener('ended', videoEnded);
  v.addEventListener('volumechange', drawVolume);
  setInterval(lookAtFrames, FRAME_WATCH);

  p.addEventListener('pointerdown', () => {
    idleAtPress = p.classList.contains('idle');
    if (st) wake();
  }, { passive: true, capture: true });
  p.addEventListener('pointermove', (e) => {
    // A finger's movement is a tap or a drag: only the mouse brings the bars back by moving.
    if (st && e.pointerType === 'mouse') wake();
  }, { passive: true });
  for (const bar of p.querySelectorAll('.pTop, .pBottom')) {
    bar.addEventListener('pointerenter', (e) => { if (e.pointerType === 'mouse') overBars = true; });
    bar.addEventListener('pointerleave', () => {
      overBars = false;
      if (st) wake();
    });
  }
  pEl('surface').addEventListener('click', surfaceClick);
  pEl('back').addEventListener('click', closePlayer);
  pEl('play').addEventListener('click', togglePlay);
  pEl('rew').addEventListener('click', () => stepSeek(-1));
  pEl('fwd').addEventListener('click', () => stepSeek(1));
  pEl('mute').addEventListener('click', toggleMute);
  pEl('vol').addEventListener('input', (e) => setVolume(e.target.value));
  pEl('nextBtn').addEventListener('click', playNext);
  pEl('playerMenuBtn').addEventListener('click', () => {
    if (playerMenuIsOpen()) closePlayerMenu();
    else openPlayerMenu();
  });
  pEl('pip').addEventListener('click', togglePip);
  pEl('full').addEventListener('click', toggleFullscreen);
  pEl('skip').addEventListener('click', skipNow);
  pEl('next').addEventListener('click', playNext);
  pEl('nextCancel').addEventListener('click', watchCredits);
  pEl('playFailReport').addEventListener('click', reportFailure);
  wireSeekBar();
  document.addEventListener('fullscreenchange', () => p.classList.toggle('full', fullscreenNow()));
  document.addEventListener('keydown', playerKey);
  document.addEventListener('visibilitychange', () => {
    if (!st) return;
    if (document.hidden) saveProgress();
    else if (!v.paused) keepAwake();
  });
  window.addEventListener('pagehide', () => { if (st) saveProgress(); });
}
