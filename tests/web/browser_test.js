// The page in headless Chromium (the system's; playwright-core downloads no
// browser), served on 127.0.0.1: what a person does with it, and what it must
// never do (download after a failure or a cancel, reach the network).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const {
  root, buildDir, corpusDir, corpusPresent, noCorpus, needOrSkip, skipUnless, golden, names, sha256,
  codec, sampleBytes, withCheckValue, wordsText, windowWords, noWindowWords,
} = require('./support');

function which(program) {
  try {
    return execFileSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).trim();
  } catch {
    return '';
  }
}

let playwright = null;
try {
  playwright = require('playwright-core');
} catch {
  // reported below
}
const site = path.join(buildDir, 'site');
const chromium = process.env.VANTREL_CHROMIUM || which('chromium');
needOrSkip(fs.existsSync(path.join(site, 'index.html')), `no site at ${site} (make web)`);
needOrSkip(playwright, 'playwright-core is not installed (npm ci in tests/web)');
needOrSkip(chromium && fs.existsSync(chromium), 'no chromium on PATH (scripts/install-deps.sh --web)');

const { serve } = require(path.join(root, 'web', 'serve.js'));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-web-'));
let server;
let url;
let browser;
let context;
let page;
const requests = [];

test.before(async () => {
  ({ server, url } = await serve(site, 0));
  browser = await playwright.chromium.launch({
    executablePath: chromium,
    // Chromium's sandbox does not run as root.
    chromiumSandbox: process.getuid() !== 0,
  });
  // Counts go by the user's locale: this one groups with commas.
  context = await browser.newContext({ acceptDownloads: true, locale: 'en-US' });
  page = await openPage((tab) => tab.on('request', (request) => requests.push(request.url())));
});

// A tab with the page loaded; `watch` sees it before it loads.
async function openPage(watch = () => {}) {
  const tab = await context.newPage();
  keepChoosersIntercepted(tab);
  watch(tab);
  await tab.goto(url);
  await tab.waitForSelector('body[data-ready="true"]');
  return tab;
}

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// Playwright turns on its hold of file choosers when a page gets its first
// listener, which can lose the race with a click right after: one listener
// for the page's whole life keeps it on from the start.
function keepChoosersIntercepted(target) {
  target.on('filechooser', () => {});
}

function writeScratch(name, bytes) {
  const file = path.join(scratch, name);
  fs.writeFileSync(file, bytes);
  return file;
}

// Clicks a button, picks `file` in the chooser and waits for the outcome:
// {download, bytes} or {status, error} when no download came.
async function throughChooser(buttonId, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`#${buttonId}`)]);
  return outcome(() => chooser.setFiles(file));
}

// Drops a file made in the page on a button, as a person dragging it from a
// file manager: `bytes` is a Buffer, or {size, zeros} for a large generated
// file of noise (slow to pack) or of zeros.
async function drop(buttonId, name, bytes) {
  const payload = Buffer.isBuffer(bytes) ? { data: [...bytes] } : bytes;
  return page.evaluate(({ buttonId, name, payload }) => {
    let parts;
    if (payload.data) {
      parts = [new Uint8Array(payload.data)];
    } else {
      // 1 MiB blocks, the same one over and over.
      const block = new Uint8Array(1 << 20);
      for (let i = 0; !payload.zeros && i < block.length; i += 65536) {
        crypto.getRandomValues(block.subarray(i, i + 65536));
      }
      parts = Array.from({ length: Math.ceil(payload.size / block.length) }, () => block);
    }
    const transfer = new DataTransfer();
    transfer.items.add(new File(parts, name));
    const target = document.getElementById(buttonId);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }
  }, { buttonId, name, payload });
}

// The error box as shown: {headline, details, technical}, or null when hidden.
async function errorShown(tab = page) {
  if (!(await tab.isVisible('#error'))) return null;
  const [headline, details, technical] = await Promise.all(
    ['headline', 'details', 'technical'].map((part) => tab.textContent(`#error-${part}`)));
  return { headline, details, technical };
}

// Runs `action` and waits until the operation it starts has ended; then
// {status, error, download: null}, or with a download {name, bytes} too.
async function outcome(action) {
  const finished = () => page.evaluate(() => document.body.dataset.finished || '0');
  const before = await finished();
  const downloads = [];
  const onDownload = (d) => downloads.push(d);
  page.on('download', onDownload);
  let status;
  let error;
  try {
    await action();
    await page.waitForFunction((n) => (document.body.dataset.finished || '0') !== n, before);
    status = await page.textContent('#status');
    error = await errorShown();
    if (status.endsWith(' bytes')) {
      if (downloads.length === 0) await page.waitForEvent('download', { timeout: 10_000 });
    } else {
      // Long enough for a download that should not be there to show.
      await page.waitForTimeout(500);
    }
  } finally {
    page.off('download', onDownload);
  }
  assert.ok(downloads.length <= 1, `${downloads.length} downloads`);
  const download = downloads[0];
  if (!download) return { status, error, download: null };
  const saved = path.join(scratch, 'download-' + download.suggestedFilename());
  await download.saveAs(saved);
  return { status, error, download, name: download.suggestedFilename(), bytes: fs.readFileSync(saved) };
}

test('the sample files pack to the library\'s bytes and unpack back', { skip: skipUnless(corpusPresent, noCorpus) }, async () => {
  const native = process.env.VANTREL_NATIVE_TOOL;
  const grouped = (n) => n.toLocaleString('en-US');
  // Chromium 156 stops delivering a tab's downloads after about ten in a
  // row (the eleventh never came in three runs of four), so each file gets a
  // tab of its own.
  const first = page;
  try {
    for (const file of golden) {
      page = await openPage();
      try {
        await roundTrip(file);
      } finally {
        await page.close();
      }
    }
  } finally {
    page = first;
  }

  async function roundTrip(file) {
    const source = path.join(corpusDir, file.name);
    const packName = codec.outputName(file.name, 'compress');
    const packed = await throughChooser('compress', source);
    assert.equal(packed.name, packName);
    assert.equal(packed.bytes.length, file.packedSize, file.name);
    assert.equal(sha256(packed.bytes), file.sha256, file.name);
    if (native) {
      const expected = execFileSync(native, ['-c', source]);
      assert.ok(packed.bytes.equals(expected), `${file.name}: differs from the native tool's output`);
    }
    assert.equal(packed.status,
      `${file.name} → ${packName}: ${grouped(file.size)} → ${grouped(file.packedSize)} bytes`);

    const unpackName = codec.outputName(packName, 'decompress');
    const unpacked = await throughChooser('decompress', writeScratch(packName, packed.bytes));
    assert.equal(unpacked.name, unpackName);
    assert.ok(unpacked.bytes.equals(fs.readFileSync(source)), `${file.name}: unpacked bytes differ`);
    assert.equal(unpacked.status,
      `${packName} → ${unpackName}: ${grouped(file.packedSize)} → ${grouped(file.size)} bytes`);
  }
});

// The window's message for each of these outcomes, word for word: the
// headline and details as the window's box shows them, the library's reason
// behind "Show details".
test('a file that cannot be unpacked shows the window\'s words and downloads nothing',
  { skip: skipUnless(windowWords, noWindowWords) }, async () => {
    const packed = await outcome(() => drop('compress', 'sample.bin', sampleBytes(40_000)));
    const cases = [
      { name: 'check.pak', bytes: withCheckValue(packed.bytes, sampleBytes(40_000), { damage: true }),
        status: codec.Status.CheckMismatch },
      { name: 'cut.pak', bytes: packed.bytes.subarray(0, packed.bytes.length - 50),
        status: codec.Status.DataTruncated },
      { name: 'tiny.pak', bytes: Buffer.from([1, 2, 3]), status: codec.Status.NotPacked },
      { name: 'report.txt', bytes: Buffer.from('Dear all,\nthe report is attached.\n'),
        status: codec.Status.NotPacked },
    ];
    for (const { name, bytes, status } of cases) {
      const result = await throughChooser('decompress', writeScratch(name, bytes));
      assert.equal(result.download, null, name);
      const upk = codec.outputName(name, 'decompress');
      assert.equal(result.status, `${name} → ${upk}: ${windowWords.words.failed}`);
      const names = { source: name, dest: upk };
      const expected = windowWords.messages.decompress[status];
      assert.equal(result.error.headline, codec.fill(expected.headline, names));
      assert.equal(result.error.details, codec.fill(expected.details, names));
      // The same reason; the counts are the page's own.
      assert.equal(result.error.technical.split('\n')[0], expected.technical.split('\n')[0], name);
      assert.match(result.error.technical, /\nBytes read: \d+, written: \d+$/, name);
    }
    // The headline as the user met it; the reason waits behind a click.
    assert.equal(await page.textContent('#error-headline'), 'report.txt is not a packed file.');
    assert.equal(await page.isVisible('#error-technical'), false);
    await page.click('#error-more summary');
    assert.equal(await page.isVisible('#error-technical'), true);
    // A new operation closes the box.
    await outcome(() => drop('compress', 'after.txt', Buffer.from('abc')));
    assert.equal(await page.isVisible('#error'), false);
  });

test('Cancel stops a large file, downloads nothing, and the page works on', async () => {
  const finished = outcome(async () => {
    await drop('compress', 'large.bin', { size: 256 << 20 });
    await page.waitForSelector('#progress:not([hidden])');
    // Amount, speed and the time left, as in the window's progress dialog.
    await page.waitForFunction(() =>
      /^\d+\.\d [KMG]B of 268\.4 MB · \d+\.\d [KMG]B\/s · (\d+ s|\d+ min( \d+ s)?) left$/
        .test(document.getElementById('progress-text').textContent));
    await page.click('#cancel');
  });
  const result = await finished;
  assert.equal(result.download, null);
  assert.equal(result.status, `large.bin → large.pak: ${windowWords ? windowWords.words.canceled : 'canceled'}`);
  assert.equal(await page.isVisible('#progress'), false);

  const after = await outcome(() => drop('compress', 'after.txt', Buffer.from('abcabcabc')));
  assert.equal(after.bytes.toString('hex'), '09000000f6fbbdf1e020');
});

// The browser refuses to read on once the file changed on disk: the worker's
// read throws in the middle of the module's run.
test('a file changed while it is read gets the window\'s words, and the page works on',
  { skip: skipUnless(windowWords, noWindowWords) }, async () => {
    const file = writeScratch('moving.bin', require('crypto').randomBytes(64 << 20));
    const result = await outcome(async () => {
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#compress')]);
      await chooser.setFiles(file);
      await page.waitForFunction(() => / of /.test(document.getElementById('progress-text').textContent));
      fs.truncateSync(file, 1000);
    });
    assert.equal(result.download, null);
    assert.equal(result.status, `moving.bin → moving.pak: ${windowWords.words.failed}`);
    const expected = windowWords.messages.compress[codec.Status.SourceUnreadable];
    assert.equal(result.error.headline, codec.fill(expected.headline, { source: 'moving.bin', dest: 'moving.pak' }));
    assert.equal(result.error.details, expected.details);
    assert.equal(result.error.technical.split('\n')[0], expected.technical.split('\n')[0]);
    // The browser's own reason follows the library's words and the counts.
    assert.match(result.error.technical, /\nBytes read: \d+, written: \d+\n.*FileReaderSync/);

    const after = await outcome(() => drop('compress', 'after.txt', Buffer.from('abcabcabc')));
    assert.equal(after.bytes.toString('hex'), '09000000f6fbbdf1e020');
  });

test('a result larger than the worker holds in one piece comes out whole', async () => {
  const size = 66 << 20;  // the worker folds its output into a Blob every 16 MiB
  const packed = await outcome(() => drop('compress', 'zeros.bin', { size, zeros: true }));
  assert.equal(packed.bytes.readUInt32LE(0), size);
  const restored = await throughChooser('decompress', writeScratch('zeros.pak', packed.bytes));
  assert.equal(restored.bytes.length, size);
  assert.ok(restored.bytes.every((b) => b === 0), 'restored bytes differ');
});

test('downloads are named by the window\'s rule', async () => {
  const packed = Buffer.from('09000000f6fbbdf1e020', 'hex');
  // A name that starts with a dot gives a hidden file's name (".pak"), which
  // Chromium renames: the module's tests check the rule for those.
  for (const [name, packName, unpackName] of names.filter(([n]) => !n.startsWith('.'))) {
    const compressed = await outcome(() => drop('compress', name, Buffer.from('abcabcabc')));
    assert.equal(compressed.name, packName, `Compress ${name}`);
    const restored = await outcome(() => drop('decompress', name, packed));
    assert.equal(restored.name, unpackName, `DeCompress ${name}`);
    assert.equal(restored.bytes.toString(), 'abcabcabc');
  }
});

test('"Smaller packed files" packs with the best encoder, which the page unpacks', async () => {
  const input = wordsText(200_000);
  const standard = await outcome(() => drop('compress', 'words.txt', input));
  await page.check('#smaller');
  try {
    const best = await outcome(() => drop('compress', 'words.txt', input));
    assert.ok(best.bytes.length < standard.bytes.length, `${best.bytes.length} >= ${standard.bytes.length}`);
    const back = await throughChooser('decompress', writeScratch('words.pak', best.bytes));
    assert.ok(back.bytes.equals(input));
  } finally {
    await page.uncheck('#smaller');
  }
});

test('keyboard, screen readers and a phone\'s width', async () => {
  // A page of its own, so that focus starts at the top.
  const fresh = await page.context().newPage();
  keepChoosersIntercepted(fresh);
  try {
    await fresh.goto(url);
    await fresh.waitForSelector('body[data-ready="true"]');
    await fresh.keyboard.press('Tab');
    assert.equal(await fresh.evaluate(() => document.activeElement.id), 'compress');
    assert.equal(await fresh.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'solid');
    await fresh.keyboard.press('Tab');
    assert.equal(await fresh.evaluate(() => document.activeElement.id), 'decompress');
    // Enter opens the chooser; the focus is back on the button afterwards.
    const [chooser] = await Promise.all([fresh.waitForEvent('filechooser'), fresh.keyboard.press('Enter')]);
    await chooser.setFiles(writeScratch('keys.pak', Buffer.from([1, 2, 3])));
    await fresh.waitForFunction(() => document.body.dataset.finished === '1');
    assert.equal(await fresh.evaluate(() => document.activeElement.id), 'decompress');
    assert.equal(await fresh.textContent('#error-headline'), 'keys.pak is not a packed file.');
    assert.equal(await fresh.getAttribute('#status', 'aria-live'), 'polite');
    assert.equal(await fresh.getAttribute('#error', 'role'), 'alert');

    await fresh.setViewportSize({ width: 360, height: 640 });
    const fits = await fresh.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
    assert.ok(fits, 'the page scrolls sideways on a phone');
    for (const id of ['compress', 'decompress']) {
      const box = await fresh.locator(`#${id}`).boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= 360 && box.height >= 44, id);
    }
  } finally {
    await fresh.close();
  }
});

// Each case a browser of its own kind: its locale, and whether it has a mouse.
test('counts in the user\'s locale; the drop hint only where a pointer can drop', async () => {
  const input = sampleBytes(12_345);
  const cases = [
    { options: { locale: 'en-US' }, counts: '12,345', dropHint: true },
    { options: { locale: 'de-DE' }, counts: '12.345', dropHint: true },
    // A phone: a touch screen and nothing else, which can drop no file.
    { options: { locale: 'en-US', hasTouch: true, isMobile: true, viewport: { width: 360, height: 640 } },
      counts: '12,345', dropHint: false },
  ];
  const first = page;
  try {
    for (const { options, counts, dropHint } of cases) {
      const kind = await browser.newContext({ acceptDownloads: true, ...options });
      try {
        page = await kind.newPage();
        await page.goto(url);
        await page.waitForSelector('body[data-ready="true"]');
        const what = JSON.stringify(options);
        assert.equal(await page.evaluate(() => matchMedia('(any-pointer: fine)').matches), dropHint, what);
        assert.equal(await page.isVisible('#drop-hint'), dropHint, what);
        assert.equal(await page.isVisible('#start-hint'), true, what);
        if (windowWords) assert.equal(await page.textContent('#start-hint'), windowWords.words.startHint);
        const packed = await outcome(() => drop('compress', 'sample.bin', input));
        const written = packed.bytes.length.toLocaleString(options.locale);
        assert.equal(packed.status, `sample.bin → sample.pak: ${counts} → ${written} bytes`, what);
      } finally {
        await kind.close();
      }
    }
  } finally {
    page = first;
  }
});

test('after loading, the page makes no network request', () => {
  // Only the site's own files, each once, at load: the worker and later
  // workers get everything from the page.
  const paths = requests.map((r) => new URL(r)).filter((u) => u.protocol !== 'blob:' && u.protocol !== 'data:');
  assert.ok(paths.every((u) => u.origin === new URL(url).origin), paths.join(' '));
  assert.deepEqual(paths.map((u) => u.pathname).sort(),
    ['/', '/codec.js', '/page.js', '/style.css', '/vantrel.wasm', '/worker.js']);
});
