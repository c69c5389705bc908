// Reading the library again and again, so that what another device does (a position, My
// List, new files) shows here without a reload. An unchanged library costs a 304 and no
// parsing; a change of progress redraws a few rows; only a change of titles redraws the
// whole screen. One timer drives the loop: every read cancels it and plans the next.
const READ_SOON = 2500;
const READ_LATER = 15000;
const SAY_UNREADABLE = 'The library could not be read. Try again.';

let readTimer = 0;
// The failure sentence last said, to be taken back by the next good read (only while it
// is still the one showing).
let readFailed = '';

// Gives the answer, or { configured: true } when there was none to use.
async function loadLibrary() {
  clearTimeout(readTimer);
  readTimer = 0;
  needPoll = false;
  const headers = profileHeader();
  // Revalidation is asked for only when the last answer could stand in for this one; the
  // browser's own cache is left out so that a 304 comes to us as it is.
  if (lastTag && lastRes && lastSig) headers['If-None-Match'] = lastTag;
  const sent = readingSent();
  let res;
  try {
    res = await fetch('/api/library', { headers, cache: 'no-store' });
  } catch (e) {
    return readFailedWith(SAY_UNREACHABLE);
  }
  if (res.status === 403 || res.status === 401) {
    // Pairing or choosing a profile reads again; until then the loop stays stopped.
    if (res.status === 403) showPair();
    else showWho();
    return { configured: true };
  }
  // An answer, changed or not, that may miss one of the page's own changes is let go
  // (own-changes.js).
  if ((res.ok || res.status === 304) && readingMissesChange(sent)) {
    readingLetGo();
    return lastRes || { configured: true };
  }
  const tag = res.headers.get('ETag') || '';
  if (lastRes && lastSig && (res.status === 304 || (res.ok && tag && tag === lastTag))) {
    planRead(lastRes);
    return lastRes;
  }
  if (!res.ok) return readFailedWith(await failureText(res, SAY_UNREADABLE));
  // Kept as text too: a big library's search worker reads it (offload.js).
  let text = '';
  let answer;
  try {
    text = await res.text();
    answer = JSON.parse(text);
  } catch (e) {
    answer = null;
  }
  if (!answer || typeof answer !== 'object') return readFailedWith(SAY_UNREADABLE);
  if (readFailed) {
    if (sayTimer && document.getElementById('statusText').textContent === readFailed) endSentence();
    readFailed = '';
  }
  showLayer('');
  takeAnswer(answer, tag, text);
  drawIfChanged(answer);
  planRead(answer);
  if (typeof drawAvatar === 'function' && store.get('profileToken') && !avatarDrawn()) drawAvatar();
  return answer;
}

// The screen stays as it was; the read is tried again later.
function readFailedWith(text) {
  readFailed = text;
  say(text);
  planIn(READ_LATER);
  return { configured: true };
}

// The avatar is drawn once a profile exists and no picture is shown or being chosen.
function avatarDrawn() {
  const box = document.getElementById('avatar');
  return !box.hidden || shellShows('avatarDlg');
}

function takeAnswer(answer, tag, text) {
  lastRes = answer;
  lastTag = tag;
  shareLimit = Number(answer.limit) || 0;
  isGuest = answer.guest === true;
  wishOn = answer.wish === true && !isGuest;
  wishArrived = wishOn && Array.isArray(answer.arrived) ? answer.arrived : [];
  friendsOf = answer.friends && typeof answer.friends === 'object' ? answer.friends : {};
  configured = answer.configured !== false;
  myList = Array.isArray(answer.list) ? answer.list : [];
  cwHidden = answer.cwHidden && typeof answer.cwHidden === 'object' ? answer.cwHidden : {};
  for (const b of document.querySelectorAll('#nav [data-view="wish"]')) b.hidden = !wishOn;
  if (!wishOn && view === 'wish') {
    view = 'home';
    if (typeof clearWish === 'function') clearWish();
  }
  setLibrary(answer);
  wishesFollowLibrary();
  drawStatus(answer);
  // Searching a big library needs its words made plain first: done by the search worker,
  // or here between frames now, so that the first key finds them ready.
  // (The page's own index, where the worker searches, waits until a search needs it.)
  const offloaded = typeof offloadSearch === 'function' && offloadSearch(LIB, text);
  if (!offloaded && typeof searchIndexSoon === 'function') searchIndexSoon();
  if (typeof rehearseSearchSoon === 'function') rehearseSearchSoon();
  if (typeof nameOrderSoon === 'function') nameOrderSoon();
}

// What decides a full drawing: the titles and what they are, the friends who can be
// reached, what arrived from the wish list.
function structPrint(answer) {
  const items = Array.isArray(answer.items) ? answer.items : [];
  const friends = answer.friends && typeof answer.friends === 'object' ? answer.friends : {};
  return JSON.stringify([
    items.map((it) => [it && it.id, it && it.title]),
    Object.keys(answer.meta && typeof answer.meta === 'object' ? answer.meta : {}),
    Object.keys(friends).map((id) => [friends[id] && friends[id].name, !!(friends[id] && friends[id].ok)]),
    (Array.isArray(answer.arrived) ? answer.arrived : []).map((a) => a && a.key),
  ]);
}

// What only the personal rows show: where each item stands, My List, hidden entries.
function progressPrint(answer) {
  const items = Array.isArray(answer.items) ? answer.items : [];
  return JSON.stringify([items.map((it) => it && it.progress), answer.list || [], answer.cwHidden || {}]);
}

// Nothing moves under the person while they watch or read a title's page: the
// fingerprints stay as they were, so the change is drawn once those close.
function drawIfChanged(answer) {
  const struct = structPrint(answer);
  const sig = progressPrint(answer);
  if (struct === lastStruct && sig === lastSig) return;
  if (playerOpen() || shellShows('details')) {
    // The tag goes too: kept, the next read would be answered "unchanged" by it and the
    // change held back here would never be drawn.
    lastTag = '';
    return;
  }
  if (struct !== lastStruct) {
    drawFull();
  } else if (gridShown()) {
    // No grid but My List's shows progress.
    if (view === 'list') renderBrowse(true);
  } else {
    refreshRows();
  }
  lastStruct = struct;
  lastSig = sig;
}

function drawFull() {
  const first = !firstDrawn;
  if (first) {
    document.body.classList.add('firstpaint');
    setTimeout(() => document.body.classList.remove('firstpaint'), 900);
  }
  render(true);
  firstDrawn = true;
}

// The next read: soon while the server reports work under way, else in a while.
function planRead(answer) {
  planIn(answer && (answer.scanning || answer.tools) ? READ_SOON : READ_LATER);
}

function planIn(ms) {
  clearTimeout(readTimer);
  readTimer = setTimeout(readFallsDue, ms);
}

// A hidden page or an open player reads nothing; the read is noted and made when the
// page shows again or the player closes.
function readFallsDue() {
  readTimer = 0;
  if (document.hidden || playerOpen()) {
    needPoll = true;
    return;
  }
  loadLibrary();
}

function readWhenShown() {
  if (!document.hidden && needPoll && !playerOpen()) loadLibrary();
}

// Called by the player as it closes: what changed meanwhile is drawn now.
function playerClosed() {
  if (!document.hidden) loadLibrary();
  else needPoll = true;
}

// The next read draws the whole screen, whatever it brings: for screens that change
// what the rows show (a profile switch, pairing, a level change).
function forceFull() {
  lastStruct = '';
  lastSig = '';
}
