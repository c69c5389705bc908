// The player's menu: sound track, subtitles, sleep timer, televisions, and behind "More"
// subtitle timing, sound mode, quality and speed. Every press acts and draws the menu
// again; the look chooser takes the menu's place while it is open.

// Where the televisions come from: the title page's list (kept for 15 s) and its send,
// which speak through the player's own message line while it is open.
let menuScreens = {
  list: () => refreshScreens(false),
  send: (tv, item, at) => sendToTV(tv, item, at),
};
// The televisions last listed for the menu.
let menuTvs = [];
let playerMenuWired = false;

const SLEEP_LENGTHS = [15, 30, 45, 60, 90];
const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2];
const QUALITY_HEIGHTS = [1080, 720, 480];

function menuBox() {
  return document.getElementById('menu');
}

function playerMenuIsOpen() {
  const m = menuBox();
  return !!m && !m.hidden;
}

// A press outside the menu and its button closes it.
function wirePlayerMenu() {
  if (playerMenuWired) return;
  playerMenuWired = true;
  document.addEventListener('pointerdown', (e) => {
    if (!playerMenuIsOpen()) return;
    const btn = document.getElementById('playerMenuBtn');
    if (menuBox().contains(e.target) || (btn && btn.contains(e.target))) return;
    closePlayerMenu();
  }, true);
}

function openPlayerMenu() {
  if (!st) return;
  wirePlayerMenu();
  st.look = false;
  const m = menuBox();
  m.hidden = false;
  const btn = document.getElementById('playerMenuBtn');
  if (btn) btn.setAttribute('aria-expanded', 'true');
  buildMenu();
  const first = m.querySelector('.menuItem.on') || m.querySelector('.menuItem');
  if (first) first.focus({ preventScroll: true });
  const mine = st;
  Promise.resolve()
    .then(() => menuScreens.list())
    .then((list) => {
      menuTvs = Array.isArray(list) ? list : [];
      if (st === mine && playerMenuIsOpen() && !st.look) buildMenu();
    })
    .catch(() => { /* the list last known stays */ });
}

function closePlayerMenu() {
  const m = menuBox();
  if (!m || m.hidden) return;
  m.hidden = true;
  m.replaceChildren();
  const btn = document.getElementById('playerMenuBtn');
  if (btn) btn.setAttribute('aria-expanded', 'false');
  // The controls hide again in their own time now that nothing holds them.
  if (st) wake();
}

// One entry: { text, sub (a second, dim line), on (the current choice), key (finds it
// again after a redraw), kind, act }.
function menuButton({ text, sub, on, key, kind, act }) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = `menuItem${kind ? ` ${kind}` : ''}${on ? ' on' : ''}`;
  if (on != null) b.setAttribute('aria-pressed', on ? 'true' : 'false');
  b.dataset.k = key;
  const label = document.createElement('span');
  label.className = 'menuText';
  label.textContent = text;
  b.append(label);
  if (sub) {
    const s = document.createElement('span');
    s.className = 'menuSub';
    s.textContent = sub;
    b.append(s);
  }
  b.addEventListener('click', () => {
    if (!st) return;
    act();
    if (playerMenuIsOpen()) buildMenu();
  });
  return b;
}

function menuColumn({ title, entries, kind }) {
  const col = document.createElement('div');
  col.className = `menuCol${kind ? ` ${kind}` : ''}`;
  col.setAttribute('role', 'group');
  if (title) {
    col.setAttribute('aria-label', title);
    const h = document.createElement('h3');
    h.className = 'menuHead';
    h.textContent = title;
    col.append(h);
  }
  col.append(...entries.map(menuButton));
  return col;
}

// Columns stand side by side; the short ones behind "More" stand two to a place, so that
// the whole menu fits a wide window in one row.
function menuStacks(cols) {
  const stacks = [];
  for (const col of cols) {
    const last = stacks[stacks.length - 1];
    if (col.pair && last && last.length === 1 && last[0].pair) last.push(col);
    else stacks.push([col]);
  }
  return stacks.map((group) => {
    const stack = document.createElement('div');
    stack.className = 'menuStack';
    stack.append(...group.map(menuColumn));
    return stack;
  });
}

// Draws the menu (or the look chooser) afresh, keeping the focus on the same entry.
function buildMenu() {
  const m = menuBox();
  if (!m || !st) return;
  const had = m.contains(document.activeElement) ? document.activeElement.dataset.k : null;
  m.classList.toggle('looking', !!st.look);
  m.replaceChildren(...(st.look ? [lookChooserParts()] : menuStacks(menuColumns())));
  if (had) {
    const again = Array.from(m.querySelectorAll('.menuItem')).find((b) => b.dataset.k === had);
    (again || m.querySelector('.menuItem')).focus({ preventScroll: true });
  }
}

// ---- The columns ---------------------------------------------------------------------

function menuColumns() {
  const cols = [];
  const audio = audioColumn();
  if (audio) cols.push(audio);
  cols.push(subtitlesColumn(), sleepColumn());
  const tvs = televisionsColumn();
  if (tvs) cols.push(tvs);
  if (!st.more) {
    cols.push({
      kind: 'moreCol',
      entries: [{ text: 'More', sub: 'Quality, speed, subtitle timing…', key: 'more', kind: 'more opens', act: () => { st.more = true; } }],
    });
  } else {
    cols.push(timingColumn(), soundColumn(), qualityColumn(), speedColumn());
  }
  return cols;
}

function audioColumn() {
  const audio = (st.it.audio || []).filter(Boolean);
  if (audio.length < 2) return null;
  const names = trackNames(audio, 'audio');
  return {
    title: 'Audio',
    entries: audio.map((a, i) => ({
      text: names[i], on: a.index === st.audio, key: `audio:${a.index}`, act: () => chooseAudio(a.index),
    })),
  };
}

// Another sound track: the stream restarts with it. Subtitles chosen without asking for
// the old sound are chosen again for the new one, so a dub in the reader's own language
// drops to its foreign parts only.
function chooseAudio(index) {
  if (index === st.audio) return;
  const subs = st.it.subs || [];
  const key = st.it.metaKey;
  const old = playingAudioStream();
  const unasked = pickSubtitle(subs, trackLang(old), key, LIB.items);
  st.audio = index;
  start(playerPos());
  if (st.sub === unasked) {
    const now = pickSubtitle(subs, trackLang(playingAudioStream()), key, LIB.items);
    if (now !== st.sub) setSubtitle(now, false);
  }
}

function subtitlesColumn() {
  const subs = (st.it.subs || []).filter(Boolean);
  const names = trackNames(subs, 'sub', subtitleExtraWord);
  const nameOf = new Map(subs.map((s, i) => [s, names[i]]));
  const { tracks, hidden } = subtitleMenuTracks(subs, st.sub, st.moreSubs);
  const entries = [{ text: 'Off', on: st.sub === -1, key: 'sub:off', act: () => setSubtitle(-1) }];
  for (const s of tracks) {
    entries.push({ text: nameOf.get(s), on: s.index === st.sub, key: `sub:${s.index}`, act: () => setSubtitle(s.index) });
  }
  if (hidden > 0) {
    entries.push({ text: `Show more (${hidden})`, key: 'sub:more', kind: 'plain opens', act: () => { st.moreSubs = true; } });
  }
  entries.push({ text: 'Subtitle look…', key: 'sub:look', kind: 'plain opens', act: () => { st.look = true; } });
  return { title: 'Subtitles', entries };
}

function sleepColumn() {
  const film = st.it.show ? 'episode' : 'film';
  const timed = sleepT && !sleepT.epi;
  const choose = (timer, said) => () => {
    sleepSet(timer);
    closePlayerMenu();
    toastSay(said);
  };
  const entries = [{ text: 'Off', on: !sleepT, key: 'sleep:off', act: choose(null, 'Sleep timer off') }];
  for (const mins of SLEEP_LENGTHS) {
    entries.push({
      text: `${mins} minutes`, on: !!timed && sleepT.mins === mins, key: `sleep:${mins}`,
      act: () => choose(sleepNew(mins, Date.now()), `Sleep timer: ${mins} minutes`)(),
    });
  }
  entries.push({
    text: `At the end of this ${film}`, on: !!(sleepT && sleepT.epi), key: 'sleep:end',
    act: () => choose(sleepEpisodeNew(), `Sleep timer: end of this ${film}`)(),
  });
  return { title: 'Sleep timer', entries };
}

function televisionsColumn() {
  if (!menuTvs.length || isGuest) return null;
  return {
    title: 'Play on TV',
    entries: menuTvs.map((tv) => ({
      text: `${tv.name}${tv.busy ? ' · playing' : ''}`, key: `tv:${tv.id}`, kind: 'plain',
      act: () => {
        const at = Math.max(0, Math.floor(playerPos()));
        closePlayerMenu();
        Promise.resolve().then(() => menuScreens.send(tv, st.it, at)).catch(() => {});
      },
    })),
  };
}

function timingColumn() {
  return {
    title: 'Subtitle timing',
    pair: true,
    entries: [
      { text: 'Show sooner (0.5s)', key: 'timing:sooner', kind: 'plain', act: () => shiftSubtitles(-0.5) },
      { text: 'Show later (0.5s)', key: 'timing:later', kind: 'plain', act: () => shiftSubtitles(0.5) },
      { text: subTimingLabel(st.subDelay), key: 'timing:reset', kind: 'plain', act: () => shiftSubtitles(null) },
    ],
  };
}

function soundColumn() {
  const mode = soundMode();
  return {
    title: 'Sound',
    pair: true,
    entries: SOUND_CHOICES.map(([value, text]) => ({
      text, on: mode === value, key: `sound:${value}`,
      act: () => { store.set('sound', value); applySound(); },
    })),
  };
}

// The height playing now, when known: the adaptive level's, else the chosen one, else
// the video's own.
function playingHeight() {
  const hls = st.hls;
  if (hls && Array.isArray(hls.levels) && hls.currentLevel >= 0 && hls.levels[hls.currentLevel]) {
    return hls.levels[hls.currentLevel].height || 0;
  }
  return st.height || (st.it.video && st.it.video.height) || 0;
}

// The quality choices below the video's own height.
function qualityHeights(videoHeight) {
  return QUALITY_HEIGHTS.filter((h) => h < (Number(videoHeight) || 0));
}

function qualityColumn() {
  const now = st.auto ? playingHeight() : 0;
  const entries = [
    { text: now ? `Auto (${now}p)` : 'Auto', on: !!st.auto, key: 'q:auto', act: () => chooseQuality(null) },
    { text: 'Original', on: !st.auto && !st.height, key: 'q:0', act: () => chooseQuality(0) },
  ];
  for (const h of qualityHeights(st.it.video && st.it.video.height)) {
    entries.push({ text: `${h}p`, on: !st.auto && st.height === h, key: `q:${h}`, act: () => chooseQuality(h) });
  }
  return { title: 'Quality', pair: true, entries };
}

// A height (0 for the original) switches automatic quality off; null switches it back
// on from the original height. Either restarts the stream where it is.
function chooseQuality(height) {
  if (height == null) {
    if (st.auto) return;
    st.auto = true;
    st.height = 0;
  } else {
    if (!st.auto && st.height === height) return;
    st.auto = false;
    st.height = height;
  }
  start(playerPos());
}

function speedColumn() {
  return {
    title: 'Speed',
    pair: true,
    entries: SPEEDS.map((r) => ({
      text: r === 1 ? 'Normal' : `${r}×`, on: (st.rate || 1) === r, key: `speed:${r}`, act: () => setSpeed(r),
    })),
  };
}

// Speed keeps the pitch of voices and applies at once.
function setSpeed(rate) {
  st.rate = rate;
  const v = playerVideo();
  v.preservesPitch = true;
  v.playbackRate = rate;
}
