// The note above the home rows that wished titles have arrived. The titles are chosen
// the first time the home screen is drawn with arrivals this person was not told of, and
// stay the note for the page's life (the server is told once that they were seen, so
// the next answer no longer calls them new); its cross puts it away until the page goes.

// The arrivals' title keys the note announces; null until chosen.
let wishNote = null;
let wishNoteAway = false;

function wishHomeCheck() {
  const box = document.getElementById('wishHome');
  if (!box) return;
  if (wishNote === null && wishOn) {
    const fresh = unseenArrivedTitles(LIB);
    if (fresh.length) {
      wishNote = fresh.map((t) => t.eps[0].metaKey);
      api('wishlist/seen', {}).catch(() => {});
    }
  }
  // A title that left the library meanwhile leaves the note too.
  const titles = wishNoteAway || !wishNote ? [] : wishNote.map((k) => ownTitleWithKey(LIB, k)).filter(Boolean);
  if (!titles.length) {
    box.hidden = true;
    box.replaceChildren();
    box.noteLook = '';
    return;
  }
  const words = wishNoteWords(titles);
  const pic = notePicture(titles[0]);
  // Drawn again only when it would look different, so a redraw keeps the focus on it.
  const look = JSON.stringify([titles.map((t) => t.key), words, pic]);
  box.noteTitles = titles;
  if (box.noteLook !== look) {
    box.noteLook = look;
    drawWishNote(box, words, pic);
  }
  box.hidden = false;
}

// The first title's poster, else its wide picture.
function notePicture(title) {
  const m = title.meta || {};
  if (m.poster) return { src: artUrl(m.poster), poster: true };
  if (m.backdrop) return { src: artUrl(m.backdrop), poster: false };
  return { src: thumb(title.eps[0], false), poster: false };
}

function drawWishNote(box, words, pic) {
  const open = homeEl('button', 'wnOpen');
  open.type = 'button';
  const img = cardPicture(pic.src, pic.poster ? 'wnPic poster' : 'wnPic');
  img.addEventListener('error', () => img.classList.add('gone'), { once: true });
  const text = homeEl('span', 'wnWords');
  text.append(homeEl('strong', 'wnHead', words.head), homeEl('span', 'wnSub', words.sub));
  open.append(img, text);
  open.addEventListener('click', () => openWishNote(box.noteTitles || []));
  const away = homeEl('button', 'wnAway');
  away.type = 'button';
  away.setAttribute('aria-label', 'Dismiss');
  away.title = 'Dismiss';
  away.textContent = '×';
  away.addEventListener('click', () => {
    const hadFocus = document.activeElement === away;
    wishNoteAway = true;
    wishHomeCheck();
    // A keyboard's place goes on to the rows rather than to the top of the page.
    const next = hadFocus && document.querySelector('#rows .row .card');
    if (next) next.focus({ preventScroll: true });
  });
  box.replaceChildren(open, away);
}

// One title opens its page; several open as a grid under the row's heading.
function openWishNote(titles) {
  if (!titles.length) return;
  if (titles.length === 1) {
    openTitle(titles[0], document.querySelector('#wishHome .wnOpen'));
    return;
  }
  openAll('From Your Wishlist', titles)();
}
