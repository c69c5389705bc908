// "Play on TV": what is on screen here is sent to a television that has the television
// page open, through the server's screens hub. The hub itself is reached through
// `screensHub`; until the server has the hub, `NullScreensHub` stands in and answers
// that no television is there, so the button never shows.

const SCREENS_FRESH_MS = 15000;

// The server's screens hub: a list of televisions, a send, and what the television did.
const ServerScreensHub = {
  list: () => api('screens'),
  send: (id, body) => api(`screens/${encodeURIComponent(id)}/play`, body),
  outcome: (id, n) => api(`screens/${encodeURIComponent(id)}/play/${encodeURIComponent(n)}`),
};

function emptyScreensAnswer() {
  return new Response('[]', { status: 200, headers: { 'Content-Type': 'application/json' } });
}

const NullScreensHub = {
  list: () => Promise.resolve(emptyScreensAnswer()),
  send: () => Promise.resolve(new Response('There is no TV to send it to.', { status: 404, headers: { 'Content-Type': 'text/plain' } })),
  outcome: () => Promise.resolve(new Response('{"state":"no","why":"unknown"}', { status: 200, headers: { 'Content-Type': 'application/json' } })),
};

let screensHub = NullScreensHub;

// The televisions last reported ({id, name, busy}), when they were asked for, and whether
// a send is on its way (one at a time).
let tvScreens = [];
let tvScreensAt = 0;
let tvSending = false;
// Set while a press asks for the list before sending: a second press then does nothing.
let tvAsking = false;

// The button's word: at home the television is in the room; away it is not.
function tvWord(host = location.hostname) {
  return homeHost(host) ? 'Play on TV' : 'Play on TV at home';
}

function homeHost(host) {
  const h = String(host || '').toLowerCase().replace(/^\[|\]$/g, '');
  if (h === 'localhost' || h === '::1' || !h.includes('.') || h.endsWith('.local')) return true;
  if (/^(10|127)\./.test(h) || h.startsWith('192.168.') || h.startsWith('169.254.')) return true;
  const m = /^172\.(\d+)\./.exec(h);
  return !!m && Number(m[1]) >= 16 && Number(m[1]) <= 31;
}

// Asks for the televisions when forced or when the last ask is old. A failed ask keeps
// the list; a refused one empties it. A guest has none.
async function refreshScreens(force) {
  if (isGuest) {
    tvScreens = [];
    return tvScreens;
  }
  if (!force && Date.now() - tvScreensAt <= SCREENS_FRESH_MS) return tvScreens;
  tvScreensAt = Date.now();
  let res;
  try {
    res = await screensHub.list();
  } catch (e) {
    return tvScreens;
  }
  if (!res.ok) {
    tvScreens = [];
    return tvScreens;
  }
  try {
    const list = await res.json();
    tvScreens = (Array.isArray(list) ? list : [])
      .filter((s) => s && s.id != null && s.name != null)
      .map((s) => ({ id: String(s.id), name: String(s.name), busy: s.busy === true }));
  } catch (e) {
    /* an answer that is not a list: the old one stays */
  }
  return tvScreens;
}

// Inside the player its own message line says it; elsewhere the pill.
function tvSay(text) {
  if (playerOpen()) {
    toastSay(text);
    if (st) wake();
  } else {
    say(text);
  }
}

// Sends `item` at `position` (whole seconds); `button` is what the list of several opens
// under.
async function playOnTV(item, position, button) {
  if (tvSending || tvAsking) return;
  tvAsking = true;
  try {
    await refreshScreens(true);
  } finally {
    tvAsking = false;
  }
  if (detail) drawActions();
  if (!tvScreens.length) {
    tvSay('No TV with Vimbrel open was found.');
    return;
  }
  if (tvScreens.length === 1) {
    sendToTV(tvScreens[0], item, position);
    return;
  }
  const screens = tvScreens.slice();
  openActions(tvWord(), screens.map((tv) => ({
    label: `${tv.name}${tv.busy ? ' · playing' : ''}`,
    run: () => sendToTV(tv, item, position),
  })));
  if (button && button.isConnected) sheetUnder(button);
}

async function sendToTV(tv, item, position) {
  if (tvSending || !tv || !item) return;
  tvSending = true;
  try {
    await sendAndFollow(tv, item, Math.max(0, Math.floor(Number(position) || 0)));
  } finally {
    tvSending = false;
  }
}

async function sendAndFollow(tv, item, position) {
  let res;
  try {
    res = await screensHub.send(tv.id, { media: String(item.id), position });
  } catch (e) {
    tvSay('Vimbrel cannot be reached.');
    return;
  }
  if (!res.ok) {
    tvSay(res.status === 401 ? SAY_CHOOSE_PROFILE : await failureText(res, 'Could not send it to the TV.'));
    refreshScreens(true).then(() => { if (detail) drawActions(); });
    return;
  }
  let n;
  try {
    n = (await res.json()).n;
  } catch (e) {
    n = undefined;
  }
  tvSay(`Sent to ${tv.name}`);
  if (n === undefined || n === null) return;
  let state = '';
  let why = '';
  try {
    const r = await screensHub.outcome(tv.id, n);
    if (r.ok) {
      const a = await r.json();
      state = String((a && a.state) || '');
      why = String((a && a.why) || '');
    }
  } catch (e) {
    state = '';
  }
  if (state === 'ok') {
    // The television plays it now: this screen stops the same video, keeping its place.
    if (playerOpen() && st && st.it && String(st.it.id) === String(item.id)) closePlayer();
    tvSay(`Playing on ${tv.name}`);
  } else if (state === 'no') {
    tvSay(why === 'declined' ? 'Cancelled on the TV.' : why === 'unknown' ? 'The TV could not find that video.' : 'The TV could not play it.');
  } else {
    tvSay('The TV did not answer.');
  }
}
