// Plain forms of the title page and the player, so that a person can open a title and
// watch it today. The title page with its episodes and actions, and the player with its
// controls, tracks and adaptive streams, replace these functions under the same names.

// The title page: name, facts, overview, Play or Resume, the episodes of a show.
function openDetails(title) {
  closeDetails();
  const box = document.createElement('section');
  box.id = 'details';
  box.className = 'overlay standin-details';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', title.name);
  const panel = document.createElement('div');
  panel.className = 'standin-panel';
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'standin-close';
  close.setAttribute('aria-label', 'Close');
  close.textContent = '×';
  close.addEventListener('click', closeDetails);
  const name = document.createElement('h2');
  name.textContent = title.name;
  const line = document.createElement('p');
  line.className = 'standin-facts';
  line.textContent = facts(title, nextUp(title)).map((p) => (typeof p === 'string' ? p : p.text)).join(' · ');
  const text = document.createElement('p');
  text.textContent = (title.meta && title.meta.overview) || '';
  const entry = nextUp(title);
  const play = document.createElement('button');
  play.type = 'button';
  play.className = 'btn primary';
  play.textContent = inProgress(entry) ? 'Resume' : 'Play';
  play.addEventListener('click', () => openPlayer(entry));
  panel.append(close, name, line, text, play);
  if (title.kind === 'show') {
    const list = document.createElement('ol');
    list.className = 'standin-episodes';
    for (const ep of title.eps) {
      const li = document.createElement('li');
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = epLine(ep) || ep.title || '';
      b.addEventListener('click', () => openPlayer(ep));
      li.append(b);
      list.append(li);
    }
    panel.append(list);
  }
  box.append(panel);
  box.addEventListener('click', (e) => { if (e.target === box) closeDetails(); });
  document.body.append(box);
  play.focus();
}

function closeDetails() {
  const box = document.getElementById('details');
  if (box) box.remove();
}

// What this browser can play as it is, for the play plan.
function playCaps() {
  const v = document.createElement('video');
  const can = (type) => v.canPlayType(type) !== '';
  const video = [['h264', 'video/mp4; codecs="avc1.640028"'], ['hevc', 'video/mp4; codecs="hvc1.1.6.L93.B0"'], ['av1', 'video/mp4; codecs="av01.0.05M.08"'], ['vp9', 'video/webm; codecs="vp9"']];
  const audio = [['aac', 'audio/mp4; codecs="mp4a.40.2"'], ['mp3', 'audio/mpeg'], ['opus', 'audio/webm; codecs="opus"'], ['flac', 'audio/flac'], ['ac3', 'audio/mp4; codecs="ac-3"'], ['eac3', 'audio/mp4; codecs="ec-3"']];
  return {
    video: video.filter(([, t]) => can(t)).map(([c]) => c),
    audio: audio.filter(([, t]) => can(t)).map(([c]) => c),
    containers: ['mp4', 'webm'].filter((c) => can(`video/${c}`)),
  };
}

let standinPlaying = null;

// The player: the plan's address in the browser's own video element, from the begun
// place less 4 seconds; the position goes to the server every 10 seconds and at the end.
async function openPlayer(item) {
  closePlayer();
  const layer = document.createElement('section');
  layer.id = 'player';
  layer.className = 'standin-player';
  const video = document.createElement('video');
  video.controls = true;
  video.autoplay = true;
  video.playsInline = true;
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'standin-close';
  close.setAttribute('aria-label', 'Close the player');
  close.textContent = '×';
  close.addEventListener('click', closePlayer);
  layer.append(video, close);
  document.body.append(layer);
  const start = inProgress(item) ? Math.max(0, (item.progress || 0) - 4) : 0;
  const playing = { id: item.id, video, offset: 0, timer: 0 };
  standinPlaying = playing;
  let res;
  try {
    res = await api(`media/${encodeURIComponent(item.id)}/plan`, { ...playCaps(), audioIndex: 0, start });
  } catch (e) {
    closePlayer();
    say('This video could not be started. Check that Vimbrel is running.');
    return;
  }
  if (standinPlaying !== playing) return;
  if (!res.ok) {
    const why = await failureText(res, 'the server did not answer with a way to play it');
    closePlayer();
    say(why);
    return;
  }
  const plan = await res.json();
  playing.offset = plan.plan && plan.plan.mode === 'direct' ? 0 : plan.start || 0;
  video.src = plan.url;
  if (playing.offset === 0 && start > 0) video.addEventListener('loadedmetadata', () => { video.currentTime = start; }, { once: true });
  playing.timer = setInterval(() => savePosition(playing), 10000);
  video.addEventListener('ended', closePlayer);
  video.focus();
}

function savePosition(playing) {
  const pos = playing.offset + (playing.video.currentTime || 0);
  if (!(pos > 0)) return;
  api(`media/${encodeURIComponent(playing.id)}/progress`, { pos }).then((res) => {
    if (res.status === 410 && standinPlaying === playing) {
      closePlayer();
      say('Playback was stopped by the owner of this library.');
    }
  }).catch(() => {});
}

function closePlayer() {
  const playing = standinPlaying;
  standinPlaying = null;
  const layer = document.getElementById('player');
  if (playing) {
    clearInterval(playing.timer);
    savePosition(playing);
    playing.video.removeAttribute('src');
    playing.video.load();
  }
  if (layer) layer.remove();
  if (playing && typeof playerClosed === 'function') playerClosed();
}
