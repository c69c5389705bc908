// The position on the server: every 10 seconds while playing, on every pause, when the
// player closes, when the page is hidden or left, and when the sleep timer stops. The
// owner of the library can stop a viewer: the server then answers 410.
const SAVE_EVERY = 10000;
const SAY_OWNER_STOPPED = 'Playback was stopped by the owner of this library.';
let saveTimer = 0;

function saveProgress() {
  if (!st) return;
  const v = playerVideo();
  // Without data the element's time says nothing about where the viewer is.
  if (v.readyState < 2) return;
  postPosition(st, playerPos());
}

function postPosition(s, pos) {
  const p = Math.max(0, Number(pos) || 0);
  return sendPosition(s.it.id, Math.round(p * 1000) / 1000).then((res) => {
    if (res.status === 410 && st === s) ownerStopped();
  }).catch(() => {});
}

function ownerStopped() {
  if (!st) return;
  closePlayer();
  askOk(SAY_OWNER_STOPPED);
}

function planSaving() {
  clearInterval(saveTimer);
  saveTimer = setInterval(() => {
    const v = playerVideo();
    if (st && !v.paused && !v.ended) saveProgress();
  }, SAVE_EVERY);
}

function stopSaving() {
  clearInterval(saveTimer);
  saveTimer = 0;
}

// How long starts and seeks take, for the server's log: from the press until the
// video plays again (a seek while paused: until it lands).
function timingDone(paused) {
  if (!st || !st.timing) return;
  const { at, kind } = st.timing;
  if (paused && kind !== 'seek') return;
  st.timing = null;
  const ms = Math.max(0, Math.round(performance.now() - at));
  api('metric', { client: 'web', kind, mode: st.mode || 'direct', ms }).catch(() => {});
}
