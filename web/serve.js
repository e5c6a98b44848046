#!/usr/bin/env node
// Serves the built site on 127.0.0.1 only: `node web/serve.js [DIR] [PORT]`
// (PORT 0 picks a free one). Used by `make web-serve` and the browser tests.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const Types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

// Resolves with {server, url}; `log(request)` sees every request.
function serve(root, port = 0, log = () => {}) {
  const base = path.resolve(root);
  const server = http.createServer((request, response) => {
    log(request);
    let file = null;
    try {
      const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
      file = path.join(base, name.endsWith('/') ? name + 'index.html' : name);
    } catch {
      // a malformed address: not found
    }
    const inside = file && (file === base || file.startsWith(base + path.sep));
    if (!inside || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
        return;
      }
      response.writeHead(200, {
        'Content-Type': Types[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-cache',
      }).end(data);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

module.exports = { serve };

if (require.main === module) {
  const root = process.argv[2] || path.join(__dirname, '..', 'build-web', 'site');
  const port = Number(process.argv[3] || 8017);
  if (!fs.existsSync(path.join(root, 'index.html'))) {
    console.error(`serve.js: no site in ${root} (run make web)`);
    process.exit(1);
  }
  serve(root, port).then(({ url }) => {
    console.log(`Vantrel in the browser: ${url}  (Ctrl-C stops)`);
  }, (error) => {
    console.error(`serve.js: ${error.message}`);
    process.exit(1);
  });
}
