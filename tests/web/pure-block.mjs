// Checks shared by the fenced blocks of plain functions that both pages hold word for
// word: each file is exactly its block, in the language level of a 2020 television,
// and runs with nothing of a page around it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import * as acorn from 'acorn';
import { webSrc } from './load.mjs';

export function readBlock(file) {
  return readFileSync(path.join(webSrc, file), 'utf8');
}

export function assertOneBlock(file, name) {
  const src = readBlock(file);
  const begin = `/* ${name}:pure begin */`;
  const end = `/* ${name}:pure end */`;
  assert.ok(src.startsWith(begin + '\n'), `${file} begins with its begin comment`);
  assert.ok(src.endsWith(end + '\n'), `${file} ends with its end comment and a newline`);
  assert.equal(src.split(begin).length, 2, `${file} has one begin comment`);
  assert.equal(src.split(end).length, 2, `${file} has one end comment`);
}

export function assertES5(file) {
  const src = readBlock(file);
  assert.doesNotThrow(() => acorn.parse(src, { ecmaVersion: 5, sourceType: 'script' }), `${file} is ES5`);
  // The parser proves the syntax; these are what a television also lacks as names.
  assert.doesNotMatch(src, /\b(?:Object\.assign|Array\.from|\.includes\(|\.startsWith\(|\.endsWith\(|Number\.isNaN|padStart)\b/, `${file} uses only ES5 library calls`);
}

// The block alone in an empty context (no window, document or storage), then `expr`.
export function runAlone(file, expr) {
  return vm.runInNewContext(readBlock(file) + '\n;' + expr, Object.create(null));
}
