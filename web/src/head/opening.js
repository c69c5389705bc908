// Runs in the head, before anything is drawn: decides whether this page opens with the
// opening and marks the root for it (the layer shows from the first paint, never after).
// It plays once per browser tab in a launch (`nIntro` in session storage), and only for
// a page that was navigated to: a reload or going back or forward comes straight in.
// Storage that fails means no opening, so that a page that cannot remember never plays it
// on every load. With reduced motion asked for, a short fade takes its place.
(function () {
  var root = document.documentElement;
  function navigationKind() {
    try {
      var entries = performance.getEntriesByType('navigation');
      if (entries && entries.length) return entries[0].type;
      var legacy = performance.navigation;
      if (legacy && typeof legacy.type === 'number') return legacy.type === 0 ? 'navigate' : 'other';
    } catch (e) { /* no navigation timing */ }
    // A browser that cannot tell is taken at its word that this is a navigation: the
    // tab's memory below still keeps the opening to once.
    return 'navigate';
  }
  try {
    var area = window.sessionStorage;
    if (area.getItem('nIntro') === '1') return;
    if (navigationKind() !== 'navigate') return;
    area.setItem('nIntro', '1');
    if (area.getItem('nIntro') !== '1') return;
  } catch (e) {
    return;
  }
  var reduced = false;
  try { reduced = window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { reduced = false; }
  root.classList.add(reduced ? 'openfade' : 'opening', 'opened');
})();
