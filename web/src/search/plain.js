// Names compared the way people type them: without case, accents or punctuation, and with
// a typo or two forgiven in longer words.

// Lower case, accents dropped (decomposed, then the combining marks left out), every run
// of characters that are neither letters nor digits one blank, no blanks at the ends.
function plainText(text) {
  return String(text == null ? '' : text).toLowerCase().normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim();
}

// The Levenshtein distance of a and b (in UTF-16 units), or limit + 1 as soon as it is
// sure to pass the limit: when the lengths alone differ by more, or when a whole row
// does. Only the band of cells within `limit` of the diagonal can stay within it, so
// only that band is worked out. A search compares the typed words with every name of
// the library, so most pairs end at once.
let editRows = [new Int32Array(64), new Int32Array(64)];

// `upTo` compares a with only that many first units of b.
function editDistance(a, b, limit, upTo) {
  const n = a.length;
  const m = upTo === undefined ? b.length : Math.min(upTo, b.length);
  const over = limit + 1;
  if (Math.abs(n - m) > limit) return over;
  if (editRows[0].length < m + 1) editRows = [new Int32Array(m + 1), new Int32Array(m + 1)];
  let prev = editRows[0];
  let next = editRows[1];
  for (let j = 0; j <= m; j++) prev[j] = j <= limit ? j : over;
  for (let i = 1; i <= n; i++) {
    const lo = Math.max(1, i - limit);
    const hi = Math.min(m, i + limit);
    next[lo - 1] = lo === 1 ? (i <= limit ? i : over) : over;
    let least = next[lo - 1];
    const ca = a.charCodeAt(i - 1);
    for (let j = lo; j <= hi; j++) {
      let d = prev[j - 1] + (ca === b.charCodeAt(j - 1) ? 0 : 1);
      const up = prev[j] + 1;
      const left = next[j - 1] + 1;
      if (up < d) d = up;
      if (left < d) d = left;
      if (d > over) d = over;
      next[j] = d;
      if (d < least) least = d;
    }
    if (hi < m) next[hi + 1] = over;
    if (least > limit) return over;
    const swap = prev;
    prev = next;
    next = swap;
  }
  return Math.min(prev[m], over);
}
