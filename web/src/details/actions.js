// The title page's buttons: Play or Resume, Start Over, Trailer, Watch Together, Play on
// TV, My List, Download, Mark Watched and More. Drawn again (`detail.redraw`) whenever
// what they say changes: a mark, My List, the televisions found.

// Watching together and keeping a title on the device come with the app bridge and the
// watch parties, which this page does not have yet. These stand in for them and offer
// nothing, so the page shows neither button; the real ones take these names' places.
const NullWatchTogether = {
  offered(title) { return false; },
  start(title, entry) {},
};
const NullDownloads = {
  offered(title) { return false; },
  start(title, entry) {},
};
let watchTogether = NullWatchTogether;
let downloads = NullDownloads;

const ICONS = {
  play: 'M8 5v14l11-7z',
  back: 'M15 5 8 12l7 7',
  restart: 'M5 12a7 7 0 1 0 2.1-5M5 4v4h4',
  film: 'M4 5h16v14H4zM10 9v6l5-3z',
  tv: 'M3 5h18v12H3zM8 21h8',
  plus: 'M12 5v14M5 12h14',
  check: 'm5 12 5 5 9-10',
  more: 'M6 12h.01M12 12h.01M18 12h.01',
  people: 'M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM3 19a6 6 0 0 1 12 0M16 5a3 3 0 0 1 0 6M17 14a5 5 0 0 1 4 5',
  down: 'M12 4v11M7 10l5 5 5-5M5 20h14',
  info: 'M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 11v6M12 7.5h.01',
  eye: 'M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12zM12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
};

function dIcon(name) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', `ico ico-${name}`);
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', ICONS[name]);
  svg.append(path);
  return svg;
}

function dButton(label, icon, className, run) {
  const b = dMake('button', `btn ${className || ''}`.trim());
  b.type = 'button';
  if (icon) b.append(dIcon(icon));
  b.append(dMake('span', '', label));
  b.addEventListener('click', run);
  return b;
}

// "Play" or "Resume", the episode code of a series, and the time left once begun:
// "Resume S1:E2 · 32 min left".
function playLabel(title, entry) {
  let label = inProgress(entry) ? 'Resume' : 'Play';
  const code = title.kind === 'show' ? epCode(entry) : '';
  if (code) label += ` ${code}`;
  const left = leftOf(entry);
  if (left) label += ` · ${left}`;
  return label;
}

function onMyList(title) {
  return myList.map(String).includes(title.key);
}

function allWatched(title) {
  return title.eps.every(isFinished);
}

// Some version of some episode is in progress and still on Continue Watching.
function onContinueRow(title) {
  return title.eps.some((e) => (e.versions || [e]).some((v) => inProgress(v) && !offRow(v)));
}

function drawActions() {
  const box = dEl('dActions');
  const title = detailView.title;
  if (!title) return;
  // The model may have been read anew meanwhile; the entry is the one of this title.
  const entry = title.eps.find((e) => detailView.entry && e.id === detailView.entry.id) || nextUp(title);
  detailView.entry = entry;
  const small = phone();
  const buttons = [dButton(playLabel(title, entry), 'play', 'primary dPlay', () => playFromDetails(entry))];
  if (inProgress(entry)) buttons.push(dButton('Start Over', 'restart', 'secondary', () => playFromDetails(entry, true)));
  const trailer = title.meta && title.meta.trailer;
  if (trailer) buttons.push(dButton('Trailer', 'film', 'secondary', () => openTrailer(title.name, trailer)));
  if (!title.from && watchTogether.offered(title)) {
    buttons.push(dButton(small ? 'Together' : 'Watch Together', 'people', 'secondary', () => watchTogether.start(title, entry)));
  }
  if (tvScreens.length && !isGuest) {
    const tv = dButton(tvWord(), 'tv', 'secondary dTv', () => playOnTV(entry, inProgress(entry) ? Math.floor(Number(entry.progress) || 0) : 0, tv));
    buttons.push(tv);
  }
  const listed = onMyList(title);
  const list = dButton(listed ? 'In My List' : 'My List', listed ? 'check' : 'plus', 'secondary dList', () => toggleMyList(title, !listed));
  list.setAttribute('aria-pressed', listed ? 'true' : 'false');
  buttons.push(list);
  if (downloads.offered(title)) buttons.push(dButton('Download', 'down', 'secondary', () => downloads.start(title, entry)));
  const watched = allWatched(title);
  const mark = dButton(watched ? (small ? 'Unwatched' : 'Mark Unwatched') : (small ? 'Watched' : 'Mark Watched'), watched ? 'check' : 'eye', 'secondary dMark', () => markTitle(title, !watched));
  buttons.push(mark);
  const more = moreActions(title, entry);
  if (more.length) {
    const b = dButton('', 'more', 'secondary dMore', () => {
      openActions('More', more);
      sheetUnder(b);
    });
    b.setAttribute('aria-label', 'More actions');
    b.title = 'More actions';
    b.setAttribute('aria-haspopup', 'menu');
    buttons.push(b);
  }
  // The focus stays on the same button when the row is drawn again.
  const focused = box.contains(document.activeElement) ? [...box.children].indexOf(document.activeElement.closest('.btn')) : -1;
  box.replaceChildren(...buttons);
  if (focused >= 0 && box.children[Math.min(focused, box.children.length - 1)]) box.children[Math.min(focused, box.children.length - 1)].focus({ preventScroll: true });
}

function moreActions(title, entry) {
  const out = [];
  if (fileInfoOK(title)) out.push({ label: 'File info', run: () => openFileInfo(title, entry) });
  if (onContinueRow(title)) out.push({ label: 'Remove from Continue Watching', run: () => hideFromRow(title) });
  if (!title.from && matchOK(title)) out.push({ label: 'Not the right title?', run: () => openMatch(title) });
  return out;
}

// The rows behind are held still while the page is open; once it closes the library is
// read again, so that they show what was changed here.
function noteDetailsChange() {
  detailsChanged = true;
  lastSig = '';
}

// My List changes on the page at once; a refusal puts it back. The press does what the
// button shows (a reading may have changed the list since it was drawn).
async function toggleMyList(title, on) {
  const key = title.key;
  // Where it stood, for a refused removal to put it back there.
  const was = Math.max(0, myList.findIndex((k) => String(k) === key));
  const put = (add, at = 0) => {
    const rest = myList.filter((k) => String(k) !== key);
    myList = add ? [...rest.slice(0, at), key, ...rest.slice(at)] : rest;
    if (LIB.answer) LIB.answer.list = myList;
    noteDetailsChange();
    if (detail) drawActions();
  };
  put(on);
  let ok = false;
  try {
    ok = (await ownChange(() => api('list', { key, on }))).ok;
  } catch (e) {
    ok = false;
  }
  if (ok) return;
  // A later press of the title has the last word.
  if (onMyList(title) === on) put(!on, was);
  say(on ? 'Could not add it to My List.' : 'Could not remove it from My List.');
}

function markTitle(title, watched) {
  return setWatched(title.eps, watched, () => {
    if (!detail) return;
    drawActions();
    if (title.kind === 'show') redrawMarkedEpisodes();
  });
}
