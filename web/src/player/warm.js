// Getting the likeliest next Play ready before it is pressed: the plan is asked (and
// kept for a minute), and for the file itself its first 256 KiB are read so the
// connection and the disk are warm. A conversion is never started just for looking: it
// would take one of the device's few conversion places.
const WARM_BYTES = 262144;
const warmed = new Set();

function warmUp(item) {
  if (!item || !item.id) return;
  if (inApp()) {
    const b = bridge();
    if (b && typeof b.warm === 'function') bridgeCall('warm', JSON.stringify(appEntry(item)));
    return;
  }
  const id = String(item.id);
  if (warmed.has(id) || item.from) return;
  warmed.add(id);
  const audio = Array.isArray(item.audio) ? item.audio : [];
  const track = audio.find((a) => a && a.default) || audio[0];
  const options = { audioIndex: track ? Number(track.index) || 0 : 0, height: 0, level: 0, start: beginAt(item), burnSub: -1 };
  planFor(id, options).then((answer) => {
    if (answer.plan.mode === 'direct') return warmBytes(answer.url);
    return undefined;
  }).catch(() => {});
}

async function warmBytes(url) {
  const ctl = new AbortController();
  try {
    const res = await fetch(url, { headers: { ...profileHeader(), Range: `bytes=0-${WARM_BYTES - 1}` }, signal: ctl.signal });
    if (res.body && typeof res.body.getReader === 'function') await res.body.getReader().read();
  } catch (e) {
    /* warming is only a help */
  } finally {
    ctl.abort();
  }
}
