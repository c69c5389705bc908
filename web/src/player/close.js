// Closing the player: everything it started ends, the position is kept, the connection
// closes (which ends the server's conversion) and the library is read again at once.
function closePlayer() {
  const wasOpen = !!st || playerOpen();
  openingNow = null;
  sleepClear();
  if (typeof partyLeave === 'function') partyLeave();
  hideFail();
  saveProgress();
  letSleep();
  cancelStep();
  stopPlayerTimers();
  emptyMediaSession();
  dropHls();
  clearCues();
  closePlayerMenu();
  st = null;
  const v = playerVideo();
  if (v) {
    v.pause();
    v.removeAttribute('src');
    v.load();
  }
  hideShot();
  spinStop();
  endFullscreen();
  endPip();
  const p = pEl('player');
  if (p) {
    p.hidden = true;
    p.classList.remove('idle');
  }
  document.documentElement.classList.remove('playerOn');
  clearToast();
  const back = focusBefore;
  focusBefore = null;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
  if (wasOpen) playerClosed();
}

function stopPlayerTimers() {
  stopSaving();
  cancelStep();
  clearTimeout(hideTimer);
  clearTimeout(clickTimer);
  clickTimer = 0;
  clearTimeout(tipTimer);
  spinStop();
}
