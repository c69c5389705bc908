// The featured title at the top of the home screen: its large picture, its name (or
// logo), the facts line, the overview, and Play and More Info.

// The shell keeps which title is featured (`heroKey`) for the life of the page. Read and
// written through these two, so the home screen still draws when it runs alone.
let heroKeyHere = '';
function featuredKey() {
  try { return heroKey || ''; } catch (e) { return heroKeyHere; }
}
function keepFeatured(key) {
  heroKeyHere = key;
  try { heroKey = key; } catch (e) { /* no shell state: the local copy serves */ }
}

// The hero's parts by id; any the page's markup lacks are made, so the hero is whole.
function heroParts() {
  const home = document.getElementById('home');
  let hero = document.getElementById('hero');
  if (!hero) {
    hero = homeEl('section');
    hero.id = 'hero';
    home.insertBefore(hero, home.firstChild);
  }
  const part = (id, tag, parent) => {
    let el = document.getElementById(id);
    if (!el) {
      el = homeEl(tag);
      el.id = id;
      parent.append(el);
    }
    return el;
  };
  const img = part('heroImg', 'img', hero);
  let words = hero.querySelector('.heroWords');
  if (!words) {
    words = homeEl('div', 'heroWords');
    hero.append(words);
  }
  const name = part('heroTitle', 'h1', words);
  const factsLine = part('heroFacts', 'p', words);
  const text = part('heroText', 'p', words);
  let buttons = hero.querySelector('.heroBtns');
  if (!buttons) {
    buttons = homeEl('div', 'heroBtns');
    words.append(buttons);
  }
  const play = part('heroPlay', 'button', buttons);
  const info = part('heroInfo', 'button', buttons);
  play.classList.add('btn', 'primary');
  info.classList.add('btn');
  return { home, hero, img, name, factsLine, text, play, info };
}

// A facts line: words, and the age rating as a small outlined badge that always reads
// left to right ("PG-13", never "13-PG").
function drawFacts(line, parts) {
  line.replaceChildren();
  for (const part of parts) {
    const span = document.createElement('span');
    if (typeof part === 'string') {
      span.textContent = part;
    } else {
      span.className = 'cert';
      span.dir = 'ltr';
      span.textContent = part.text;
      span.setAttribute('aria-label', part.label);
    }
    line.append(span);
  }
}

function heroPicture(p, title) {
  const m = title.meta || {};
  p.hero.classList.toggle('posterhero', !m.backdrop && Boolean(m.poster));
  p.img.classList.toggle('poster', !m.backdrop && Boolean(m.poster));
  p.img.classList.toggle('spoil', !m.backdrop && !m.poster && !isFinished(nextUp(title)));
  p.img.alt = '';
  if (!p.img.dataset.fades) {
    p.img.dataset.fades = '1';
    p.img.addEventListener('load', () => p.img.classList.add('in'));
  }
  setPicture(p.img, m.backdrop ? artUrl(m.backdrop) : m.poster ? artUrl(m.poster) : thumb(title.eps[0], true));
}

// "Resume" when what Play starts was begun, else "Play"; set again whenever progress
// changes, since another device may have moved on.
function setHeroPlay(title) {
  const play = document.getElementById('heroPlay');
  if (!play || !title) return;
  const entry = nextUp(title);
  play.type = 'button';
  play.textContent = isBegun(entry) ? 'Resume' : 'Play';
  play.onclick = () => playThis(entry);
}

function drawHero() {
  const p = heroParts();
  const title = heroTitle(LIB, featuredKey());
  if (!title) {
    p.hero.hidden = true;
    p.home.classList.add('nohero');
    return;
  }
  keepFeatured(title.key);
  p.hero.hidden = false;
  p.home.classList.remove('nohero');
  heroPicture(p, title);
  setName(p.name, title);
  drawFacts(p.factsLine, facts(title, nextUp(title)));
  p.text.textContent = (title.meta && title.meta.overview) || '';
  setHeroPlay(title);
  p.info.type = 'button';
  p.info.textContent = 'More Info';
  p.info.onclick = () => openTitle(title, null);
  warmHeroSoon(title);
}

// The featured title's Play is made ready shortly after it shows, when it is still the
// one shown and nothing plays.
const HERO_WARM_AFTER = 1500;
let heroWarmTimer = 0;
function warmHeroSoon(title) {
  clearTimeout(heroWarmTimer);
  heroWarmTimer = setTimeout(() => {
    const shown = document.getElementById('hero');
    if (typeof warmUp !== 'function' || !shown || shown.hidden || featuredKey() !== title.key) return;
    if (typeof playerOpen === 'function' && playerOpen()) return;
    warmUp(nextUp(title));
  }, HERO_WARM_AFTER);
}
