// Which control an arrow key moves to, as a rule over rectangles so that it can be tried
// without a browser. A step sideways should stay in its row even when a control of the
// row below is nearer in a straight line; a step up or down prefers what lies straight
// above or below but still reaches the nearest row when nothing is in line.

// A candidate counts only when its centre lies at least this far in the pressed direction,
// so that a neighbour of the same row or column is never taken for a step.
const FOCUS_MIN_STEP = 8;
// Weight of the distance across the pressed direction: heavy sideways, light up and down.
const FOCUS_ACROSS_SIDEWAYS = 6;
const FOCUS_ACROSS_UPDOWN = 0.6;

// from: the focused element's rectangle; candidates: the other controls' rectangles (any
// objects with left, top, width and height); dx, dy: -1, 0 or 1 (one of them non-zero).
// Gives the index of the winning candidate, or -1 when none lies in that direction.
function pickNeighbour(from, candidates, dx, dy) {
  const fx = from.left + from.width / 2;
  const fy = from.top + from.height / 2;
  const across = dx ? FOCUS_ACROSS_SIDEWAYS : FOCUS_ACROSS_UPDOWN;
  let best = -1;
  let bestScore = Infinity;
  candidates.forEach((r, i) => {
    const cx = r.left + r.width / 2;
    const cy = r.top + r.height / 2;
    const along = dx ? (cx - fx) * dx : (cy - fy) * dy;
    if (!(along >= FOCUS_MIN_STEP)) return;
    const off = dx ? Math.abs(cy - fy) : Math.abs(cx - fx);
    const score = along + across * off;
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}
