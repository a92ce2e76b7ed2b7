// The page's side of the worker: sends the latest text to compile, at most
// one at a time (a text changed meanwhile goes next, and only its result is
// drawn), and imports and one-off compiles as promises.

export function createCompiler({ onCompiled, onStructure, onFailed }) {
  let worker;
  let structureWorker;
  let structureFor = null; // {id, size} of the compile whose structure is awaited
  // The structure worker, connected to the compiler's: a new one replaces one
  // busy with the structure of a large text that is no longer shown.
  function startStructureWorker() {
    structureWorker?.terminate();
    structureWorker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module', name: 'structure' });
    const channel = new MessageChannel();
    worker.postMessage({ op: 'connect', port: channel.port1 }, [channel.port1]);
    structureWorker.postMessage({ port: channel.port2 }, [channel.port2]);
    structureWorker.onmessage = (event) => {
      const reply = event.data;
      if (structureFor && reply.id === structureFor.id) structureFor = null;
      // Only that of the text drawn last, while no newer one is on its way;
      // it may come before the octets, from the other worker.
      if (reply.id === lastDrawn && !inFlight) onStructure(reply);
      else if (reply.id > lastDrawn) early = reply;
    };
  }
  try {
    worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module', name: 'compiler' });
    startStructureWorker();
  } catch (e) {
    queueMicrotask(() => onFailed(`the worker did not start (${e.message})`));
    return { compile() {}, request: () => Promise.resolve({ ok: false, failed: 'no worker' }), timings: [], wasmTimings: [] };
  }
  let nextId = 1;
  const waiting = new Map(); // id -> resolve, for requests outside the editor's
  let inFlight = null; // {id, sentAt} of the compile request on its way
  let latest = null; // () => {text, label} of the text to compile next, when it changed meanwhile
  let failed = false;
  let lastDrawn = 0; // id of the compile whose result the page shows
  let early = null; // a structure that came before its octets
  const timings = []; // round trips of compile requests, ms
  const wasmTimings = []; // of each, the time spent in the module, ms

  function post(message, transfer = []) {
    const id = nextId++;
    worker.postMessage({ ...message, id }, transfer);
    return id;
  }

  function fail(message) {
    if (failed) return;
    failed = true;
    onFailed(message);
  }
  worker.onerror = (e) => {
    e.preventDefault();
    fail(`the worker did not load (${e.message || 'its script or the WebAssembly module could not be fetched'})`);
  };

  // `source()` gives the request ({text or changes, label}): called only
  // when the request is sent.
  function compile(source) {
    if (inFlight) {
      latest = source;
      return;
    }
    latest = null;
    const id = post({ op: 'compile', ...source() });
    inFlight = { id, sentAt: performance.now() };
    document.body.dataset.compiling = 'true';
  }

  worker.onmessage = (event) => {
    const reply = event.data;
    if (reply.failed) {
      fail(reply.failed);
      return;
    }
    if (waiting.has(reply.id)) {
      const resolve = waiting.get(reply.id);
      waiting.delete(reply.id);
      resolve(reply);
      return;
    }
    if (!inFlight || reply.id !== inFlight.id) return;
    const ms = performance.now() - inFlight.sentAt;
    inFlight = null;
    timings.push(ms);
    wasmTimings.push(reply.wasmMs);
    if (timings.length > 1000) timings.splice(0, 500);
    if (wasmTimings.length > 1000) wasmTimings.splice(0, 500);
    if (latest) {
      compile(latest); // a newer text waits: draw only its result
      return;
    }
    const arrived = early?.id === reply.id;
    if (reply.ok && structureFor && structureFor.size > 1_000_000) startStructureWorker();
    if (reply.ok) structureFor = arrived ? null : { id: reply.id, size: reply.octets.length };
    lastDrawn = reply.id;
    delete document.body.dataset.compiling;
    onCompiled(reply, ms);
    if (arrived) onStructure(early);
    early = null;
  };

  // An import or a compile outside the editor: the worker's reply.
  function request(message, transfer = []) {
    return new Promise((resolve) => waiting.set(post(message, transfer), resolve));
  }

  return { compile, request, timings, wasmTimings };
}
