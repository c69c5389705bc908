// The words that name a title in a file's name, for the search field of the match: the
// name is what comes before the first year, resolution, episode mark or release word.

const NAME_RELEASE_WORDS = new Set([
  'bluray', 'blu-ray', 'bdrip', 'brrip', 'web', 'web-dl', 'webdl', 'webrip', 'hdtv', 'dvdrip', 'dvd',
  'x264', 'x265', 'h264', 'h265', 'hevc', 'remux', 'uhd', 'proper', 'repack', 'complete', 'season',
  'extended', 'unrated', 'imax', 'multi', 'dual', '4k', '2160p', '1080p', '720p',
]);

// Whether a word (already stripped of its brackets and dashes) ends the name.
function endsName(word) {
  const w = word.toLowerCase();
  if (/^(19|20)\d\d$/.test(w)) return true;
  if (/^\d{3,4}[pi]$/.test(w)) return true;
  if (/^s\d{1,2}(e\d{1,3})?/.test(w)) return true;
  if (/^\d{1,2}x\d{1,3}$/.test(w)) return true;
  if (/^hdr\d*$/.test(w)) return true;
  return NAME_RELEASE_WORDS.has(w);
}

function nameForSearch(fileName) {
  const text = String(fileName || '')
    .replace(/\.[A-Za-z0-9]{2,4}$/, '')
    .replace(/\[[^\]]*\]|\{[^}]*\}/g, ' ')
    .replace(/[._]/g, ' ');
  const words = text.split(/\s+/).filter(Boolean);
  const taken = [];
  for (const word of words) {
    // A film named by a year keeps it: only a later word can end the name.
    if (taken.length > 0 && endsName(word.replace(/^[(-]+/, '').replace(/[)-]+$/, ''))) break;
    taken.push(word);
  }
  return taken.join(' ')
    .replace(/ -$/, '')
    .replace(/^[^\p{L}\p{N}]+/u, '')
    .replace(/[\s(-]+$/, '');
}
