import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

test('store and sess read and write their own areas', () => {
  const local = fakeStorage();
  const session = fakeStorage();
  const m = load(['core/store.js'], { globals: { localStorage: local, sessionStorage: session } });
  assert.equal(m.store.get('theme'), null);
  m.store.set('theme', 'teal');
  m.sess.set('nIntro', 1);
  assert.equal(m.store.get('theme'), 'teal');
  assert.equal(local.map.get('theme'), 'teal');
  assert.equal(session.map.get('nIntro'), '1');
  assert.equal(m.sess.get('theme'), null);
  m.store.set('ver:m1', 'm2');
  m.store.set('ver:m7', 'm7');
  m.store.set('version', 'x');
  assert.deepEqual(plain(m.store.entries('ver:')), [['ver:m1', 'm2'], ['ver:m7', 'm7']]);
});

test('storage that throws, is full or is missing never fails the page', () => {
  const cases = [
    { name: 'disabled', globals: { localStorage: fakeStorage({ throws: true }), sessionStorage: fakeStorage({ throws: true }) } },
    { name: 'full', globals: { localStorage: fakeStorage({ full: true }), sessionStorage: fakeStorage({ full: true }) } },
    { name: 'missing', globals: {} },
    { name: 'getter throws', globals: { get localStorage() { throw new Error('SecurityError'); } } },
  ];
  for (const c of cases) {
    const m = load(['core/store.js'], { globals: c.globals });
    assert.doesNotThrow(() => m.store.set('vol', '0.5'), c.name);
    assert.equal(m.store.get('vol'), null, c.name);
    assert.equal(m.sess.get('profileChosen'), null, c.name);
    assert.deepEqual(plain(m.store.entries('ver:')), [], c.name);
  }
});
