// The page's own changes to what the library holds (My List, watched marks, Continue
// Watching, the player's positions) show on the page at once and go to the server. A
// reading of the library sent before the server answered such a change may have been
// answered before the change reached it: taken, it would put back what the person has
// just changed, and a press made then would undo what its button showed. Such a reading
// is let go, and the library is read again once the changes are answered.

// A change that has had no answer for this long holds no reading back: a request that
// never ends must not stop the page from following the library.
const CHANGE_HOLDS_READINGS = 20000;

// Readings of the library sent so far: each reading knows its number.
let readingsSent = 0;
// The changes on their way, each with the moment it was sent (performance.now()); a
// season marked at once sends many in the same moment.
const changesOnTheirWay = new Set();
// The number of readings sent when the latest change was answered: those readings may
// not have it.
let changeAnsweredAt = 0;
// A reading was let go while changes were on their way: the next is made once they are in.
let readingWaits = false;

function readingSent() {
  readingsSent += 1;
  return readingsSent;
}

// Whether the reading numbered `sent` may miss one of the page's changes.
function readingMissesChange(sent) {
  if (sent <= changeAnsweredAt) return true;
  const now = performance.now();
  for (const change of changesOnTheirWay) if (now - change.at < CHANGE_HOLDS_READINGS) return true;
  return false;
}

// A reading let go: read again at once, or once the changes on their way are answered
// (and in a while all the same, should one of them never be).
function readingLetGo() {
  if (changesOnTheirWay.size) {
    readingWaits = true;
    planIn(READ_LATER);
  } else {
    planIn(0);
  }
}

// Sends one of the page's own changes (`send` gives the request's promise) and gives its
// outcome as it is.
async function ownChange(send) {
  const change = { at: performance.now() };
  changesOnTheirWay.add(change);
  try {
    return await send();
  } finally {
    changesOnTheirWay.delete(change);
    changeAnsweredAt = readingsSent;
    if (readingWaits && !changesOnTheirWay.size) {
      readingWaits = false;
      planIn(0);
    }
  }
}

// An item's position on the server (the player's, or a watched mark): one of the page's
// own changes.
function sendPosition(id, pos) {
  return ownChange(() => api(`media/${encodeURIComponent(id)}/progress`, { pos }));
}
