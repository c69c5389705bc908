// Full-screen layers and the message box. The pairing screen, "Who's watching?" and the
// confirmation box are drawn here in a plain form that says what the screen is for; the
// screens with their forms replace these functions under the same names.

// Shows one layer by id and hides the other layers; '' hides them all.
function showLayer(id) {
  for (const el of document.querySelectorAll('.layer')) el.hidden = el.id !== id;
}

// "Pair this device": the library answered 403.
function showPair() {
  showLayer('pair');
}

// "Who's watching?": the library answered 401 (no profile chosen, or it needs its PIN).
function showWho() {
  showLayer('who');
}

// A message with one button ("OK") on the confirmation box; resolves when it is pressed
// (or the box is dismissed: the message has been seen either way).
function askOk(text) {
  return ask(text, 'OK', { single: true }).then(() => undefined);
}
