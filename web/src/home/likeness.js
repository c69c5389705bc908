// How alike two titles are: shared genres, shared cast, the same film series, the same
// kind. Used by the personal rows and by a title page's "More Like This".

function castOf(title) {
  return (title.meta && Array.isArray(title.meta.cast)) ? title.meta.cast : [];
}

function castNames(title) {
  return new Set(castOf(title).map((p) => p && p.name).filter(Boolean));
}

// Each genre both have counts 2, each person in both casts 3, the same film series 10,
// the same kind 1.
function likeness(a, b) {
  return likenessTo([[a, 1]])(b);
}

// How alike titles are to a few others at once, each with its weight: a function that
// gives, for a title, the sum of likeness(other, title) × weight over `others`
// ([[title, weight]]). The others' genres, cast, film series and kinds go into tables
// once, and each title is then read without making anything: the home asks this of every
// untouched title of a big library, and a title page of every title.
function likenessTo(others) {
  const genres = new Map();
  const cast = new Map();
  const series = new Map();
  const kinds = new Map();
  const add = (table, key, w) => table.set(key, (table.get(key) || 0) + w);
  for (const [o, w] of others) {
    for (const g of new Set(o.genres || [])) add(genres, g, 2 * w);
    for (const name of castNames(o)) add(cast, name, 3 * w);
    const s = o.meta && o.meta.collection;
    if (s) add(series, s, 10 * w);
    add(kinds, o.kind, w);
  }
  return (title) => {
    let fit = kinds.get(title.kind) || 0;
    const gs = title.genres || [];
    // Each genre and each person once, as the sets of `likeness` count them.
    for (let i = 0; i < gs.length; i++) if (gs.indexOf(gs[i]) === i) fit += genres.get(gs[i]) || 0;
    const people = castOf(title);
    for (let i = 0; i < people.length; i++) {
      const name = people[i] && people[i].name;
      if (!name || !cast.has(name)) continue;
      let again = false;
      for (let j = 0; j < i && !again; j++) again = !!people[j] && people[j].name === name;
      if (!again) fit += cast.get(name);
    }
    const s = title.meta && title.meta.collection;
    if (s) fit += series.get(s) || 0;
    return fit;
  };
}

// Every other title of `pool` that is at least a little like `t` (3 or more: one shared
// actor, or a genre and the kind), most alike first, the better rated first among equals.
function similar(t, pool) {
  const likeT = likenessTo([[t, 1]]);
  return pool
    .filter((o) => o !== t && o.key !== t.key)
    .map((o) => ({ o, score: likeT(o) }))
    .filter((x) => x.score >= 3)
    .sort((x, y) => y.score - x.score || (y.o.rating || 0) - (x.o.rating || 0))
    .map((x) => x.o);
}
