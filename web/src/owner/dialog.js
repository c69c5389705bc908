// The owner's dialogs are overlays over the title page: opened and closed the way every
// overlay is, with a press on the backdrop or on a close button closing them.

function ownerDialogShown(id) {
  const el = document.getElementById(id);
  return !!el && !el.hidden && !el.classList.contains('closing');
}

function ownerDialogOpen(id) {
  const el = document.getElementById(id);
  const from = document.activeElement;
  if (from && from !== document.body && !el.contains(from)) el.ownerBack = from;
  openOverlay(el);
}

// The focus goes back to what opened the dialog (the title page's button), once the
// dialog opened by it is closed and nothing else took the focus meanwhile.
function ownerFocusBack(el) {
  const back = el.ownerBack;
  el.ownerBack = null;
  const lost = !document.activeElement || document.activeElement === document.body || el.contains(document.activeElement);
  if (lost && back && back.isConnected && typeof back.focus === 'function') back.focus({ preventScroll: true });
}

function ownerDialogClose(id) {
  const el = document.getElementById(id);
  if (!el || el.hidden || el.classList.contains('closing')) return;
  closeOverlay(el);
}

function wireOwnerDialog(id) {
  const el = document.getElementById(id);
  if (!el || el.ownerWired) return;
  el.ownerWired = true;
  // The backdrop and the close buttons are the overlay rules' own.
  el.whenHidden = () => ownerFocusBack(el);
}

// Copies a file's name: through the clipboard when the browser allows it, else through a
// selected hidden text area. "Copied" stands on the button for a moment; when both ways
// fail nothing is said, the name is there to copy by hand.
const OWNER_COPIED_MS = 2200;

function ownerCopyByHand(text) {
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  let done = false;
  try { done = document.execCommand('copy'); } catch (e) { done = false; }
  area.remove();
  return done;
}

async function ownerCopy(text, button) {
  let done = false;
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      done = true;
    }
  } catch (e) { done = false; }
  if (!done) done = ownerCopyByHand(text);
  if (!done) return;
  const label = button.dataset.label || button.textContent;
  button.dataset.label = label;
  button.textContent = 'Copied';
  clearTimeout(button.copiedTimer);
  button.copiedTimer = setTimeout(() => { button.textContent = label; }, OWNER_COPIED_MS);
}
