// The start of the page, in order: the profile forgotten when not remembered, a share
// link redeemed and waited for, the set-up state, then the library read, with the quiet
// home pairing beside it.
async function startPage() {
  forgetProfileUnlessRemembered();
  await redeemInvite();
  if (await setupTakesOver()) return;
  const reading = loadLibrary();
  quietPair();
  await reading;
}

startPage();
