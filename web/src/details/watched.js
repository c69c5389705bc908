// Marks made from the title page: watched or not, and off Continue Watching. Each one
// changes the page at once and is undone on the page when the server refuses it.

// The answer's own records of an entry's versions, so that the model read anew from the
// same answer keeps the mark.
function answerItemsOf(entry) {
  const ids = new Set((entry.versions || [entry]).map((v) => String(v.id)));
  ids.add(String(entry.id));
  const items = (LIB.answer && Array.isArray(LIB.answer.items)) ? LIB.answer.items : [];
  return items.filter((it) => it && ids.has(String(it.id)));
}

function setProgressHere(entry, pos) {
  const id = String(entry.id);
  // A title page opened before the last reading holds entries of the model before it:
  // the current model's entry takes the mark too, so that what the page searches, and
  // what the search worker marks, agree.
  const title = LIB.titleById.get(id);
  const current = title && title.eps.find((e) => String(e.id) === id);
  for (const e of current && current !== entry ? [entry, current] : [entry]) {
    e.progress = pos;
    for (const v of e.versions || []) if (String(v.id) === id) v.progress = pos;
  }
  for (const it of answerItemsOf(entry)) if (String(it.id) === id) it.progress = pos;
  // A big library's search worker keeps the same mark (offload.js).
  if (typeof offloadProgress === 'function') offloadProgress(entry, pos);
}

// Sets every entry of `episodes` to its length (watched) or to 0, and posts each one's
// place. `redraw` shows the marks at once, and again if they are undone. Answers whether
// all were saved; if any post fails, every entry gets its old place back.
async function setWatched(episodes, watched, redraw = () => {}) {
  const before = episodes.map((e) => Number(e.progress) || 0);
  const wanted = episodes.map((e) => (watched ? Math.max(0, Math.floor(Number(e.duration) || 0)) : 0));
  episodes.forEach((e, i) => setProgressHere(e, wanted[i]));
  noteDetailsChange();
  redraw();
  const posts = episodes.map((e, i) => sendPosition(e.id, wanted[i]).then((res) => res.ok, () => false));
  const saved = (await Promise.all(posts)).every(Boolean);
  if (!saved) {
    episodes.forEach((e, i) => setProgressHere(e, before[i]));
    redraw();
    say('Could not save that. It is as it was.');
  }
  return saved;
}

// Takes a title off Continue Watching, from its card on the row or from its page: the
// row changes at once (as of the latest moment any of its versions was watched), the
// page's buttons follow, and "Undo" puts it back.
async function hideFromRow(title) {
  const key = title.key;
  const redraw = () => { if (detail) drawActions(); };
  const before = markOffRow(key, latestWatch(title));
  redraw();
  if (!(await postHide(key, true))) {
    markOffRow(key, before);
    redraw();
    say('Could not take it off Continue Watching.');
    return;
  }
  say('Removed from Continue Watching', async () => {
    markOffRow(key, before);
    redraw();
    if (!(await postHide(key, false))) say('Could not put it back. Play it to bring it back.');
  });
}
