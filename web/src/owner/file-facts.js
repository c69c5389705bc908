// The facts of one file as the file info dialog lists them: labels and the words under
// them, worked out from the server's file facts alone.

const FILE_CODEC_NAMES = {
  hevc: 'HEVC', h265: 'HEVC', h264: 'H.264', avc: 'H.264', av1: 'AV1', vp9: 'VP9', vp8: 'VP8',
  mpeg2video: 'MPEG-2', mpeg4: 'MPEG-4', vc1: 'VC-1', wmv3: 'WMV',
};
const FILE_RANGE_NAMES = { dv: 'Dolby Vision', hdr10: 'HDR10', hlg: 'HLG' };
// Longer track lists are cut to this many lines, the last saying how many more there are.
const FILE_TRACKS_SHOWN = 8;

// Decimal units as disks are sold: "850 MB", "4.3 GB", "12 GB"; never "0 MB". A size
// just under 10 GB that rounds up reads "10 GB", not "10.0 GB".
function sizeText(bytes) {
  const b = Math.max(0, Number(bytes) || 0);
  if (b < 1e9) return `${Math.max(1, Math.round(b / 1e6))} MB`;
  const tenths = Math.round(b / 1e8);
  return b < 1e10 && tenths < 100 ? `${(tenths / 10).toFixed(1)} GB` : `${Math.round(b / 1e9)} GB`;
}

function videoCodecName(codec) {
  const c = String(codec || '').toLowerCase();
  if (!c) return '';
  return Object.hasOwn(FILE_CODEC_NAMES, c) ? FILE_CODEC_NAMES[c] : c.toUpperCase();
}

// "1080p · 1920×1080 · HEVC · 10-bit · HDR10"; parts the file does not tell are left out.
function videoLine(video) {
  if (!video) return '';
  const w = Number(video.width) || 0;
  const h = Number(video.height) || 0;
  const depth = Number(video.bitDepth) || 0;
  return [
    pictureLabel(video),
    w > 0 && h > 0 ? `${w}×${h}` : '',
    videoCodecName(video.codec),
    depth > 8 ? `${depth}-bit` : '',
    FILE_RANGE_NAMES[String(video.hdr || '').toLowerCase()] || '',
  ].filter(Boolean).join(' · ');
}

// A long list shows its first lines and how many it leaves out.
function cutTracks(names) {
  if (names.length <= FILE_TRACKS_SHOWN) return names;
  const shown = FILE_TRACKS_SHOWN - 1;
  return [...names.slice(0, shown), `+${names.length - shown} more`];
}

// What the server read from the file's name: "The Office · S1:E2" or "Heat (1995)".
function readFromName(read) {
  const r = read || {};
  if (r.show || r.episode > 0) {
    return [r.show || '', epCode({ season: Number(r.season) || 0, episode: Number(r.episode) || 0 })].filter(Boolean).join(' · ');
  }
  const title = String(r.title || '');
  return r.year > 0 && title ? `${title} (${r.year})` : title;
}

function addedOnText(seconds) {
  const s = Number(seconds) || 0;
  if (s <= 0) return '';
  return new Date(s * 1000).toLocaleDateString(LOCALE, { year: 'numeric', month: 'long', day: 'numeric' });
}

// The labelled facts of a file, in the dialog's order, the empty ones left out. A fact is
// {label, text}, {label, lines} (a list of tracks) or {label, parts} (folder names, each
// written in its own direction).
function fileFacts(info) {
  const f = info || {};
  const facts = [];
  const folder = (Array.isArray(f.folder) ? f.folder : []).filter(Boolean).map(String);
  if (folder.length) facts.push({ label: 'Folder', parts: folder });
  if (Number(f.size) > 0) facts.push({ label: 'Size', text: sizeText(f.size) });
  if (Number(f.duration) > 0) facts.push({ label: 'Length', text: runtime(f.duration) });
  const video = videoLine(f.video);
  if (video) facts.push({ label: 'Video', text: video });
  const audio = Array.isArray(f.audio) ? f.audio : [];
  if (audio.length) facts.push({ label: 'Audio', lines: cutTracks(trackNames(audio, 'audio')) });
  const subs = Array.isArray(f.subs) ? f.subs : [];
  if (subs.length) facts.push({ label: 'Subtitles', lines: cutTracks(trackNames(subs, 'sub', subtitleExtraWord)) });
  if (f.container) facts.push({ label: 'Format', text: String(f.container).toUpperCase() });
  const added = addedOnText(f.added);
  if (added) facts.push({ label: 'Added on', text: added });
  const read = readFromName(f.read);
  if (read) facts.push({ label: 'Read from the name', text: read });
  return facts;
}
