// Starting a stream at a place on the video's timeline: adaptive HLS once trouble was
// seen, else what the play plan names (the file itself, a remux or a transcode). Each
// start carries a number; an answer for an older start is dropped.
const MODE_WORDS = { direct: 'Direct play', remux: 'Direct stream', transcode: 'Transcoding' };
const SPIN_AFTER = 600;
let spinTimer = 0;

function spinSoon() {
  clearTimeout(spinTimer);
  spinTimer = setTimeout(() => { if (st) pEl('spin').hidden = false; }, SPIN_AFTER);
}

function spinStop() {
  clearTimeout(spinTimer);
  spinTimer = 0;
  pEl('spin').hidden = true;
}

async function start(t) {
  if (!st) return;
  const s = st;
  const seq = ++s.seq;
  const at = Math.max(0, Number(t) || 0);
  hideFail();
  s.frames = null;
  s.strikes = 0;
  s.timing = { at: performance.now(), kind: s.started ? 'seek' : 'start' };
  s.started = true;
  s.startedAt = performance.now();
  s.at = at;
  s.loading = true;
  spinSoon();
  dropHls();
  if (s.adapt && s.auto && s.burn < 0 && !s.noHls) {
    if (await startAdaptive(at, seq)) return;
    if (st !== s || s.seq !== seq) return;
  }
  let answer;
  try {
    answer = await planFor(s.it.id, { audioIndex: s.audio, height: s.height, level: s.level, start: at, burnSub: s.burn });
  } catch (e) {
    if (st === s && s.seq === seq) playFailed(s.it, `the server did not answer with a way to play it: ${e.message}`);
    return;
  }
  if (st !== s || s.seq !== seq) return;
  const mode = String(answer.plan.mode || 'direct');
  s.mode = mode;
  s.direct = mode === 'direct';
  s.offset = s.direct ? 0 : Math.max(0, Number(answer.start) || 0);
  toastSay(`${MODE_WORDS[mode] || 'Playing'} · ${answer.plan.reason || ''}`.replace(/ · $/, ''));
  const v = playerVideo();
  v.src = answer.url;
  playWhenAllowed(v);
}

// The browser may refuse to start sound without a press; the controls then show Play.
function playWhenAllowed(v) {
  const p = v.play();
  if (p && typeof p.catch === 'function') p.catch(() => { if (st) drawPlayState(); });
}

// The element knows the stream's length: direct play jumps to where it aims, and the
// speed, which a new address resets, is set again.
function streamReady() {
  if (!st) return;
  const v = playerVideo();
  if (st.loading && st.direct && st.at > 0 && Math.abs(v.currentTime - st.at) > 0.5) v.currentTime = st.at;
  st.loading = false;
  v.playbackRate = st.rate;
  v.preservesPitch = true;
  drawBars();
}

// A stream the element refuses is asked again one level safer (the server remuxes, then
// transcodes); past level 2 the failure box tells what happened. A server that said it
// is busy (no conversion free) is waited for once, for as long as it asked.
async function streamRefused() {
  const v = playerVideo();
  if (!st || !v.getAttribute('src') || st.mode === 'hls') return;
  const s = st;
  const seq = s.seq;
  const err = v.error;
  const code = err ? err.code : 0;
  const message = (err && err.message) || '';
  const pos = s.loading ? s.at : playerPos();
  const answer = code === 3 ? null : await probeAddress(v.getAttribute('src'));
  if (st !== s || s.seq !== seq) return;
  if (answer && answer.status === 410) {
    ownerStopped();
    return;
  }
  if (answer && answer.status === 503 && s.busyWaited !== s.level) {
    s.busyWaited = s.level;
    const wait = Math.min(30, Math.max(1, answer.retryAfter || 5));
    toastSay('Vimbrel is busy converting for other screens. Trying again in a moment.');
    spinSoon();
    setTimeout(() => { if (st === s && s.seq === seq) start(pos); }, wait * 1000);
    return;
  }
  if (s.level < 2) {
    s.level += 1;
    start(pos);
    return;
  }
  const words = [code, message].filter(Boolean).join(' ');
  playFailed(s.it, `video element error${words ? ` ${words}` : ''} at level ${s.level}, mode ${s.mode || 'direct'}`);
}

// What the play address answers, since the element does not say: its status and the
// wait it asked for. One byte is asked and the request ends as soon as the answer starts.
async function probeAddress(url) {
  const ctl = new AbortController();
  const bound = setTimeout(() => ctl.abort(), 8000);
  try {
    const res = await fetch(url, { headers: { ...profileHeader(), Range: 'bytes=0-0' }, signal: ctl.signal, cache: 'no-store' });
    const retryAfter = parseInt(res.headers.get('Retry-After') || '', 10);
    return { status: res.status, retryAfter: Number.isFinite(retryAfter) ? retryAfter : 0 };
  } catch (e) {
    return null;
  } finally {
    clearTimeout(bound);
    ctl.abort();
  }
}

// Leaves the element without an address, which closes its connection (and so ends the
// server's conversion) and forgets what it had buffered.
function emptyVideo() {
  const v = playerVideo();
  dropHls();
  v.pause();
  v.removeAttribute('src');
  v.load();
}
