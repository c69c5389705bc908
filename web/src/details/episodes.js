// A series' episodes on its page: the season picker (and a row of season buttons), the
// recap of the season before, and the chosen season's episode cards with a card for each
// hole in the numbering. Only the chosen season is drawn: a long series stays quick.

const EPISODE_SCROLL_AFTER = 60;
// Episodes rise in one after another, the later ones together.
const RISE_MAX = 12;

function seasonsOf(title) {
  return [...new Set(title.eps.map((e) => Number(e.season) || 0))].sort((a, b) => a - b);
}

function seasonName(n) {
  return n > 0 ? `Season ${n}` : 'Specials';
}

function drawEpisodeBlock(title) {
  const block = dEl('dEpisodes');
  block.hidden = title.kind !== 'show';
  if (block.hidden) {
    dEl('dEps').replaceChildren();
    return;
  }
  const seasons = seasonsOf(title);
  const sel = dEl('dSeason');
  sel.replaceChildren(...seasons.map((n) => {
    const o = dMake('option', '', seasonName(n));
    o.value = String(n);
    return o;
  }));
  sel.value = String(detailView.season);
  if (!sel.seasonWired) {
    sel.seasonWired = true;
    sel.addEventListener('change', () => chooseSeason(Number(sel.value)));
  }
  const row = dEl('dSeasons');
  row.hidden = seasons.length < 2;
  block.classList.toggle('oneSeason', seasons.length < 2);
  row.replaceChildren(...(seasons.length < 2 ? [] : seasons.map((n) => {
    const b = dMake('button', 'seasonBtn', seasonName(n));
    b.type = 'button';
    b.dataset.season = String(n);
    b.addEventListener('click', () => chooseSeason(n));
    return b;
  })));
  drawSeasonChoice();
}

function chooseSeason(n) {
  if (!detailView.title) return;
  detailView.season = n;
  const sel = dEl('dSeason');
  if (sel.value !== String(n)) sel.value = String(n);
  drawSeasonChoice();
  dEl('dEps').scrollLeft = 0;
}

function drawSeasonChoice() {
  for (const b of dEl('dSeasons').children) {
    const on = b.dataset.season === String(detailView.season);
    b.classList.toggle('on', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  drawEpisodes();
  drawRecapButton();
}

// The episode records of the metadata, keyed season "-" episode.
function episodeRecord(title, ep) {
  const recs = title.meta && title.meta.episodes;
  const k = `${Number(ep.season) || 0}-${Number(ep.episode) || 0}`;
  return recs && Object.hasOwn(recs, k) ? recs[k] || {} : {};
}

// The cards of a season in order, a gap card before each episode that follows a hole.
function seasonCards(eps) {
  const out = [];
  let last = 0;
  for (const ep of eps) {
    const n = Number(ep.episode) || 0;
    if (n > 0 && n > last + 1) out.push({ gap: [last + 1, n - 1] });
    out.push({ ep });
    if (n > 0) last = Math.max(last, Number(ep.episodeEnd) > n ? Number(ep.episodeEnd) : n);
  }
  return out;
}

function gapText(from, to) {
  return from === to ? `Episode ${from} is not in your library` : `Episodes ${from}–${to} are not in your library`;
}

function drawEpisodes() {
  const title = detailView.title;
  const strip = dEl('dEps');
  if (!title || title.kind !== 'show') return;
  const eps = title.eps.filter((e) => (Number(e.season) || 0) === detailView.season);
  const cards = seasonCards(eps).map((c, i) => {
    const el = c.gap ? gapCard(c.gap) : episodeCard(title, c.ep);
    el.style.setProperty('--i', String(Math.min(i, RISE_MAX)));
    return el;
  });
  strip.replaceChildren(...cards);
}

// What a mark changes on an episode's card.
function episodeLook(ep) {
  return [isFinished(ep), isBegun(ep), watchedPct(ep).toFixed(4), leftOf(ep)].join('|');
}

// After a mark the season's cards stay as they stand: only a card whose episode changed
// is made anew in its place, without the entrance, and the focus stays on the same
// control of it. A season that is no longer the same cards is drawn whole.
function redrawMarkedEpisodes() {
  const title = detailView.title;
  const strip = dEl('dEps');
  if (!title || title.kind !== 'show') return;
  const cards = seasonCards(title.eps.filter((e) => (Number(e.season) || 0) === detailView.season));
  const kept = [...strip.children];
  const same = kept.length === cards.length && cards.every((c, i) => (c.gap ? !kept[i].dataset.id : kept[i].dataset.id === String(c.ep.id)));
  if (!same) {
    drawEpisodes();
    return;
  }
  const focused = document.activeElement;
  cards.forEach((c, i) => {
    if (c.gap || kept[i].dataset.look === episodeLook(c.ep)) return;
    const old = kept[i];
    const fresh = episodeCard(title, c.ep);
    fresh.classList.add('still');
    // The picture already shown stays (a new one would fade in again); only whether it
    // is veiled follows the mark.
    const shown = old.querySelector('.pic > img');
    const drawn = fresh.querySelector('.pic > img');
    if (shown && drawn && shown.getAttribute('src') === drawn.getAttribute('src')) {
      shown.classList.toggle('spoil', drawn.classList.contains('spoil'));
      drawn.replaceWith(shown);
    }
    const controls = (box) => [box, ...box.querySelectorAll('button')];
    const at = old.contains(focused) ? controls(old).indexOf(focused) : -1;
    old.replaceWith(fresh);
    const target = at >= 0 && controls(fresh)[at];
    if (target) target.focus({ preventScroll: true });
  });
}

function gapCard([from, to]) {
  const box = dMake('div', 'ep gap');
  box.append(dMake('div', 'pic'), dMake('p', 'gapText', gapText(from, to)));
  return box;
}

function episodeCard(title, ep) {
  const rec = episodeRecord(title, ep);
  const box = dMake('article', 'ep');
  box.tabIndex = 0;
  box.setAttribute('role', 'button');
  box.dataset.id = String(ep.id);
  box.dataset.look = episodeLook(ep);
  const pic = dMake('div', 'pic');
  const img = cardPicture(thumb(ep, false), isFinished(ep) ? '' : 'spoil');
  pic.append(img);
  if (isBegun(ep)) {
    const bar = dMake('div', 'bar');
    const fill = dMake('i');
    fill.style.width = `${(watchedPct(ep) * 100).toFixed(1)}%`;
    bar.append(fill);
    pic.append(bar);
  }
  pic.append(episodeTools(title, ep));
  const facts = [leftOf(ep) || runtime(ep.duration)];
  const aired = rec.aired || ep.aired;
  if (aired) facts.push(shortDate(aired));
  if (Number(rec.rating) > 0) facts.push(`IMDb ${Number(rec.rating).toFixed(1)}`);
  const name = `${ep.episode > 0 ? `${ep.episode}. ` : ''}${rec.title || ep.epTitle || ep.title || ''}`;
  const overview = rec.overview || ep.epOverview || '';
  box.append(pic, dMake('p', 'epFacts', facts.join(' · ')), dMake('h4', 'epName', name));
  if (overview) box.append(dMake('p', `epText${isFinished(ep) ? '' : ' spoil-text'}`, overview));
  box.setAttribute('aria-label', [epCode(ep), name].filter(Boolean).join(' '));
  box.addEventListener('click', () => playFromDetails(ep));
  box.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && e.target === box) {
      e.preventDefault();
      playFromDetails(ep);
    }
  });
  return box;
}

// The tools over an episode's picture; pressing them never plays.
function episodeTools(title, ep) {
  const tools = dMake('div', 'epTools');
  const tool = (label, icon, run) => {
    const b = dMake('button', 'epTool');
    b.type = 'button';
    b.setAttribute('aria-label', label);
    b.title = label;
    b.append(dIcon(icon));
    b.addEventListener('click', (e) => { e.stopPropagation(); run(); });
    b.addEventListener('keydown', (e) => e.stopPropagation());
    return b;
  };
  if (fileInfoOK(title)) tools.append(tool('File info', 'info', () => openFileInfo(title, ep)));
  if (!title.from && downloads.offered(title)) tools.append(tool('Download', 'down', () => downloads.start(title, ep)));
  const done = isFinished(ep);
  const check = tool(done ? 'Mark unwatched' : 'Mark watched', 'check', () => setWatched([ep], !done, () => {
    if (!detail) return;
    redrawMarkedEpisodes();
    drawActions();
  }));
  check.classList.add('epCheck');
  check.classList.toggle('on', done);
  tools.append(check);
  return tools;
}

// The strip starts at the first episode not yet watched.
function scrollToUnwatched(title) {
  if (detailView.title !== title) return;
  const strip = dEl('dEps');
  const first = title.eps.find((e) => (Number(e.season) || 0) === detailView.season && !isFinished(e));
  const card = first && strip.querySelector(`.ep[data-id="${CSS.escape(String(first.id))}"]`);
  if (!card) return;
  const rtl = getComputedStyle(strip).direction === 'rtl';
  const at = rtl ? strip.scrollWidth - (card.offsetLeft + card.offsetWidth) : card.offsetLeft - strip.firstElementChild.offsetLeft;
  strip.scrollTo({ left: rtl ? -at : at, behavior: 'instant' });
}

// Dates in the page's language: "12 Mar 2024" under an episode, "12 March 2024" in
// About. The formats are made once: making one costs more than a season's cards.
const dateFormats = new Map();

function dayText(day, month) {
  const d = new Date(`${String(day).slice(0, 10)}T12:00:00Z`);
  if (Number.isNaN(d.getTime())) return '';
  if (!dateFormats.has(month)) {
    dateFormats.set(month, new Intl.DateTimeFormat(LOCALE === 'he' ? 'he-IL' : 'en-GB', { day: 'numeric', month, year: 'numeric', timeZone: 'UTC' }));
  }
  return dateFormats.get(month).format(d);
}

function shortDate(day) {
  return dayText(day, 'short');
}

function longDate(day) {
  return dayText(day, 'long');
}

// Made while the page is idle, so that the first title page does not wait for them.
if (typeof requestIdleCallback === 'function') requestIdleCallback(() => { shortDate('2000-01-01'); longDate('2000-01-01'); });
