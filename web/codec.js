// Packs and unpacks through the WebAssembly module, one chunk at a time: the
// module asks for input with read(view) and hands output to write(view). Used
// by the page's worker and by the Node tests; a plain script, so that it also
// runs where there are no modules.
(function (root) {
  'use strict';

  // vantrel::Status, as the module returns it.
  const Status = Object.freeze({
    Ok: 0,
    SourceUnreadable: 1,
    DestUnwritable: 2,
    SameFile: 3,
    SourceTooLarge: 4,
    NotPacked: 5,
    DataTruncated: 6,
    Canceled: 7,
    OutOfMemory: 8,
    CheckMismatch: 9,
  });

  // The name of the result: the file name cut at its last '.', then the new
  // extension (a browser gives no folders, so only the name is looked at).
  function outputName(name, operation) {
    const dot = name.lastIndexOf('.');
    return (dot < 0 ? name : name.slice(0, dot)) + (operation === 'compress' ? '.pak' : '.upk');
  }

  // Runs one operation ('compress' or 'decompress') on `size` input bytes.
  //   read(view):  fills the start of a Uint8Array view, returns the count (0: end)
  //   write(view): takes a view of output bytes, valid only during the call
  //   progress(done, total): optional; return false to cancel
  //   best: packing with the encoder that packs smaller, more slowly
  // Returns {status, ok, message, bytesRead, bytesWritten}.
  function run(wasm, operation, { size, read, write, progress, best = false }) {
    let bytesRead = 0;
    let bytesWritten = 0;
    wasm.vantrelHost = {
      read(view) {
        const n = read(view);
        bytesRead += n;
        return n;
      },
      write(view) {
        bytesWritten += view.length;
        write(view);
      },
      progress(done, total) {
        return progress ? progress(done, total) !== false : true;
      },
    };
    let status;
    try {
      status = operation === 'compress'
        ? wasm._vantrel_web_pack(size, best ? 1 : 0)
        : wasm._vantrel_web_unpack(size);
    } finally {
      delete wasm.vantrelHost;
    }
    return {
      status,
      ok: status === Status.Ok,
      message: wasm.UTF8ToString(wasm._vantrel_web_describe(status)),
      bytesRead,
      bytesWritten,
    };
  }

  const api = { Status, outputName, run };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.VantrelCodec = api;
})(typeof self !== 'undefined' ? self : this);
