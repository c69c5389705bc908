// Pickers: every select of the page stays in the page as the value the screens read and
// write, but is never shown (class "picked"); a button after it shows the chosen option
// and opens the page's own list, which looks the same on every browser, on a phone and
// with a remote. The button follows the select however it changes: a person choosing,
// a screen setting its value, its options or its hidden state changing.

// The spoken name of a select: its own label, else the text of a label for it.
function pickLabel(sel) {
  const own = sel.getAttribute('aria-label') || sel.getAttribute('title');
  if (own) return own;
  for (const l of sel.labels || []) {
    const text = l.textContent.trim();
    if (text) return text;
  }
  return '';
}

// The button of an enhanced select, or null.
function pickButtonOf(sel) {
  return sel && sel.pickButton ? sel.pickButton : null;
}

// Brings a select's button in step with it. Only what differs is written: the grid's
// pickers are set at every key of a search, and a text written again is laid out again.
function syncPick(sel) {
  const btn = pickButtonOf(sel);
  if (!btn) return;
  const opt = sel.options[sel.selectedIndex];
  const text = btn.querySelector('.pickText');
  const shown = opt ? opt.text : '';
  if (text.textContent !== shown) text.textContent = shown;
  const label = pickLabel(sel);
  if (label) {
    if (btn.getAttribute('aria-label') !== label) btn.setAttribute('aria-label', label);
  } else if (btn.hasAttribute('aria-label')) btn.removeAttribute('aria-label');
  const hidden = sel.hidden || sel.style.display === 'none' || sel.options.length === 0;
  if (btn.hidden !== hidden) btn.hidden = hidden;
  if (btn.disabled !== sel.disabled) btn.disabled = sel.disabled;
  if (sel.id && btn.dataset.for !== sel.id) btn.dataset.for = sel.id;
}

// Gives a select its picker button (once).
function enhanceSelect(sel) {
  if (!sel || pickButtonOf(sel)) return pickButtonOf(sel);
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'pick';
  btn.setAttribute('aria-haspopup', 'listbox');
  btn.setAttribute('aria-expanded', 'false');
  const text = document.createElement('span');
  text.className = 'pickText';
  btn.appendChild(text);
  sel.pickButton = btn;
  btn.pickSelect = sel;
  sel.classList.add('picked');
  sel.after(btn);
  btn.addEventListener('click', () => openSheet(sel, btn));
  // A screen that sets the value in code fires no event: the setters tell the button.
  const proto = HTMLSelectElement.prototype;
  for (const prop of ['value', 'selectedIndex']) {
    const d = Object.getOwnPropertyDescriptor(proto, prop);
    Object.defineProperty(sel, prop, {
      configurable: true,
      get() { return d.get.call(this); },
      set(v) { d.set.call(this, v); syncPick(this); },
    });
  }
  sel.addEventListener('change', () => syncPick(sel));
  sel.addEventListener('input', () => syncPick(sel));
  new MutationObserver(() => syncPick(sel)).observe(sel, {
    attributes: true,
    attributeFilter: ['hidden', 'style', 'disabled', 'aria-label', 'title', 'id', 'selected', 'label'],
    childList: true,
    subtree: true,
    characterData: true,
  });
  syncPick(sel);
  return btn;
}

// Marks the grid's picker buttons whose select is not on its first option, so that a
// narrowed grid shows what narrows it. `root` defaults to the grid screen.
function paintPicks(root) {
  const scope = root || document.getElementById('browse');
  if (!scope) return;
  for (const btn of scope.querySelectorAll('.pick')) {
    const sel = btn.pickSelect;
    if (sel) btn.classList.toggle('set', sel.selectedIndex > 0);
  }
}
