// The failure box: what could not be played, and a way to tell the makers.
let failReason = { item: null, reason: '' };

function playFailed(item, reason) {
  if (!st) return;
  spinStop();
  const words = item && item.from ? friendDown(item) : 'This video could not be played.';
  failReason = { item, reason: String(reason || '') };
  pEl('playFailText').textContent = words;
  pEl('playFail').hidden = false;
  hideShot();
  toastSay(words);
  drawPlayState();
  wake();
}

function hideFail() {
  pEl('playFail').hidden = true;
}

function reportFailure() {
  const { item, reason } = failReason;
  if (typeof openReport === 'function') openReport({ item: item ? item.id : '', error: reason });
}
