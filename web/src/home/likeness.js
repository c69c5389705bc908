// How alike two titles are: shared genres, shared cast, the same film series, the same
// kind. Used by the personal rows and by a title page's "More Like This".

function castNames(title) {
  const cast = (title.meta && Array.isArray(title.meta.cast)) ? title.meta.cast : [];
  return new Set(cast.map((p) => p && p.name).filter(Boolean));
}

function likeness(a, b) {
  let score = 0;
  const bGenres = new Set(b.genres || []);
  for (const g of new Set(a.genres || [])) if (bGenres.has(g)) score += 2;
  const aCast = castNames(a);
  for (const name of castNames(b)) if (aCast.has(name)) score += 3;
  const sa = a.meta && a.meta.collection;
  if (sa && b.meta && b.meta.collection === sa) score += 10;
  if (a.kind === b.kind) score += 1;
  return score;
}

// Every other title of `pool` that is at least a little like `t` (3 or more: one shared
// actor, or a genre and the kind), most alike first, the better rated first among equals.
function similar(t, pool) {
  return pool
    .filter((o) => o !== t && o.key !== t.key)
    .map((o) => ({ o, score: likeness(t, o) }))
    .filter((x) => x.score >= 3)
    .sort((x, y) => y.score - x.score || (y.o.rating || 0) - (x.o.rating || 0))
    .map((x) => x.o);
}
