// The page's worker: packs or unpacks one File at a time, reading it in slices
// and building the result from chunks, so the page stays responsive and the
// file is never held whole in the module's memory. At build time this file is
// appended to the module's loader and codec.js, and the page starts it from
// that one script; the compiled module comes from the page, so nothing is
// fetched here.
/* global createVantrel, VantrelCodec, FileReaderSync */
'use strict';

// Output chunks are folded into a Blob every so often: the browser may keep a
// Blob outside the worker's memory, an array of chunks it cannot.
const FoldBytes = 16 << 20;
// Progress messages to the page, at most one per this many milliseconds.
const ProgressInterval = 100;

let wasm = null;
// The general message for each operation, for when the module cannot be
// asked any more.
let general = null;

function instantiate(module) {
  return createVantrel({
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance));
      return {};
    },
  });
}

function work(operation, file, best) {
  const reader = new FileReaderSync();
  let position = 0;
  let folded = new Blob([]);
  let parts = [];
  let held = 0;
  let lastPost = 0;
  const started = performance.now();
  const result = VantrelCodec.run(wasm, operation, {
    size: file.size,
    best,
    read(view) {
      const piece = reader.readAsArrayBuffer(file.slice(position, position + view.length));
      view.set(new Uint8Array(piece));
      position += piece.byteLength;
      return piece.byteLength;
    },
    write(view) {
      parts.push(view.slice());
      held += view.length;
      if (held >= FoldBytes) {
        folded = new Blob([folded, ...parts]);
        parts = [];
        held = 0;
      }
    },
    progress(done, total) {
      const now = performance.now();
      if (now - lastPost >= ProgressInterval || done === total) {
        lastPost = now;
        const text = VantrelCodec.progressText(wasm, done, total, (now - started) / 1000);
        postMessage({ type: 'progress', done, total, elapsed: now - started, text });
      }
      return true;
    },
  });
  const elapsed = performance.now() - started;
  if (!result.ok) {
    return {
      type: 'failed',
      status: result.status,
      message: VantrelCodec.failure(wasm, operation, result.status, result),
    };
  }
  return {
    type: 'done',
    blob: new Blob([folded, ...parts]),
    bytesRead: file.size,
    bytesWritten: result.bytesWritten,
    elapsed,
  };
}

onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'init') {
    wasm = await instantiate(message.module);
    // With the words for a worker that stops, which the page cannot ask then.
    general = {};
    for (const operation of ['compress', 'decompress']) {
      general[operation] = VantrelCodec.failure(wasm, operation, -1);
    }
    postMessage({ type: 'ready', words: VantrelCodec.words(wasm), stopped: general });
    return;
  }
  let reply;
  try {
    reply = work(message.operation, message.file, message.best === true);
  } catch (error) {
    // A slice that cannot be read (the file was moved or changed). The
    // module's run was cut short: the page starts a new worker after this.
    const status = VantrelCodec.Status.SourceUnreadable;
    let words;
    try {
      words = VantrelCodec.failure(wasm, message.operation, status);
    } catch {
      words = { ...general[message.operation] };
    }
    words.technical += '\n' + (error && error.message ? error.message : String(error));
    reply = { type: 'failed', status, message: words, broken: true };
  }
  postMessage(reply);
};
