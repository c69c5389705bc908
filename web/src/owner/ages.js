// The owner's own age for a title: it counts for Kids and Teens profiles in place of the
// title's certification, for the whole library. Only the owner's computer can read and
// change the age rules; everywhere else the button never shows.

// The owner's ages, as the sheet offers them.
const OWNER_AGES = [[0, 'Fine for everyone'], [13, 'Teens and older'], [18, 'Adults only']];
const SAY_AGE_FAILED = 'That did not work. Try again.';

// The age rules as read ({titles: title key to age, folders}); false where they cannot
// be read (not the owner); undefined before the first read.
let agesState;
let agesReading = null;

// Reads the rules again (after a change, on opening Settings). A refusal means they are
// not ours to read; no answer keeps what was known.
function loadAges() {
  if (agesReading) return agesReading;
  agesReading = api('ages')
    .then(async (res) => {
      if (!res.ok) {
        agesState = false;
        return;
      }
      const a = await res.json();
      agesState = {
        titles: a && a.titles && typeof a.titles === 'object' ? a.titles : {},
        folders: a && Array.isArray(a.folders) ? a.folders : [],
      };
    })
    .catch(() => { /* unreachable: read again on the next need */ })
    .then(() => {
      agesReading = null;
      return agesState;
    });
  return agesReading;
}

// How an owner's age reads where a certification would: "All", "13+", "18+".
function ownerAgeCert(age) {
  return Number(age) === 0 ? 'All' : `${Number(age)}+`;
}

function ownerAgeOf(title) {
  if (!agesState) return undefined;
  const key = titleKeyOf(title);
  return key && Object.hasOwn(agesState.titles, key) ? agesState.titles[key] : undefined;
}

// Adds "Age rating" to the title page's credit line `line` when this is the owner's
// computer, the profile has no level and that title's page is still open.
async function ageButton(title, line) {
  if (!householdTitle(title) || !line || !titleKeyOf(title)) return;
  await knowMyLevel();
  if (myLevel) return;
  if (agesState === undefined) await loadAges();
  if (!agesState) return;
  if (!detail || detail.key !== title.key || !line.isConnected || line.querySelector('.owner-age')) return;
  if (line.textContent.trim()) line.append(' · ');
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'owner-age linkish';
  b.textContent = 'Age rating';
  b.addEventListener('click', () => openAgeSheet(title, b));
  line.append(b);
}

function openAgeSheet(title, button) {
  const own = ownerAgeOf(title);
  const actions = OWNER_AGES.map(([age, label]) => ({ label, on: own === age, run: () => setAge(title, age) }));
  if (own !== undefined) {
    const cert = title.meta && title.meta.cert;
    const label = cert && cert !== ownerAgeCert(own) ? 'Use its own rating' : 'Back to no rating';
    actions.push({ label, run: () => setAge(title, null) });
  }
  openActions('Age rating', actions);
  sheetUnder(button);
}

// Sets (a number) or clears (null) the owner's age of a title. Nothing changes on the
// page before the server agrees. Gives whether it did.
async function setAge(title, age) {
  let res;
  try {
    res = await api('ages', { key: titleKeyOf(title), age });
  } catch (e) {
    say(SAY_UNREACHABLE);
    return false;
  }
  if (!res.ok) {
    say(await failureText(res, SAY_AGE_FAILED));
    return false;
  }
  await loadAges();
  await readAgainAndReopen(title, false);
  return true;
}
