// What the screen shows and what the library read loop remembers from one read to the
// next. Every screen reads these; only the shell's own files change the view.

// home, movies, shows, list, wish, or row (a home row opened as a grid).
let view = 'home';
// The row shown as a grid: { heading, keys (a Set of its titles' keys) }.
let rowView = null;
// Set by a change of view so that the next drawing replays the screen's entrance.
let viewChanged = false;
// The featured title's key: kept across reads so the hero does not jump about.
let heroKey = '';

// Facts of the last answer that screens ask for by name.
let shareLimit = 0;
let isGuest = false;
let wishOn = false;
let wishArrived = [];
let friendsOf = {};
let myList = [];
let cwHidden = {};
let configured = true;

// The read loop's memory: the last answer and its content tag, its two fingerprints as
// last drawn, whether a planned read fell due while it could not be made, and whether
// the screen has been drawn from an answer at all.
let lastTag = '';
let lastRes = null;
let lastStruct = '';
let lastSig = '';
let needPoll = false;
let firstDrawn = false;

// True while the last answer said a scan runs: rows hold still and new cards ease in.
function scanning() {
  return !!(lastRes && lastRes.scanning);
}

// Whether an element of the page is there and shown (the player and the title page come
// and go as elements).
function shellShows(id) {
  const el = document.getElementById(id);
  return !!el && !el.hidden;
}

function playerOpen() {
  return shellShows('player');
}
