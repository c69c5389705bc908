// What the title page tells about a title beside its buttons: the credit line with the
// source of the description, the cast, titles like it, and the "About" block. A chip or
// a person searches the library by its word.

const LIKE_COUNT = 8;
const LANGS_AT_ONCE = 4;
const LANGS_FOLD_OVER = 6;

// The chip closes the page and shows the search for its word from the top.
function searchFromDetails(word) {
  closeDetails();
  const field = document.getElementById('search');
  field.value = word;
  document.getElementById('header').classList.add('searching');
  window.scrollTo({ top: 0, behavior: 'instant' });
  render();
}

function chip(word, tip) {
  const b = dMake('button', 'chip', word);
  b.type = 'button';
  b.title = tip;
  b.addEventListener('click', () => searchFromDetails(word));
  return b;
}

function sourceLink(title) {
  const m = title.meta || {};
  const src = String(m.source || '').toLowerCase();
  if (src === 'tmdb') {
    const kind = title.kind === 'show' ? 'tv' : 'movie';
    const href = Number(m.tmdb) > 0 ? `https://www.themoviedb.org/${kind}/${Number(m.tmdb)}`
      : `https://www.themoviedb.org/search?query=${encodeURIComponent(title.name)}`;
    return { text: 'TMDB', href };
  }
  if (src === 'tvmaze') return { text: 'TVmaze', href: `https://www.tvmaze.com/search?q=${encodeURIComponent(m.title0 || title.name)}` };
  if (src === 'wikipedia') {
    const article = String(m.title0 || m.title || title.name).replace(/ /g, '_');
    return { text: 'Wikipedia (CC BY-SA)', href: `https://en.wikipedia.org/wiki/${encodeURIComponent(article)}` };
  }
  return null;
}

function drawCredit(title) {
  const line = dEl('dCredit');
  line.replaceChildren();
  const source = sourceLink(title);
  if (source) {
    const a = dMake('a', '', source.text);
    a.href = source.href;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    line.append('Details from ', a);
  }
  // A friend's title is described by the friend's Vimbrel: the owner's tools are not
  // for it.
  if (!title.from && matchOK(title)) {
    if (line.childNodes.length) line.append(' · ');
    const b = dMake('button', 'linkish', 'Not the right title?');
    b.type = 'button';
    b.addEventListener('click', () => openMatch(title));
    line.append(b);
  }
  if (!title.from) ageButton(title, line);
  line.hidden = !line.childNodes.length;
}

function drawCast(title) {
  const cast = (title.meta && Array.isArray(title.meta.cast)) ? title.meta.cast.filter((p) => p && p.name) : [];
  const box = dEl('dCast');
  box.replaceChildren(...cast.map((p, i) => {
    const b = dMake('button', 'person');
    b.type = 'button';
    b.title = `Everything with ${p.name}`;
    b.style.setProperty('--i', String(Math.min(i, RISE_MAX)));
    const face = dMake('span', 'face');
    if (p.photo) {
      const img = cardPicture(artUrl(p.photo), '');
      img.addEventListener('error', () => { face.textContent = Array.from(p.name)[0] || ''; img.remove(); }, { once: true });
      face.append(img);
    } else {
      face.textContent = Array.from(p.name)[0] || '';
    }
    b.append(face, dMake('span', 'who', p.name));
    if (p.role) b.append(dMake('span', 'role', p.role));
    b.addEventListener('click', () => searchFromDetails(p.name));
    return b;
  }));
  dEl('dCastBox').hidden = cast.length === 0;
}

function drawLikeThis(title) {
  const like = similar(title, LIB.titles).slice(0, LIKE_COUNT);
  dEl('dLike').replaceChildren(...like.map((t) => card(t)));
  dEl('dLikeBox').hidden = like.length === 0;
}

// The languages of a title's tracks by their names, each once, without "no language".
function trackLanguages(entries, kind) {
  const names = [];
  const seen = new Set();
  // A long series repeats the same few tags in every file: each tag is read once.
  const tags = new Set();
  for (const e of entries) {
    for (const v of e.versions || [e]) {
      for (const t of Array.isArray(v[kind]) ? v[kind] : []) {
        const tag = t && t.lang;
        if (tags.has(tag)) continue;
        tags.add(tag);
        const code = langCode(tag);
        if (!code || seen.has(code)) continue;
        seen.add(code);
        names.push({ code, name: langName(code) });
      }
    }
  }
  return names;
}

// A long list shows Hebrew and English first and only four of them, with a button for
// the rest.
function languageValue(langs) {
  const box = dMake('span', 'langs');
  let list = langs;
  if (langs.length > LANGS_FOLD_OVER) {
    const first = ['he', 'en'].map((c) => langs.find((l) => l.code === c)).filter(Boolean);
    list = [...first, ...langs.filter((l) => !first.includes(l))];
  }
  const text = (ls) => ls.map((l) => l.name).join(', ');
  if (list.length <= LANGS_FOLD_OVER) {
    box.textContent = text(list);
    return box;
  }
  const shown = dMake('span', '', text(list.slice(0, LANGS_AT_ONCE)));
  const more = dMake('button', 'linkish moreLangs', `+${list.length - LANGS_AT_ONCE} more`);
  more.type = 'button';
  more.addEventListener('click', () => { box.textContent = text(list); });
  box.append(shown, ' ', more);
  return box;
}

function aboutRow(list, label, value) {
  const row = dMake('div', 'aboutRow');
  const dd = dMake('dd');
  dd.append(value);
  row.append(dMake('dt', '', label), dd);
  list.append(row);
}

function chips(words, tipStart) {
  const box = dMake('span', 'chips');
  box.append(...words.map((w) => chip(w, `${tipStart}${w}`)));
  return box;
}

function drawAbout(title) {
  const m = title.meta || {};
  const list = dEl('dAbout');
  list.replaceChildren();
  const genres = (title.genres || []).filter(Boolean).map(String);
  if (genres.length) aboutRow(list, 'Genres', chips(genres, 'Everything in '));
  const directors = (Array.isArray(m.directors) ? m.directors : []).filter(Boolean).map(String);
  if (directors.length) aboutRow(list, directors.length > 1 ? 'Directors' : 'Director', chips(directors, 'Everything by '));
  const released = m.released ? longDate(m.released) : '';
  if (released) aboutRow(list, 'Released', released);
  const versions = title.kind === 'movie' ? title.eps[0].versions || [] : [];
  if (versions.length > 1) aboutRow(list, 'Version', versionPicker(title, versions));
  const audio = trackLanguages(title.eps, 'audio');
  if (audio.length) aboutRow(list, 'Audio', languageValue(audio));
  const subs = trackLanguages(title.eps, 'subs');
  if (subs.length) aboutRow(list, 'Subtitles', languageValue(subs));
  const poster = dEl('dPoster');
  poster.hidden = !m.poster;
  poster.alt = '';
  if (m.poster) setPicture(poster, artUrl(m.poster));
  else poster.removeAttribute('src');
  dEl('dAboutBox').hidden = !list.children.length;
}

// The versions of a film by what sets them apart; the choice is kept on this device
// under the group's smallest item ID, and the page opens again on it.
function versionPicker(title, versions) {
  const sel = dMake('select');
  sel.setAttribute('aria-label', 'Version');
  for (const v of versions) {
    const o = dMake('option', '', versionLabel(v, versions) || v.title || String(v.id));
    o.value = String(v.id);
    sel.append(o);
  }
  sel.value = String(title.eps[0].id);
  const wrap = dMake('span', 'verPick');
  wrap.append(sel);
  enhanceSelect(sel);
  sel.addEventListener('change', () => chooseVersion(versions, sel.value));
  return wrap;
}

function chooseVersion(versions, id) {
  store.set(`ver:${smallestId(versions)}`, id);
  const before = LIB;
  setLibrary(LIB.answer);
  if (typeof offloadVersions === 'function') offloadVersions(before, LIB);
  const title = LIB.titleById.get(String(id));
  if (lastRes && !playerOpen()) render(true);
  if (title) openDetails(title, null, { inPlace: true });
}
