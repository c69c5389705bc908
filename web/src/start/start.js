// The start of the page, in order: the shell made ready, the profile forgotten when not
// remembered, a share link redeemed and waited for, the set-up state, then the library
// read (which then goes on by itself), with the quiet home pairing beside it.
async function startPage() {
  // The look first: the accent before anything is drawn in it, the opening before any
  // other key listener (the keys it takes never reach the page), the pictures' fade.
  applyTheme(storedTheme());
  playOpening();
  watchPictures();
  // The keys and boxes listen before anything else, so their listeners come first.
  if (typeof initControls === 'function') initControls();
  wireShell();
  forgetProfileUnlessRemembered();
  await redeemInvite();
  if (await setupTakesOver()) return;
  const reading = loadLibrary();
  quietPair();
  // The profile's age level decides which of the owner's tools a title page offers.
  knowMyLevel();
  await reading;
}

startPage();
