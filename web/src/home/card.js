// One card: a title (or one entry of it, which the card then plays) as a picture with its
// name under it. Cards are built with DOM methods only: every word on them comes from the
// library, and none of it may become markup.

// The artwork each card showed, by title key: `shown` from the last full drawing of the
// home screen, `drawing` for the one under way. While a scan runs, a card whose title
// or picture is new eases in, so what changes can be seen changing.
let shown = new Map();
let drawing = new Map();
let homePainted = false;

function artUrl(name) {
  return `/api/art/${encodeURIComponent(name)}`;
}

function homeEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// Gives a picture an address. A new address fades in again; the same one changes nothing.
// A picture that fails stays transparent over the plain panel behind it.
function setPicture(img, src) {
  if (img.getAttribute('src') === src) return;
  img.classList.remove('in');
  img.src = src;
}

// `hold`: the picture waits for `showHeldPictures` (look/pictures.js).
function cardPicture(src, className, hold) {
  const img = homeEl('img', className);
  img.alt = '';
  img.loading = 'lazy';
  img.decoding = 'async';
  img.addEventListener('load', () => img.classList.add('in'));
  if (hold) holdPicture(img, src);
  else setPicture(img, src);
  return img;
}

// Which picture a card shows: the wide artwork with the name on it, else the backdrop
// (with the logo laid over it when there is one), else the poster, else a frame of the
// video itself, which may give away what happens.
function cardArt(title, entry) {
  const m = title.meta || {};
  const episodeCard = Boolean(entry) && title.kind === 'show';
  if (m.card) return { src: artUrl(m.card), logo: !episodeCard };
  if (m.backdrop) return { src: artUrl(m.backdrop), over: m.logo ? artUrl(m.logo) : '', logo: Boolean(m.logo) };
  if (m.poster) return { src: artUrl(m.poster), poster: true };
  const e = entry || title.eps[0];
  return { src: thumb(e, false), spoil: !isFinished(e) };
}

// The line under the name: where an episode stands, the time left of a begun film, or
// the year, the first genre and the picture class.
function cardLine(title, entry) {
  const parts = [];
  if (entry && title.kind === 'show') {
    const left = leftOf(entry);
    parts.push(left ? [epCode(entry), left].filter(Boolean).join(' · ') : epLine(entry));
  } else if (title.kind === 'movie' && leftOf(entry || title.eps[0])) {
    parts.push(leftOf(entry || title.eps[0]));
  } else {
    if (title.year) parts.push(String(title.year));
    if (title.genres && title.genres[0]) parts.push(String(title.genres[0]));
    const res = resLabel((entry || title.eps[0]).video);
    if (res) parts.push(res);
  }
  if (title.from) parts.push(`From ${friendName(title.from)}`);
  return parts.filter(Boolean).join(' · ');
}

function openTitle(title, el) {
  openDetails(title, el);
}

function playThis(entry) {
  openPlayer(entry);
}

// What a card shows, worked out apart from drawing it, so that a redraw can tell a row
// that would look the same from one that changed before building any of it.
// opts.coming (an episode still to air) and opts.cw (a Continue Watching card).
function cardFacts(title, entry, opts = {}) {
  const art = cardArt(title, entry);
  return {
    key: title.key,
    entry: entry ? String(entry.id) : '',
    art,
    tag: opts.coming ? ['soon', opts.coming.tag] : (!entry && isNew(title) ? ['new', 'New'] : null),
    pct: entry ? watchedPct(entry) : 0,
    name: title.name,
    line: opts.coming ? `${opts.coming.code} · ${opts.coming.day}` : cardLine(title, entry),
    cross: Boolean(opts.cw && entry && inProgress(entry) && !offRow(entry)),
  };
}

// The text that stands for a card's look: equal texts draw equal cards.
function cardLook(f) {
  return JSON.stringify([f.key, f.entry, f.art, f.tag, f.pct > 0 ? f.pct.toFixed(3) : 0, f.name, f.line, f.cross]);
}

// card(title), card(title, entry), and for the rows that need more, the options of
// cardFacts. The card reads its title and entry from itself when pressed (`cardTitle`,
// `cardEntry`), so a card kept across a redraw acts on the title as it is now.
function card(title, entry, opts = {}) {
  return cardFromFacts(cardFacts(title, entry, opts), title, entry);
}

// `hold`: the card's pictures wait (see cardPicture).
function cardFromFacts(f, title, entry, hold) {
  const box = homeEl('article', 'card');
  box.tabIndex = 0;
  box.setAttribute('role', 'button');
  box.dataset.key = f.key;
  if (f.entry) box.dataset.entry = f.entry;
  box.cardTitle = title;
  box.cardEntry = entry;
  const pic = homeEl('div', 'pic');
  const art = f.art;
  const img = cardPicture(art.src, art.poster ? 'poster' : '', hold);
  if (art.spoil) img.classList.add('spoil');
  pic.append(img);
  if (art.poster) box.classList.add('postercard');
  if (art.logo) box.classList.add('haslogo');
  if (art.over) {
    pic.classList.add('shade');
    const logo = cardPicture(art.over, 'logo', hold);
    logo.addEventListener('error', () => logo.remove(), { once: true });
    pic.append(logo);
  }
  if (f.tag) pic.append(homeEl('span', `tag ${f.tag[0]}`, f.tag[1]));
  if (f.pct > 0) {
    const bar = homeEl('div', 'bar');
    const fill = homeEl('i');
    fill.style.width = `${(f.pct * 100).toFixed(1)}%`;
    bar.append(fill);
    pic.append(bar);
  }
  box.append(pic, homeEl('h3', 'name', f.name), homeEl('p', 'line', f.line));
  box.setAttribute('aria-label', f.name);

  box.addEventListener('click', () => openTitle(box.cardTitle, box));
  box.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target === box) { e.preventDefault(); openTitle(box.cardTitle, box); }
  });
  if (f.cross) addRowCross(box, pic);
  noteCardArt(box, title, art.src);
  return box;
}

// A card kept across a redraw takes the title and entry of the new model.
function renewCard(box, title, entry, src) {
  box.cardTitle = title;
  box.cardEntry = entry;
  drawing.set(title.key, src);
}

// The small cross of a Continue Watching card, and the same choice with Resume and More
// Info on a right click or a long press.
function addRowCross(box, pic) {
  const x = homeEl('button', 'cwx');
  x.type = 'button';
  x.setAttribute('aria-label', 'Remove from Continue Watching');
  x.title = 'Remove from Continue Watching';
  x.textContent = '×';
  x.addEventListener('click', (e) => { e.stopPropagation(); takeOffRow(box.cardTitle, box); });
  pic.append(x);
  box.addEventListener('contextmenu', (e) => {
    if (typeof openActions !== 'function') return;
    e.preventDefault();
    const title = box.cardTitle;
    const entry = box.cardEntry;
    openActions(title.name, [
      { label: isBegun(entry) ? 'Resume' : 'Play', run: () => playThis(entry) },
      { label: 'More Info', run: () => openTitle(title, box) },
      { label: 'Remove from Continue Watching', run: () => takeOffRow(title, box) },
    ]);
    if (typeof sheetUnder === 'function' && !phone()) sheetUnder(box, { asDrawn: true });
  });
}

// While a scan runs after the first drawing, what is new on the screen eases in.
function noteCardArt(box, title, src) {
  drawing.set(title.key, src);
  const settling = homePainted && document.body.classList.contains('settling');
  if (!settling) return;
  if (!shown.has(title.key)) box.classList.add('card-new');
  else if (shown.get(title.key) !== src) box.classList.add('repic');
}

function seeAllCard(count, action) {
  const box = homeEl('button', 'card seeall');
  box.type = 'button';
  box.setAttribute('aria-label', `See all ${count}`);
  const inner = homeEl('div', 'pic');
  inner.append(homeEl('span', 'all', 'See all'), homeEl('span', 'count', String(count)));
  box.append(inner);
  box.addEventListener('click', () => { if (typeof action === 'function') action(); });
  return box;
}

// A title's name where it stands large: its logo when it has one, read out as the name,
// and the name as text again when the logo does not load.
function setName(box, title) {
  box.replaceChildren();
  const logo = title.meta && title.meta.logo;
  if (!logo) {
    box.textContent = title.name;
    box.classList.remove('haslogo');
    return;
  }
  const img = document.createElement('img');
  img.className = 'namelogo';
  img.alt = title.name;
  img.addEventListener('load', () => img.classList.add('in'));
  img.addEventListener('error', () => {
    if (img.parentNode !== box) return;
    box.classList.remove('haslogo');
    box.textContent = title.name;
  }, { once: true });
  img.src = artUrl(logo);
  box.classList.add('haslogo');
  box.append(img);
}
