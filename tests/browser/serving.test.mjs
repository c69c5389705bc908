// The page's files as a browser's requests see them, from the real server: content tags
// and revalidation, the cache rules of fonts and pictures, the libraries served whole,
// and nothing but the tree's own names.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { root, Server } from './harness.mjs';

let server;
let top;

before(async () => {
  top = mkdtempSync(path.join(tmpdir(), 'vimbrel-serving-'));
  const dirs = ['media', 'data', 'home'].map((d) => path.join(top, d));
  for (const d of dirs) mkdirSync(d);
  server = new Server({ media: dirs[0], data: dirs[1], home: dirs[2] });
  await server.start();
});

after(async () => {
  await server?.stop();
  rmSync(top, { recursive: true, force: true });
});

// One plain HTTP request (no decompression, no cache): { status, headers, body }.
function get(p, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request(`${server.origin}${p}`, { headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

const sha256 = (b) => createHash('sha256').update(b).digest('hex');

test('the page carries its content tag and revalidates to 304, also compressed', async () => {
  const page = await get('/');
  assert.equal(page.status, 200);
  assert.match(page.headers.etag, /^"[0-9a-f]{20}"$/);
  assert.equal(page.headers.etag, `"${sha256(page.body).slice(0, 20)}"`);
  assert.equal(page.headers['cache-control'], 'no-cache');
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.match(page.body.toString(), /<title>Vimbrel<\/title>/);

  const again = await get('/', { 'If-None-Match': page.headers.etag });
  assert.equal(again.status, 304);
  assert.equal(again.body.length, 0);

  const zipped = await get('/', { 'Accept-Encoding': 'gzip' });
  assert.equal(zipped.headers['content-encoding'], 'gzip');
  assert.equal(zipped.headers.etag, `W/${page.headers.etag}`);
  assert.equal((await get('/', { 'Accept-Encoding': 'gzip', 'If-None-Match': zipped.headers.etag })).status, 304);

  for (const name of ['/avatars.js', '/manifest.json', '/hls.min.js']) {
    const r = await get(name);
    assert.equal(r.status, 200, name);
    assert.equal(r.headers['cache-control'], 'no-cache', name);
    assert.match(r.headers.etag, /^"[0-9a-f]{20}"$/, name);
  }
});

test('fonts are cached for a year and open to every origin; their licences are plain files', async () => {
  const page = (await get('/')).body.toString();
  const font = /href="(fonts\/inter-latin\.([0-9a-f]{8})\.woff2)"/.exec(page);
  assert.ok(font, 'the page preloads the Inter latin file');
  const r = await get(`/${font[1]}`);
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'font/woff2');
  assert.equal(r.headers['cache-control'], 'public, max-age=31536000, immutable');
  assert.equal(r.headers['access-control-allow-origin'], '*');
  assert.equal(sha256(r.body).slice(0, 8), font[2], 'the name carries its bytes\' digest');
  assert.equal(r.body.subarray(0, 4).toString(), 'wOF2');

  for (const licence of ['/fonts/OFL-Inter.txt', '/fonts/OFL-Heebo.txt']) {
    const l = await get(licence);
    assert.equal(l.status, 200, licence);
    assert.match(l.body.toString(), /SIL OPEN FONT LICENSE/i, licence);
    assert.equal(l.headers['access-control-allow-origin'], undefined, licence);
    assert.notEqual(l.headers['cache-control'], 'public, max-age=31536000, immutable', licence);
  }
});

// A missing picture is not cached: a later version may add it under that name.
test('profile pictures are cached for 30 days and carry no tag; a missing one is not cached', async () => {
  const fox = await get('/avatars/fox-s.jpg');
  assert.equal(fox.status, 200);
  assert.equal(fox.headers['cache-control'], 'public, max-age=2592000');
  assert.equal(fox.headers.etag, undefined);
  assert.match(fox.headers['content-type'], /^image\/jpeg/);
  const missing = await get('/avatars/nothing.jpg');
  assert.equal(missing.status, 404);
  assert.equal(missing.headers['cache-control'], undefined);
});

test('the libraries are served whole, as npm gave them', async () => {
  const files = {
    '/hls.min.js': 'node_modules/hls.js/dist/hls.light.min.js',
    '/qrcode.js': 'node_modules/qrcode-generator/qrcode.js',
  };
  for (const [name, file] of Object.entries(files)) {
    const r = await get(name);
    assert.equal(r.status, 200, name);
    assert.equal(sha256(r.body), sha256(readFileSync(path.join(root, file))), name);
  }
});

test('only the tree\'s names exist: no fallback page, no way out of the tree', async () => {
  for (const p of ['/no-such-page', '/index.htm', '/fonts/', '/x1.js', '/../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/avatars/../../etc/passwd']) {
    const r = await get(p);
    assert.equal(r.status, 404, p);
    assert.ok(!r.body.toString().includes('<title>Vimbrel</title>'), p);
    assert.equal(r.headers.etag, undefined, p);
  }
  // Dot segments inside the tree are resolved.
  assert.equal((await get('/fonts/../manifest.json')).status, 200);
});
