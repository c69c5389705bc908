// Where watching stands for an item or a title: begun, finished, what Play starts, what
// is new, what was taken off Continue Watching. Reads the last library answer (`LIB`).

// A file counts as begun only past 30 seconds, so opening it by mistake changes nothing,
// and as finished from 95 %, since the credits are seldom watched.
const BEGUN_AFTER = 30;
const FINISHED_AT = 0.95;
const NEW_FOR = 14 * 86400;

function watchedPct(item) {
  const dur = Number(item && item.duration) || 0;
  if (dur <= 0) return 0;
  const p = (Number(item.progress) || 0) / dur;
  return Math.min(1, Math.max(0, p));
}

function isBegun(item) {
  return (Number(item && item.progress) || 0) > BEGUN_AFTER;
}

function isFinished(item) {
  return watchedPct(item) >= FINISHED_AT;
}

function inProgress(item) {
  return isBegun(item) && !isFinished(item);
}

function finished(title) {
  return title.eps.every(isFinished);
}

function lastWatched(title) {
  let last = 0;
  for (const e of title.eps) last = Math.max(last, Number(e.watchedAt) || 0);
  return last;
}

// The entry that Play starts: carry on with what was begun, else the first not yet seen,
// else (everything seen) from the top.
function nextUp(title) {
  return title.eps.find(inProgress) || title.eps.find((e) => !isFinished(e)) || title.eps[0];
}

// New: a file that changed on disk within 14 days and has not been watched at all.
function isNew(title, now = Date.now()) {
  const since = now / 1000 - NEW_FOR;
  return title.eps.some((e) => (Number(e.modTime) || 0) >= since && !isBegun(e) && !isFinished(e));
}

// Taken off Continue Watching: hidden under the title's key, and not watched since. A
// film's key follows My List from version to version, so a hiding recorded under any of
// its versions' IDs counts too.
function offRow(item) {
  const hidden = LIB.answer && LIB.answer.cwHidden;
  const title = item && LIB.titleById.get(String(item.id));
  if (!hidden || !title) return false;
  const keys = [title.key];
  if (title.kind === 'movie') for (const v of title.eps[0].versions) keys.push(String(v.id));
  const at = Number(item.watchedAt) || 0;
  return keys.some((k) => Object.hasOwn(hidden, k) && at <= Number(hidden[k]));
}

// The time left of a begun item: "32 min left", "1h 5m left", "2h left". Nothing when
// under two minutes are left (the credits), so the screen shows the full length instead.
function leftOf(item) {
  if (!inProgress(item)) return '';
  const left = (Number(item.duration) || 0) - (Number(item.progress) || 0);
  if (left < 120) return '';
  const mins = Math.round(left / 60);
  if (mins < 60) return `${mins} min left`;
  const rest = mins % 60;
  return `${Math.floor(mins / 60)}h${rest ? ` ${rest}m` : ''} left`;
}
