#!/usr/bin/env node
// The page's speed against the native tool, in the same run: the sample files
// joined into one file (repeated to about 8 MB), packed and unpacked through
// the page in headless Chromium (chooser to download) and by `vantrel`, on one
// thread as the page (-T1) and, for packing, on all cores as by default.
//   node bench/web/page_bench.js [RUNS]      after make, make web and make web-test
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const root = path.resolve(__dirname, '..', '..');
const { chromium } = require(path.join(root, 'tests', 'web', 'node_modules', 'playwright-core'));
const { serve } = require(path.join(root, 'web', 'serve.js'));
// The sample files the release build was configured with.
const corpus = execFileSync(path.join(root, 'scripts', 'corpus-dir.sh'), ['build'],
  { encoding: 'utf8' }).trim();
const tool = path.join(root, 'build', 'bin', 'vantrel');
const runs = Number(process.argv[2] || 5);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1e3)).toFixed(1);

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-'));
  const joined = Buffer.concat(fs.readdirSync(corpus).sort().map((n) => fs.readFileSync(path.join(corpus, n))));
  const input = Buffer.concat(Array(Math.ceil(8e6 / joined.length)).fill(joined));
  const source = path.join(scratch, 'corpus.bin');
  fs.writeFileSync(source, input);
  const packedFile = path.join(scratch, 'corpus.pak');
  fs.writeFileSync(packedFile, execFileSync(tool, ['-c', source], { maxBuffer: 1 << 30 }));

  const { server, url } = await serve(path.join(root, 'build-web', 'site'), 0);
  const browser = await chromium.launch({ executablePath: process.env.VANTREL_CHROMIUM || '/usr/bin/chromium',
    chromiumSandbox: process.getuid() !== 0 });
  const page = await browser.newPage({ acceptDownloads: true });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="true"]');

  async function viaPage(button, file) {
    const before = await page.evaluate(() => document.body.dataset.finished || '0');
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
    const started = performance.now();
    const download = page.waitForEvent('download');
    await chooser.setFiles(file);
    await page.waitForFunction((n) => document.body.dataset.finished !== n, before, { polling: 5 });
    const elapsed = performance.now() - started;
    await (await download).delete();
    return elapsed;
  }
  function viaTool(args) {
    const started = performance.now();
    execFileSync(tool, args, { maxBuffer: 1 << 30, stdio: ['ignore', 'ignore', 'inherit'] });
    return performance.now() - started;
  }

  const times = { pagePack: [], toolPack: [], toolPackAll: [], pageUnpack: [], toolUnpack: [] };
  for (let i = 0; i < runs; ++i) {  // interleaved, so that both see the same machine
    times.pagePack.push(await viaPage('#compress', source));
    times.toolPack.push(viaTool(['-T1', '-c', source]));
    times.toolPackAll.push(viaTool(['-c', source]));
    times.pageUnpack.push(await viaPage('#decompress', packedFile));
    times.toolUnpack.push(viaTool(['-T1', '-dc', packedFile]));
  }
  await browser.close();
  server.close();
  fs.rmSync(scratch, { recursive: true, force: true });

  const m = Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
  console.log(`${input.length} bytes (the sample files joined), median of ${runs} runs, MB/s of unpacked data`);
  console.log(`pack:   page ${mbps(input.length, m.pagePack)}  vantrel -T1 ${mbps(input.length, m.toolPack)}` +
    `  page/vantrel ${(m.toolPack / m.pagePack).toFixed(2)}` +
    `  (vantrel on ${os.cpus().length} cores ${mbps(input.length, m.toolPackAll)})`);
  console.log(`unpack: page ${mbps(input.length, m.pageUnpack)}  vantrel -T1 ${mbps(input.length, m.toolUnpack)}` +
    `  page/vantrel ${(m.toolUnpack / m.pageUnpack).toFixed(2)}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
