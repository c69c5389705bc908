// A row: its heading over a strip of cards that scrolls sideways. The row is keyed by its
// heading, so a redraw finds "the same row" again and keeps where it was scrolled to.

// Rows rise in once when they first come near the bottom of the screen; a row that was
// seen once does not do it again on a later drawing (the key is the heading).
const rowsSeen = new Set();
let rowWatcher = null;

function watchRowEntrance(section) {
  // Drawn again after it was seen (or with no way to watch): it simply stands there.
  if (rowsSeen.has(section.dataset.key) || typeof IntersectionObserver !== 'function') return;
  section.classList.add('rise');
  if (!rowWatcher) {
    rowWatcher = new IntersectionObserver((seen) => {
      for (const e of seen) {
        if (!e.isIntersecting) continue;
        e.target.classList.add('seen');
        rowsSeen.add(e.target.dataset.key);
        rowWatcher.unobserve(e.target);
      }
    }, { rootMargin: '0px 0px -6% 0px' });
  }
  if (homeShown()) rowWatcher.observe(section);
}

// Whether a row still waits to rise in: watched while the home screen shows.
function rowWaitsToRise(section) {
  return section.classList.contains('rise') && !section.classList.contains('seen');
}

function rowArrow(strip, dir, label) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = `arrow ${dir < 0 ? 'prev' : 'next'}`;
  b.tabIndex = -1;
  b.setAttribute('aria-label', label);
  b.title = label;
  b.addEventListener('click', () => {
    // The arrows are physical (left is left in Hebrew too), and so is scrollBy's left.
    strip.scrollBy({ left: dir * strip.clientWidth * 0.85, behavior: 'smooth' });
  });
  return b;
}

function row(heading, cards, seeAll) {
  const section = document.createElement('section');
  section.className = 'row';
  section.dataset.key = heading;
  const h = document.createElement('h2');
  h.textContent = heading;
  const wrap = document.createElement('div');
  wrap.className = 'stripwrap';
  const strip = document.createElement('div');
  strip.className = 'strip';
  strip.append(...cards);
  if (seeAll) strip.append(seeAll);
  wrap.append(rowArrow(strip, -1, 'Scroll left'), strip, rowArrow(strip, 1, 'Scroll right'));
  section.append(h, wrap);
  watchRowEntrance(section);
  return section;
}
