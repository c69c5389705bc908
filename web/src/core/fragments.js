// Addresses from outside carry one of four fragments: a share link, a pairing code, a
// watch party and a friend's link. Each is acted on only when the whole fragment has its
// form, and the fragment leaves the address the moment it is read (the history entry is
// replaced, nothing is added), so a reload or Back never uses it twice.
const FRAGMENT_FORMS = {
  invite: /^[A-Z0-9]{12}$/,
  pair: /^[0-9]{6}$/,
  party: /^[A-Z]{5}$/,
  friend: /^[A-Za-z0-9-]{9,30}$/,
};

// Reads the address's fragment once: { kind, value } for a well-formed one of the four,
// else null. A fragment that begins like one of them but is malformed (too long, markup,
// a wrong alphabet) is dropped from the address too, and does nothing.
function takeFragment() {
  let hash = '';
  try { hash = location.hash || ''; } catch (e) { return null; }
  const m = /^#(invite|pair|party|friend)=/.exec(hash);
  if (!m) return null;
  const kind = m[1];
  const value = hash.slice(m[0].length);
  dropFragment();
  return FRAGMENT_FORMS[kind].test(value) ? { kind, value } : null;
}

// Replaces the current history entry by the bare path: the fragment and any query go.
function dropFragment() {
  try { history.replaceState(history.state, '', location.pathname); } catch (e) { /* a sandboxed frame */ }
}

const ARRIVED = takeFragment();

// The value of the fragment the page arrived with, when it was of this kind; each is
// handed out once.
function arrived(kind) {
  if (!ARRIVED || ARRIVED.kind !== kind || ARRIVED.used) return '';
  ARRIVED.used = true;
  return ARRIVED.value;
}
