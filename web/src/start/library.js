// Reading the library: the answer becomes the title model that every screen draws from.
let libraryTimer = 0;

async function loadLibrary() {
  clearTimeout(libraryTimer);
  let res;
  try {
    res = await api('library');
  } catch (e) {
    say(SAY_UNREACHABLE, { stay: true });
    libraryTimer = setTimeout(loadLibrary, 15000);
    return null;
  }
  if (res.status === 403) { showPair(); return null; }
  if (res.status === 401) { showWho(); return null; }
  if (!res.ok) {
    say(await failureText(res, 'The library could not be read. Try again.'), { stay: true });
    libraryTimer = setTimeout(loadLibrary, 15000);
    return null;
  }
  let answer;
  try {
    answer = await res.json();
  } catch (e) {
    say('The library could not be read. Try again.', { stay: true });
    libraryTimer = setTimeout(loadLibrary, 15000);
    return null;
  }
  say('');
  showLayer('');
  setLibrary(answer);
  drawLibrary();
  return answer;
}
