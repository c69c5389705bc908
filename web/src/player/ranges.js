// What the player works out from an item alone: the intro, recap and credits, the next
// episode, where Play starts, and the picture height that fits a guest's speed limit.

const INTRO_CHAPTERS = new Set(['intro', 'opening', 'op', 'title sequence', 'opening credits', 'main title', 'main titles']);
const RANGE_MAX = 300;

function chapterName(c) {
  return String((c && c.title) || '').trim().toLowerCase();
}

function rangeOf(r) {
  const start = Number(r && r.start);
  const end = Number(r && r.end);
  return Number.isFinite(start) && Number.isFinite(end) && end > start && start >= 0 ? { start, end } : null;
}

// Chapters named by the file's maker win over what the server detected by sound.
function itemRanges(item) {
  const chapters = Array.isArray(item && item.chapters) ? item.chapters.map((c) => ({ c, r: rangeOf(c) })).filter((x) => x.r) : [];
  const dur = Number(item && item.duration) || 0;
  const short = (x) => x.r.end - x.r.start < RANGE_MAX;
  const intro = chapters.find((x) => INTRO_CHAPTERS.has(chapterName(x.c)) && short(x));
  const recap = chapters.find((x) => /^(recap|previously)/.test(chapterName(x.c)) && short(x));
  const credits = chapters.find((x) => {
    const n = chapterName(x.c);
    return (/credits|ending|outro/.test(n) || n === 'ed') && x.r.start > dur / 2;
  });
  return {
    intro: intro ? intro.r : rangeOf(item && item.intro),
    recap: recap ? recap.r : rangeOf(item && item.recap),
    credits: credits ? credits.r : rangeOf(item && item.credits),
  };
}

// The next entry of a show's title after this item (or after the entry it is a version
// of); nothing for a film or the last episode.
function nextEntryOf(item, title) {
  if (!title || title.kind !== 'show') return null;
  const id = String(item.id);
  const at = title.eps.findIndex((e) => String(e.id) === id || (e.versions || []).some((v) => String(v.id) === id));
  return at >= 0 && at + 1 < title.eps.length ? title.eps[at + 1] : null;
}

// Play goes on from a little before where watching stopped, so the last words are heard
// again; a finished or barely begun item starts from the top.
function beginAt(item) {
  return inProgress(item) ? Math.max(0, (Number(item.progress) || 0) - 4) : 0;
}

// The picture height that keeps a file within a guest's speed limit, 0 for the file's
// own. A file of unknown length or size cannot be measured: it plays at its own height.
function heightFor(item, kbps) {
  const limit = Number(kbps) || 0;
  if (limit <= 0) return 0;
  const dur = Number(item && item.duration) || 0;
  const size = Number(item && item.size) || 0;
  if (dur <= 0 || size <= 0) return 0;
  const rate = (size * 8) / dur / 1000;
  const r = limit * 0.75;
  if (rate <= r) return 0;
  if (r >= 8300) return 1080;
  if (r >= 4300) return 720;
  if (r >= 1700) return 480;
  return 360;
}
