// The title page's rules that need no browser: the Play button's words, the holes in a
// season's numbering, which addresses are at home, and the video site's character
// references.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const FILES = ['core/store.js', 'core/locale.js', 'model/format.js', 'model/progress.js', 'model/title.js',
  'details/actions.js', 'details/episodes.js', 'details/screens.js', 'details/recap.js'];
const page = () => load(FILES, { globals: { localStorage: fakeStorage() } });

test('the Play button says what it starts and how much is left', () => {
  const m = page();
  const show = { kind: 'show' };
  const film = { kind: 'movie' };
  const cases = [
    { title: film, entry: { duration: 6000, progress: 0 }, label: 'Play' },
    { title: film, entry: { duration: 6000, progress: 20 }, label: 'Play', why: 'not begun under 30 s' },
    { title: film, entry: { duration: 6000, progress: 1200 }, label: 'Resume · 1h 20m left' },
    { title: film, entry: { duration: 1000, progress: 900 }, label: 'Resume', why: 'under two minutes left: no time is shown' },
    { title: show, entry: { season: 1, episode: 2, duration: 2400, progress: 480 }, label: 'Resume S1:E2 · 32 min left' },
    { title: show, entry: { season: 3, episode: 1, duration: 2400, progress: 0 }, label: 'Play S3:E1' },
    { title: show, entry: { season: 0, episode: 4, duration: 2400, progress: 0 }, label: 'Play E4' },
    { title: show, entry: { season: 1, episode: 5, duration: 2400, progress: 2400 }, label: 'Play S1:E5', why: 'watched to the end' },
  ];
  for (const c of cases) assert.equal(m.playLabel(c.title, c.entry), c.label, c.why || c.label);
});

test('a hole in the numbering is one card before the episode after it', () => {
  const m = page();
  const eps = (...ns) => ns.map((n) => (Array.isArray(n) ? { episode: n[0], episodeEnd: n[1] } : { episode: n }));
  const shape = (cards) => plain(cards).map((c) => (c.gap ? `gap ${c.gap.join('-')}` : String(c.ep.episode)));
  const cases = [
    { have: eps(1, 2, 5), cards: ['1', '2', 'gap 3-4', '5'] },
    { have: eps(1, 2, 4), cards: ['1', '2', 'gap 3-3', '4'] },
    { have: eps(3, 4), cards: ['gap 1-2', '3', '4'] },
    { have: eps([1, 2], 3), cards: ['1', '3'], why: 'a file holding episodes 1 and 2 leaves no hole' },
    { have: eps(0, 1, 2), cards: ['0', '1', '2'], why: 'an unnumbered extra is no hole' },
    { have: eps(1, 1, 2), cards: ['1', '1', '2'] },
  ];
  for (const c of cases) assert.deepEqual(shape(m.seasonCards(c.have)), c.cards, c.why || c.cards.join(' '));
  assert.equal(m.gapText(3, 4), 'Episodes 3–4 are not in your library');
  assert.equal(m.gapText(3, 3), 'Episode 3 is not in your library');
});

test('the television is at home for the home network and loopback names only', () => {
  const m = page();
  const home = ['localhost', '127.0.0.1', '10.1.2.3', '192.168.1.20', '172.16.0.1', '172.31.255.1', '169.254.3.4', 'media-pc', 'nas.local', '[::1]'];
  const away = ['172.15.0.1', '172.32.0.1', '8.8.8.8', 'example.com', '100.64.0.1', 'my.local.example.com'];
  for (const h of home) assert.equal(m.tvWord(h), 'Play on TV', h);
  for (const h of away) assert.equal(m.tvWord(h), 'Play on TV at home', h);
});

test("the video site's character references become their characters, and stay text", () => {
  const m = page();
  const cases = [
    ['Tom &amp; Jerry', 'Tom & Jerry'],
    ['It&#39;s &quot;here&quot;', 'It\'s "here"'],
    ['&#x1F600; &lt;b&gt;', '\u{1F600} <b>'],
    ['&unknown; &#0; &amp', '&unknown; &#0; &amp'],
    ['&amp;lt;', '&lt;'],
  ];
  for (const [given, read] of cases) assert.equal(m.decodeRefs(given), read, given);
});

test('My List: a press shows at once, a refusal puts the title back where it stood, and a later press has the last word', async () => {
  // Each request of the page waits for the test's answer.
  const asked = [];
  const said = [];
  const m = load([...FILES, 'shell/state.js', 'details/overlay.js', 'details/open.js'], {
    globals: {
      localStorage: fakeStorage(),
      api: (path, body) => new Promise((resolve) => asked.push({ body, answer: (ok) => resolve({ ok }) })),
      ownChange: (send) => send(),
      say: (text) => said.push(text),
    },
  });
  const list = () => plain(m.myList);
  const run = (code) => m[`(() => { ${code} })()`];
  const title = (key) => ({ key });
  const cases = [
    { list: ['a', 'b', 'c'], key: 'b', on: false, ok: false, after: ['a', 'b', 'c'], said: 'Could not remove it from My List.' },
    { list: ['a', 'b', 'c'], key: 'b', on: false, ok: true, after: ['a', 'c'] },
    { list: ['a'], key: 'x', on: true, ok: false, after: ['a'], said: 'Could not add it to My List.' },
    { list: ['a'], key: 'x', on: true, ok: true, after: ['x', 'a'] },
  ];
  for (const c of cases) {
    run(`myList = ${JSON.stringify(c.list)};`);
    asked.length = 0;
    said.length = 0;
    const done = m.toggleMyList(title(c.key), c.on);
    assert.deepEqual(list(), c.on ? [c.key, ...c.list.filter((k) => k !== c.key)] : c.list.filter((k) => k !== c.key), `${JSON.stringify(c)}: at once`);
    assert.deepEqual(plain(asked.map((a) => a.body)), [{ key: c.key, on: c.on }]);
    asked[0].answer(c.ok);
    await done;
    assert.deepEqual(list(), c.after, JSON.stringify(c));
    assert.deepEqual(said, c.said ? [c.said] : [], JSON.stringify(c));
  }
  // Off, then on again before the first answer; the first is refused: the title stays on.
  run("myList = ['a', 'b'];");
  asked.length = 0;
  const off = m.toggleMyList(title('b'), false);
  const on = m.toggleMyList(title('b'), true);
  asked[0].answer(false);
  await off;
  assert.deepEqual(list(), ['b', 'a']);
  asked[1].answer(true);
  await on;
  assert.deepEqual(list(), ['b', 'a']);
});
