// Pictures fade in when they have loaded: one listener for the whole document (load does
// not bubble, so it listens while the event goes down) marks each loaded picture `in`.
// A picture that fails never gets it and leaves the plain panel behind it.
function watchPictures() {
  document.addEventListener('load', (e) => {
    const el = e.target;
    if (el instanceof HTMLImageElement) el.classList.add('in');
  }, true);
  // Pictures that finished before the listener was there.
  for (const img of document.images) {
    if (img.complete && img.naturalWidth > 0) img.classList.add('in');
  }
}

// Giving a picture a new address goes through `setPicture` (img, src), which takes `in`
// away first so that the new picture fades in again, and does nothing for the address the
// picture already has. It lives with the cards (home/card.js), its first user.

// A picture can wait (`holdPicture`): its address is kept on it and given to it by
// `showHeldPictures`. The search grid holds back the pictures of the cards it draws while
// the person types: most of those cards are gone a key later, and each picture is a
// request (for a title without artwork, a frame the server cuts from the video) and work
// for the page at every key.
const heldPictures = new Set();

function holdPicture(img, src) {
  img.dataset.src = src;
  heldPictures.add(img);
}

// Pictures held for cards that left the page are let go (the search screen's rehearsal
// draws cards that never stay).
function forgetLeftPictures() {
  for (const img of heldPictures) if (!img.isConnected) heldPictures.delete(img);
}

// Pictures that left the page meanwhile are not asked for.
function showHeldPictures() {
  for (const img of heldPictures) {
    const src = img.dataset.src;
    delete img.dataset.src;
    if (img.isConnected && src) setPicture(img, src);
  }
  heldPictures.clear();
}
