// The recap of the season before and a title's trailer, played in the video site's
// privacy-enhanced player inside the page.

const EMBED_BASE = 'https://www.youtube-nocookie.com/embed/';
const VIDEO_SEARCH = 'https://www.youtube.com/results?search_query=';

// The season before the chosen one, when it has a number and the title is looked up
// online.
function recapSeason() {
  const title = detailView.title;
  if (!title || title.kind !== 'show') return 0;
  const before = (Number(detailView.season) || 0) - 1;
  if (before < 1 || title.eps.some((e) => e.noLookup)) return 0;
  return before;
}

function drawRecapButton() {
  const slot = dEl('dRecap');
  slot.replaceChildren();
  const season = recapSeason();
  if (!season) return;
  const title = detailView.title;
  const b = dMake('button', 'btn secondary dRecapBtn');
  b.type = 'button';
  b.append(dIcon('restart'), dMake('span', '', `Season ${season} recap`));
  b.addEventListener('click', () => askRecap(title, season));
  slot.append(b);
}

async function askRecap(title, season) {
  const show = (title.eps[0] && title.eps[0].show) || title.name;
  let answer;
  try {
    const res = await api(`recap?show=${encodeURIComponent(show)}&season=${season}`);
    if (!res.ok) return;
    answer = await res.json();
  } catch (e) {
    return;
  }
  if (!answer || typeof answer !== 'object') return;
  const videos = Array.isArray(answer.videos) ? answer.videos.filter((v) => v && v.id) : [];
  if (videos.length) {
    openRecap(answer);
    return;
  }
  const search = typeof answer.search === 'string' && /^https:\/\//.test(answer.search) ? answer.search : '';
  if (!search) return;
  // The app hands an address it is sent to on to the phone's own browser.
  if (inApp()) location.href = search;
  else window.open(search, '_blank', 'noopener');
}

// The site writes titles with HTML character references ("Tom &amp; Jerry", "&#39;");
// they are turned back into their characters here, and the text stays text.
const NAMED_REFS = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

function decodeRefs(text) {
  return String(text == null ? '' : text).replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, ref) => {
    if (ref[0] === '#') {
      const n = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      return n > 0 && n <= 0x10ffff ? String.fromCodePoint(n) : whole;
    }
    const named = NAMED_REFS[ref.toLowerCase()];
    return named === undefined ? whole : named;
  });
}

function videoId(id) {
  return /^[A-Za-z0-9_-]{6,20}$/.test(String(id)) ? String(id) : '';
}

// answer: { videos: [{id, title, channel, thumb}], search }.
function openRecap(answer) {
  const videos = (Array.isArray(answer.videos) ? answer.videos : []).filter((v) => v && videoId(v.id));
  if (!videos.length) return;
  const search = typeof answer.search === 'string' && /^https:\/\//.test(answer.search) ? answer.search : '';
  const box = dEl('recap');
  const list = dEl('recapList');
  const play = (v) => {
    dEl('recapFrame').src = `${EMBED_BASE}${videoId(v.id)}?autoplay=1&rel=0`;
    dEl('recapTitle').textContent = decodeRefs(v.title);
    dEl('recapChannel').textContent = decodeRefs(v.channel);
    for (const el of list.children) el.classList.toggle('on', el.videoOf === v);
    for (const el of list.children) el.setAttribute('aria-current', el.videoOf === v ? 'true' : 'false');
  };
  const more = dEl('recapMore');
  more.hidden = !search;
  if (search) more.href = search;
  dEl('recapDot').hidden = !search;
  list.replaceChildren(...(videos.length < 2 ? [] : videos.map((v) => {
    const b = dMake('button', 'recapPick');
    b.type = 'button';
    b.videoOf = v;
    const img = dMake('img');
    img.alt = '';
    img.loading = 'lazy';
    if (typeof v.thumb === 'string' && /^https:\/\//.test(v.thumb)) img.src = v.thumb;
    b.append(img, dMake('span', '', decodeRefs(v.title)));
    b.addEventListener('click', () => play(v));
    return b;
  })));
  list.hidden = videos.length < 2;
  play(videos[0]);
  openOverlay(box);
  box.querySelector('[data-close]').focus({ preventScroll: true });
}

function openTrailer(name, id) {
  openRecap({
    videos: [{ id, title: `${name} · Trailer`, channel: 'Trailer' }],
    search: `${VIDEO_SEARCH}${encodeURIComponent(`${name} trailer`)}`,
  });
}
