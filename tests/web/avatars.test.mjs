// avatars.js: the profile pictures of both pages, and the letter badge it draws as HTML
// from a profile's own name and colour.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';
import * as acorn from 'acorn';
import { load, plain, webSrc } from './load.mjs';

const SOURCE = readFileSync(path.join(webSrc, 'avatars.js'), 'utf8');

// The script as a page loads it: `src` is the address it was loaded from, when known.
function avatars(src) {
  const document = src === undefined ? { currentScript: null } : { currentScript: { src } };
  return load(['avatars.js'], { globals: { document } });
}

const ORDER = ['bichon', 'astronaut', 'fox', 'lion', 'owl', 'wolf', 'panther', 'cat', 'dog', 'penguin',
  'dragon', 'robot', 'samurai', 'knight', 'crown', 'diamond', 'rocket', 'planet', 'flame', 'racecar',
  'clapper', 'camera', 'popcorn', 'headphones'];

// The whole badge, with nothing in it but its own elements and attributes: every attribute
// value is quoted and holds no quote or angle bracket, the text holds no markup character.
const BADGE = /^<svg(?: [a-zA-Z:-]+="[^"<>]*")*><circle(?: [a-zA-Z-]+="[^"<>]*")*\/><circle(?: [a-zA-Z-]+="[^"<>]*")*\/><text(?: [a-zA-Z-]+="[^"<>]*")*>([^<>&"']*)<\/text><\/svg>$/;

function readBadge(html) {
  const m = BADGE.exec(html);
  assert.ok(m, `not a clean badge: ${html}`);
  const fills = [...html.matchAll(/<circle [^>]*?fill="([^"]*)"/g)].map((f) => f[1]);
  return { letter: m[1], colour: fills[0], fills };
}

test('24 pictures in the order offered, bichon first', () => {
  const m = avatars();
  assert.deepEqual(plain(m.vimbrelAvatars), ORDER);
  m.vimbrelAvatars.push('mine'); // a caller's change does not make a picture
  assert.equal(m.vimbrelAvatarName('mine'), '');
});

test('stored names: today\'s stay, earlier ones map to the nearest, others give nothing', () => {
  const m = avatars();
  const earlier = {
    star: 'clapper', heart: 'fox', bolt: 'flame', sun: 'lion', paw: 'dog', flower: 'owl', ghost: 'astronaut',
    gem: 'diamond', note: 'headphones', leaf: 'wolf', smile: 'penguin', drop: 'racecar', moon: 'bichon', wave: 'racecar',
  };
  for (const name of ORDER) assert.equal(m.vimbrelAvatarName(name), name);
  for (const [old, now] of Object.entries(earlier)) assert.equal(m.vimbrelAvatarName(old), now, old);
  for (const other of ['', 'Fox', 'unicorn', 'constructor', 'toString', '__proto__', 'hasOwnProperty', null, undefined, 7, {}]) {
    assert.equal(m.vimbrelAvatarName(other), '', String(other));
  }
});

test('picture addresses sit beside the script\'s own address, else beside the page', () => {
  const cases = [
    { src: 'http://h:1/x/avatars.js?v=3', name: 'fox', small: true, want: 'http://h:1/x/avatars/fox-s.jpg' },
    { src: 'http://h:1/x/avatars.js?v=3', name: 'fox', small: false, want: 'http://h:1/x/avatars/fox.jpg' },
    { src: 'https://tv.example:8443/avatars.js#top', name: 'star', small: true, want: 'https://tv.example:8443/avatars/clapper-s.jpg' },
    { src: undefined, name: 'fox', small: false, want: 'avatars/fox.jpg' },
    { src: '', name: 'owl', small: true, want: 'avatars/owl-s.jpg' },
    { src: 'http://h:1/avatars.js', name: 'unicorn', small: true, want: '' },
  ];
  for (const c of cases) assert.equal(avatars(c.src).vimbrelAvatarSrc(c.name, c.small), c.want, JSON.stringify(c));
  // No document at all (a worker, a test harness): relative addresses.
  const bare = load(['avatars.js'], { globals: { document: undefined } });
  assert.equal(bare.vimbrelAvatarSrc('cat', true), 'avatars/cat-s.jpg');
});

test('a picture name gives an image, anything else the letter badge', () => {
  const m = avatars('http://h:1/x/avatars.js?v=3');
  assert.equal(m.vimbrelAvatar('fox', { name: 'Dana' }, true), '<img src="http://h:1/x/avatars/fox-s.jpg" alt="" draggable="false">');
  assert.equal(m.vimbrelAvatar('star', { name: 'Dana' }, false), '<img src="http://h:1/x/avatars/clapper.jpg" alt="" draggable="false">');
  const b = readBadge(m.vimbrelAvatar('unicorn', { name: 'dana', color: '#2bb673' }, true));
  assert.deepEqual([b.letter, b.colour], ['D', '#2bb673']);
  assert.equal(b.fills[1], '#000');
  assert.match(m.vimbrelAvatar('', { name: 'dana' }), /fill-opacity="0.18"/);
});

test('the badge\'s letter: the first character upper-cased, "?" without a name, markup characters dropped', () => {
  const m = avatars();
  const cases = [
    [{ name: 'dana' }, 'D'], [{ name: 'élan' }, 'É'], [{ name: 'אורי' }, 'א'], [{ name: '😀 fun' }, '😀'],
    [{ name: '  gil' }, 'G'], [{ name: '' }, '?'], [{}, '?'], [null, '?'], [undefined, '?'], [{ name: 42 }, '?'],
    [{ name: '<b>x</b>' }, ''], [{ name: '&amp;' }, ''], [{ name: '"q' }, ''], [{ name: "'q" }, ''], [{ name: '>' }, ''],
  ];
  for (const [profile, want] of cases) {
    assert.equal(readBadge(m.vimbrelAvatar('none', profile)).letter, want, JSON.stringify(profile));
  }
});

test('only a colour goes in as the colour: anything else gets the default', () => {
  const m = avatars();
  const cases = [
    ['#7C5CFF', '#7C5CFF'], ['#abc', '#abc'], ['#12345678', '#12345678'],
    ['red', '#7c5cff'], ['red" onload="alert(1)', '#7c5cff'], ['#fff" onload="alert(1)', '#7c5cff'],
    ['url(javascript:alert(1))', '#7c5cff'], ['#ab', '#7c5cff'], ['#123456789', '#7c5cff'],
    ['#abc\n', '#7c5cff'], ['', '#7c5cff'], [null, '#7c5cff'], [{ toString: () => '#fff' }, '#7c5cff'],
  ];
  for (const [color, want] of cases) {
    const html = m.vimbrelAvatar('none', { name: 'Dana', color });
    assert.equal(readBadge(html).colour, want, String(color));
    assert.doesNotMatch(html, /onload|javascript/i, String(color));
  }
});

test('hostile names and colours together still give one clean badge', () => {
  const m = avatars();
  const names = ['<script>alert(1)</script>', '"><img src=x onerror=alert(1)>', "' onmouseover='x", '&lt;', '</text><script>'];
  for (const name of names) {
    const html = m.vimbrelAvatar('nope', { name, color: '"><script>x</script>' });
    const b = readBadge(html);
    assert.equal(b.letter, '', name);
    assert.doesNotMatch(html, /script|onerror|onmouseover/i, name);
  }
});

test('the script keeps to ES5 and publishes its four globals and nothing else', () => {
  assert.doesNotThrow(() => acorn.parse(SOURCE, { ecmaVersion: 5, sourceType: 'script' }));
  const ctx = vm.createContext({ document: { currentScript: null } });
  const before = new Set(Object.getOwnPropertyNames(ctx));
  vm.runInContext(SOURCE, ctx);
  const added = Object.getOwnPropertyNames(ctx).filter((n) => !before.has(n)).sort();
  assert.deepEqual(added, ['vimbrelAvatar', 'vimbrelAvatarName', 'vimbrelAvatarSrc', 'vimbrelAvatars']);
});
