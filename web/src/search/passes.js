// The filters of a search that are not words: kind, length, years, seen state, picture.

// A title's length in minutes: a film's, or a show's average episode; 0 when unknown.
function minutesOf(title) {
  const lengths = title.eps.map((e) => Number(e.duration) || 0).filter((d) => d > 0);
  if (!lengths.length) return 0;
  const seconds = title.kind === 'show' ? lengths.reduce((a, b) => a + b, 0) / lengths.length : lengths[0];
  return Math.round(seconds / 60);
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
