// Assembles the browser page's file tree from its sources: `node web/build.mjs OUT_DIR`.
//
// - index.html is web/src/index.html with its placeholders filled (search-worker.js is
//   web/src/workers/search-worker.js, filled the same way): @{include:PATH} by the
//   file web/src/PATH as it is (so a shared block included by two pages is the same bytes
//   in both; "folder/*.js" takes every such file of the folder in name order), @{fontfaces} by the @font-face rules of the fonts, @{font:NAME} by the
//   address of that font file (its name carries a digest of its bytes), @{build} by a
//   digest of all the page's sources.
// - Pictures and fonts are made by web/assets/make_assets.py from our own SVG sources and
//   the npm font packages, only when one of their inputs changed.
// - The two libraries the page loads come from node_modules (package-lock.json pins them).
//
// The same sources give the same bytes. A file is written only when its bytes change, so
// the program that embeds the tree is rebuilt only then. Names beginning with "." are the
// build's own notes and are not embedded.
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as acorn from 'acorn';

const webDir = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(webDir);
const srcDir = path.join(webDir, 'src');
const assetsDir = path.join(webDir, 'assets');
const modules = path.join(root, 'node_modules');

// Files copied as they are: tree name -> source.
const copied = {
  'avatars.js': path.join(srcDir, 'avatars.js'),
  'manifest.json': path.join(srcDir, 'manifest.json'),
  'hls.min.js': path.join(modules, 'hls.js/dist/hls.light.min.js'),
  'qrcode.js': path.join(modules, 'qrcode-generator/qrcode.js'),
};
// Pages assembled from templates: tree name -> template under web/src.
const pages = { 'index.html': 'index.html', 'search-worker.js': 'workers/search-worker.js' };

function fail(message) {
  console.error(`web/build.mjs: ${message}`);
  process.exit(1);
}

function writeIfChanged(file, bytes) {
  if (existsSync(file) && readFileSync(file).equals(Buffer.from(bytes))) return false;
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, bytes);
  return true;
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true }).map(String).filter((f) => statSync(path.join(dir, f)).isFile()).sort();
}

// A digest of everything the pictures and fonts are made from.
function assetInputsDigest() {
  const h = createHash('sha256');
  for (const f of filesUnder(assetsDir)) {
    h.update(f).update('\0').update(readFileSync(path.join(assetsDir, f))).update('\0');
  }
  for (const pkg of ['@fontsource-variable/inter', '@fontsource-variable/heebo']) {
    const file = path.join(modules, pkg, 'package.json');
    if (!existsSync(file)) fail(`${pkg} is missing: run "npm ci" first`);
    h.update(pkg).update(JSON.parse(readFileSync(file, 'utf8')).version);
  }
  return h.digest('hex');
}

function makeAssets(out) {
  const stamp = path.join(out, '.assets-digest');
  const digest = assetInputsDigest();
  if (existsSync(stamp) && readFileSync(stamp, 'utf8') === digest && existsSync(path.join(out, '.fonts.json'))) return;
  const python = process.env.VIMBREL_PYTHON || '/usr/bin/python3';
  const run = spawnSync(python, [path.join(assetsDir, 'make_assets.py'), out], { stdio: 'inherit' });
  if (run.status !== 0) fail(`making the pictures and fonts failed (${python} web/assets/make_assets.py)`);
  writeFileSync(stamp, digest);
}

function fontFaces(fonts) {
  return fonts.map((f) => [
    '@font-face {',
    `  font-family: ${f.family};`,
    '  font-style: normal;',
    `  font-weight: ${f.weight};`,
    '  font-display: swap;',
    `  src: url(${f.file}) format("woff2");`,
    `  unicode-range: ${f.unicodeRange};`,
    '}',
  ].join('\n')).join('\n');
}

// The build's stamp: a digest of every page source, the same in every file assembled from
// them (the page and its search worker check that they come from one build).
function sourcesStamp() {
  const h = createHash('sha256');
  for (const f of filesUnder(srcDir)) h.update(f).update('\0').update(readFileSync(path.join(srcDir, f))).update('\0');
  return h.digest('hex').slice(0, 16);
}
let stamp = '';

// Fills a template's placeholders; an unknown placeholder or a missing file stops the build.
function assemble(template, fonts) {
  const fontOf = new Map(fonts.map((f) => [path.basename(f.file).replace(/\.[0-9a-f]{8}\.woff2$/, ''), f.file]));
  const text = readFileSync(path.join(srcDir, template), 'utf8');
  return text.replace(/@\{([a-z]+)(?::([^}]*))?\}/g, (whole, kind, arg) => {
    if (kind === 'include') {
      // "folder/*.js": every file of that folder with that ending, in name order.
      const star = /^([a-z0-9/-]+)\/\*(\.[a-z]+)$/.exec(arg);
      const files = star
        ? (existsSync(path.join(srcDir, star[1])) ? readdirSync(path.join(srcDir, star[1])) : []).filter((f) => f.endsWith(star[2])).sort().map((f) => `${star[1]}/${f}`)
        : [arg];
      return files.map((rel) => {
        const file = path.join(srcDir, rel);
        if (!file.startsWith(srcDir + path.sep) || !existsSync(file)) fail(`${template}: no source ${rel}`);
        return readFileSync(file, 'utf8').replace(/\n$/, '');
      }).join('\n');
    }
    if (kind === 'fontfaces') return fontFaces(fonts);
    if (kind === 'build') return stamp || (stamp = sourcesStamp());
    if (kind === 'font') {
      if (!fontOf.has(arg)) fail(`${template}: no font ${arg}`);
      return fontOf.get(arg);
    }
    fail(`${template}: unknown placeholder ${whole}`);
    return '';
  });
}

// The sources of a page's inline script share one scope: a second top-level declaration
// of a name would silently replace the first (functions) or stop the whole script (let
// and const). Every inline script of an assembled page (an assembled script: the whole
// of it) is parsed, and a name declared twice at its top level stops the build.
function checkScripts(name, html) {
  const scripts = name.endsWith('.js') ? [html] : [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  for (const script of scripts) {
    let program;
    try {
      program = acorn.parse(script, { ecmaVersion: 'latest', sourceType: 'script', locations: true });
    } catch (e) {
      fail(`${name}: an inline script does not parse: ${e.message}`);
    }
    const seen = new Map();
    const declare = (id, line) => {
      if (seen.has(id)) fail(`${name}: ${id} is declared twice at the script's top level (lines ${seen.get(id)} and ${line} of the script)`);
      seen.set(id, line);
    };
    for (const node of program.body) {
      if (node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration') declare(node.id.name, node.loc.start.line);
      if (node.type === 'VariableDeclaration') {
        for (const d of node.declarations) if (d.id.type === 'Identifier') declare(d.id.name, node.loc.start.line);
      }
    }
  }
}

const out = path.resolve(process.argv[2] || fail('usage: node web/build.mjs OUT_DIR'));
mkdirSync(out, { recursive: true });
makeAssets(out);
const fonts = JSON.parse(readFileSync(path.join(out, '.fonts.json'), 'utf8'));
let changed = 0;
for (const [name, template] of Object.entries(pages)) {
  const html = assemble(template, fonts);
  checkScripts(name, html);
  changed += writeIfChanged(path.join(out, name), html);
}
for (const [name, source] of Object.entries(copied)) {
  if (!existsSync(source)) fail(`${source} is missing${source.startsWith(modules) ? ': run "npm ci" first' : ''}`);
  changed += writeIfChanged(path.join(out, name), readFileSync(source));
}
// The stamp that the build system waits for; touched on every run.
writeFileSync(path.join(out, '.built'), `${changed}\n`);
