/* sleep:pure begin */
// The sleep timer's arithmetic. Shared word for word by the browser and the television
// page, so it keeps to what a 2020 television runs (function declarations and var only).
// The clock is always an argument (now: wall-clock milliseconds): a timer is a plain
// value { mins, end, epi } or null (off), and runs on while the video is paused.

var SLEEP_WARN_MS = 60000;
var SLEEP_FADE_MS = 10000;

function sleepNew(mins, now) {
  var m = Number(mins);
  if (!(m > 0)) return null;
  return { mins: m, end: now + m * 60000, epi: false };
}

// Until the end of this episode or film: no time of its own.
function sleepEpisodeNew() {
  return { mins: 0, end: 0, epi: true };
}

function sleepPhase(timer, now) {
  if (!timer) return 'off';
  if (timer.epi) return 'episode';
  var left = timer.end - now;
  if (left <= 0) return 'stop';
  if (left <= SLEEP_FADE_MS) return 'fade';
  if (left <= SLEEP_WARN_MS) return 'warn';
  return 'run';
}

function sleepLeft(timer, now) {
  if (!timer || timer.epi) return 0;
  return Math.max(0, timer.end - now);
}

// The sound level: a straight fade to silence over the last 10 seconds.
function sleepGain(timer, now) {
  if (!timer || timer.epi) return 1;
  var left = timer.end - now;
  if (left >= SLEEP_FADE_MS) return 1;
  return Math.max(0, left / SLEEP_FADE_MS);
}

// "Keep watching": the timer's own length again, on top of what is left (counted from
// now once it has run out).
function sleepExtend(timer, now) {
  if (!timer || timer.epi) return timer;
  return { mins: timer.mins, end: Math.max(timer.end, now) + timer.mins * 60000, epi: false };
}

function sleepSeconds(ms) {
  var s = Math.ceil(Number(ms) / 1000);
  return s > 0 ? s : 0;
}

function sleepTwo(n) {
  return n < 10 ? '0' + n : String(n);
}

// The time left as a clock: 1:02, or 1:05:09 with hours.
function sleepClock(ms) {
  var s = sleepSeconds(ms);
  var h = Math.floor(s / 3600);
  var m = Math.floor((s % 3600) / 60);
  if (h > 0) return h + ':' + sleepTwo(m) + ':' + sleepTwo(s % 60);
  return m + ':' + sleepTwo(s % 60);
}

// The countdown as words; never "0 seconds" while the timer still runs.
function sleepWords(ms) {
  var n = Math.max(1, sleepSeconds(ms));
  return 'Stopping in ' + n + (n === 1 ? ' second' : ' seconds');
}

// Whether playback stops at this end instead of going on: only an end-of-episode timer
// holds back the next episode. A film, or the last episode, ends as it always does.
function sleepAtEnd(timer, hasNext) {
  return !!(timer && timer.epi && hasNext);
}
/* sleep:pure end */
