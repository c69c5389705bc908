// Whether the server is still being set up. Asked without the profile header (no profile
// exists yet on a first run). On the server computer's own page the set-up guide takes
// over; any other device waits on the calm screen. Until the guide is built into the
// page, `startSetupGuide` says so and lets the page go on to the library.
async function setupNeeded() {
  try {
    const res = await fetch('/api/setup/state');
    if (!res.ok) return false;
    const state = await res.json();
    return state && state.needed === true;
  } catch (e) {
    return false;
  }
}

// Answers whether the page must stop here (the guide or the calm screen took it over).
async function setupTakesOver() {
  if (!(await setupNeeded())) return false;
  let owner = false;
  try { owner = (await api('config')).ok; } catch (e) { owner = false; }
  if (!owner) {
    showLayer('calm');
    return true;
  }
  return startSetupGuide();
}

function startSetupGuide() {
  return false;
}
