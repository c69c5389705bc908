// The filters of a search that are not words: kind, length, years, seen state, picture.

// A title's length in minutes: a film's, or a show's average episode; 0 when unknown.
// A search with a length in it asks this of every title at every key: no lists are made.
function minutesOf(title) {
  let sum = 0;
  let count = 0;
  for (const e of title.eps) {
    const d = Number(e.duration) || 0;
    if (!(d > 0)) continue;
    if (title.kind !== 'show') return Math.round(d / 60);
    sum += d;
    count++;
  }
  return count ? Math.round(sum / count / 60) : 0;
}

// "yes" when finished, "going" when anything of it was begun or finished, else "no".
function seenState(title) {
  if (finished(title)) return 'yes';
  return title.eps.some((e) => isBegun(e) || isFinished(e)) ? 'going' : 'no';
}

function passes(title, wants) {
  if (wants.kind && title.kind !== wants.kind) return false;
  if (wants.maxMin != null || wants.minMin != null) {
    const mins = minutesOf(title);
    if (wants.maxMin != null && !(mins > 0 && mins <= wants.maxMin)) return false;
    if (wants.minMin != null && !(mins > 0 && mins >= wants.minMin)) return false;
  }
  if (wants.from != null && !(title.year >= wants.from && title.year <= wants.to)) return false;
  if (wants.seen && seenState(title) !== wants.seen) return false;
  const first = title.eps[0];
  if (wants.quality === '4K' && resLabel(first && first.video) !== '4K') return false;
  if (wants.hdr && !(first && first.video && first.video.hdr)) return false;
  return true;
}
