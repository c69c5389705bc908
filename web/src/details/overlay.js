// The rules every overlay of the page follows (the title page, the recap player, the
// wish page, Settings, the dialogs): opening stops the page behind from scrolling;
// closing plays a short fade before the overlay hides, and the page scrolls again once
// nothing lies over it.

const OVERLAY_CLOSE_MS = 180;
// The title page asks for the library again on closing when something was marked or
// listed while it was open: the rows behind were held still meanwhile.
let detailsChanged = false;

function overlaysWired(el) {
  if (el.overlayWired) return;
  el.overlayWired = true;
  // A press on the overlay's own backdrop, or on anything marked as its close button.
  onBackdropPress(el, () => closeOverlay(el));
  el.addEventListener('click', (e) => {
    const close = e.target.closest && e.target.closest('[data-close]');
    if (close && el.contains(close) && close.closest('.overlay') === el) closeOverlay(el);
  });
}

function openOverlay(el) {
  if (!el) return;
  overlaysWired(el);
  clearTimeout(el.closeTimer);
  el.closeTimer = 0;
  el.classList.remove('closing');
  el.hidden = false;
  // On the root's own style, not as a class: a class on the root would have every
  // element of the page behind matched against the style sheets again.
  document.documentElement.style.overflow = 'hidden';
}

// `now` hides at once, without the fade (the player opening over everything).
function closeOverlay(el, now = false) {
  if (!el || el.hidden) return;
  if (el.classList.contains('closing') && !now) return;
  if (el.id === 'details') detailsClosing(now);
  if (now) {
    overlayHidden(el);
    return;
  }
  el.classList.add('closing');
  el.closeTimer = setTimeout(() => overlayHidden(el), OVERLAY_CLOSE_MS);
}

function overlayHidden(el) {
  clearTimeout(el.closeTimer);
  el.closeTimer = 0;
  el.classList.remove('closing');
  el.hidden = true;
  // What an overlay of its own does once it is gone (a dialog gives the focus back).
  if (el.whenHidden) el.whenHidden();
  if (el.id === 'recap') {
    // A blank page stops the video in the frame.
    const frame = document.getElementById('recapFrame');
    if (frame) frame.src = 'about:blank';
  }
  if (el.id === 'details' && detailsChanged) {
    detailsChanged = false;
    loadLibrary();
  }
  const open = [...document.querySelectorAll('.overlay')].some((o) => !o.hidden);
  if (!open && !playerOpen()) document.documentElement.style.overflow = '';
}

// Escape outside the player and outside a text field: every open overlay closes.
function closeAllOverlays() {
  for (const el of document.querySelectorAll('.overlay')) closeOverlay(el);
}
