// Opening a title in the player: the screen comes at once with the title's name and the
// spinner; the item is read again (its position may have moved on another screen); then
// the tracks are chosen and the stream starts a little before where watching stopped.
const SAY_NOT_STARTED = 'This video could not be started. Check that Vimbrel is running.';
// The opening being answered; a second press meanwhile is ignored.
let openingNow = null;
let focusBefore = null;

async function openPlayer(item, binge = false) {
  if (!item || !item.id) return;
  endOpening();
  if (inApp() && typeof (bridge() || {}).play === 'function') {
    appPlay(item);
    return;
  }
  if (openingNow) return;
  const token = {};
  openingNow = token;
  wirePlayer();
  const title = titleOf(item);
  const wasOpen = !!st || playerOpen();
  if (!wasOpen) showPlayerAtOnce(item, title);
  let fresh = null;
  try {
    const res = await api(`media/${encodeURIComponent(item.id)}`);
    if (res.ok) fresh = await res.json();
  } catch (e) {
    fresh = null;
  }
  if (openingNow !== token) return;
  openingNow = null;
  // The person left meanwhile.
  if (!playerOpen()) return;
  if (!fresh || typeof fresh !== 'object' || !fresh.id) {
    closePlayer();
    say(SAY_NOT_STARTED);
    return;
  }
  if (fresh.show && fresh.season == null) fresh.season = 0;
  // Another video was loaded: its end must not be taken for this one's.
  if (st || playerVideo().getAttribute('src')) {
    stopPlayerTimers();
    emptyVideo();
  }
  if (st) emptyMediaSession();
  // Start Over hands in its item with `fromStart`: the place reached is not used.
  const from = item.fromStart ? Object.assign({}, fresh, { progress: 0 })
    : inProgress(fresh) ? fresh : inProgress(item) ? Object.assign({}, fresh, { progress: item.progress }) : fresh;
  st = freshState(fresh, binge, title);
  if (shareLimit > 0) st.height = heightFor(fresh, shareLimit);
  fillBars();
  closePlayerBoxes();
  clearCues();
  closePlayerMenu();
  wake();
  chooseSubtitles();
  fillMediaSession();
  refreshLook();
  planSaving();
  start(beginAt(from));
}

// The first picture of the player, before anything is known but the name.
function showPlayerAtOnce(item, title) {
  pEl('playerTitle').textContent = (title && title.name) || item.show || item.title || '';
  pEl('playerSub').textContent = '';
  pEl('nextBtn').hidden = true;
  pEl('marks').replaceChildren();
  closePlayerBoxes();
  pEl('time').textContent = '';
  for (const part of ['.played', '.buffered']) pEl('seek').querySelector(part).style.transform = 'scaleX(0)';
  pEl('seek').querySelector('.knob').style.left = '0%';
  pEl('player').hidden = false;
  document.documentElement.classList.add('playerOn');
  pEl('spin').hidden = false;
  pEl('pip').hidden = !pipOffered();
  drawVolume();
  drawPlayState();
  wake();
  // The player itself takes the focus, so that Space plays and pauses at once; the
  // control that opened it gets it back on closing.
  const active = document.activeElement;
  focusBefore = active && active !== document.body && !pEl('player').contains(active) ? active : null;
  pEl('player').focus({ preventScroll: true });
}

function fillBars() {
  const it = st.it;
  pEl('playerTitle').textContent = st.title;
  pEl('playerSub').textContent = it.show ? epLine(it) : '';
  drawMarks(it);
  pEl('nextBtn').hidden = !st.next;
  pEl('pip').hidden = !pipOffered();
  drawBars();
  drawPlayState();
}

// Every box over the picture goes at once, without its closing animation.
function closePlayerBoxes() {
  for (const id of ['skip', 'next', 'nextCancel', 'playFail', 'tapL', 'tapR', 'tip']) pEl(id).hidden = true;
  hideShot();
  clearToast();
}

// The subtitle shown without asking, and a look online when none in the reader's
// language is here; also for the next episode, ahead.
function chooseSubtitles() {
  const s = st;
  const it = s.it;
  const items = LIB.items;
  setSubtitle(pickSubtitle(it.subs, spokenLanguage(it), it.metaKey, items), false);
  if (lacksSubtitles(it, items)) {
    fetchOnlineSubtitles(it).then((found) => {
      if (!found || st !== s || st.sub !== -1) return;
      s.it = found;
      setSubtitle(pickSubtitle(found.subs, spokenLanguage(found), found.metaKey, LIB.items), false);
      toastSay('Subtitles found online', 1500);
    }).catch(() => {});
  }
  // The next episode's look-up runs ahead, so its subtitles are there when it starts.
  if (s.next && lacksSubtitles(s.next, items)) fetchOnlineSubtitles(s.next);
}
