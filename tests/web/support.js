// What the web tests share: the built module, the sample files, and the rule
// for a missing tool (a skip with a message; a failure under VANTREL_REQUIRE_ALL=1).
'use strict';
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

const root = path.resolve(__dirname, '..', '..');
const buildDir = process.env.VANTREL_WEB_BUILD || path.join(root, 'build-web');
// The sample files' folder comes from the build (CTest sets it from CMake's
// VANTREL_CORPUS_DIR); without it the tests that need them are skipped.
const corpusDir = process.env.VANTREL_CORPUS_DIR || '';
const required = process.env.VANTREL_REQUIRE_ALL === '1';

// Exit code CTest reads as "skipped".
const SkipCode = 77;

// For a tool the whole file needs: skips the file, or fails it when all is required.
function needOrSkip(available, what) {
  if (available) return;
  if (required) {
    console.error(`FAILED: ${what} (VANTREL_REQUIRE_ALL=1)`);
    process.exit(1);
  }
  console.log(`SKIPPED: ${what}`);
  process.exit(SkipCode);
}

// For one test: the reason to skip it, or undefined. Throws when all is required.
function skipUnless(available, what) {
  if (available) return undefined;
  if (required) throw new Error(`${what} (VANTREL_REQUIRE_ALL=1)`);
  console.log(`skipped: ${what}`);
  return what;
}

// Whole packed files of the sample files, as the library writes them
// (tests/golden/corpus.txt: name, size, packed size, SHA-256).
const golden = fs.readFileSync(path.join(root, 'tests', 'golden', 'corpus.txt'), 'utf8')
  .split('\n')
  .filter((line) => line && !line.startsWith('#'))
  .map((line) => {
    const [name, size, packedSize, sha256] = line.split(/\s+/);
    return { name, size: Number(size), packedSize: Number(packedSize), sha256 };
  });
const corpusPresent = corpusDir !== '' &&
  golden.every((file) => fs.existsSync(path.join(corpusDir, file.name)));
const noCorpus = corpusDir === ''
  ? 'no folder of sample files: VANTREL_CORPUS_DIR is not set (ctest sets it from the build)'
  : `no sample files at ${corpusDir}`;

// The window's naming rule, applied to a browser's file names (no folders):
// the name, then what Compress and DeCompress call their results.
const names = [
  ['report.txt', 'report.pak', 'report.upk'],
  ['archive.tar.gz', 'archive.tar.pak', 'archive.tar.upk'],
  ['README', 'README.pak', 'README.upk'],
  ['.profile', '.pak', '.upk'],
  ['x.pak', 'x.pak', 'x.upk'],
  ['report.pak', 'report.pak', 'report.upk'],
];

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// The module as Node loads it. The bytes are handed over, since Emscripten's
// loader would try fetch() on a file path under Node 18 and later.
async function loadModule() {
  const loader = path.join(buildDir, 'web', 'vantrel.js');
  needOrSkip(fs.existsSync(loader), `no module at ${loader} (make web)`);
  const create = require(loader);
  return create({ wasmBinary: fs.readFileSync(path.join(buildDir, 'web', 'vantrel.wasm')) });
}

const codec = require(path.join(root, 'web', 'codec.js'));

// Bytes that pack well and badly in turns, the same on every run.
function sampleBytes(size, seed = 1) {
  const out = Buffer.alloc(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; ++i) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    // Mostly a small alphabet with runs, sometimes noise.
    out[i] = (i >> 12) % 3 === 0 ? x & 0xff : 97 + (x % 7);
  }
  return out;
}

// Words in a random order, the same on every run: text on which the best
// encoder's choice of matches pays.
function wordsText(size, seed = 1) {
  const words = ['alpha ', 'beta ', 'gamma ', 'delta ', 'epsilon ', 'zeta ', 'eta ', 'theta ', 'iota '];
  let text = '';
  let x = seed >>> 0 || 1;
  while (text.length < size) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    text += words[(x >>> 16) % words.length];
  }
  return Buffer.from(text.slice(0, size), 'latin1');
}

// CRC-32 (the polynomial of zlib and PNG), bit by bit: tests only.
function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

// `packed` with the library's check-value trailer for `data` after it:
// "VCK1", the data's CRC-32, its size and the CRC-32 of those 12 bytes.
// `damage` flips a bit of the stored data CRC.
function withCheckValue(packed, data, { damage = false } = {}) {
  const trailer = Buffer.alloc(16);
  trailer.write('VCK1', 0, 'latin1');
  trailer.writeUInt32LE((crc32(data) ^ (damage ? 1 : 0)) >>> 0, 4);
  trailer.writeUInt32LE(data.length, 8);
  trailer.writeUInt32LE(crc32(trailer.subarray(0, 12)), 12);
  return Buffer.concat([packed, trailer]);
}

// The window's words as the native build prints them (tests/app/messages_table.cpp,
// handed over by scripts/web-test.sh), or null without it.
const nativeMessages = process.env.VANTREL_NATIVE_MESSAGES;
const windowWords = nativeMessages
  ? JSON.parse(require('child_process').execFileSync(nativeMessages, { encoding: 'utf8' }))
  : null;
const noWindowWords = 'no native table of the window\'s words (build the release preset first)';

module.exports = {
  root, buildDir, corpusDir, corpusPresent, noCorpus, required, SkipCode,
  needOrSkip, skipUnless, golden, names, sha256, loadModule, codec, sampleBytes, withCheckValue, wordsText,
  windowWords, noWindowWords,
};
