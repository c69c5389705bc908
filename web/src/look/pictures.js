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
