// The owner's title tools (which title this is, file info, the owner's own age) come as
// dialogs of their own. Until they are here the title page offers none of them: these
// say so under the names the title page calls.

// Whether "Not the right title?" is offered for this title.
function matchOK(title) {
  return false;
}

// Whether "File info" is offered for this title.
function fileInfoOK(title) {
  return false;
}

// Adds the owner's "Age rating" button to the credit line `line` when it applies.
function ageButton(title, line) {}

function openMatch(title, fileName) {
  say('Choosing the title by hand is not available yet.');
}

function openFileInfo(title, entry) {
  say('File info is not available yet.');
}
