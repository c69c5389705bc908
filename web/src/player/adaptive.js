// Adaptive playback through hls.js, switched on after a first sign of trouble: the
// server offers the quality rungs and hls.js follows the connection by itself. The
// library (about 300 KB) is loaded only when first needed.
let hlsLoading = null;

function loadHls() {
  if (window.Hls) return Promise.resolve(window.Hls);
  if (!hlsLoading) {
    hlsLoading = new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = '/hls.min.js';
      script.async = true;
      script.onload = () => resolve(window.Hls || null);
      script.onerror = () => {
        script.remove();
        hlsLoading = null;
        resolve(null);
      };
      document.head.append(script);
    });
  }
  return hlsLoading;
}

// Gives true when adaptive playback took over this start (or the start was overtaken
// meanwhile), false when the plain stream must be used.
async function startAdaptive(t, seq) {
  const s = st;
  const Hls = await loadHls();
  if (st !== s || s.seq !== seq) return true;
  let ok = false;
  try { ok = !!Hls && Hls.isSupported(); } catch (e) { ok = false; }
  if (!ok) {
    s.noHls = true;
    return false;
  }
  const hls = new Hls({
    startPosition: t,
    maxBufferLength: 40,
    maxMaxBufferLength: 90,
    abrEwmaDefaultEstimate: 3000000,
    xhrSetup: (xhr) => {
      const h = profileHeader();
      for (const k of Object.keys(h)) xhr.setRequestHeader(k, h[k]);
    },
  });
  const master = `/api/media/${encodeURIComponent(s.it.id)}/hls/master.m3u8?a=${encodeURIComponent(s.audio)}&sid=${s.sid}`;
  s.hls = hls;
  s.direct = true;
  s.mode = 'hls';
  s.offset = 0;
  hls.on(Hls.Events.LEVEL_SWITCHED, (e, data) => {
    const level = hls.levels && hls.levels[data.level];
    if (st === s && level && level.height) toastSay(`Quality follows your connection · ${level.height}p`);
  });
  hls.on(Hls.Events.ERROR, (e, data) => {
    if (!data || !data.fatal || st !== s || s.hls !== hls) return;
    if (data.type === Hls.ErrorTypes.NETWORK_ERROR && !s.hlsRetried) {
      s.hlsRetried = true;
      // A master that never came has nothing for startLoad to go on with: the loading
      // restarts from the master itself, so that a second failure reaches the fallback
      // instead of leaving the player waiting for ever.
      if (hls.levels && hls.levels.length) hls.startLoad();
      else hls.loadSource(master);
      return;
    }
    s.noHls = true;
    const at = playerPos();
    dropHls();
    start(at);
  });
  hls.loadSource(master);
  hls.attachMedia(playerVideo());
  playWhenAllowed(playerVideo());
  return true;
}

function dropHls() {
  if (!st || !st.hls) return;
  const hls = st.hls;
  st.hls = null;
  try { hls.destroy(); } catch (e) { /* already gone */ }
}
