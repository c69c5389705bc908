// A device that does not remember its profile forgets it at every start of the page
// once two or more profiles exist, so that the first library read asks who is watching.
function forgetProfileUnlessRemembered() {
  if (store.get('rememberProfile') === '0' && Number(store.get('profileCount') || 0) >= 2 && sess.get('profileChosen') !== '1') {
    store.set('profileToken', '');
  }
}

// The age level of the profile this device uses ("kids" or "teens"; "" for none), as the
// profiles answer last told it. A profile with a level sees none of the owner's title
// tools. `myLevelToken` is the profile token it was read for, so a switch reads again.
let myLevel = '';
let myLevelToken = null;
let myLevelReading = null;

function noteMyLevel(answer, token) {
  const list = answer && Array.isArray(answer.profiles) ? answer.profiles : [];
  const me = answer && answer.current ? list.find((p) => p && p.id === answer.current) : null;
  myLevel = me && typeof me.level === 'string' ? me.level : '';
  myLevelToken = token;
}

// Reads the level once per profile token, and takes the profile's subtitle look from the
// same answer; a failed read keeps what was known.
function knowMyLevel() {
  const token = store.get('profileToken') || '';
  if (myLevelToken === token) return Promise.resolve(myLevel);
  if (myLevelReading) return myLevelReading;
  myLevelReading = api('profiles')
    .then((res) => (res.ok ? res.json() : null))
    .then((answer) => {
      if (!answer) return;
      noteMyLevel(answer, token);
      lookFromServer(answer);
    })
    .catch(() => { /* unknown until the next read */ })
    .then(() => {
      myLevelReading = null;
      return myLevel;
    });
  return myLevelReading;
}
