// How the page writes lengths, clock times, sizes, picture and sound labels, episode codes
// and age ratings. Pure functions of the values handed in.

// Clock time of whole seconds (the player's position and length): 5:07, 1:02:05.
function fmt(seconds) {
  let s = Math.floor(Number(seconds));
  if (!Number.isFinite(s) || s < 0) s = 0;
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${m}:${sec}`;
}

// A title's length in whole minutes: "32m", "1h 5m". Never "0m": a short clip still has
// a length worth showing, and one hour exactly reads "1h 0m" so lengths line up in a grid.
function runtime(seconds) {
  const mins = Math.max(1, Math.round(Number(seconds) / 60) || 0);
  return mins < 60 ? `${mins}m` : `${Math.floor(mins / 60)}h ${mins % 60}m`;
}

// A file size in decimal units, as disks are sold: "850 MB", "4.3 GB", "12 GB". The unit
// is chosen after rounding, so 999.6 MB reads "1.0 GB" and 9.96 GB reads "10 GB".
function sizeLabel(bytes) {
  const b = Math.max(0, Number(bytes) || 0);
  const mb = Math.round(b / 1e6);
  if (mb < 1000) return `${mb} MB`;
  const tenths = Math.round(b / 1e8);
  return tenths < 100 ? `${(tenths / 10).toFixed(1)} GB` : `${Math.round(b / 1e9)} GB`;
}

// The picture class shown in the facts line: "4K", "HD", or nothing. Width counts as much
// as height because wide films are cropped (a 1920 x 800 file is HD).
function resLabel(video) {
  const w = (video && video.width) || 0;
  const h = (video && video.height) || 0;
  if (h >= 2000 || w >= 3800) return '4K';
  if (h >= 1000 || w >= 1900) return 'HD';
  return '';
}

function pictureLabel(video) {
  if (resLabel(video) === '4K') return '4K';
  const w = (video && video.width) || 0;
  const h = (video && video.height) || 0;
  if (h >= 1000 || w >= 1900) return '1080p';
  if (h >= 700 || w >= 1260) return '720p';
  return h > 0 ? `${h}p` : '';
}

function rangeLabel(video) {
  const hdr = video && video.hdr;
  if (!hdr) return '';
  return hdr === 'dv' ? 'Dolby Vision' : 'HDR';
}

// The sound of the first audio track, the one a version plays with. A file without any
// audio track says nothing rather than claim "Stereo".
function soundLabel(audio) {
  const first = Array.isArray(audio) ? audio[0] : null;
  if (!first) return '';
  const ch = first.channels || 0;
  if (ch >= 8) return '7.1';
  if (ch >= 6) return '5.1';
  return 'Stereo';
}

function versionTraits(version) {
  return [pictureLabel(version.video), rangeLabel(version.video), soundLabel(version.audio)]
    .filter(Boolean).join(' · ');
}

// What sets one version of a film or episode apart from the others in `all`. The size is
// added only when another version reads the same, since otherwise it is noise.
function versionLabel(version, all) {
  const traits = versionTraits(version);
  const twin = (all || []).some((o) => o && o.id !== version.id && versionTraits(o) === traits);
  return twin ? [traits, sizeLabel(version.size)].filter(Boolean).join(' · ') : traits;
}

// The age rating badge. The screen shows `text` left to right even inside Hebrew text
// ("PG-13" must not turn into "13-PG") and gives `label` to screen readers.
function certBadge(cert) {
  const c = typeof cert === 'string' ? cert.trim() : '';
  if (!c) return null;
  if (c === 'All') return { text: 'All ages', label: 'Suitable for all ages' };
  return { text: c, label: `Rated ${c}` };
}

// "S1:E3" for an episode of a numbered season, "E3" when only the episode is numbered
// (season 0 holds the specials), nothing without an episode number.
function epCode(item) {
  const ep = item && item.episode;
  if (!(ep > 0)) return '';
  return item.season > 0 ? `S${item.season}:E${ep}` : `E${ep}`;
}

function epLine(item) {
  return [epCode(item), (item && item.epTitle) || ''].filter(Boolean).join(' · ');
}
