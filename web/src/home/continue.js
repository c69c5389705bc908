// Taking a title off Continue Watching from its card. The row changes at once and the
// server is told; a refusal puts the title back. Playing the title later brings it back
// by itself, since the server keeps the time of the hiding and a later play is newer.

const CARD_LEAVES_MS = 260;

function latestWatch(title) {
  let at = 0;
  for (const e of title.eps) for (const v of e.versions || [e]) at = Math.max(at, Number(v.watchedAt) || 0);
  return Math.max(at, lastWatched(title));
}

// Sets or clears the page's own record of the hiding, and redraws the rows; answers how
// it was before, to put back.
function markOffRow(key, at) {
  const a = LIB.answer || {};
  const hidden = Object.assign({}, a.cwHidden || {});
  const before = Object.hasOwn(hidden, key) ? hidden[key] : undefined;
  if (at === undefined) delete hidden[key]; else hidden[key] = at;
  a.cwHidden = hidden;
  refreshRows();
  return before;
}

async function postHide(key, hide) {
  try {
    const res = await ownChange(() => api('continue', { key, hide }));
    return res.ok;
  } catch (e) {
    return false;
  }
}

// The card leaves first; then the same rule as the title page's (hideFromRow).
function takeOffRow(title, box) {
  if (box) box.classList.add('leaving');
  setTimeout(() => hideFromRow(title), box ? CARD_LEAVES_MS : 0);
}
