// The WebAssembly module under Node, through codec.js as the page's worker
// uses it: round trips, the library's exact bytes, errors, progress, cancel.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {
  corpusDir, corpusPresent, noCorpus, skipUnless, golden, names, sha256, loadModule, codec, sampleBytes,
  withCheckValue, wordsText, windowWords, noWindowWords,
} = require('./support');

const { Status } = codec;
let wasm;
test.before(async () => {
  wasm = await loadModule();
});

// Runs an operation over `input`, handing it over `piece` bytes at most per
// read (the page reads whole slices; short reads must work as well).
function run(operation, input, { piece = Infinity, size = input.length, progress, best } = {}) {
  let position = 0;
  const chunks = [];
  const result = codec.run(wasm, operation, {
    size,
    read(view) {
      const n = Math.min(view.length, piece, input.length - position);
      view.set(input.subarray(position, position + n));
      position += n;
      return n;
    },
    write(view) {
      chunks.push(Buffer.from(view));
    },
    progress,
    best,
  });
  return { ...result, output: Buffer.concat(chunks), position };
}

const pack = (input, options) => run('compress', input, options);
const unpack = (packed, options) => run('decompress', packed, options);

test('small inputs pack to the known bytes', () => {
  const cases = [
    { input: '', hex: '00000000c600' },
    { input: 'abcabcabc', hex: '09000000f6fbbdf1e020' },
  ];
  for (const { input, hex } of cases) {
    const result = pack(Buffer.from(input));
    assert.equal(result.status, Status.Ok, input);
    assert.equal(result.output.toString('hex'), hex, input);
    assert.equal(result.bytesWritten, hex.length / 2);
  }
});

test('round trips', async (t) => {
  const cases = [
    { name: 'one byte', input: Buffer.from([0]) },
    { name: 'a window and a bit', input: sampleBytes(4096 + 61, 3) },
    { name: 'over three chunks', input: sampleBytes(3 * (1 << 20) + 12345, 7) },
    { name: 'noise', input: require('crypto').randomBytes(300_000) },
    { name: 'short reads', input: sampleBytes(200_000, 9), piece: 1000 },
  ];
  for (const { name, input, piece } of cases) {
    await t.test(name, () => {
      const packed = pack(input, { piece });
      assert.equal(packed.status, Status.Ok, packed.message);
      assert.equal(packed.output.readUInt32LE(0), input.length);
      const restored = unpack(packed.output, { piece });
      assert.equal(restored.status, Status.Ok, restored.message);
      assert.ok(restored.output.equals(input), 'restored bytes differ');
    });
  }
});

test('sample files pack to the library\'s bytes and back', { skip: skipUnless(corpusPresent, noCorpus) }, () => {
  for (const file of golden) {
    const input = fs.readFileSync(path.join(corpusDir, file.name));
    assert.equal(input.length, file.size, `${file.name} is not the expected sample`);
    const packed = pack(input);
    assert.equal(packed.status, Status.Ok, file.name);
    assert.equal(packed.output.length, file.packedSize, file.name);
    assert.equal(sha256(packed.output), file.sha256, file.name);
    const restored = unpack(packed.output);
    assert.ok(restored.output.equals(input), `${file.name} does not round-trip`);
  }
});

test('the best encoder packs smaller, in the same format, as the tool\'s -9', () => {
  const input = wordsText(300_000);
  const standard = pack(input).output;
  const best = pack(input, { best: true });
  assert.equal(best.status, Status.Ok, best.message);
  assert.ok(best.output.length < standard.length, `${best.output.length} >= ${standard.length}`);
  assert.ok(unpack(best.output).output.equals(input));
  const native = process.env.VANTREL_NATIVE_TOOL;
  if (native) {
    const expected = require('child_process').execFileSync(native, ['-9', '-c'], { input });
    assert.ok(best.output.equals(expected), 'differs from the native tool\'s -9');
  }
});

test('a check value after the stream is verified', () => {
  const data = sampleBytes(50_000);
  const good = pack(data).output;
  const checked = unpack(withCheckValue(good, data));
  assert.equal(checked.status, Status.Ok);
  assert.ok(checked.output.equals(data));
  const damaged = unpack(withCheckValue(good, data, { damage: true }));
  assert.equal(damaged.status, Status.CheckMismatch);
  assert.equal(damaged.message, 'unpacked data does not match its check value');
});

test('files that cannot be unpacked get the library\'s words', () => {
  const good = pack(sampleBytes(50_000)).output;
  const claimsTooMuch = Buffer.from([0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4]);
  const cases = [
    { name: 'empty', input: Buffer.alloc(0), status: Status.NotPacked, words: 'not a packed file' },
    { name: 'three bytes', input: Buffer.from([5, 0, 0]), status: Status.NotPacked, words: 'not a packed file' },
    { name: 'a header no data can satisfy', input: claimsTooMuch, status: Status.NotPacked, words: 'not a packed file' },
    { name: 'cut short', input: good.subarray(0, good.length - 100), status: Status.DataTruncated,
      words: 'packed data is truncated or damaged' },
  ];
  for (const { name, input, status, words } of cases) {
    const result = unpack(input);
    assert.equal(result.status, status, name);
    assert.equal(result.message, words, name);
  }
});

test('packing refuses what the header cannot hold or what the file does not deliver', () => {
  const tooLarge = pack(Buffer.alloc(0), { size: 2 ** 32 });
  assert.equal(tooLarge.status, Status.SourceTooLarge);
  assert.equal(tooLarge.message, 'file is too large for the format (4 GiB or more)');
  assert.equal(tooLarge.position, 0, 'nothing is read');
  // A file that shrank or grew while it was read: the header would lie.
  for (const size of [1000, 999]) {
    const result = pack(sampleBytes(998), { size });
    assert.equal(result.status, Status.SourceUnreadable, `size ${size}`);
  }
});

test('progress rises to the whole file, and false cancels', () => {
  const input = sampleBytes(2_000_000, 5);
  for (const operation of ['compress', 'decompress']) {
    const data = operation === 'compress' ? input : pack(input).output;
    const seen = [];
    const result = run(operation, data, { progress: (done, total) => { seen.push([done, total]); } });
    assert.equal(result.status, Status.Ok, operation);
    assert.ok(seen.length > 2, `${operation}: ${seen.length} reports`);
    assert.ok(seen.every(([done], i) => i === 0 || done >= seen[i - 1][0]), operation);
    assert.deepEqual(seen.at(-1), [data.length, data.length], operation);

    const canceled = run(operation, data, { progress: () => false });
    assert.equal(canceled.status, Status.Canceled, operation);
    assert.equal(canceled.message, 'canceled');
  }
});

test('output names follow the window\'s rule', () => {
  for (const [name, packed, unpacked] of names) {
    assert.equal(codec.outputName(name, 'compress'), packed, name);
    assert.equal(codec.outputName(name, 'decompress'), unpacked, name);
  }
});

// The module is built with the window's table of words: for every outcome it
// must give what the native window shows, letter for letter.
test('the module says what the window says', { skip: skipUnless(windowWords, noWindowWords) }, () => {
  assert.deepEqual(codec.words(wasm), windowWords.words);
  for (const operation of ['compress', 'decompress']) {
    const statuses = Object.keys(windowWords.messages[operation]);
    assert.ok(statuses.includes(String(Status.NotPacked)) && statuses.includes('-1'), operation);
    for (const status of statuses) {
      assert.deepEqual(codec.failure(wasm, operation, Number(status)),
        windowWords.messages[operation][status], `${operation} ${status}`);
    }
  }
  for (const { done, total, seconds, text } of windowWords.progress) {
    assert.equal(codec.progressText(wasm, done, total, seconds), text);
  }
  // Counts reach the technical reason.
  assert.match(codec.failure(wasm, 'decompress', Status.DataTruncated, { bytesRead: 90, bytesWritten: 7 }).technical,
    /Bytes read: 90, written: 7$/);
});

test('placeholders are filled once, whatever the names hold', () => {
  const cases = [
    ['{source} → {dest}', { source: 'a.txt', dest: 'a.pak' }, 'a.txt → a.pak'],
    ['{source} → {dest}', { source: '{dest}.txt', dest: '{source}.pak' }, '{dest}.txt → {source}.pak'],
    ['{read} and {other}', { read: '1,234' }, '1,234 and {other}'],
    ['{source}', { source: '$& $1' }, '$& $1'],
  ];
  for (const [template, values, expected] of cases) assert.equal(codec.fill(template, values), expected);
});
