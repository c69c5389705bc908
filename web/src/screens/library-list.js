// The library as a plain list of titles with their facts, until the home screen with its
// rows takes this place. Everything from the library goes in as text.
function drawLibrary() {
  const box = document.getElementById('rows');
  box.replaceChildren();
  if (LIB.titles.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = 'No videos found yet.';
    if (LIB.answer && LIB.answer.configured === false) {
      empty.append(document.createElement('br'), 'Open Settings, then About, then Set-up guide, to add your folders.');
    }
    box.append(empty);
    return;
  }
  const grid = document.createElement('div');
  grid.className = 'cards';
  for (const t of LIB.titles) grid.append(titleCard(t));
  box.append(grid);
}

function titleCard(t) {
  const entry = nextUp(t);
  const card = document.createElement('article');
  card.className = 'card';
  const pic = document.createElement('img');
  pic.alt = '';
  pic.loading = 'lazy';
  // A picture the server does not have leaves the card's plain ground, not a broken icon.
  pic.addEventListener('error', () => { pic.style.visibility = 'hidden'; }, { once: true });
  pic.src = art(t, false);
  const name = document.createElement('h3');
  name.textContent = t.name;
  const line = document.createElement('p');
  line.className = 'facts';
  for (const part of facts(t, entry)) {
    const span = document.createElement('span');
    if (typeof part === 'string') {
      span.textContent = part;
    } else {
      span.textContent = part.text;
      span.className = 'cert';
      span.dir = 'ltr';
      span.setAttribute('aria-label', part.label);
    }
    line.append(span);
  }
  card.append(pic, name, line);
  return card;
}
