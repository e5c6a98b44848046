// The page: two buttons as in the desktop window. The work runs in a worker;
// the worker's script and the compiled module are fetched once at load, so
// later workers (after a Cancel) need no network.
'use strict';

(function () {
  // Work that ends sooner shows no progress bar, as in the window.
  const ProgressDelay = 500;

  const $ = (id) => document.getElementById(id);
  const buttons = [$('compress'), $('decompress')];
  const chooser = $('chooser');
  const progress = $('progress');
  const progressBar = $('progress-bar');
  const progressText = $('progress-text');
  const cancelButton = $('cancel');
  const statusLine = $('status');
  const errorBox = $('error');
  const smaller = $('smaller');
  const startHint = $('start-hint');

  let workerUrl = null;
  let wasmModule = null;
  let worker = null;
  let workerReady = null;
  let job = null;
  let pendingOperation = null;
  // The window's words, from the worker's module: {startHint, compressing,
  // ...}, and the messages for a worker that stopped.
  let words = null;
  let stopped = null;

  // Counts in the user's locale, as the window writes them.
  const grouped = (n) => n.toLocaleString();

  function setStatus(text) {
    statusLine.textContent = text;
  }

  function startWorker() {
    worker = new Worker(workerUrl);
    workerReady = new Promise((resolve) => {
      worker.onmessage = (event) => {
        if (event.data.type !== 'ready') return;
        words = event.data.words;
        stopped = event.data.stopped;
        resolve();
      };
    });
    worker.postMessage({ type: 'init', module: wasmModule });
  }

  function setBusy(busy) {
    for (const button of buttons) button.disabled = busy;
    smaller.disabled = busy;
  }

  async function start(operation, file) {
    if (job || !worker) return;
    errorBox.hidden = true;
    const current = {
      operation,
      file,
      dest: VantrelCodec.outputName(file.name, operation),
      timer: null,
      // Disabled buttons lose the focus: it comes back when the work ends.
      focus: buttons.includes(document.activeElement) ? document.activeElement : null,
    };
    job = current;
    current.line = file.name + ' → ' + current.dest + ': ';
    setBusy(true);
    setStatus(current.line + (operation === 'compress' ? words.compressing : words.decompressing));
    progressBar.value = 0;
    progressText.textContent = '';
    current.timer = setTimeout(() => {
      if (job === current) progress.hidden = false;
    }, ProgressDelay);

    await workerReady;
    if (job !== current) return;
    worker.onmessage = (event) => onWorkerMessage(current, event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      const message = { ...stopped[operation] };
      message.technical += '\nThe page\'s worker stopped: ' + event.message;
      finish(current, { type: 'failed', message, broken: true });
    };
    worker.postMessage({ type: 'run', operation, file, best: smaller.checked });
  }

  function onWorkerMessage(current, message) {
    if (job !== current) return;
    if (message.type === 'progress') {
      progressBar.value = message.total ? message.done / message.total : 0;
      progressText.textContent = message.text;
      return;
    }
    finish(current, message);
  }

  function finish(current, message) {
    clearTimeout(current.timer);
    job = null;
    progress.hidden = true;
    setBusy(false);
    const focused = document.activeElement;
    if (current.focus && (!focused || focused === document.body || focused === cancelButton)) {
      current.focus.focus();
    }
    if (message.broken || message.type === 'canceled') {
      worker.terminate();
      startWorker();
    }
    if (message.type === 'done') {
      setStatus(current.line + VantrelCodec.fill(words.done,
        { read: grouped(message.bytesRead), written: grouped(message.bytesWritten) }));
      download(message.blob, current.dest);
    } else if (message.type === 'canceled') {
      setStatus(current.line + words.canceled);
    } else {
      setStatus(current.line + words.failed);
      showError(message.message, { source: current.file.name, dest: current.dest });
    }
    // For scripts that drive the page: one more operation has ended.
    document.body.dataset.finished = String(Number(document.body.dataset.finished || 0) + 1);
  }

  // The window's message box on the page: the headline, the details below
  // it, and the technical reason behind "Show details".
  function showError({ headline, details, technical }, names) {
    $('error-headline').textContent = VantrelCodec.fill(headline, names);
    $('error-details').textContent = VantrelCodec.fill(details, names);
    $('error-technical').textContent = VantrelCodec.fill(technical, names);
    $('error-more').open = false;
    $('error-more').hidden = !technical;
    errorBox.hidden = false;
  }

  function download(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    // The download has started by then; the URL would keep the Blob alive.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }

  cancelButton.addEventListener('click', () => {
    if (job) finish(job, { type: 'canceled' });
  });

  chooser.addEventListener('change', () => {
    const file = chooser.files[0];
    const operation = pendingOperation;
    pendingOperation = null;
    chooser.value = '';
    if (file && operation) start(operation, file);
  });

  for (const button of buttons) {
    const operation = button.dataset.operation;
    button.addEventListener('click', () => {
      if (job) return;
      pendingOperation = operation;
      chooser.click();
    });
    button.addEventListener('dragover', (event) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = job ? 'none' : 'copy';
      button.classList.add('dragover');
    });
    button.addEventListener('dragleave', () => button.classList.remove('dragover'));
    button.addEventListener('drop', (event) => {
      event.preventDefault();
      button.classList.remove('dragover');
      const file = event.dataTransfer.files[0];
      if (file) start(operation, file);
    });
  }

  // A file dropped beside the buttons must not make the browser leave the page.
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (event) => event.preventDefault());
  }

  Promise.all([
    fetch('worker.js').then((r) => (r.ok ? r.blob() : Promise.reject(new Error(r.statusText)))),
    fetch('vantrel.wasm')
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(r.statusText))))
      .then((bytes) => WebAssembly.compile(bytes)),
  ]).then(([script, module]) => {
    workerUrl = URL.createObjectURL(new Blob([script], { type: 'text/javascript' }));
    wasmModule = module;
    startWorker();
    return workerReady;
  }).then(() => {
    startHint.textContent = words.startHint;
    setBusy(false);
    document.body.dataset.ready = 'true';
  }).catch((error) => {
    // Before the module, the page has no words of the window's.
    showError({ headline: 'The page could not load its coder.', details: error.message, technical: '' }, {});
  });
})();
