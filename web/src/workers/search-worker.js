'use strict';
// The search of a big library, away from the page's main thread (search/offload.js is the
// page's side). It reads the same answer of the server into the same model with the same
// code as the page, so its titles stand in the page's order and an answer can name them by
// their places; it runs the page's own rules: the index, the scores, the pickers'
// narrowing and the order of the results.

// The build this worker comes from, said first: a page of another build (the server was
// updated while the page stood open) does not use it.
self.postMessage({ build: '@{build}' });

// The page's language comes as the worker's name; the versions the person chose to stand
// for titles (kept in the page's storage, which a worker cannot reach) come with every
// reading of the library.
const LOCALE = self.name === 'he' ? 'he' : 'en';
let versionChoices = new Map();
const store = { get: (key) => (versionChoices.has(key) ? versionChoices.get(key) : null), set() {} };
// The page's friends as the answer has them (the pickers ask whether one is reachable).
let friendsOf = {};

@{include:model/format.js}
@{include:model/progress.js}
@{include:model/title.js}
@{include:search/plain.js}
@{include:search/understand.js}
@{include:search/passes.js}
@{include:search/relevance.js}
@{include:search/lookup.js}
@{include:search/pickers.js}
@{include:search/grid.js}
@{include:search/warm.js}
@{include:details/watched.js}

// The reading of the library this worker holds; answers name it, and the page drops an
// answer for a reading it no longer shows.
let workerReading = 0;

// A reading of the library: the answer's text as the page read it.
function readAnswer(message) {
  const answer = JSON.parse(message.library);
  friendsOf = answer.friends && typeof answer.friends === 'object' ? answer.friends : {};
  takeModel(message, answer);
}

// The model made from an answer with the versions chosen as the message has them (the
// same answer again when a version was chosen on a title's page, as the page does). The
// index is built at once: a query that comes meanwhile waits for it here, not on the page.
function takeModel(message, answer) {
  workerReading = message.reading;
  versionChoices = new Map(message.versions);
  setLibrary(answer);
  searchWarmed = false;
  warmSearchSoon(searchIndexFor(LIB, Infinity));
}

// Places set on the page (marked watched or not): the same marks here, for the searches
// that ask what was watched.
function markProgress(marks) {
  for (const { id, pos } of marks) {
    const title = LIB.titleById.get(String(id));
    const entry = title && title.eps.find((e) => String(e.id) === String(id));
    if (entry) setProgressHere(entry, pos);
  }
}

// The results of a query narrowed by the pickers' choices, in order, as places in the
// library's titles.
function answerQuery({ key, query, chosen, friendly, marks }) {
  const ix = searchIndexFor(LIB, Infinity);
  const found = resultsOf(ix, query);
  const n = keptNarrowing(found.titles, found.keep ? found : null, chosen, friendly);
  const ordered = found.order(n.list);
  const place = ix.placeOf;
  const places = new Int32Array(ordered.length);
  for (let i = 0; i < ordered.length; i++) places[i] = place.get(ordered.at(i));
  const { genres, decades, some4K, picked } = n;
  self.postMessage({ reading: workerReading, marks, key, query, heading: found.heading, places, genres, decades, some4K, picked }, [places.buffer]);
}

function handle(data) {
  try {
    if (typeof data.library === 'string') readAnswer(data);
    else if (data.versions) takeModel(data, LIB.answer);
    else if (data.reading !== workerReading) self.postMessage({ reading: data.reading, stale: true });
    else if (data.progress) markProgress(data.progress);
    else answerQuery(data);
  } catch (e) {
    self.postMessage({ reading: data.reading, failed: String(e && e.message) });
  }
}

const isQuestion = (data) => 'query' in data;

// Messages are read in turns: what came while the last turn worked is read together, and
// a question with a newer one behind it is not answered (the person typed on; the page
// asks again for what it still wants), so fast keys on a slow device do not queue up.
const inbox = [];

function readInbox() {
  while (inbox.length) {
    const data = inbox.shift();
    if (isQuestion(data) && inbox.some(isQuestion)) self.postMessage({ reading: data.reading, marks: data.marks, key: data.key, query: data.query, skipped: true });
    else handle(data);
  }
}

self.onmessage = ({ data }) => {
  inbox.push(data);
  if (inbox.length === 1) setTimeout(readInbox, 0);
};
