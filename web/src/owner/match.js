// "Which title is this?": the household picks the film or show a title really is when
// its file's name led the library to the wrong one, or lets the name decide again.

const MATCH_WAIT_MS = 350;
const MATCH_UNPIN_MS = 2500;
const SAY_MATCH_EMPTY = 'Type the name of the film or show.';
const SAY_MATCH_SEARCHING = 'Searching…';
const SAY_MATCH_UNREACHABLE = 'The search could not be reached.';
const SAY_MATCH_NONE = 'Nothing found by that name. Try fewer words, or the original title.';
const SAY_MATCH_FAILED = 'That did not work. Try again.';

// The search delay.
let matchTimer = 0;
// The open dialog: its title, a number that every opening and every change of the
// field moves on (an answer of an older number is dropped), and a pick under way.
const matchState = { title: null, turn: 0, picking: false, fileWords: '' };

function matchEl(id) {
  return document.getElementById(id);
}

function matchOpenFor(title, turn) {
  return ownerDialogShown('matchDlg') && matchState.title === title && (turn === undefined || matchState.turn === turn);
}

function matchSay(text) {
  matchEl('matchSay').textContent = text || '';
}

function openMatch(title, fileName) {
  if (!title) return;
  wireMatch();
  clearTimeout(matchTimer);
  matchTimer = 0;
  matchState.title = title;
  matchState.turn += 1;
  matchState.picking = false;
  matchState.fileWords = '';
  const show = title.kind === 'show';
  matchEl('matchNow').textContent = `Shown now as “${title.name}”. ${show ? 'Pick the show these episodes belong to.' : 'Pick the film this really is.'}`;
  const first = title.eps[0] || {};
  const field = matchEl('matchQ');
  field.value = String((show ? first.show : first.title) || title.name || '').slice(0, 120);
  matchEl('matchUnpin').hidden = !(title.meta && title.meta.pinned);
  matchEl('matchUnpin').disabled = false;
  matchEl('matchFile').hidden = true;
  matchEl('matchList').replaceChildren();
  matchSay('');
  ownerDialogOpen('matchDlg');
  if (fileName) matchShowFile(fileName);
  else if (fileInfoOK(title) && first.id) matchReadFileName(title, first, matchState.turn);
  if (!phone()) field.focus({ preventScroll: true });
  matchSearch();
}

// The file's name arrives from its facts while the dialog may still be open.
async function matchReadFileName(title, entry, turn) {
  let name = '';
  try {
    const res = await api(`media/${encodeURIComponent(entry.id)}/fileinfo`);
    if (res.ok) name = String((await res.json()).name || '');
  } catch (e) { name = ''; }
  if (name && matchState.title === title && ownerDialogShown('matchDlg') && matchEl('matchFile').hidden) matchShowFile(name);
}

function matchShowFile(name) {
  matchEl('matchFileName').textContent = name;
  matchEl('matchFile').hidden = false;
  matchState.fileWords = nameForSearch(name);
  matchOfferFileWords();
}

// "Search by the file name" only while its words are not what the field holds.
function matchOfferFileWords() {
  const words = matchState.fileWords;
  const same = words.toLowerCase() === matchEl('matchQ').value.trim().toLowerCase();
  matchEl('matchByFile').hidden = !words || same;
}

function matchTyped() {
  // An answer for the words before this change is stale from now on.
  matchState.turn += 1;
  clearTimeout(matchTimer);
  matchTimer = setTimeout(matchSearch, MATCH_WAIT_MS);
  matchOfferFileWords();
}

async function matchSearch() {
  clearTimeout(matchTimer);
  matchTimer = 0;
  const title = matchState.title;
  const turn = matchState.turn;
  const q = matchEl('matchQ').value.trim();
  matchEl('matchList').replaceChildren();
  if (!q) {
    matchSay(SAY_MATCH_EMPTY);
    return;
  }
  matchSay(SAY_MATCH_SEARCHING);
  let res;
  try {
    res = await api(`match?key=${encodeURIComponent(titleKeyOf(title))}&q=${encodeURIComponent(q)}`);
  } catch (e) {
    if (matchOpenFor(title, turn)) matchSay(SAY_MATCH_UNREACHABLE);
    return;
  }
  let found = null;
  let refusal = '';
  if (res.ok) {
    try { found = await res.json(); } catch (e) { found = null; }
  } else {
    refusal = await failureText(res, SAY_MATCH_UNREACHABLE);
  }
  if (!matchOpenFor(title, turn)) return;
  if (refusal) return matchSay(refusal);
  if (!Array.isArray(found)) return matchSay(SAY_MATCH_UNREACHABLE);
  if (!found.length) return matchSay(SAY_MATCH_NONE);
  matchSay('');
  matchEl('matchList').replaceChildren(...found.filter((c) => c && c.id).map((c) => matchCandidate(title, c)));
}

function matchCandidate(title, c) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'owner-cand';
  let pic;
  if (c.poster) {
    pic = document.createElement('img');
    pic.referrerPolicy = 'no-referrer';
    pic.alt = '';
    pic.loading = 'lazy';
    // A poster that does not load leaves the empty box, not a broken picture.
    pic.addEventListener('error', () => pic.removeAttribute('src'), { once: true });
    pic.src = String(c.poster);
  } else {
    pic = document.createElement('span');
  }
  pic.classList.add('owner-poster');
  const words = document.createElement('span');
  words.className = 'owner-cand-words';
  const name = document.createElement('strong');
  name.textContent = c.year ? `${c.title || ''} (${c.year})` : String(c.title || '');
  const about = document.createElement('span');
  about.className = 'owner-cand-about';
  about.textContent = String(c.overview || '');
  words.append(name, about);
  b.append(pic, words);
  b.addEventListener('click', () => matchPick(title, c, b));
  return b;
}

async function matchPick(title, c, button) {
  if (matchState.picking) return;
  matchState.picking = true;
  button.classList.add('busy');
  button.setAttribute('aria-busy', 'true');
  let res = null;
  try { res = await api('match', { key: titleKeyOf(title), id: c.id }); } catch (e) { res = null; }
  if (res && res.ok) {
    matchState.picking = false;
    if (matchState.title === title) ownerDialogClose('matchDlg');
    await readAgainAndReopen(title, true);
    return;
  }
  const text = res ? await failureText(res, SAY_MATCH_FAILED) : SAY_MATCH_FAILED;
  matchState.picking = false;
  button.classList.remove('busy');
  button.removeAttribute('aria-busy');
  if (matchOpenFor(title)) matchSay(text);
}

// The hand-made match goes; the file's name decides again after the server has had a
// moment to look the title up afresh.
async function matchUnpin() {
  const title = matchState.title;
  const button = matchEl('matchUnpin');
  if (!title || button.disabled) return;
  button.disabled = true;
  let res = null;
  try { res = await api('match', { key: titleKeyOf(title), id: 0 }); } catch (e) { res = null; }
  if (!res || !res.ok) {
    const text = res ? await failureText(res, SAY_MATCH_FAILED) : SAY_MATCH_FAILED;
    button.disabled = false;
    if (matchOpenFor(title)) matchSay(text);
    return;
  }
  matchSay('Matching by name again…');
  setTimeout(() => {
    if (matchState.title === title) ownerDialogClose('matchDlg');
    readAgainAndReopen(title, true);
  }, MATCH_UNPIN_MS);
}

function wireMatch() {
  const field = matchEl('matchQ');
  if (field.ownerWired) return;
  field.ownerWired = true;
  wireOwnerDialog('matchDlg');
  field.addEventListener('input', matchTyped);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      matchState.turn += 1;
      matchSearch();
    }
  });
  matchEl('matchByFile').addEventListener('click', () => {
    field.value = matchState.fileWords;
    matchEl('matchByFile').hidden = true;
    matchState.turn += 1;
    matchSearch();
  });
  matchEl('matchUnpin').addEventListener('click', matchUnpin);
}
