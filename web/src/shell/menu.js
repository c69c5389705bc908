// The phone menu: on a narrow screen the bar has no room for the views, Settings and the
// app's buttons, so they stand in a panel that slides in from the side. Its entries are
// made from the header's own buttons each time it opens, so it always offers what the
// bar would, and each entry simply presses the header's button.
const MENU_CLOSE_MS = 260;
// The app's buttons in the bar, in the order the menu lists them.
const MENU_APP_BUTTONS = ['dlBtn', 'privBtn', 'castBtn'];

let menuClosing = 0;

function wireMenu() {
  document.getElementById('menuBtn').addEventListener('click', () => {
    if (menuOpen()) closeMenu();
    else openMenu();
  });
  const drawer = document.getElementById('drawer');
  // A press on the darkened page beside the panel closes it.
  drawer.addEventListener('click', (e) => {
    if (e.target === drawer) closeMenu();
  });
}

function menuOpen() {
  const drawer = document.getElementById('drawer');
  return !drawer.hidden && drawer.classList.contains('open');
}

function openMenu() {
  clearTimeout(menuClosing);
  drawMenuProfile();
  drawMenuLinks();
  const drawer = document.getElementById('drawer');
  drawer.hidden = false;
  // The panel slides only from a drawn starting place.
  void drawer.offsetWidth;
  drawer.classList.add('open');
  document.getElementById('menuBtn').setAttribute('aria-expanded', 'true');
  const first = drawer.querySelector('button');
  if (first) first.focus({ preventScroll: true });
}

function closeMenu() {
  const drawer = document.getElementById('drawer');
  if (drawer.hidden) return;
  drawer.classList.remove('open');
  document.getElementById('menuBtn').setAttribute('aria-expanded', 'false');
  clearTimeout(menuClosing);
  menuClosing = setTimeout(() => { drawer.hidden = true; }, MENU_CLOSE_MS);
}

function menuEntry(label, icon, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'drawLink';
  if (icon) b.append(icon.cloneNode(true));
  const name = document.createElement('span');
  name.textContent = label;
  b.append(name);
  b.addEventListener('click', () => {
    closeMenu();
    action();
  });
  return b;
}

function drawMenuLinks() {
  const links = document.getElementById('drawLinks');
  const entries = [];
  const searched = searchText() !== '';
  for (const b of document.querySelectorAll('#nav [data-view]')) {
    if (b.hidden) continue;
    const entry = menuEntry(b.textContent.trim(), b.querySelector('svg'), () => b.click());
    if (!searched && b.dataset.view === view) entry.setAttribute('aria-current', 'page');
    entries.push(entry);
  }
  entries.push(document.createElement('hr'));
  for (const id of MENU_APP_BUTTONS) {
    const b = document.getElementById(id);
    if (!b || b.hidden) continue;
    entries.push(menuEntry(b.getAttribute('aria-label') || b.textContent.trim(), b.querySelector('svg'), () => b.click()));
  }
  const settings = document.getElementById('settingsBtn');
  entries.push(menuEntry(settings.textContent.trim(), null, () => settings.click()));
  links.replaceChildren(...entries);
}

// The profile in use, when one is shown: its picture, its name, and a way to change it.
function drawMenuProfile() {
  const me = document.getElementById('drawMe');
  const avatar = document.getElementById('avatar');
  if (avatar.hidden) {
    me.hidden = true;
    me.replaceChildren();
    return;
  }
  const picture = document.createElement('span');
  picture.className = 'drawPic';
  picture.setAttribute('aria-hidden', 'true');
  for (const child of avatar.children) picture.append(child.cloneNode(true));
  const name = document.createElement('span');
  name.className = 'drawName';
  name.textContent = (avatar.title || '').split(' · ')[0];
  const who = menuEntry('Switch profile', null, showWho);
  who.classList.add('drawSwitch');
  me.replaceChildren(picture, name, who);
  me.hidden = false;
}
