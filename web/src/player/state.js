// The playing state: one object while a video is open, null while the player is closed.
// Every answer that arrives checks that the state it was asked for is still the one
// playing (and, for stream starts, that no newer start was made since).
let st = null;

// Made once per opened item: the server keeps one HLS session per id.
function newSessionId() {
  const abc = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = new Uint8Array(10);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => abc[b % 36]).join('');
}

function freshState(item, binge, title) {
  const ranges = itemRanges(item);
  return {
    it: item,
    title: title ? title.name : item.show || item.title || '',
    next: nextEntryOf(item, title),
    offset: 0,
    direct: true,
    mode: '',
    audio: pickAudio(item),
    sub: -1,
    burn: -1,
    height: 0,
    auto: true,
    level: 0,
    adapt: false,
    noHls: false,
    hls: null,
    sid: newSessionId(),
    rate: 1,
    seq: 0,
    stalls: [],
    strikes: 0,
    frames: null,
    startedAt: 0,
    timing: null,
    opened: Date.now(),
    intro: ranges.intro,
    recap: ranges.recap,
    credits: ranges.credits,
    skipTo: null,
    skipSince: 0,
    countFrom: 0,
    nextCancelled: false,
    autoSkipped: false,
    binge: !!binge,
    // The menu's state (tracks, subtitles, look).
    cues: [],
    subDelay: 0,
    more: false,
    look: false,
    moreSubs: false,
    // The player's own bookkeeping.
    at: 0,          // where the last start or seek aimed, on the video's timeline
    loading: false, // a start whose stream has not yet told its length
    seeking: false,
    started: false, // a stream was asked for at least once
    hlsRetried: false,
    busyWaited: -1, // the level at which a busy server was waited for once
    playedOnce: false,
  };
}

function playerVideo() {
  return document.getElementById('video');
}

// The video's length: the item's, which a converted stream does not know about.
function playerDuration() {
  if (!st) return 0;
  const own = Number(st.it.duration) || 0;
  if (own > 0) return own;
  const d = playerVideo().duration;
  return Number.isFinite(d) ? st.offset + d : 0;
}

// Where the video stands: the stream's place on the video's timeline plus the element's
// time; while a start has not yet told its length, where it aims.
function playerPos() {
  if (!st) return 0;
  if (st.loading) return st.at;
  return st.offset + (playerVideo().currentTime || 0);
}

function pEl(id) {
  return document.getElementById(id);
}
