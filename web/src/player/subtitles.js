// Subtitles drawn by the page over the video rather than by the video element, so that
// their timing follows the stream's offset and each line gets its own writing direction.
// A picture track cannot be drawn here: the server draws it into the video instead.

// The lines on screen, as one text ('' for none), so that a time update with the same
// lines due touches nothing.
let cueLinesShown = '';

// The item's subtitle track with this index, or null.
function subtitleTrack(n) {
  const subs = (st && st.it && st.it.subs) || [];
  return n >= 0 ? subs.find((s) => s && s.index === n) || null : null;
}

// The sound track playing now, as a stream of the item.
function playingAudioStream() {
  const audio = (st && st.it && st.it.audio) || [];
  return audio.find((a) => a && a.index === st.audio) || null;
}

// Shows subtitle track n, or none for -1; `remember` is for a choice made by hand.
function setSubtitle(n, remember = true) {
  if (!st) return;
  const track = subtitleTrack(n);
  const burn = track && !track.text ? track.index : -1;
  const burnChanged = burn !== st.burn;
  st.burn = burn;
  st.sub = track ? track.index : -1;
  st.cues = [];
  clearCues();
  applyLook();
  if (remember) rememberSubtitleChoice(st.it, playingAudioStream(), track, undefined, LIB.items);
  // The picture drawn in belongs to the stream: another one needs a new stream.
  if (burnChanged && st.seq > 0) start(playerPos());
  if (track && track.text) loadCues(track.index);
}

// Fetches and reads a text track; its cues count only while the same opened item and the
// same track are still chosen when they arrive.
function loadCues(n) {
  const mine = st;
  api(`media/${encodeURIComponent(mine.it.id)}/subs/${n}`)
    .then((res) => (res.ok ? res.text() : null))
    .then((text) => {
      if (text == null || st !== mine || st.sub !== n) return;
      st.cues = parseVTT(text);
      cueLinesShown = null;
      drawCues();
    })
    .catch(() => { /* the track stays chosen, with nothing shown */ });
}

// The lines due at time t, in cue order.
function dueCueLines(cues, t) {
  const lines = [];
  for (const c of cues || []) {
    if (c.from <= t && c.to >= t) lines.push(...String(c.text).split('\n'));
  }
  return lines;
}

// Hebrew, Arabic and the other right-to-left scripts, and the right-to-left mark.
const RTL_CHAR = /[\u0590-\u08FF\u200F\u202B\u202E\uFB1D-\uFDFF\uFE70-\uFEFF]|[\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;
const LTR_CHAR = /[\p{L}\u200E\u202A\u202D]/u;

// A line's direction from its first strong character; null when it has none (digits,
// marks), so that it follows its surroundings.
function lineDirection(text) {
  for (const ch of String(text)) {
    if (RTL_CHAR.test(ch)) return 'rtl';
    if (LTR_CHAR.test(ch)) return 'ltr';
  }
  return null;
}

// Draws the lines due at the current position; nothing when they are those on screen.
function drawCues() {
  const box = document.getElementById('cues');
  if (!box) return;
  const lines = st ? dueCueLines(st.cues, playerPos() - (st.subDelay || 0)) : [];
  const key = lines.join('\n');
  if (key === cueLinesShown) return;
  cueLinesShown = key;
  const nodes = [];
  for (const line of lines) {
    const el = document.createElement('span');
    el.className = 'cueLine';
    const dir = lineDirection(line);
    if (dir) el.dir = dir;
    el.textContent = line;
    nodes.push(el, document.createElement('br'));
  }
  box.replaceChildren(...nodes);
}

function clearCues() {
  cueLinesShown = '';
  const box = document.getElementById('cues');
  if (box) box.replaceChildren();
}

// Looks the item's subtitles up online in the reader's language. Gives the item with its
// new subtitle list when some were found, else null.
async function fetchOnlineSubtitles(item) {
  try {
    const lang = subtitleLanguage(LIB.items);
    const res = await api(`media/${encodeURIComponent(item.id)}/subtitles`, { lang });
    if (!res.ok) return null;
    const answer = await res.json();
    if (!answer || !answer.found || !answer.item || !Array.isArray(answer.item.subs)) return null;
    item.subs = answer.item.subs;
    return answer.item;
  } catch (e) {
    return null;
  }
}

// ---- The subtitle list of the menu -------------------------------------------------------

// Tags that the short list keeps: Hebrew and English, as files tag them.
const SHORT_LIST_TAG = /^(?:he|heb|iw|en|eng)$/i;

// The tracks the menu lists: with any Hebrew or English track in the file and the list not
// opened wide, only those and the current one; `hidden` counts the others.
function subtitleMenuTracks(subs, current, wide) {
  const all = (subs || []).filter(Boolean);
  const short = all.some((s) => SHORT_LIST_TAG.test(String(s.lang || '')));
  if (wide || !short) return { tracks: all, hidden: 0 };
  const tracks = all.filter((s) => SHORT_LIST_TAG.test(String(s.lang || '')) || s.index === current);
  return { tracks, hidden: all.length - tracks.length };
}

// The extra word of a subtitle track in the menu.
function subtitleExtraWord(s) {
  if (s.downloaded) return 'Online';
  if (s.external) return 'File';
  if (!s.text) return 'Picture-based';
  return '';
}

// The timing button's words for an offset in seconds.
function subTimingLabel(delay) {
  const d = Math.round((Number(delay) || 0) * 10) / 10;
  if (d === 0) return 'Timing: in sync';
  return `Timing ${d > 0 ? '+' : '-'}${Math.abs(d).toFixed(1)}s · Reset`;
}

// Moves the subtitles by d seconds (positive: later), or back in sync for null.
function shiftSubtitles(d) {
  if (!st) return;
  st.subDelay = d == null ? 0 : Math.round(((st.subDelay || 0) + d) * 10) / 10;
  drawCues();
}
