// The search screen is drawn once before the person's first key, unseen: the first time a
// page lays out the grid's heading, pickers and cards it sets up the fonts at those sizes
// and runs the drawing code for the first time, and that made the first key of a page
// cost nearly twice what the same key costs later (the grid's first layout alone about
// 6 ms, of a layout of some seventy boxes). The rehearsal draws a search's heading,
// pickers and first row as a key would (any titles do), lays them out, and takes it all
// away again in the same task, so nothing of it is ever painted, focused or read out, and
// the pickers stand as they stood. A library that the search worker serves has one of the
// worker's answers drawn, so that the page's side of an answer runs once too, and the
// key's own reading of a query (its forms are made at their first use).

// The rehearsal's heading; its cards are any titles of the library.
const REHEARSAL_QUERY = 'e';
const REHEARSAL_TITLES = 60;
// The worker's answer is waited for this often, this many times (it may still be making
// its index); after that the rehearsal draws titles of the page's own.
const REHEARSAL_RETRY_MS = 100;
const REHEARSAL_TRIES = 30;
let searchRehearsed = false;
let searchRehearsal = 0;
let rehearsalTries = 0;

// Once a big library is drawn, the rehearsal comes in an idle moment.
function rehearseSearchSoon() {
  if (searchRehearsed || searchRehearsal || LIB.titles.length < SEARCH_WARM_TITLES) return;
  searchRehearsal = whenIdle(() => {
    searchRehearsal = 0;
    rehearseSearchScreen();
  });
}

// Draws and lays out the search screen unseen, once, while the home screen stands and
// before the grid was ever drawn (after that there is nothing to set up).
function rehearseSearchScreen() {
  const browse = document.getElementById('browse');
  if (searchRehearsed || browseDrawing > 0 || gridShown() || !browse.hidden || !LIB.titles.length) return;
  const away = typeof offloadedResults === 'function' ? offloadedResults(REHEARSAL_QUERY) : undefined;
  if (away === null && ++rehearsalTries < REHEARSAL_TRIES) {
    setTimeout(rehearseSearchSoon, REHEARSAL_RETRY_MS);
    return;
  }
  searchRehearsed = true;
  understand(`${REHEARSAL_QUERY} 90s under 100 min unwatched 4k`);
  const title = document.getElementById('browseTitle');
  const heading = title.textContent;
  const pickers = keptPickers();
  browse.classList.add('unseen');
  browse.inert = true;
  browse.hidden = false;
  try {
    const plan = away ? gridPlan(REHEARSAL_QUERY) : rehearsalPlan();
    title.textContent = plan.heading;
    startPieces(plan.entries, typingPieceCards(), true);
    paintPicks();
    browse.getBoundingClientRect();
  } finally {
    startPieces([], 0);
    forgetLeftPictures();
    putPickersBack(pickers);
    title.textContent = heading;
    browse.hidden = true;
    browse.inert = false;
    browse.classList.remove('unseen');
  }
}

// Any titles of the library, narrowed by the page's own rules.
function rehearsalPlan() {
  const titles = LIB.titles.slice(0, REHEARSAL_TITLES);
  showPicker(pickerEl('sort'), false);
  narrowByPickers(titles, null);
  return { heading: `Results for “${REHEARSAL_QUERY}”`, entries: gridEntryList(titles, REHEARSAL_QUERY) };
}

// Every picker's options and choice, to put back as they were.
function keptPickers() {
  return [...document.querySelectorAll('#picks select')].map((sel) => ({ sel, options: [...sel.options], value: sel.value, hidden: sel.hidden }));
}

function putPickersBack(kept) {
  for (const { sel, options, value, hidden } of kept) {
    if (options.some((o, i) => sel.options[i] !== o) || sel.options.length !== options.length) sel.replaceChildren(...options);
    if (sel.value !== value) sel.value = value;
    showPicker(sel, !hidden);
  }
}
