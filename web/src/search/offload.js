// A big library is searched in a worker (workers/search-worker.js), away from the main
// thread: the scores of ten thousand titles, the pickers' narrowing and the order cost a
// key of a query that finds thousands of titles 4-8 ms, which the main thread needs for
// the key itself and for drawing what it finds. The question goes at the key, the answer
// comes back within the pause the redraw waits for anyway (150 ms), and the redraw takes
// it as it stands. The worker reads the same answer text into the same model, so an
// answer names titles by their places in LIB.titles.
//
// Marks made on the page (watched or not) and versions chosen to stand for titles go to
// the worker too, so that its model stays the page's. The page's own search
// (searchResults) stays for a small library and for a page where the worker cannot run.

// Answers kept for a backspace or a query typed again (the worker keeps more).
const OFFLOAD_KEPT = 8;

// { worker, lib (the model it answers for), reading, answers, asked, broken }
let searchOffload = null;
let offloadReadings = 0;

// Hands a new reading of the library to the worker: true when the worker will answer its
// searches. `text` is the answer as it came (the worker parses it again: handing over
// the parsed answer would cost the main thread more than parsing it twice).
function offloadSearch(lib, text) {
  const served = offloadTake(lib, text);
  // A drawing that waited for an answer about the last reading asks again (or searches
  // here).
  searchAnswered(null);
  return served;
}

function offloadTake(lib, text) {
  const o = searchOffload;
  if (o) o.lib = null;
  // A worker that failed once is not tried again on this page.
  if (o && o.broken) return false;
  if (typeof text !== 'string' || lib.titles.length < SEARCH_WARM_TITLES || typeof Worker !== 'function') {
    // A library that shrank: the worker and its copy go.
    if (o) o.worker.terminate();
    searchOffload = null;
    return false;
  }
  if (!searchOffload) {
    let worker;
    try {
      worker = new Worker('search-worker.js', { name: LOCALE });
    } catch (e) {
      return false;
    }
    const made = { worker, lib: null, reading: 0, marks: 0, answers: new Map(), asked: new Set(), broken: false };
    worker.onmessage = ({ data }) => offloadAnswered(made, data);
    worker.onerror = (e) => {
      e.preventDefault();
      offloadBroken(made);
    };
    searchOffload = made;
  }
  const now = searchOffload;
  now.lib = lib;
  now.reading = ++offloadReadings;
  now.answers.clear();
  now.asked.clear();
  now.worker.postMessage({ library: text, reading: now.reading, versions: store.entries('ver:') });
  return true;
}

// The question for the worker for this query with the pickers as they stand, or null when
// the page answers it itself.
function offloadQuestion(query) {
  const o = searchOffload;
  if (!o || o.broken || o.lib !== LIB || !query) return null;
  const chosen = pickerChoices();
  const friendly = friendReachable();
  return { key: `${pickersPrint(chosen, friendly)}\u0000${chosen.seen}\u0001${query}`, query, chosen, friendly };
}

// Asks the worker ahead, at the key: its answer is in by the redraw.
function askOffload(query) {
  const q = offloadQuestion(query);
  const o = searchOffload;
  if (!q || o.answers.has(q.key) || o.asked.has(q.key)) return q;
  o.asked.add(q.key);
  o.worker.postMessage({ key: q.key, query: q.query, chosen: q.chosen, friendly: q.friendly, reading: o.reading, marks: o.marks });
  return q;
}

// The worker's answer for this query: undefined when the page answers it itself, null
// while it is awaited (searchAnswered draws when it comes).
function offloadedResults(query) {
  const q = askOffload(query);
  if (!q) return undefined;
  const found = searchOffload.answers.get(q.key);
  if (!found) return null;
  // The latest used goes last: the oldest is the first to go.
  searchOffload.answers.delete(q.key);
  searchOffload.answers.set(q.key, found);
  return found;
}

// Whether a drawing of this query waits for the worker.
function offloadAwaited(query) {
  const q = offloadQuestion(query);
  return !!q && searchOffload.asked.has(q.key) && !searchOffload.answers.has(q.key);
}

function offloadAnswered(o, data) {
  // A worker of another build than the page's (the server was updated meanwhile) speaks
  // of other rules: the page searches itself.
  if (data.build !== undefined) {
    if (data.build !== PAGE_BUILD) offloadBroken(o);
    return;
  }
  // An answer for a reading that is no longer the page's, or of a worker given up.
  if (o !== searchOffload || data.reading !== o.reading) return;
  if (data.failed !== undefined) {
    offloadBroken(o);
    return;
  }
  // Stale: asked before the last mark, or of a reading the worker no longer holds.
  if (data.stale || data.marks !== o.marks) return;
  const { key } = data;
  o.asked.delete(key);
  if (data.skipped) {
    // A newer question came behind it; a drawing that still waits for this one asks again.
    searchAnswered(data.query);
    return;
  }
  o.answers.set(key, data);
  if (o.answers.size > OFFLOAD_KEPT) o.answers.delete(o.answers.keys().next().value);
  searchAnswered(data.query);
}

// The worker failed: the page searches itself from now on, and what waited for the
// worker draws that way.
function offloadBroken(o) {
  if (o.broken) return;
  o.broken = true;
  o.worker.terminate();
  if (o !== searchOffload) return;
  if (o.lib === LIB) searchIndexSoon();
  searchAnswered(null);
}

// A place set on the page (setProgressHere): the worker marks the same, and what it
// answered before no longer holds for a search of what was watched. The marks of one
// task (every episode of a season marked at once) go as one message.
let offloadMarks = null;

function offloadProgress(entry, pos) {
  const o = searchOffload;
  if (!o || o.broken || o.lib !== LIB) return;
  if (!offloadMarks) {
    offloadMarks = [];
    queueMicrotask(() => sendMarks(o));
  }
  offloadMarks.push({ id: String(entry.id), pos });
}

function sendMarks(o) {
  const marks = offloadMarks;
  offloadMarks = null;
  if (o !== searchOffload || o.broken || o.lib !== LIB) return;
  o.marks++;
  o.answers.clear();
  o.asked.clear();
  o.worker.postMessage({ progress: marks, reading: o.reading });
  // A drawing that waited for an answer now dropped asks again.
  searchAnswered(null);
}

// The model was made again from the same answer (`before` the one it replaced) with
// another version chosen to stand for a title: the worker makes its own again.
function offloadVersions(before, lib) {
  const o = searchOffload;
  if (!o || o.broken || o.lib !== before) return;
  o.lib = lib;
  o.reading = ++offloadReadings;
  o.answers.clear();
  o.asked.clear();
  o.worker.postMessage({ versions: store.entries('ver:'), reading: o.reading });
  searchAnswered(null);
}

// An answer as the grid reads a list of titles: { length, at(i) }.
function offloadedTitles(found) {
  const { places } = found;
  const titles = LIB.titles;
  return { length: places.length, at: (i) => (i >= 0 && i < places.length ? titles[places[i]] : undefined) };
}
