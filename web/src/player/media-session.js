// The system's media controls (lock screen, keyboard media keys, the browser's own
// panel): the title and picture, and play, pause, ten-second steps and next episode.
function mediaSession() {
  try { return navigator.mediaSession || null; } catch (e) { return null; }
}

function mediaAction(ms, name, fn) {
  try { ms.setActionHandler(name, fn); } catch (e) { /* this action is not offered here */ }
}

function fillMediaSession() {
  const ms = mediaSession();
  if (!ms || !st || typeof MediaMetadata !== 'function') return;
  const it = st.it;
  const episode = !!it.show;
  try {
    ms.metadata = new MediaMetadata({
      title: (episode && it.epTitle) || st.title || it.title || '',
      artist: episode ? [st.title, epCode(it)].filter(Boolean).join(' · ') : '',
      artwork: [{ src: new URL(thumb(it, true), location.href).href }],
    });
  } catch (e) { /* metadata refused: the controls still act */ }
  mediaAction(ms, 'play', () => { if (st) playWhenAllowed(playerVideo()); });
  mediaAction(ms, 'pause', () => { if (st) playerVideo().pause(); });
  mediaAction(ms, 'seekbackward', () => stepSeek(-1));
  mediaAction(ms, 'seekforward', () => stepSeek(1));
  mediaAction(ms, 'nexttrack', st.next ? () => playNext() : null);
}

function emptyMediaSession() {
  const ms = mediaSession();
  if (!ms) return;
  try { ms.metadata = null; } catch (e) { /* ignored */ }
  for (const name of ['play', 'pause', 'seekbackward', 'seekforward', 'nexttrack']) mediaAction(ms, name, null);
}
