#!/usr/bin/env node
// Takes the README's pictures of the web page in headless Chromium: after
// packing a file, and a message with its details open. Needs make web and
// playwright-core (make web-test installs it).
//   node scripts/web-screenshots.js [OUT_DIR]    (docs/ by default)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.resolve(__dirname, '..');
const { chromium } = require(path.join(root, 'tests', 'web', 'node_modules', 'playwright-core'));
const { serve } = require(path.join(root, 'web', 'serve.js'));
const out = path.resolve(process.argv[2] || path.join(root, 'docs'));

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-shots-'));
  const report = path.join(scratch, 'report.txt');
  fs.copyFileSync(path.join(root, 'README.md'), report);
  const { server, url } = await serve(path.join(root, 'build-web', 'site'), 0);
  const browser = await chromium.launch({
    executablePath: process.env.VANTREL_CHROMIUM || '/usr/bin/chromium',
    chromiumSandbox: process.getuid() !== 0,
  });
  try {
    const page = await browser.newPage({ viewport: { width: 640, height: 560 }, locale: 'en-US' });
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]');
    const choose = async (button) => {
      const before = await page.evaluate(() => document.body.dataset.finished || '0');
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
      await chooser.setFiles(report);
      await page.waitForFunction((n) => (document.body.dataset.finished || '0') !== n, before);
      await page.mouse.move(0, 0);  // no hover on the button
    };
    await choose('#compress');
    await page.screenshot({ path: path.join(out, 'web.png'), fullPage: true });
    await choose('#decompress');
    await page.click('#error-more summary');
    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(out, 'web-error.png'), fullPage: true });
    console.log(`web-screenshots.js: ${out}/web.png, ${out}/web-error.png`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
