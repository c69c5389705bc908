// The shell's listeners, set once when the page starts, before anything is read, so the
// bar works even while the first answer is on its way.
function wireShell() {
  wireHeader();
  wireMenu();
  wireStatus();
  wireBrowsePickers();
  // A read that fell due while the page was hidden is made as soon as it shows again.
  document.addEventListener('visibilitychange', readWhenShown);
}
