// Episodes that are announced but not here yet. Air dates are calendar dates without a
// time of day, so days are counted between UTC dates: an episode airing "2025-06-02" is
// "Tomorrow" all through June 1st wherever the clock stands.
const COMING_DAYS = 60;
const COMING_DAY_MS = 86400000;

// Milliseconds of a "YYYY-MM-DD" date at UTC midnight; NaN for anything else (the
// metadata sometimes has an empty or partial date).
function airedDay(text) {
  const m = typeof text === 'string' ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(text) : null;
  if (!m) return NaN;
  const ms = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const d = new Date(ms);
  // "2025-02-31" would roll into March: such a date is not a date.
  return d.getUTCDate() === Number(m[3]) && d.getUTCMonth() === Number(m[2]) - 1 ? ms : NaN;
}

function utcToday(now) {
  const d = new Date(now);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

function comingDayLabel(days, airedMs) {
  if (days === 0) return 'Today';
  if (days === 1) return 'Tomorrow';
  return new Intl.DateTimeFormat(LOCALE, { weekday: 'short', month: 'short', day: 'numeric', timeZone: 'UTC' })
    .format(new Date(airedMs));
}

function comingTag(days) {
  if (days === 0) return 'Today';
  if (days <= 6) return `In ${days} day${days === 1 ? '' : 's'}`;
  return 'Soon';
}

// The soonest episode of a show that its metadata announces, that the library does not
// have, and that airs from today up to 60 days ahead: {season, episode, code, days, day,
// tag, aired}; null when there is none.
function nextComing(title, now) {
  const eps = title.meta && title.meta.episodes;
  if (title.kind !== 'show' || !eps || typeof eps !== 'object') return null;
  const have = new Set(title.eps.map((e) => `${Number(e.season) || 0}-${Number(e.episode) || 0}`));
  const today = utcToday(now);
  let best = null;
  for (const key of Object.keys(eps)) {
    const m = /^(\d+)-(\d+)$/.exec(key);
    if (!m || have.has(`${Number(m[1])}-${Number(m[2])}`)) continue;
    const ms = airedDay(eps[key] && eps[key].aired);
    if (Number.isNaN(ms)) continue;
    const days = Math.round((ms - today) / COMING_DAY_MS);
    if (days < 0 || days > COMING_DAYS) continue;
    const season = Number(m[1]);
    const episode = Number(m[2]);
    if (best && (days > best.days || (days === best.days
      && (season > best.season || (season === best.season && episode > best.episode))))) continue;
    best = { season, episode, days, aired: eps[key].aired, ms };
  }
  if (!best) return null;
  return {
    season: best.season,
    episode: best.episode,
    code: `S${best.season}:E${best.episode}`,
    days: best.days,
    day: comingDayLabel(best.days, best.ms),
    tag: comingTag(best.days),
    aired: best.aired,
  };
}
