// The sleep timer of this stay in the player: it goes on from one episode to the next,
// shows its time in the top bar, asks in its last minute, fades the sound over the last
// ten seconds and stops playback at zero. It counts on while the video is paused.

let sleepT = null;
let sleepTicker = 0;
// The last minute's question is showing.
let sleepWarned = false;
let sleepWired = false;
const SLEEP_TICK_MS = 250;

function wireSleep() {
  if (sleepWired) return;
  sleepWired = true;
  document.addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('#sleepKeepBtn')) sleepKeep();
  });
}

function showSleepQuestion(text) {
  const box = document.getElementById('sleepAsk');
  if (!box) return;
  if (text == null) {
    box.hidden = true;
    return;
  }
  document.getElementById('sleepAskText').textContent = text;
  box.hidden = false;
}

// Sets a timer, or none: the ticker starts again, the question goes and the sound is back.
function sleepSet(timer) {
  wireSleep();
  clearInterval(sleepTicker);
  sleepTicker = 0;
  sleepWarned = false;
  setSoundFade(1);
  showSleepQuestion(null);
  sleepT = timer || null;
  const badge = document.getElementById('sleepBadge');
  if (badge) badge.hidden = !sleepT;
  if (!sleepT) return;
  sleepTicker = setInterval(sleepTick, SLEEP_TICK_MS);
  sleepTick();
}

function sleepClear() {
  sleepSet(null);
}

function sleepTick() {
  if (!sleepT) return;
  if (!st) {
    sleepClear();
    return;
  }
  const now = Date.now();
  const phase = sleepPhase(sleepT, now);
  const left = sleepLeft(sleepT, now);
  const badge = document.getElementById('sleepBadge');
  if (badge) badge.textContent = sleepT.epi ? 'Sleep timer · end of episode' : `Sleep timer · ${sleepClock(left)}`;
  if (phase === 'warn' || phase === 'fade') {
    sleepWarned = true;
    showSleepQuestion(sleepWords(left));
    setSoundFade(phase === 'fade' ? sleepGain(sleepT, now) : 1);
  } else if (sleepWarned) {
    sleepWarned = false;
    showSleepQuestion(null);
    setSoundFade(1);
  }
  if (phase === 'stop') sleepStop();
}

// "Keep watching": the timer's own length again, the sound back, the question gone.
function sleepKeep() {
  if (!sleepT) return;
  const longer = sleepExtend(sleepT, Date.now());
  sleepSet(longer);
  if (!longer.epi) toastSay(`${longer.mins} more minutes`);
}

// Time is up: playback pauses where it is, at its former sound level for when it resumes.
function sleepStop() {
  const v = playerVideo();
  if (v) v.pause();
  sleepClear();
  if (!st) return;
  saveProgress();
  toastSay('Stopped by the sleep timer');
}

// Whether the timer waits for the end of this episode or film.
function sleepAtEndOfEpisode() {
  return !!(sleepT && sleepT.epi);
}

// A key in the timer's last minute means "keep watching" and nothing else.
function sleepTakesKey() {
  const phase = sleepPhase(sleepT, Date.now());
  if (phase !== 'warn' && phase !== 'fade') return false;
  sleepKeep();
  return true;
}
