// The page's binary files as web/assets/make_assets.py makes them: every picture at the
// size the page asks for, fonts named by their own hash and covering their characters,
// joined fonts drawing exactly like the package pieces they were made from, the same bytes
// on every run, and files of earlier runs cleaned away. Needs hb-shape (libharfbuzz-bin).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(repo, 'web/assets/make_assets.py');
const python = '/usr/bin/python3';

const AVATARS = ['bichon', 'astronaut', 'fox', 'lion', 'owl', 'wolf', 'panther', 'cat', 'dog',
  'penguin', 'dragon', 'robot', 'samurai', 'knight', 'crown', 'diamond', 'rocket', 'planet',
  'flame', 'racecar', 'clapper', 'camera', 'popcorn', 'headphones'];

// The faces in the order of their @font-face rules, with the characters each one serves.
const FACES = [
  ['inter-latin', 'Inter', 'U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, U+2000-206F, U+2074, U+20AC, U+2122, U+2190-2193, U+2212, U+2215, U+FEFF, U+FFFD'],
  ['inter-latin-ext', 'Inter', 'U+0100-02AF, U+0300-0303, U+0305-0307, U+0309-0328, U+032A-036F, U+1E00-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF'],
  ['inter-cyrillic', 'Inter', 'U+0400-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F'],
  ['inter-greek', 'Inter', 'U+0370-03FF, U+1F00-1FFF'],
  ['heebo-hebrew', 'Heebo', 'U+0590-05FF, U+20AA, U+25CC, U+FB1D-FB4F'],
];

// Characters each face must draw; the second group of a joined face comes from its
// second package piece (Vietnamese, Cyrillic extended, polytonic Greek).
const KEY_CHARS = {
  'inter-latin': 'AZaz09 .,;!?&@€™’“”…–—',
  'inter-latin-ext': 'ĀąČęŁńŐřŞšŰžȘț' + 'ẠạẾệỗừỹ',
  'inter-cyrillic': 'АБЖЯабжяЁёЇї' + 'ѢѣҖҗӘәӁ',
  'inter-greek': 'ΑΒΓΩαβγωΆάϊ' + 'ἀἈὠᾧῼ',
  'heebo-hebrew': 'אבגדהושת₪' + '\u05B0\u05BC',
};

const PIECES = {
  'inter-latin': ['inter-latin'],
  'inter-latin-ext': ['inter-latin-ext', 'inter-vietnamese'],
  'inter-cyrillic': ['inter-cyrillic', 'inter-cyrillic-ext'],
  'inter-greek': ['inter-greek', 'inter-greek-ext'],
  'heebo-hebrew': ['heebo-hebrew'],
};

function makeAssets(outDir) {
  const r = spawnSync(python, [script, outDir], { encoding: 'utf8' });
  assert.equal(r.status, 0, `make_assets.py failed:\n${r.stderr}`);
}

function listFiles(dir, prefix = '') {
  return readdirSync(dir).flatMap((name) => {
    const rel = prefix + name;
    return statSync(path.join(dir, name)).isDirectory() ? listFiles(path.join(dir, name), rel + '/') : [rel];
  }).sort();
}

function subdir(parent, name) {
  const dir = path.join(parent, name);
  mkdirSync(dir);
  return dir;
}

const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');

// Pixel size and kind from the file's own header.
function pictureInfo(buf) {
  if (buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    const colourType = buf[25];
    return { kind: 'png', width: buf.readUInt32BE(16), height: buf.readUInt32BE(20), alpha: colourType === 4 || colourType === 6 };
  }
  if (buf[0] === 0xff && buf[1] === 0xd8) {
    for (let i = 2; i + 9 < buf.length;) {
      assert.equal(buf[i], 0xff, 'JPEG marker expected');
      const marker = buf[i + 1];
      const length = buf.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xc3) {
        return { kind: 'jpeg', height: buf.readUInt16BE(i + 5), width: buf.readUInt16BE(i + 7) };
      }
      i += 2 + length;
    }
    throw new Error('JPEG without a frame header');
  }
  if (buf.toString('latin1', 0, 4) === 'RIFF' && buf.toString('latin1', 8, 12) === 'WEBP') {
    const chunk = buf.toString('latin1', 12, 16);
    if (chunk === 'VP8 ') {
      return { kind: 'webp', width: buf.readUInt16LE(26) & 0x3fff, height: buf.readUInt16LE(28) & 0x3fff };
    }
    if (chunk === 'VP8X') {
      return { kind: 'webp', width: 1 + buf.readUIntLE(24, 3), height: 1 + buf.readUIntLE(27, 3) };
    }
    if (chunk === 'VP8L') {
      const bits = buf.readUInt32LE(21);
      return { kind: 'webp', width: 1 + (bits & 0x3fff), height: 1 + ((bits >> 14) & 0x3fff) };
    }
  }
  throw new Error('not a PNG, JPEG or WebP file');
}

function parseRange(text) {
  return text.split(',').flatMap((part) => {
    const [lo, hi] = part.trim().slice(2).split('-').map((h) => parseInt(h, 16));
    return Array.from({ length: (hi ?? lo) - lo + 1 }, (_, k) => lo + k);
  });
}

function fontFacts(files) {
  // fontTools reads each woff2: its character map and its weight axis.
  const code = `
import json, sys
from fontTools.ttLib import TTFont
out = {}
for f in sys.argv[1:]:
    t = TTFont(f)
    axes = {a.axisTag: [a.minValue, a.maxValue] for a in t['fvar'].axes}
    out[f] = {'cmap': sorted(t.getBestCmap()), 'wght': axes.get('wght'), 'flavor': t.flavor}
print(json.dumps(out))
`;
  const r = spawnSync(python, ['-c', code, ...files], { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// hb-shape cannot read woff2: it is handed plain TrueType copies.
function ttfCopies(files, dir) {
  const code = `
import os, sys
from fontTools.ttLib import TTFont
for i, f in enumerate(sys.argv[2:]):
    t = TTFont(f)
    t.flavor = None
    t.save(os.path.join(sys.argv[1], '%d.ttf' % i))
`;
  const r = spawnSync(python, ['-c', code, dir, ...files], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return files.map((_, i) => path.join(dir, `${i}.ttf`));
}

// Shapes each line of textFile; a glyph missing from the font would show as glyph 0.
function shapeLines(font, textFile, wght) {
  const r = spawnSync('hb-shape', [`--variations=wght=${wght}`, `--text-file=${textFile}`, font],
    { encoding: 'utf8', maxBuffer: 256 << 20 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.split('\n');
}

function assertShapedAlike(lines, want, got, what) {
  const missing = lines.filter((_, k) => /\[(gid0|\.notdef)=|\|(gid0|\.notdef)=/.test(want[k]));
  assert.deepEqual(missing.slice(0, 5), [], `${what}: the piece itself lacks these`);
  assert.deepEqual(lines.filter((_, k) => want[k] !== got[k]).slice(0, 5), [], what);
}

let first;
let second;

// The second folder starts as a copy of the first with leftovers of an imagined earlier
// run planted in it; the script then runs over it again. Its bytes must come out equal to
// the first run's (all bytes are made anew and compared with what is there), its
// leftovers gone.
const planted = {
  record: 'avatars/moon.jpg',
  oldFont: 'fonts/inter-latin.0badf00d.woff2',
  foreign: 'notes.txt',
};
let firstRecord;
let outside;

before(() => {
  first = mkdtempSync(path.join(tmpdir(), 'assets-a-'));
  second = mkdtempSync(path.join(tmpdir(), 'assets-b-'));
  outside = mkdtempSync(path.join(tmpdir(), 'assets-outside-'));
  writeFileSync(path.join(outside, 'keep.txt'), 'keep');
  makeAssets(first);
  cpSync(first, second, { recursive: true });
  firstRecord = readFileSync(path.join(first, '.made'), 'utf8');
  // A record naming files outside the folder (edited by hand, or damaged) deletes none.
  const strays = [path.join(outside, 'keep.txt'), `../${path.basename(outside)}/keep.txt`, `avatars/../../${path.basename(outside)}/keep.txt`];
  writeFileSync(path.join(second, '.made'), firstRecord + planted.record + '\n' + strays.join('\n') + '\n');
  writeFileSync(path.join(second, planted.record), 'old picture');
  writeFileSync(path.join(second, planted.oldFont), 'old font');
  writeFileSync(path.join(second, planted.foreign), 'not ours');
  for (const f of listFiles(first)) {
    if (f.endsWith('.jpg') || f.endsWith('.webp')) writeFileSync(path.join(second, f), 'damaged');
  }
  makeAssets(second);
});

after(() => {
  rmSync(first, { recursive: true, force: true });
  rmSync(second, { recursive: true, force: true });
  rmSync(outside, { recursive: true, force: true });
});

test('every picture exists at the size the page asks for', () => {
  const expected = [
    ['icon-32.png', 'png', 32, 32],
    ['icon-192.png', 'png', 192, 192],
    ['icon-512.png', 'png', 512, 512],
    ['mark.png', 'png', 256, 256],
    ...AVATARS.flatMap((n) => [[`avatars/${n}.jpg`, 'jpeg', 440, 440], [`avatars/${n}-s.jpg`, 'jpeg', 160, 160]]),
    ...[1, 2, 3, 4, 5].map((n) => [`wizard/${n}.webp`, 'webp', 2560, 1440]),
  ];
  for (const [name, kind, width, height] of expected) {
    const file = path.join(first, name);
    assert.ok(existsSync(file), `${name} is missing`);
    const info = pictureInfo(readFileSync(file));
    assert.deepEqual([info.kind, info.width, info.height], [kind, width, height], name);
  }
  // The mark is drawn over the page, so it needs its transparency; maskable icons are
  // cut by the launcher and must fill their square.
  assert.equal(pictureInfo(readFileSync(path.join(first, 'mark.png'))).alpha, true);
  for (const icon of ['icon-32.png', 'icon-192.png', 'icon-512.png']) {
    assert.equal(pictureInfo(readFileSync(path.join(first, icon))).alpha, false, icon);
  }
  for (const n of [1, 2, 3, 4, 5]) {
    const size = statSync(path.join(first, `wizard/${n}.webp`)).size;
    assert.ok(size < 150 * 1024, `wizard/${n}.webp is ${size} bytes`);
  }
});

test('.fonts.json lists the five faces in order, each named by the hash of its bytes', () => {
  const entries = JSON.parse(readFileSync(path.join(first, '.fonts.json'), 'utf8'));
  assert.deepEqual(entries.map((e) => [e.file.replace(/\.[0-9a-f]{8}\.woff2$/, ''), e.family, e.weight, e.unicodeRange]),
    FACES.map(([name, family, range]) => [`fonts/${name}`, family, '300 800', range]));
  for (const e of entries) {
    const data = readFileSync(path.join(first, e.file));
    assert.equal(data.toString('latin1', 0, 4), 'wOF2', e.file);
    assert.equal(e.file.match(/\.([0-9a-f]{8})\.woff2$/)[1], sha256(data).slice(0, 8), e.file);
  }
  const fontFiles = listFiles(path.join(first, 'fonts'));
  assert.deepEqual(fontFiles, [...entries.map((e) => e.file.slice('fonts/'.length)), 'OFL-Heebo.txt', 'OFL-Inter.txt'].sort());
  for (const [licence, family] of [['OFL-Inter.txt', 'Inter'], ['OFL-Heebo.txt', 'Heebo']]) {
    const text = readFileSync(path.join(first, 'fonts', licence), 'utf8');
    assert.match(text, /SIL OPEN FONT LICENSE Version 1\.1/, licence);
    assert.match(text, new RegExp(`The ${family} Project Authors`), licence);
  }
});

test('each face draws its key characters, only characters of its range, at weights 300 to 800', () => {
  const entries = JSON.parse(readFileSync(path.join(first, '.fonts.json'), 'utf8'));
  const files = entries.map((e) => path.join(first, e.file));
  const facts = fontFacts(files);
  entries.forEach((e, i) => {
    const name = FACES[i][0];
    const f = facts[files[i]];
    const cmap = new Set(f.cmap);
    const missing = [...KEY_CHARS[name]].filter((ch) => !cmap.has(ch.codePointAt(0)));
    assert.deepEqual(missing, [], `${name} lacks ${missing.join(' ')}`);
    const range = new Set(parseRange(e.unicodeRange));
    const outside = f.cmap.filter((cp) => !range.has(cp)).map((cp) => cp.toString(16));
    assert.deepEqual(outside, [], `${name} maps characters outside its range`);
    assert.ok(f.wght && f.wght[0] <= 300 && f.wght[1] >= 800, `${name} weight axis ${f.wght}`);
    assert.equal(f.flavor, 'woff2');
  });
});

test('a face shapes text exactly as the package pieces it was made from', () => {
  // hb-shape (HarfBuzz) positions every glyph the way a browser does: equal output for
  // the piece and for our face means the same outlines, advances, kerning and marks at
  // each weight. Pairs catch kerning applied twice where joined pieces overlap.
  assert.equal(spawnSync('hb-shape', ['--version']).status, 0, 'hb-shape (libharfbuzz-bin) is needed');
  const entries = JSON.parse(readFileSync(path.join(first, '.fonts.json'), 'utf8'));
  const sources = Object.fromEntries(Object.entries(PIECES).flatMap(([face, pieces]) => pieces.map((p) => {
    const family = face.startsWith('heebo') ? 'heebo' : 'inter';
    return [p, path.join(repo, `node_modules/@fontsource-variable/${family}/files/${p}-wght-normal.woff2`)];
  })));
  const facts = fontFacts(Object.values(sources));
  const work = mkdtempSync(path.join(tmpdir(), 'assets-shape-'));
  try {
    const faceTtf = ttfCopies(entries.map((e) => path.join(first, e.file)), subdir(work, 'faces'));
    const pieceNames = Object.keys(sources);
    const pieceTtf = Object.fromEntries(ttfCopies(Object.values(sources), subdir(work, 'pieces')).map((f, k) => [pieceNames[k], f]));
    entries.forEach((e, i) => {
      const name = FACES[i][0];
      const range = new Set(parseRange(e.unicodeRange));
      for (const piece of PIECES[name]) {
        const chars = facts[sources[piece]].cmap.filter((cp) => cp > 0x20 && range.has(cp)).map((cp) => String.fromCodePoint(cp));
        const bases = chars.filter((ch) => !/\p{M}/u.test(ch));
        // Every letter beside partners: all letters the face's pieces share (where pair
        // adjustments of two pieces could add up), and an even spread of the others.
        const shared = new Set(PIECES[name].filter((p) => p !== piece)
          .flatMap((p) => facts[sources[p]].cmap).map((cp) => String.fromCodePoint(cp)));
        const step = Math.ceil(bases.length / 120);
        const partners = bases.filter((ch, k) => shared.has(ch) || k % step === 0);
        // A mark alone would compose differently where the joined face has the
        // precomposed letter and the piece does not: marks are checked on their own.
        const lines = [...chars, ...bases.flatMap((a) => partners.flatMap((b) => [a + b, b + a]))];
        const textFile = path.join(work, `${name}-${piece}.txt`);
        writeFileSync(textFile, lines.join('\n') + '\n');
        for (const wght of [300, 550, 800]) {
          assertShapedAlike(lines, shapeLines(pieceTtf[piece], textFile, wght), shapeLines(faceTtf[i], textFile, wght),
            `${name} against ${piece} at weight ${wght}`);
        }
      }
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('joining two whole pieces that share letters kerns each shared pair once', () => {
  // The faces are cut to their ranges after joining, which happens to drop the letters
  // the pieces share (A, Ä, space); joined whole, pieces share them, and pair
  // adjustments of both pieces would add up.
  const work = mkdtempSync(path.join(tmpdir(), 'assets-join-'));
  try {
    const dir = path.join(repo, 'node_modules/@fontsource-variable/inter/files');
    const pieces = ['inter-cyrillic', 'inter-cyrillic-ext'].map((p) => path.join(dir, `${p}-wght-normal.woff2`));
    const joined = path.join(work, 'joined.ttf');
    const code = `
import json, sys
sys.path.insert(0, ${JSON.stringify(path.join(repo, 'web/assets'))})
from fontTools.ttLib import TTFont
from fontmerge import merge_subsets
fonts = [TTFont(f, lazy=False) for f in sys.argv[2:]]
font, _ = merge_subsets(fonts)
font.flavor = None
font.save(sys.argv[1])
print(json.dumps([sorted(c for c in TTFont(f).getBestCmap() if c > 32) for f in sys.argv[2:]]))
`;
    const r = spawnSync(python, ['-c', code, joined, ...pieces], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const cmaps = JSON.parse(r.stdout);
    const [cyr, cyrExt] = ttfCopies(pieces, work);
    [cyr, cyrExt].forEach((piece, i) => {
      const chars = cmaps[i].map((cp) => String.fromCodePoint(cp)).filter((ch) => !/\p{M}/u.test(ch));
      const lines = chars.flatMap((a) => chars.map((b) => a + b));
      assert.ok(lines.includes('AA') && lines.includes('ÄA'), 'the pieces share A and Ä');
      const textFile = path.join(work, `${i}.txt`);
      writeFileSync(textFile, lines.join('\n') + '\n');
      for (const wght of [300, 800]) {
        assertShapedAlike(lines, shapeLines(piece, textFile, wght), shapeLines(joined, textFile, wght),
          `${path.basename(pieces[i])} at weight ${wght}`);
      }
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('a second run gives the same bytes, mends damaged files and removes only its own leftovers', () => {
  assert.equal(existsSync(path.join(second, planted.record)), false, 'file named in the old record');
  assert.equal(existsSync(path.join(second, planted.oldFont)), false, 'font under an old hash');
  assert.equal(readFileSync(path.join(second, planted.foreign), 'utf8'), 'not ours');
  assert.equal(readFileSync(path.join(outside, 'keep.txt'), 'utf8'), 'keep', 'file outside the folder');
  rmSync(path.join(second, planted.foreign));
  const files = listFiles(first);
  assert.deepEqual(listFiles(second), files);
  for (const f of files) {
    assert.equal(sha256(readFileSync(path.join(second, f))), sha256(readFileSync(path.join(first, f))), f);
  }
  assert.equal(readFileSync(path.join(second, '.made'), 'utf8'), firstRecord);
});

test('the script refuses to run without exactly one output folder', () => {
  for (const args of [[], ['a', 'b']]) {
    const r = spawnSync(python, [script, ...args], { encoding: 'utf8' });
    assert.equal(r.status, 2, JSON.stringify(args));
    assert.match(r.stderr, /usage: make_assets\.py OUT_DIR/);
  }
});
