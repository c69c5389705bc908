// Titles that are not in the library, under a search's results: asked of the server
// (which asks the film database) once typing stops, for plain words only. One request
// is open at a time; an answer for words that were replaced meanwhile is dropped.
const DISCOVER_WAIT = 450;
const DISCOVER_MAX_BYTES = 100;
const SAY_PRIVACY = 'What you type in a search is sent to TMDB to find titles, as film details already are. Nothing about your library leaves.';

// The words shown or under way, the timer that asks, and the request that is open.
let discWords = '';
let discTimer = 0;
let discAsk = null;

// What discovery would ask for this query: its words, or '' when it asks nothing (a
// query with a filter in it, words too short for the server, a guest, no wish list).
function discoverWords(query) {
  if (!wishOn || isGuest || !query) return '';
  const wants = understand(query);
  if (!onlyWords(wants)) return '';
  const words = wants.words.join(' ');
  if (words.length < 2 || new TextEncoder().encode(words).length > DISCOVER_MAX_BYTES) return '';
  return words;
}

function discoverSoon(query) {
  const words = discoverWords(query);
  if (words && words === discWords) return;
  clearDiscover();
  if (!words) return;
  discWords = words;
  discTimer = setTimeout(() => discover(words), DISCOVER_WAIT);
}

// Cancels what is pending and empties the section.
function clearDiscover() {
  clearTimeout(discTimer);
  discTimer = 0;
  if (discAsk) discAsk.abort();
  discAsk = null;
  discWords = '';
  // Most keys find the section empty already: it is left as it is, not touched again.
  const disc = document.getElementById('disc');
  if (disc.firstChild) disc.replaceChildren();
  if (!disc.hidden) disc.hidden = true;
}

async function discover(words) {
  discTimer = 0;
  const ask = new AbortController();
  discAsk = ask;
  let results = null;
  try {
    const lang = LOCALE === 'he' ? '&lang=he' : '';
    const res = await fetch(`/api/discover?q=${encodeURIComponent(words)}${lang}`, { headers: profileHeader(), signal: ask.signal });
    const body = res.ok ? await res.json() : null;
    results = body && Array.isArray(body.results) ? body.results.filter(isWishRecord) : null;
    if (results && wishes === null) await loadWishes();
  } catch (e) {
    results = null;
  }
  if (discAsk !== ask) return;
  discAsk = null;
  if (words !== discWords || !searchText()) return;
  drawDiscover(results || []);
}

function drawDiscover(results) {
  const disc = document.getElementById('disc');
  disc.replaceChildren();
  disc.hidden = results.length === 0;
  if (!results.length) return;
  const h = document.createElement('h2');
  h.textContent = 'Not in your library';
  const line = document.createElement('p');
  line.className = 'discLine';
  line.textContent = 'Add any of these to your wishlist, and Vimbrel tells you when it arrives in your folders.';
  const grid = document.createElement('div');
  grid.className = 'discGrid';
  grid.append(...results.map((r) => wishCard(r)));
  disc.append(h, line, grid);
  if (!store.get('wishNoted')) {
    disc.append(privacyNote());
    store.set('wishNoted', '1');
  }
}

function privacyNote() {
  const p = document.createElement('p');
  p.className = 'privacy';
  p.textContent = SAY_PRIVACY;
  return p;
}
