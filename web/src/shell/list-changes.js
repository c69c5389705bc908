// My List changes the page makes at once, before the server has them. A reading of the
// library sent before the server answered a change may have been answered before the
// change reached it: taken as it is, it would put the title back as it stood, and the
// next press would do the opposite of what the button shows. Such readings get the
// changes laid over their list; a reading sent after the answer has the change (or a
// later one made elsewhere) and is taken as it is, and the change is forgotten.

// Readings of the library sent so far: each reading knows its number.
let readsSent = 0;
// title key -> { on, who, answeredAt }: the last change pressed for the title, the profile
// whose list it changed, and the count of readings sent when its answer came (Infinity
// while it is on its way).
const listChanges = new Map();

// Lists are each profile's own: a change is laid only over its profile's readings.
function readingProfile() {
  return store.get('profileToken') || '';
}

function readingSent() {
  readsSent += 1;
  return readsSent;
}

// A change on its way to the server: the token to settle it with.
function listChangeStarted(key, on) {
  const change = { on, who: readingProfile(), answeredAt: Infinity };
  listChanges.set(String(key), change);
  return change;
}

// The server answered the change. A refused change is dropped; the caller puts the title
// back. Gives whether the change is still the title's last (a later press supersedes it).
function listChangeAnswered(key, change, ok) {
  const last = listChanges.get(String(key)) === change;
  if (!last) return false;
  if (ok) change.answeredAt = readsSent;
  else listChanges.delete(String(key));
  return true;
}

// The list of the reading numbered `sent`, made for the profile `who`, with the changes
// it cannot have seen.
function listAsChanged(list, sent, who) {
  let out = Array.isArray(list) ? list : [];
  for (const [key, change] of listChanges) {
    if (change.who !== who) continue;
    if (sent > change.answeredAt) {
      listChanges.delete(key);
      continue;
    }
    const has = out.some((k) => String(k) === key);
    if (change.on && !has) out = [key, ...out];
    else if (!change.on && has) out = out.filter((k) => String(k) !== key);
  }
  return out;
}
