// Who may use the owner's title tools, and for which titles. The match and the owner's
// ages hold for the whole library, so they are the household's: never a guest's, a
// share's limited link's, or for a friend's title (the friend's server describes it).

// The title key the server files matches and ages under ("" for a file without one).
function titleKeyOf(title) {
  const first = title && title.eps && title.eps[0];
  return (first && first.metaKey) || '';
}

function householdTitle(title) {
  return !!title && !isGuest && !(shareLimit > 0) && !title.from;
}

// Whether "Not the right title?" is offered: a household title that is looked up online,
// while this device's profile has no age level.
function matchOK(title) {
  if (!householdTitle(title) || !titleKeyOf(title) || myLevel) return false;
  return !title.eps.some((e) => e && e.noLookup);
}

// Whether "File info" is offered for this title.
function fileInfoOK(title) {
  return householdTitle(title);
}

// After a change the server agreed to: the library is read and drawn whole, and the
// title's page opens again on the title as it is now (`always`), or only when it was
// open. A film's page key is its item's, a show's its title key: either finds it again.
async function readAgainAndReopen(title, always) {
  const wasOpen = !!detail && detail.key === title.key;
  forceFull();
  await loadLibrary();
  // The read holds back its drawing while a title page is open; this change is wanted now.
  if (shellShows('details')) drawFull();
  if (!always && !(wasOpen && detail && detail.key === title.key)) return;
  const metaKey = titleKeyOf(title);
  const now = LIB.titles.find((t) => t.key === title.key) || (metaKey && LIB.titles.find((t) => titleKeyOf(t) === metaKey));
  if (now) openDetails(now);
}
