// The subtitle look: the profile's colour, background and position, and this device's
// size. It is painted through six style variables of the subtitle box, which every line
// inherits, so that a change repaints one box and never fetches the track again.

// The current look (read from storage on first need: the rules it is cleaned by are
// defined further down the page's script).
let subLook = null;
// The post of the last change, waiting out a burst of changes.
let lookPostTimer = 0;
const LOOK_POST_MS = 600;

function currentLook() {
  if (!subLook) subLook = subLookClean(store.get('subLook'));
  return subLook;
}

// The base size: 2.7 % of the window's width, between 18 and 46 pixels.
function subBasePx() {
  return Math.min(46, Math.max(18, window.innerWidth * 0.027));
}

// Puts a look's paint at a pixel size on an element, as the variables lines read.
function paintLookOn(el, look, px) {
  const paint = subCss(look, px);
  el.style.setProperty('--cue-size', `${px}px`);
  el.style.setProperty('--cue-color', paint.color);
  el.style.setProperty('--cue-shadow', paint.textShadow);
  el.style.setProperty('--cue-bg', paint.background);
  el.style.setProperty('--cue-pad', paint.padding);
  el.style.setProperty('--cue-radius', paint.radius);
  return paint;
}

// Paints the subtitle box with the current look and size.
function applyLook() {
  const box = document.getElementById('cues');
  if (!box) return;
  const paint = paintLookOn(box, currentLook(), subPx(store.get('subSize'), subBasePx()));
  box.classList.toggle('raised', paint.raised);
}

// A change made in the chooser: { size } stays on this device; { color }, { bg } or
// { pos } is the profile's and is posted once the changes stop coming.
function lookSet(change) {
  if (change.size != null) {
    store.set('subSize', subSizeKey(change.size));
  } else {
    subLook = subLookClean({ ...currentLook(), ...change });
    store.set('subLook', JSON.stringify(subLook));
    clearTimeout(lookPostTimer);
    lookPostTimer = setTimeout(() => {
      api('profiles/look', currentLook()).catch(() => { /* the device keeps it */ });
    }, LOOK_POST_MS);
  }
  applyLook();
}

// A profile list as GET /api/profiles gives it: the current profile's look wins.
function lookFromServer(answer) {
  if (!answer || !answer.current) return;
  subLook = subLookClean(answer.look);
  store.set('subLook', JSON.stringify(subLook));
  applyLook();
  if (st && st.look && playerMenuIsOpen()) buildMenu();
}

// Reads the profile list in the background for its look.
function refreshLook() {
  applyLook();
  api('profiles')
    .then((res) => (res.ok ? res.json() : null))
    .then((answer) => lookFromServer(answer))
    .catch(() => { /* the device's look stays */ });
}

window.addEventListener('resize', () => {
  if (st) applyLook();
});

// ---- The look chooser (inside the menu) ----------------------------------------------------

const LOOK_ROWS = [
  { title: 'Size', key: 'size', choices: [['s', 'Small'], ['m', 'Medium'], ['l', 'Large'], ['xl', 'Extra large']] },
  { title: 'Colour', key: 'color', choices: [['white', 'White'], ['yellow', 'Soft yellow'], ['grey', 'Light grey']] },
  { title: 'Background', key: 'bg', choices: [['none', 'None'], ['shade', 'Soft shade'], ['box', 'Solid box']] },
  { title: 'Position', key: 'pos', choices: [['bottom', 'Bottom'], ['raised', 'Raised']] },
];

const LOOK_NOTE_PICTURES = 'The subtitles playing now are pictures. They cannot be restyled, and are drawn as they are.';
const LOOK_NOTE = 'The size is kept on this device. The rest follows your profile.';

// The chooser's parts: heading, preview, the four rows, the note and Back.
function lookChooserParts() {
  const wrap = document.createElement('div');
  wrap.className = 'lookChooser';
  const head = document.createElement('h3');
  head.className = 'menuHead lookHead';
  head.textContent = 'Subtitle look';

  const preview = document.createElement('div');
  preview.className = 'lookPreview';
  const sample = document.createElement('span');
  sample.className = 'cueLine';
  sample.textContent = 'This is how subtitles will look';
  preview.append(sample);
  const base = subBasePx();
  const px = subPx(store.get('subSize'), base);
  paintLookOn(preview, currentLook(), base > 24 ? Math.round(px * 0.6) : px);

  const look = { ...currentLook(), size: subSizeKey(store.get('subSize')) };
  const rows = LOOK_ROWS.map((row) => {
    const el = document.createElement('div');
    el.className = 'lookRow';
    el.setAttribute('role', 'group');
    const name = document.createElement('span');
    name.className = 'lookRowName';
    name.textContent = row.title;
    el.setAttribute('aria-label', row.title);
    const choices = document.createElement('div');
    choices.className = 'lookChoices';
    for (const [value, text] of row.choices) {
      choices.append(menuButton({
        text, on: look[row.key] === value, key: `look:${row.key}:${value}`, kind: 'chip',
        act: () => lookSet({ [row.key]: value }),
      }));
    }
    el.append(name, choices);
    return el;
  });

  const note = document.createElement('p');
  note.className = 'lookNote';
  note.textContent = st && st.burn >= 0 ? LOOK_NOTE_PICTURES : LOOK_NOTE;
  const back = menuButton({
    text: 'Back', key: 'look:back', kind: 'back',
    act: () => { st.look = false; },
  });
  wrap.append(head, preview, ...rows, note, back);
  return wrap;
}
