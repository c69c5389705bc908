// A plain form of the title page, so that a person can open a title and watch it today.
// The title page with its episodes and actions replaces these functions under the same
// names.

// The title whose page is open (with `redraw`, which draws its buttons again); null while
// closed.
let detail = null;

// The title page: name, facts, overview, Play or Resume, the episodes of a show.
function openDetails(title) {
  closeDetails();
  detail = { ...title, redraw() {} };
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
  // What Play would start is made ready while the page is read.
  warmUp(entry);
  panel.append(close, name, line, text, play);
  // The owner's tools, offered where they apply; the credit line takes "Age rating".
  const tools = [];
  if (matchOK(title)) tools.push(['Not the right title?', () => openMatch(title)]);
  if (fileInfoOK(title)) tools.push(['File info', () => openFileInfo(title, entry)]);
  for (const [label, run] of tools) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'btn secondary standin-tool';
    b.textContent = label;
    b.addEventListener('click', run);
    panel.append(b);
  }
  const credit = document.createElement('p');
  credit.className = 'standin-credit';
  panel.append(credit);
  ageButton(detail, credit);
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
  detail = null;
  const box = document.getElementById('details');
  if (box) box.remove();
}
