// Stand-ins for the functions of the player's tracks, subtitles, menu, sleep timer and
// sound, so that the player runs while those are made apart. Deleted when they arrive.
// The player's menu is opened and closed as openPlayerMenu and closePlayerMenu: the
// names openMenu and closeMenu are the phone menu's (shell/menu.js).
function setSubtitle(n) { if (st) st.sub = n; }
function drawCues() {}
function clearCues() {}
function applySound() {}
function refreshLook() {}
function fetchOnlineSubtitles() { return Promise.resolve(null); }
function openPlayerMenu() {}
function closePlayerMenu() {}
function menuIsOpen() { return false; }
function sleepClear() {}
function sleepAtEndOfEpisode() { return false; }
function sleepTakesKey() { return false; }
