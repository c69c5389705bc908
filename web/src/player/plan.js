// The play plan, asked of the server with what this browser plays and the viewer's
// choices. A plan asked again within a minute with the same options is taken from here,
// so a warmed-up Play starts without waiting for the server.
const PLAN_KEEP = 60000;
const planCache = new Map();

function planBody(options) {
  return {
    video: caps.video,
    audio: caps.audio,
    containers: caps.containers,
    audioIndex: Number(options.audioIndex) || 0,
    height: Number(options.height) || 0,
    level: Number(options.level) || 0,
    start: Math.max(0, Number(options.start) || 0),
    burnSub: options.burnSub == null ? -1 : Number(options.burnSub),
  };
}

// Gives the plan answer ({plan, url, start}); rejects with an Error saying why.
async function planFor(id, options) {
  const body = planBody(options || {});
  const key = `${id}\u0000${JSON.stringify(body)}`;
  const now = Date.now();
  for (const [k, v] of planCache) if (now - v.at > PLAN_KEEP) planCache.delete(k);
  const kept = planCache.get(key);
  if (kept) return kept.answer;
  let res;
  try {
    res = await api(`media/${encodeURIComponent(id)}/plan`, body);
  } catch (e) {
    throw new Error('Vimbrel could not be reached');
  }
  if (!res.ok) throw new Error(await failureText(res, `the server answered ${res.status}`));
  let answer = null;
  try { answer = await res.json(); } catch (e) { answer = null; }
  if (!answer || !answer.plan || typeof answer.url !== 'string' || !answer.url) throw new Error('the answer had no address to play');
  planCache.set(key, { at: Date.now(), answer });
  return answer;
}
