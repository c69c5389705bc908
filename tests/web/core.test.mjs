// The page core's rules outside the browser: the request function's headers and bodies,
// the four address fragments, the home-address rule of quiet pairing and the profile a
// device forgets at start.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load } from './load.mjs';

// A page context with an address, a history that records replacements, storage and a
// fetch that records its calls.
function page({ href = 'http://127.0.0.1:8686/', items = {}, session = {} } = {}) {
  const url = new URL(href);
  const calls = [];
  const replaced = [];
  const location = {
    get hash() { return url.hash; },
    get pathname() { return url.pathname; },
    get hostname() { return url.hostname; },
  };
  const history = {
    state: null,
    replaceState(_s, _t, to) { replaced.push(to); url.hash = ''; url.search = ''; url.pathname = to; },
  };
  const fetch = async (p, init) => { calls.push({ p, init }); return { ok: true, status: 200, json: async () => ({}) }; };
  const local = fakeStorage({ items });
  const m = load(['core/store.js', 'core/api.js', 'core/fragments.js', 'core/bridge.js', 'core/pairing.js', 'core/profile.js'], {
    globals: { location, history, fetch, localStorage: local, sessionStorage: fakeStorage({ items: session }) },
  });
  return { m, calls, replaced, local };
}

test('api sends the profile header, JSON bodies with keep-alive, and bare DELETEs', async () => {
  const { m, calls } = page({ items: { profileToken: 'tok' } });
  await m.api('library');
  await m.api('mylist', { key: 'k', on: true });
  await m.api('media/x/progress', {}, 'PUT');
  await m.api('devices/d1', undefined, 'DELETE');
  await m.api('report', { text: 'x'.repeat(70000) });
  const [get, post, put, del, big] = calls;
  assert.equal(get.p, '/api/library');
  assert.equal(get.init.method, 'GET');
  assert.deepEqual({ ...get.init.headers }, { 'X-Vimbrel-Profile': 'tok' });
  assert.equal(get.init.body, undefined);
  assert.equal(post.init.method, 'POST');
  assert.equal(post.init.body, '{"key":"k","on":true}');
  assert.equal(post.init.headers['Content-Type'], 'application/json');
  assert.equal(post.init.keepalive, true);
  assert.equal(put.init.method, 'PUT');
  assert.equal(put.init.body, '{}');
  assert.equal(del.init.method, 'DELETE');
  assert.equal(del.init.body, undefined);
  assert.equal(big.init.keepalive, false, 'a body past the keep-alive limit still goes');
});

test('without a stored profile token no profile header is sent', async () => {
  for (const items of [{}, { profileToken: '' }]) {
    const { m, calls } = page({ items });
    await m.api('library');
    assert.deepEqual({ ...calls[0].init.headers }, {});
  }
});

test('the four fragments are taken only in their exact forms, and always leave the address', () => {
  const cases = [
    ['#invite=ABCDEFGH2345', 'invite', 'ABCDEFGH2345'],
    ['#invite=ABCDEFGH234', 'invite', ''],
    ['#invite=abcdefgh2345', 'invite', ''],
    [`#invite=${'A'.repeat(100000)}`, 'invite', ''],
    ['#invite=<script>x</script>', 'invite', ''],
    ['#pair=123456', 'pair', '123456'],
    ['#pair=12345a', 'pair', ''],
    ['#party=ABCDE', 'party', 'ABCDE'],
    ['#party=ABCD1', 'party', ''],
    ['#friend=abc-DEF-123', 'friend', 'abc-DEF-123'],
    ['#friend=abcdefgh', 'friend', ''],
    [`#friend=${'a'.repeat(31)}`, 'friend', ''],
  ];
  for (const [hash, kind, value] of cases) {
    const { m, replaced } = page({ href: `http://127.0.0.1:8686/?q=1${hash}` });
    assert.equal(m.arrived(kind), value, hash.slice(0, 30));
    assert.equal(m.arrived(kind), '', `${hash.slice(0, 30)}: handed out once`);
    assert.deepEqual(replaced, ['/'], hash.slice(0, 30));
  }
});

test('other fragments stay where they are', () => {
  const { m, replaced } = page({ href: 'http://127.0.0.1:8686/#settings' });
  assert.equal(m.arrived('invite'), '');
  assert.deepEqual(replaced, []);
});

test('only private IPv4 page addresses count as the home network', () => {
  const cases = {
    '10.0.0.1': true, '192.168.1.20': true, '172.16.0.1': true, '172.31.255.1': true, '100.64.0.1': true, '100.127.0.1': true,
    '172.15.0.1': false, '172.32.0.5': false, '100.63.0.1': false, '100.128.0.1': false, '127.0.0.1': false,
    'localhost': false, '192.169.0.1': false, '11.0.0.1': false, 'fd00::1': false, '': false, '10.example.com': false,
  };
  const { m } = page();
  for (const [host, home] of Object.entries(cases)) assert.equal(m.homeNetworkHost(host), home, host);
});

test('quiet pairing posts once from a home address and never from loopback', async () => {
  const home = page({ href: 'http://192.168.1.20:8686/' });
  await home.m.quietPair();
  assert.equal(home.calls.length, 1);
  assert.equal(home.calls[0].init.body, '{"home":true,"name":"Browser"}');
  assert.equal(home.local.map.get('homePaired'), '1');
  await home.m.quietPair();
  assert.equal(home.calls.length, 1, 'never again in that browser');

  const loop = page();
  await loop.m.quietPair();
  assert.equal(loop.calls.length, 0);
});

test('a device that does not remember its profile forgets it at start', () => {
  const cases = [
    [{ rememberProfile: '0', profileCount: '2', profileToken: 't' }, {}, ''],
    [{ rememberProfile: '0', profileCount: '2', profileToken: 't' }, { profileChosen: '1' }, 't'],
    [{ rememberProfile: '0', profileCount: '1', profileToken: 't' }, {}, 't'],
    [{ rememberProfile: '1', profileCount: '3', profileToken: 't' }, {}, 't'],
    [{ profileCount: '3', profileToken: 't' }, {}, 't'],
  ];
  for (const [items, session, token] of cases) {
    const { m, local } = page({ items, session });
    m.forgetProfileUnlessRemembered();
    assert.equal(local.map.get('profileToken'), token, JSON.stringify([items, session]));
  }
});
