// The pill at the bottom of the page: what the server is busy with (its video tools, a
// scan), or a short sentence about what just happened, with Undo where it can be undone.
// A sentence stands over the server's state for its few seconds; then the state shows
// again, or the pill hides when nothing runs.
const RING_LENGTH = 56.55; // the ring's circumference: radius 9
const SAY_FOR = 4000;
const SAY_WITH_UNDO_FOR = 7000;

// What the server's state asks the pill to show: { text, count, share }, or null.
let pillWork = null;
let sayTimer = 0;
let sayUndo = null;
// Set while a video in the app waits for subtitles: that wait owns the pill.
let statusHeld = false;

function drawStatus(answer) {
  if (statusHeld) return;
  const a = answer || {};
  document.body.classList.toggle('settling', !!a.scanning && firstDrawn);
  pillWork = workOf(a);
  if (!sayTimer) showPill();
}

// The tools download comes first: nothing else works without them.
function workOf(a) {
  if (a.tools) {
    if (a.tools.state === 'failed') return { text: 'Vimbrel could not download its video tools. It will try again.', count: '', share: 0 };
    const pct = Math.max(0, Math.min(100, Math.round(Number(a.tools.pct) || 0)));
    return { text: 'Getting Vimbrel ready…', count: `${pct}%`, share: pct / 100 };
  }
  if (!a.scanning) return null;
  const p = a.progress;
  const total = p ? Number(p.total) || 0 : 0;
  const done = p ? Number(p.done) || 0 : 0;
  return {
    text: !p ? 'Updating your library' : p.phase === 'files' ? 'Reading new files' : 'Getting artwork and details',
    count: total > 0 ? `${done} of ${total}` : '',
    share: total > 0 ? done / total : 0.25,
  };
}

function showPill() {
  const pill = document.getElementById('status');
  pill.classList.remove('saying');
  if (!pillWork) {
    pill.classList.remove('on');
    return;
  }
  document.getElementById('statusText').textContent = pillWork.text;
  document.getElementById('statusCount').textContent = pillWork.count;
  document.getElementById('statusUndo').hidden = true;
  // Never an empty ring: a sliver shows that something has begun.
  const share = Math.min(1, Math.max(0.06, pillWork.share));
  document.getElementById('statusArc').style.strokeDashoffset = String(RING_LENGTH * (1 - share));
  pill.classList.add('on');
}

// A short sentence, for 4 seconds, or 7 with an Undo that runs `undo`. '' ends one.
function say(text, undo) {
  if (!text) {
    endSentence();
    return;
  }
  const pill = document.getElementById('status');
  document.getElementById('statusText').textContent = text;
  document.getElementById('statusCount').textContent = '';
  const button = document.getElementById('statusUndo');
  sayUndo = typeof undo === 'function' ? undo : null;
  button.hidden = !sayUndo;
  pill.classList.add('on', 'saying');
  clearTimeout(sayTimer);
  sayTimer = setTimeout(endSentence, sayUndo ? SAY_WITH_UNDO_FOR : SAY_FOR);
}

function endSentence() {
  clearTimeout(sayTimer);
  sayTimer = 0;
  sayUndo = null;
  showPill();
}

function undoSaid() {
  const action = sayUndo;
  document.getElementById('statusUndo').hidden = true;
  endSentence();
  if (action) action();
}

function wireStatus() {
  document.getElementById('statusUndo').addEventListener('click', undoSaid);
}
