// How well a title answers the words of a search. Names come first, in tiers far apart
// (the whole name, its start, a word of it, ...); only when no name matches do the film
// series, the people, the genres, the episode titles and at last any text of the title
// count. Small additions order titles within a tier: the better rated, the watched, the
// shorter name.

const NAME_ARTICLES = ['the ', 'a ', 'an '];

// A title's words made plain once, kept with the title (the model is rebuilt whole from
// every new answer, so a title never changes under what was worked out from it).
const searchFieldsOf = new WeakMap();

function nameForms(name, plain = plainText) {
  const plainName = plain(name);
  if (!plainName) return [];
  const forms = [plainName];
  for (const a of NAME_ARTICLES) {
    if (plainName.startsWith(a) && plainName.length > a.length) forms.push(plainName.slice(a.length));
  }
  return forms.map((text) => ({ text, spaced: ` ${text}`, words: text.split(' ') }));
}

function peopleOf(title) {
  const m = title.meta || {};
  const cast = Array.isArray(m.cast) ? m.cast.map((c) => c && c.name) : [];
  const directors = Array.isArray(m.directors) ? m.directors : [];
  return cast.concat(directors).filter((n) => typeof n === 'string' && n);
}

// Lists of plain names as one text, each name after a line break and a blank, so that
// "is one of them" and "begins a word of one of them" are one look-up each.
function joinedNames(names) {
  return names.length ? `\n ${names.join('\n ')}\n` : '';
}

// `plain` is plainText, or the same rule remembering its answers while a whole library is
// read (the same cast and genres come back thousands of times).
function searchFields(title, plain = plainText) {
  let f = searchFieldsOf.get(title);
  if (f) return f;
  const m = title.meta || {};
  const series = typeof m.collection === 'string' ? m.collection : '';
  const people = peopleOf(title);
  const genres = (title.genres || []).map(String);
  const english = typeof m.title0 === 'string' ? m.title0 : '';
  const epTitles = title.eps.map((e) => e.epTitle).filter((t) => typeof t === 'string' && t);
  const text = [title.name, english, ...genres, title.year ? String(title.year) : '',
    ...title.eps.map((e) => e.title), ...epTitles, ...people, series]
    .filter((t) => typeof t === 'string' && t).join('\n').toLowerCase();
  f = {
    names: nameForms(title.name, plain).concat(english ? nameForms(english, plain) : []),
    plainName: plain(title.name),
    series: plain(series),
    people: joinedNames(people.map((n) => plain(n)).filter(Boolean)),
    genres: joinedNames(genres.map((g) => plain(g))),
    epTitles: joinedNames(epTitles.map((t) => plain(t))),
    text,
    watched: title.eps.some((e) => (Number(e.watchedAt) || 0) > 0 || isBegun(e)),
  };
  searchFieldsOf.set(title, f);
  return f;
}

// The phrase of a search: its words made plain; `parts` are the plain words one by one;
// `spaced` and `whole` the phrase as the start of a word and as a whole name in the
// joined lists above.
function searchPhrase(words) {
  const parts = [];
  for (const w of words || []) for (const p of plainText(w).split(' ')) if (p) parts.push(p);
  const phrase = parts.join(' ');
  return { phrase, parts, spaced: ` ${phrase}`, whole: `\n ${phrase}\n`, startSpaced: `${phrase} ` };
}

// A typo is forgiven from 5 characters on, two from 9.
function typoLimit(phrase) {
  if (phrase.length >= 9) return 2;
  return phrase.length >= 5 ? 1 : 0;
}

function nameScore(form, pre, limit) {
  const name = form.text;
  const { phrase, parts } = pre;
  if (name === phrase) return 1000;
  if (name.startsWith(pre.startSpaced)) return 800;
  if (form.spaced.includes(pre.spaced)) return 600;
  if (parts.every((p) => form.words.some((w) => w.startsWith(p)))) return 450;
  if (name.includes(phrase)) return 400;
  if (limit > 0 && (editDistance(phrase, name, limit) <= limit
    || (name.length > phrase.length && editDistance(phrase, name, limit, phrase.length) <= limit))) return 350;
  return 0;
}

// Where the title stands when no name of it matches.
function otherScore(f, pre, words) {
  if (f.series && f.series.includes(pre.phrase)) return 300;
  if (f.people.includes(pre.whole)) return 260;
  if (f.people.includes(pre.spaced)) return 220;
  if (f.genres.includes(pre.whole)) return 150;
  if (f.epTitles.includes(pre.spaced)) return 100;
  if (words.every((w) => f.text.includes(w))) return 50;
  return 0;
}

// The score of a title for the wants' words; 0 when it is not a result. Without words
// every title scores 1. `pre` is the phrase of the words when the caller made it once
// for a whole list.
function relevance(title, wants, pre) {
  const words = wants.words || [];
  if (!words.length) return 1;
  const p = pre || searchPhrase(words);
  const f = searchFields(title);
  let score = 0;
  // Words of nothing but marks and signs have no plain form: only the title's text can
  // hold them.
  if (p.phrase) {
    const limit = typoLimit(p.phrase);
    for (const form of f.names) score = Math.max(score, nameScore(form, p, limit));
    if (!score) score = otherScore(f, p, words);
  } else if (words.every((w) => f.text.includes(w))) {
    score = 50;
  }
  if (!score) return 0;
  return withAdditions(score, title, f);
}

// A tier's score with the small additions that order titles within it.
function withAdditions(score, title, f) {
  return score + Math.min(2 * (Number(title.rating) || 0), 20) + (f.watched ? 10 : 0) - Math.min(f.plainName.length / 4, 20);
}
