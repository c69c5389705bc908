// The browser page's first load: its gzip size (the page, its scripts and styles, and
// the fonts it preloads) and the time to first paint in Chromium on loopback, beside a
// blank page served by the same server's loopback listener in the same run. Prints a
// markdown section.
//   node bench/page/run.mjs [SERVER_BINARY]      (default build/release/src/vimbrel)
// knobs: ROUNDS (20 loads of each page, alternating)
import { gzipSync } from 'node:zlib';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const rounds = Number(process.env.ROUNDS || 20);
if (process.argv[2]) process.env.VIMBREL_BIN = process.argv[2];
// The stand reads VIMBREL_BIN as it loads, so it is loaded once the argument is in place.
const { chromiumArgs, chromiumBinary, Server } = await import('../../tests/browser/harness.mjs');

const top = mkdtempSync(path.join(tmpdir(), 'vimbrel-bench-page-'));
const dirs = ['media', 'data', 'home'].map((d) => path.join(top, d));
for (const d of dirs) mkdirSync(d);
const server = new Server({ media: dirs[0], data: dirs[1], home: dirs[2] });
await server.start();

// What the first load fetches before it can draw: the page, the scripts it names in its
// head, and the preloaded font.
const page = await (await server.fetch('/')).text();
const firstLoad = ['/'];
for (const m of page.matchAll(/<script src="([^"]+)"|<link rel="preload"[^>]*href="([^"]+)"/g)) firstLoad.push(`/${m[1] || m[2]}`);
const sizes = [];
for (const p of firstLoad) {
  const bytes = Buffer.from(await (await server.fetch(p)).arrayBuffer());
  const compressible = !p.endsWith('.woff2');
  sizes.push({ p, raw: bytes.length, sent: compressible ? gzipSync(bytes, { level: 6 }).length : bytes.length });
}

const browser = await chromium.launch({ executablePath: chromiumBinary, headless: true, args: chromiumArgs });
const blank = '<!doctype html><html><head><meta charset="utf-8"><title>blank</title></head><body><p>blank</p></body></html>';

// First contentful paint of one fresh load (a new context: nothing cached).
async function paint(url, routeBlank) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const tab = await context.newPage();
  if (routeBlank) await tab.route(url, (r) => r.fulfill({ status: 200, contentType: 'text/html', body: blank }));
  await tab.goto(url, { waitUntil: 'load' });
  const ms = await tab.evaluate(() => new Promise((resolve) => {
    const seen = () => performance.getEntriesByName('first-contentful-paint')[0];
    const poll = () => (seen() ? resolve(seen().startTime) : setTimeout(poll, 20));
    poll();
  }));
  await context.close();
  return ms;
}

const times = { page: [], blank: [] };
for (let i = 0; i < rounds; i++) {
  times.page.push(await paint(`${server.origin}/`, false));
  times.blank.push(await paint(`${server.origin}/__blank.html`, true));
}
await browser.close();
await server.stop();
rmSync(top, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const kb = (n) => (n / 1024).toFixed(1);
const total = sizes.reduce((a, s) => a + s.sent, 0);
const lines = [
  '',
  `## The browser page's first load (${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC)`,
  '',
  `Sizes as sent (gzip level 6 for text, as the server's wrapper compresses; fonts as they are), and the time to first paint in headless Chromium over loopback, ${rounds} fresh loads each, the page and a blank page alternating in one run.`,
  '',
  '| file | bytes | sent |',
  '|---|---:|---:|',
  ...sizes.map((s) => `| ${s.p} | ${s.raw} | ${s.sent} |`),
  `| **first load** | | **${total} (${kb(total)} KiB)** |`,
  '',
  '| page | first paint, median | ratio to the blank page |',
  '|---|---:|---:|',
  `| blank page (anchor) | ${median(times.blank).toFixed(1)} ms | 1.00 |`,
  `| the browser page | ${median(times.page).toFixed(1)} ms | ${(median(times.page) / median(times.blank)).toFixed(2)} |`,
  '',
];
console.log(lines.join('\n'));
