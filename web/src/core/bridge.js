// Inside the Android app the page runs in a web view that offers the bridge object
// `VimbrelNative`; every method of it is optional, so each call is guarded.
function bridge() {
  try { return typeof window.VimbrelNative === 'object' && window.VimbrelNative ? window.VimbrelNative : null; } catch (e) { return null; }
}

function inApp() { return bridge() !== null; }

// Calls a bridge method when the app offers it; gives undefined otherwise or on failure.
function bridgeCall(name, ...args) {
  const b = bridge();
  if (!b || typeof b[name] !== 'function') return undefined;
  try { return b[name](...args); } catch (e) { return undefined; }
}
