// A search at every key over a big library. The library's words are made plain once per
// reading (the fields of relevance.js) and laid end to end, one long text per kind of
// field, so that a typed phrase is looked for in a few long texts instead of title by
// title; the typo tier walks the names in sorted order, so names that begin alike share
// the work of their beginnings and whole branches are left as soon as they cannot come
// within the limit. The scores are those of relevance(), tier for tier and to the last
// addition; only where the work is done differs.

// The index is built in slices of this many milliseconds, between frames.
const SEARCH_SLICE_MS = 8;
// Phrases longer than this (pasted text) are compared with the names one by one.
const TYPO_WALK_MAX = 64;
// The results are put in order as far as the grid reads them: the best this many first.
const RESULTS_FIRST = 64;
// Filters that leave fewer than one title in this many are applied before the words.
const SEARCH_FEW_PASS = 8;

// The index of a library model, by the model (a new reading makes a new model).
const searchIndexes = new WeakMap();
let searchIndexTimer = 0;

// Texts of every title (or every name) one after another; `starts[i]` is where the i-th
// begins, `starts[n]` the end.
function laidEndToEnd(parts) {
  const starts = new Int32Array(parts.length + 1);
  let at = 0;
  for (let i = 0; i < parts.length; i++) {
    starts[i] = at;
    at += parts[i].length;
  }
  starts[parts.length] = at;
  return { text: parts.join(''), starts };
}

// Calls hit(i) once for each part that holds `needle` whole, in order. A match that runs
// from one part into the next belongs to neither.
function eachHolding(laid, needle, hit) {
  const { text, starts } = laid;
  const count = starts.length - 1;
  if (!needle) {
    for (let i = 0; i < count; i++) hit(i);
    return;
  }
  const len = needle.length;
  let i = 0;
  let from = 0;
  for (;;) {
    const p = text.indexOf(needle, from);
    if (p < 0) return;
    while (starts[i + 1] <= p) i++;
    if (p + len <= starts[i + 1]) {
      hit(i);
      from = starts[i + 1];
      i++;
    } else {
      from = p + 1;
    }
  }
}

// Lists of plain names (people, genres, episode titles, series) of every title as one
// table of the names that differ: each name once, laid end to end after a blank (so that
// "begins a word of it" is a look for the blank and the phrase), with the titles that
// hold it. The same few thousand people and genres stand for the whole library.
function namesTable() {
  return { ids: new Map(), texts: [], holders: [] };
}

function addNames(table, i, names) {
  for (const name of names) {
    if (!name) continue;
    let id = table.ids.get(name);
    if (id === undefined) {
      id = table.texts.length;
      table.ids.set(name, id);
      table.texts.push(` ${name}`);
      table.holders.push([]);
    }
    const holders = table.holders[id];
    if (holders[holders.length - 1] !== i) holders.push(i);
  }
}

function newSearchIndex(lib) {
  return {
    lib, at: 0, fields: [], memo: new Map(), personByLower: new Map(), ready: false,
    peopleNames: namesTable(), genreNames: namesTable(), episodeNames: namesTable(), seriesNames: namesTable(),
  };
}

// Works on the index of this model for up to `budget` milliseconds: the index when it is
// whole, else null (call again to go on).
function searchIndexFor(lib, budget) {
  let ix = searchIndexes.get(lib);
  if (!ix) {
    ix = newSearchIndex(lib);
    searchIndexes.set(lib, ix);
  }
  if (ix.ready) return ix;
  const end = performance.now() + budget;
  const titles = lib.titles;
  const plain = (s) => {
    let p = ix.memo.get(s);
    if (p === undefined) {
      p = plainText(s);
      ix.memo.set(s, p);
    }
    return p;
  };
  while (ix.at < titles.length) {
    const i = ix.at++;
    const t = titles[i];
    const f = searchFields(t, plain);
    ix.fields.push(f);
    // The same lists as the fields' joined ones, name by name.
    addNames(ix.peopleNames, i, peopleOf(t).map(plain));
    addNames(ix.genreNames, i, (t.genres || []).map((g) => plain(String(g))));
    addNames(ix.episodeNames, i, t.eps.map((e) => e.epTitle).filter((x) => typeof x === 'string' && x).map(plain));
    addNames(ix.seriesNames, i, [f.series]);
    for (const name of peopleOf(t)) {
      const k = name.toLowerCase();
      if (!ix.personByLower.has(k)) ix.personByLower.set(k, name);
    }
    if (ix.at % 32 === 0 && performance.now() > end) return null;
  }
  if (!ix.laid) {
    layOut(ix);
    if (performance.now() > end) return null;
  }
  if (!ix.ranks) {
    ix.ranks = new Float64Array(titles.length);
    for (let i = 0; i < titles.length; i++) ix.ranks[i] = nameRank(titles[i]);
  }
  ix.memo = null;
  ix.ready = true;
  return ix;
}

function layOut(ix) {
  const formTexts = [];
  const forms = [];
  const formTitle = [];
  ix.fields.forEach((f, i) => {
    for (const form of f.names) {
      forms.push(form);
      formTexts.push(form.text);
      formTitle.push(i);
    }
  });
  const f = ix.fields;
  ix.forms = forms;
  ix.formTitle = Int32Array.from(formTitle);
  ix.names = laidEndToEnd(formTexts);
  for (const table of [ix.peopleNames, ix.genreNames, ix.episodeNames, ix.seriesNames]) table.laid = laidEndToEnd(table.texts);
  ix.text = laidEndToEnd(f.map((x) => x.text));
  // The names in the order of their UTF-16 units, for the typo walk.
  const order = formTexts.map((_, k) => k).sort((a, b) => (formTexts[a] < formTexts[b] ? -1 : formTexts[a] > formTexts[b] ? 1 : a - b));
  ix.sortedForms = Int32Array.from(order);
  ix.sortedTexts = order.map((k) => formTexts[k]);
  ix.laid = true;
}

// Builds the index of the current model between frames, so that it is ready when the
// person types.
function searchIndexSoon() {
  if (searchIndexTimer) return;
  const step = () => {
    searchIndexTimer = 0;
    const ix = searchIndexFor(LIB, SEARCH_SLICE_MS);
    if (ix) {
      warmSearchSoon(ix);
      return;
    }
    searchIndexTimer = setTimeout(step, 0);
  };
  searchIndexTimer = setTimeout(step, 0);
}

// The names (by their place in ix.forms) within `limit` edits of the phrase, whole or in
// their first characters as long as the phrase (for names longer than it): a mark per name.
function typoMarks(ix, phrase, limit) {
  const marks = new Uint8Array(ix.forms.length);
  const n = phrase.length;
  if (n > TYPO_WALK_MAX) {
    ix.forms.forEach((form, k) => {
      const name = form.text;
      if (editDistance(phrase, name, limit) <= limit || (name.length > n && editDistance(phrase, name, limit, n) <= limit)) marks[k] = 1;
    });
    return marks;
  }
  const texts = ix.sortedTexts;
  const order = ix.sortedForms;
  const width = n + 1;
  // One row of the edit table per depth: row d compares the phrase's beginnings with the
  // d first characters shared by the names of the branch.
  const rows = new Int32Array(width * (n + limit + 2));
  const codes = new Uint16Array(n);
  for (let j = 0; j < n; j++) codes[j] = phrase.charCodeAt(j);
  for (let j = 0; j <= n; j++) rows[j] = j;
  // The names texts[lo..hi) share their first d characters.
  const walk = (lo, hi, d) => {
    const row = d * width;
    const near = rows[row + n] <= limit;
    let k = lo;
    // Names that end here: the whole name against the phrase.
    while (k < hi && texts[k].length === d) {
      if (near) marks[order[k]] = 1;
      k++;
    }
    // As long as the phrase: every longer name of the branch begins within the limit.
    if (d === n && near) {
      for (; k < hi; k++) marks[order[k]] = 1;
      return;
    }
    if (d >= n + limit) return;
    const next = row + width;
    while (k < hi) {
      const c = texts[k].charCodeAt(d);
      let a = k + 1;
      let b = hi;
      while (a < b) {
        const mid = (a + b) >> 1;
        if (texts[mid].charCodeAt(d) > c) b = mid;
        else a = mid + 1;
      }
      rows[next] = d + 1;
      let least = d + 1;
      for (let j = 1; j <= n; j++) {
        let v = rows[row + j - 1] + (codes[j - 1] === c ? 0 : 1);
        const up = rows[row + j] + 1;
        const left = rows[next + j - 1] + 1;
        if (up < v) v = up;
        if (left < v) v = left;
        rows[next + j] = v;
        if (v < least) least = v;
      }
      if (least <= limit) walk(k, a, d + 1);
      k = a;
    }
  };
  walk(0, texts.length, 0);
  return marks;
}

// The score of every title of the index for the wants' words (0: not a result), as
// relevance() gives it.
function scoresOf(ix, wants) {
  const titles = ix.lib.titles;
  const count = titles.length;
  const scores = new Float64Array(count);
  const words = wants.words || [];
  if (!words.length) {
    scores.fill(1);
    return scores;
  }
  const pre = searchPhrase(words);
  const tier = new Int16Array(count);
  const raise = (i, s) => { if (s > tier[i]) tier[i] = s; };
  // Any text of the title, every raw word in it.
  const held = new Int32Array(count);
  words.forEach((w, j) => eachHolding(ix.text, w, (i) => { if (held[i] === j) held[i] = j + 1; }));
  for (let i = 0; i < count; i++) if (held[i] === words.length) tier[i] = 50;
  if (pre.phrase) {
    // The other tiers, lowest first: a higher one found later takes the title's place.
    // A name of the table that holds the needle, or that is the phrase, raises its titles.
    const holding = (table, needle, s) => eachHolding(table.laid, needle, (id) => { for (const i of table.holders[id]) raise(i, s); });
    const being = (table, s) => {
      const id = table.ids.get(pre.phrase);
      if (id !== undefined) for (const i of table.holders[id]) raise(i, s);
    };
    holding(ix.episodeNames, pre.spaced, 100);
    being(ix.genreNames, 150);
    holding(ix.peopleNames, pre.spaced, 220);
    being(ix.peopleNames, 260);
    holding(ix.seriesNames, pre.phrase, 300);
    // A name that matches puts the title in its name tier, whatever the others said.
    const named = new Int16Array(count);
    const name = (i, s) => { if (s > named[i]) named[i] = s; };
    // Every name tier but the typo needs each word of the phrase inside the name: the
    // longest word finds the few names worth the full look.
    let longest = '';
    for (const p of pre.parts) if (p.length > longest.length) longest = p;
    eachHolding(ix.names, longest, (k) => name(ix.formTitle[k], nameScore(ix.forms[k], pre, 0)));
    const limit = typoLimit(pre.phrase);
    if (limit > 0) {
      const marks = typoMarks(ix, pre.phrase, limit);
      for (let k = 0; k < marks.length; k++) if (marks[k]) name(ix.formTitle[k], 350);
    }
    for (let i = 0; i < count; i++) if (named[i]) tier[i] = named[i];
  }
  for (let i = 0; i < count; i++) if (tier[i]) scores[i] = withAdditions(tier[i], titles[i], ix.fields[i]);
  return scores;
}

// The titles of the index that answer the wants (the filters and the words), in the
// library's order, with their scores (by the titles' places in the library).
function searchHits(ix, wants) {
  const titles = ix.lib.titles;
  const words = wants.words || [];
  if (words.length && !onlyWords(wants)) {
    // Filters that leave few titles: those few are scored one by one, cheaper than a look
    // through the whole library.
    const passing = [];
    for (let i = 0; i < titles.length; i++) if (passes(titles[i], wants)) passing.push(i);
    if (passing.length * SEARCH_FEW_PASS < titles.length) {
      const scores = new Float64Array(titles.length);
      const pre = searchPhrase(words);
      const hits = [];
      for (const i of passing) {
        scores[i] = relevance(titles[i], wants, pre);
        if (scores[i] > 0) hits.push(titles[i]);
      }
      return { hits, scores };
    }
  }
  const scores = scoresOf(ix, wants);
  const hits = [];
  for (let i = 0; i < titles.length; i++) if (scores[i] > 0 && passes(titles[i], wants)) hits.push(titles[i]);
  return { hits, scores };
}

// A list of search results in their order (the better score, then the name, then the
// library's order), put in order only as far as it is read: { length, at(i) }.
function resultsInOrder(ix, list, scores) {
  const place = ix.placeOf || (ix.placeOf = new Map(ix.lib.titles.map((t, i) => [t, i])));
  const at = new Int32Array(list.length);
  for (let k = 0; k < list.length; k++) at[k] = place.get(list[k]);
  const ranks = ix.ranks;
  const titles = ix.lib.titles;
  const before = (x, y) => scores[y] - scores[x] || ranks[x] - ranks[y] || x - y;
  let first = null;
  let all = null;
  return {
    length: at.length,
    at(i) {
      if (!(i >= 0 && i < at.length)) return undefined;
      if (!all && i < RESULTS_FIRST && at.length > RESULTS_FIRST) {
        if (!first) first = bestOf(at, RESULTS_FIRST, before);
        return titles[first[i]];
      }
      if (!all) all = Array.from(at).sort(before);
      return titles[all[i]];
    },
  };
}

// The n first of these by `before`, in order (one pass, keeping the n best so far).
function bestOf(items, n, before) {
  const best = [];
  for (const x of items) {
    if (best.length === n && before(x, best[n - 1]) >= 0) continue;
    let lo = 0;
    let hi = best.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (before(best[mid], x) < 0) lo = mid + 1;
      else hi = mid;
    }
    best.splice(lo, 0, x);
    if (best.length > n) best.pop();
  }
  return best;
}
