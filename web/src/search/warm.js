// The first search of a page runs code that the page has not run before, and the script
// engine runs such code slowly until it has seen it at work: the first key of the first
// query cost about three times what the same key costs later. Once the index of a big
// library is whole, a few searches that no one sees run in idle moments, one at a time,
// so that the person's first key finds that code ready, and then the results of every
// first letter. Only the rules run: nothing on the page changes.

// Queries of every kind of work: one letter, words, a typo, filter words.
const SEARCH_WARM_QUERIES = ['e', 'an', 'the night', 'nigth rivr', 'drama 90s unwatched 4k', 'a', 'o', 'i', 'n', 's'];
// Then the first key of a search is made ahead, letter by letter, and kept with the index
// (`resultsOf`): a letter finds most of a big library, and each costs a few milliseconds.
const SEARCH_WARM_LETTERS = 'abcdefghijklmnopqrstuvwxyz';
// Below this many titles a first search costs little anyway.
const SEARCH_WARM_TITLES = 1000;
const NO_PICKS = { source: '', genre: '', era: '', seen: '', quality: '' };
let searchWarmed = false;

// Runs `fn` in an idle moment of the page (a little later where idle moments are not
// told); gives the callback's handle, never 0.
function whenIdle(fn) {
  return typeof requestIdleCallback === 'function' ? requestIdleCallback(fn) : setTimeout(fn, 50);
}

function warmSearchSoon(ix) {
  if (searchWarmed || ix.lib.titles.length < SEARCH_WARM_TITLES) return;
  searchWarmed = true;
  const queries = [...SEARCH_WARM_QUERIES];
  const letters = [...SEARCH_WARM_LETTERS];
  const next = () => {
    // A newer reading of the library has an index of its own; this one is done with.
    if (searchIndexes.get(LIB) !== ix) return;
    if (queries.length) warmSearch(ix, queries.shift());
    else if (letters.length) makeLetterAhead(ix, letters.shift());
    else return;
    whenIdle(next);
  };
  whenIdle(next);
}

// One search as a key runs it, as far as the grid's first piece reads it.
function warmSearch(ix, query) {
  const { hits, scores } = searchHits(ix, understand(query));
  const { list } = pickersNarrow(hits, NO_PICKS, false);
  readBest(resultsInOrder(ix, list, scores));
}

// The best of results put in order, as far as the grid's first piece reads them.
function readBest(ordered) {
  for (let i = 0; i < RESULTS_FIRST && i < ordered.length; i++) ordered.at(i);
}

// A letter's results as its key will want them: narrowed for no picker chosen, and the
// best of them in order.
function makeLetterAhead(ix, letter) {
  const found = resultsOf(ix, letter);
  if (!found.keep) return;
  readBest(found.order(keptNarrowing(found.titles, found, NO_PICKS, friendReachable()).list));
}
