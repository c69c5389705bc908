// The search screen is drawn once before the person's first key, unseen: the first time a
// page lays out the grid's heading, pickers and cards it sets up the fonts at those sizes
// and runs the drawing code for the first time, and that made the first key of a page
// cost nearly twice what the same key costs later (the grid's first layout alone about
// 6 ms, of a layout of some seventy boxes). The rehearsal draws the first row of a
// one-letter search as a key would, lays it out, and takes it all away again in the same
// task, so nothing of it is ever painted, focused or read out, and the pickers stand as
// they stood.

// A letter whose results the warm-up made ahead (warm.js).
const REHEARSAL_QUERY = 'e';
let searchRehearsed = false;

// Draws and lays out the search screen unseen, once, while the home screen stands and
// before the grid was ever drawn (after that there is nothing to set up).
function rehearseSearchScreen() {
  const browse = document.getElementById('browse');
  if (searchRehearsed || browseDrawing > 0 || gridShown() || !browse.hidden) return;
  searchRehearsed = true;
  const title = document.getElementById('browseTitle');
  const heading = title.textContent;
  const pickers = keptPickers();
  browse.classList.add('unseen');
  browse.inert = true;
  browse.hidden = false;
  try {
    const plan = gridPlan(REHEARSAL_QUERY);
    if (plan && !plan.empty) {
      title.textContent = plan.heading;
      startPieces(plan.entries, typingPieceCards(), true);
      paintPicks();
      browse.getBoundingClientRect();
    }
  } finally {
    startPieces([], 0);
    putPickersBack(pickers);
    title.textContent = heading;
    browse.hidden = true;
    browse.inert = false;
    browse.classList.remove('unseen');
  }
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
