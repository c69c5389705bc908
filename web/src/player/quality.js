// Quality that steps down by itself while it is automatic and hls.js does not already
// follow the connection: two stalls close together mean a slow connection, dropped
// frames a device too slow for the picture. The first step switches to adaptive HLS;
// after that (or without HLS) the height drops one rung at a time down to 480.
const STALL_GRACE = 8000;
const STALL_MEMORY = 45000;
const FRAME_LOOK_EVERY = 2000;
const FRAME_MIN = 30;
const DROP_SHARE = 0.15;
const STRIKES_OUT = 3;
const STEP_HEIGHTS = [1080, 720, 480];

function qualityWatched() {
  return !!st && st.auto && st.mode !== 'hls';
}

// The element waits for data.
function noteStall() {
  if (!qualityWatched() || st.seeking || st.loading) return;
  const now = performance.now();
  if (now - st.startedAt <= STALL_GRACE) return;
  st.stalls = st.stalls.filter((at) => now - at <= STALL_MEMORY);
  st.stalls.push(now);
  if (st.stalls.length >= 2) {
    st.stalls = [];
    stepDown('slow connection');
  }
}

// Every 2 seconds while playing, where the browser counts frames.
function lookAtFrames() {
  const v = playerVideo();
  if (!qualityWatched() || v.paused || typeof v.getVideoPlaybackQuality !== 'function') return;
  let q;
  try { q = v.getVideoPlaybackQuality(); } catch (e) { return; }
  const now = { total: Number(q.totalVideoFrames) || 0, dropped: Number(q.droppedVideoFrames) || 0 };
  const was = st.frames;
  if (!was || now.total < was.total || now.dropped < was.dropped) {
    // A new stream counts from nothing again: only a new comparison starts.
    st.frames = now;
    return;
  }
  const shown = now.total - was.total;
  if (shown < FRAME_MIN) return;
  const share = (now.dropped - was.dropped) / shown;
  st.strikes = share > DROP_SHARE ? st.strikes + 1 : Math.max(0, st.strikes - 1);
  st.frames = now;
  if (st.strikes >= STRIKES_OUT) {
    st.strikes = 0;
    stepDown('device is too slow for the original');
  }
}

function stepDown(reason) {
  if (!st) return;
  const s = st;
  if (!s.adapt && !s.noHls && s.burn < 0) {
    s.adapt = true;
    start(playerPos());
    return;
  }
  const current = s.height || Number(s.it.video && s.it.video.height) || 0;
  const lower = STEP_HEIGHTS.find((h) => current === 0 || h < current);
  if (!lower || (current && lower >= current)) return;
  s.height = lower;
  start(playerPos());
  setTimeout(() => {
    if (st === s) toastSay(`Quality adjusted to ${lower}p for smooth playback (${reason})`);
  }, 1500);
}
