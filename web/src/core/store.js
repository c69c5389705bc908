// Browser storage, reached only through these two wrappers. Storage may be missing,
// disabled (a private window, a locked-down web view) or full: reads then give null and
// every default applies, writes are lost, and nothing else fails.
function storageWrapper(pick) {
  function area() {
    try { return pick(); } catch (e) { return null; }
  }
  return {
    get(key) {
      try {
        const a = area();
        return a ? a.getItem(key) : null;
      } catch (e) { return null; }
    },
    set(key, value) {
      try {
        const a = area();
        if (a) a.setItem(key, String(value));
      } catch (e) { /* full or refused: the choice lasts this page only */ }
    },
    // Every [key, value] whose key begins with this.
    entries(prefix) {
      const out = [];
      try {
        const a = area();
        for (let i = 0; a && i < a.length; i++) {
          const key = a.key(i);
          if (key !== null && key.startsWith(prefix)) out.push([key, a.getItem(key)]);
        }
      } catch (e) { /* unreadable: no entries */ }
      return out;
    },
  };
}
const store = storageWrapper(() => window.localStorage);
const sess = storageWrapper(() => window.sessionStorage);
