// The confirmation box: a question with "Cancel" and a yes in the danger colour, answered
// once. `ask` gives a promise of true (yes) or false (Cancel, Escape, the app's Back, a
// press outside the box). With {single: true} it is a message with one button, whose
// promise resolves when it is pressed (or the box is dismissed).

// The pending answer's resolver; null while the box is closed.
let askDone = null;
// Where the focus was before the box opened, to give it back after.
let askBackTo = null;

function askIsOpen() { return askDone !== null; }

// Closes the box with an answer. Gives whether one was pending.
function askAnswer(yes) {
  if (!askDone) return false;
  const done = askDone;
  askDone = null;
  document.getElementById('ask').hidden = true;
  const back = askBackTo;
  askBackTo = null;
  if (back && back.isConnected && back !== document.body && typeof back.focus === 'function') back.focus({ preventScroll: true });
  done(yes);
  return true;
}

// The app's Back key: an open box is answered no. Gives whether it did anything.
function askBack() {
  return askAnswer(false);
}

function ask(text, yesLabel, opts) {
  const single = !!(opts && opts.single);
  // Callers wait for one answer before asking again; a second question still never
  // leaves the first one waiting for ever.
  askAnswer(false);
  const box = document.getElementById('ask');
  const no = document.getElementById('askNo');
  const yes = document.getElementById('askYes');
  document.getElementById('askText').textContent = text == null ? '' : String(text);
  yes.textContent = yesLabel || 'OK';
  no.hidden = single;
  box.classList.toggle('single', single);
  const active = document.activeElement;
  askBackTo = active && !box.contains(active) ? active : null;
  box.hidden = false;
  (single ? yes : no).focus({ preventScroll: true });
  return new Promise((resolve) => { askDone = resolve; });
}

// Wires the box's buttons and its backdrop once.
function initAsk() {
  const box = document.getElementById('ask');
  document.getElementById('askNo').addEventListener('click', () => askAnswer(false));
  document.getElementById('askYes').addEventListener('click', () => askAnswer(true));
  onBackdropPress(box, () => askAnswer(false));
}

// Calls `fn` for a press on `layer` itself (its darkened or empty area), not for one that
// began inside its box and was let go outside it (a drag or a text selection).
function onBackdropPress(layer, fn) {
  let downOnLayer = false;
  layer.addEventListener('pointerdown', (e) => { downOnLayer = e.target === layer; });
  layer.addEventListener('click', (e) => {
    const outside = e.target === layer && downOnLayer;
    downOnLayer = false;
    if (outside) fn();
  });
}
