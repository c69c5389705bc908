// Loads page sources (plain scripts of web/src/, in the order given) into one fresh
// script context, the way the page's one script holds them, and hands back their
// top-level names: `const m = load(['core/store.js', 'model/title.js']); m.runtime(10)`.
//
// `globals` become the context's own (window, document, localStorage, navigator, Intl...);
// `window` defaults to the context's global object itself, `document` to a stand-in
// whose language is `lang` (default "en").
//
// Values made inside the context come from another realm: compare them with
// `plain(value)` (a JSON round trip) or assert.deepEqual, not deepStrictEqual.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

export const webSrc = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web/src');

export function load(files, { globals = {}, lang = 'en' } = {}) {
  // Descriptors, not values, so that a getter (storage that throws when touched) stays one.
  const ctx = vm.createContext(Object.defineProperties({ console, URL, URLSearchParams, Intl },
    Object.getOwnPropertyDescriptors(globals)));
  if (!('window' in globals)) ctx.window = ctx;
  if (!('document' in globals)) ctx.document = { documentElement: { lang, dir: '' } };
  for (const f of files) {
    vm.runInContext(readFileSync(path.join(webSrc, f), 'utf8'), ctx, { filename: f });
  }
  return new Proxy({}, {
    get: (_, name) => (typeof name === 'string' ? vm.runInContext(name, ctx) : undefined),
  });
}

// A storage stand-in: a Map behind the Storage methods the page uses. `throws` makes
// every call throw (storage disabled); `full` makes writes throw (quota exceeded).
export function fakeStorage({ throws = false, full = false, items = {} } = {}) {
  const m = new Map(Object.entries(items));
  const guard = () => { if (throws) throw new Error('SecurityError'); };
  return {
    getItem(k) { guard(); return m.has(k) ? m.get(k) : null; },
    setItem(k, v) { guard(); if (full) throw new Error('QuotaExceededError'); m.set(k, String(v)); },
    removeItem(k) { guard(); m.delete(k); },
    get length() { guard(); return m.size; },
    key(i) { guard(); const keys = [...m.keys()]; return i >= 0 && i < keys.length ? keys[i] : null; },
    map: m,
  };
}

export const plain = (v) => JSON.parse(JSON.stringify(v));
