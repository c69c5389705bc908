// Keys while the player is open (not while typing in a field or choosing in a picker or
// box): any key shows the controls; then play, steps, volume, chapters of a tenth.
function playerTypingIn(el) {
  if (!el || el === document.body) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  return el.tagName === 'INPUT' && !['range', 'checkbox', 'radio', 'button'].includes((el.type || 'text').toLowerCase());
}

function playerKey(e) {
  if (!st || !playerOpen() || e.defaultPrevented) return;
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  if (askIsOpen() || sheetIsOpen() || playerTypingIn(e.target)) return;
  // A box of another screen over the player (the problem report) keeps its keys.
  if (e.target && e.target.closest && !e.target.closest('#player') && e.target !== document.body) return;
  wake();
  if (sleepTakesKey()) {
    e.preventDefault();
    return;
  }
  const key = e.key;
  const v = playerVideo();
  let done = true;
  if (key === ' ' || key === 'Spacebar') {
    // Space on a focused button presses the button.
    if (e.target && e.target.tagName === 'BUTTON') return;
    togglePlay();
  } else if (key === 'k' || key === 'K') togglePlay();
  else if (key === 'f' || key === 'F') toggleFullscreen();
  else if (key === 'm' || key === 'M') toggleMute();
  else if (key === 'ArrowLeft' || key === 'j' || key === 'J') stepSeek(-1);
  else if (key === 'ArrowRight' || key === 'l' || key === 'L') stepSeek(1);
  else if (key === 'ArrowUp') setVolume((v.muted ? 0 : v.volume) + 0.1);
  else if (key === 'ArrowDown') setVolume((v.muted ? 0 : v.volume) - 0.1);
  else if (key === 'n' || key === 'N') playNext();
  else if (key === 's' || key === 'S') done = skipNow();
  else if (/^[0-9]$/.test(key)) seek((playerDuration() * Number(key)) / 10);
  else if (key === 'Escape' || key === 'Esc') {
    if (playerMenuIsOpen()) closePlayerMenu();
    else if (!fullscreenNow()) closePlayer();
    else done = false;
  } else done = false;
  if (done) e.preventDefault();
}
