// Where a picker list (or an action sheet opened from a control) stands on a wide screen,
// as a rule over rectangles. Under the button when it fits above the window's bottom
// margin, or when there is no room above either (a short window: the list then runs
// under the button and scrolls); otherwise above it. Its left edge follows the button's
// and is kept inside the window's side margin.

const SHEET_GAP = 8;
const SHEET_SIDE = 12;

// button: the opening control's rectangle (left, top, bottom); box: the list's width and
// height; win: the window's width and height. Gives {left, top, below, maxHeight}:
// maxHeight caps a list placed under the button in a window too short for it.
function sheetPlace(button, box, win) {
  const fitsBelow = button.bottom + SHEET_GAP + box.height <= win.height - SHEET_GAP;
  const roomAbove = button.top >= box.height + 2 * SHEET_GAP;
  const below = fitsBelow || !roomAbove;
  const maxLeft = win.width - SHEET_SIDE - box.width;
  const left = Math.max(SHEET_SIDE, Math.min(button.left, maxLeft));
  if (below) {
    const top = button.bottom + SHEET_GAP;
    return { left, top, below, maxHeight: Math.max(0, win.height - SHEET_GAP - top) };
  }
  return { left, top: button.top - SHEET_GAP - box.height, below, maxHeight: box.height };
}
