// The compiler's side of the page: runs the WebAssembly module off the main
// thread. It keeps its own copy of the editor's text, so that a key costs
// the page only the message of what changed. Requests, one at a time:
//   {id, op: 'compile', text | changes, label}: the editor's text, whole or
//       as the changes (a ChangeSet's JSON, or null for none) since the
//       last one
//   {id, op: 'compileText', text, label}: another text, for scripts
//   {id, op: 'import', input: Uint8Array, form}: form is a name of the
//       library's table of input forms (op 'forms')
//   {id, op: 'forms'}: that table, [{name, title}, ...]
//   {id, op: 'sniff', text}: whether text pasted into the editor is rather
//       an input to import: text that does not compile but that the library
//       reads as pasted text (PEM, else hexadecimal, else Base64)
//   {id, op: 'link', label}: the address fragment of the editor's text
// The same script runs a second worker, named 'structure', which finds the
// brace groups and elements of each text that compiled (op 'structure'),
// sent to it by the first over a MessageChannel: a text of megabytes takes
// seconds there, and the next compile does not wait for it. It works only on
// the newest text it has been sent. Every reply carries the request's id. Offsets in replies
// are character offsets (UTF-16 code units) of the text and octet offsets of
// the output. When the module cannot load, every reply is {failed: message}.
import createTagsmith from './tagsmith.mjs';
import { ChangeSet, Text } from '@codemirror/state';
import { ELEMENT, FINDING, GROUP, family, packRows } from './rows.js';
import { ENCODE_LIMIT, encodeLink } from './share.js';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

let module = null;
let loadFailure = null;

async function load() {
  try {
    module = await createTagsmith();
  } catch (e) {
    loadFailure = `the WebAssembly module did not load (${e?.message ?? e})`;
  }
}

// Copies `bytes` into the module's memory; the caller frees the pointer.
function put(bytes) {
  const ptr = module._malloc(Math.max(1, bytes.length));
  module.HEAPU8.set(bytes, ptr);
  return ptr;
}

function octets() {
  const ptr = module._ts_octets();
  return module.HEAPU8.slice(ptr, ptr + module._ts_octets_size());
}

function text() {
  return decoder.decode(textBytes());
}

function textBytes() {
  const ptr = module._ts_text();
  return module.HEAPU8.slice(ptr, ptr + module._ts_text_size());
}

function json() {
  const ptr = module._ts_json();
  return JSON.parse(decoder.decode(module.HEAPU8.subarray(ptr, ptr + module._ts_json_size())));
}

// Copies the UTF-8 of `source` into the module's memory: {ptr, size}; the
// caller frees the pointer. ASCII, the usual case, is copied code unit by
// code unit, several times faster than a TextEncoder here.
function putText(source) {
  const n = source.length;
  let ptr = module._malloc(Math.max(1, n));
  const heap = module.HEAPU8;
  for (let i = 0; i < n; i++) {
    const c = source.charCodeAt(i);
    if (c >= 0x80) {
      module._free(ptr);
      const bytes = encoder.encode(source);
      ptr = put(bytes);
      return { ptr, size: bytes.length };
    }
    heap[ptr + i] = c;
  }
  return { ptr, size: n };
}

// Byte offsets of the UTF-8 text to character offsets of the string: an
// identity for ASCII, else a table built in one pass.
function charOffsets(source, size) {
  if (size === source.length) return (b) => b;
  const table = new Uint32Array(size + 1);
  let b = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source.charCodeAt(i);
    let n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    const start = i;
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < source.length && (source.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      n = 4;
      i++;
    }
    for (let k = 0; k < n; k++) table[b + k] = start;
    b += n;
  }
  table[b] = source.length;
  return (offset) => table[Math.min(Math.max(offset, 0), size)];
}

function compile(request) {
  const { text: source, label } = request;
  const labelBytes = encoder.encode(label);
  const t0 = performance.now();
  const { ptr: sp, size } = putText(source);
  const lp = put(labelBytes);
  let ok;
  try {
    ok = module._ts_compile(sp, size, lp, labelBytes.length);
  } finally {
    module._free(sp);
    module._free(lp);
  }
  const meta = json();
  const wasmMs = performance.now() - t0;
  if (!ok) {
    const at = charOffsets(source, size)(meta.offset);
    return { reply: { ok: false, message: meta.message, line: meta.line, at, wasmMs } };
  }
  const out = octets();
  if (request.structure) {
    lastJob = { id: request.id, source, octets: out.slice() }; // `out` goes to the page
    structurePort?.postMessage({ ...lastJob, octets: lastJob.octets.slice() });
  }
  // The PEM blocks as ASCII bytes: handed over, where a string would be copied.
  const pem = textBytes();
  return { reply: { ok: true, octets: out, pem, blocks: meta.blocks, wasmMs }, transfer: [out.buffer, pem.buffer] };
}

let kept = Text.empty; // the editor's text

function keep({ text, changes }) {
  if (text !== undefined) kept = Text.of(text.split('\n'));
  else if (changes) kept = ChangeSet.fromJSON(changes).apply(kept);
  return kept.toString();
}

async function link({ label }) {
  if (kept.length > ENCODE_LIMIT) return { reply: { ok: true, tooLong: `${kept.length.toLocaleString('en')} characters` } };
  return { reply: { ok: true, hash: await encodeLink(kept.toString(), label) } };
}

// The structure of `source` and its octets.
function structure({ source, octets: out }) {
  const t0 = performance.now();
  const { ptr: sp, size } = putText(source);
  const op = put(out);
  try {
    module._ts_structure(sp, size, op, out.length);
  } finally {
    module._free(sp);
    module._free(op);
  }
  const meta = json();
  const toChar = charOffsets(source, size);
  for (const g of meta.groups) {
    g.sourceStart = toChar(g.sourceStart);
    g.sourceEnd = toChar(g.sourceEnd);
  }
  // Each finding a row of its own, with the element it is about.
  const findingRows = [];
  meta.elements.forEach((e, i) => {
    for (const f of e.findings) {
      findingRows.push({
        element: i,
        offset: e.offset,
        end: e.offset + e.headerLength + e.contentLength + (e.indefinite ? 2 : 0),
        // The octets marked in the dump: a constructed element's header,
        // its contents being elements of their own.
        markEnd: e.constructed ? e.offset + e.headerLength : e.offset + e.headerLength + e.contentLength,
        ...f,
      });
    }
  });
  const groups = packRows(meta.groups, GROUP);
  const elements = packRows(meta.elements, ELEMENT);
  const findings = packRows(findingRows, FINDING);
  // The tree's links (parent, place among siblings), found here rather than
  // on the page.
  const links = family(elements.table.numbers.depth);
  return {
    reply: {
      ok: true, groups: groups.table, elements: elements.table, findings: findings.table, links,
      wasmMs: performance.now() - t0,
    },
    transfer: [
      ...groups.transfer, ...elements.transfer, ...findings.transfer,
      links.parent.buffer, links.position.buffer, links.children.buffer,
    ],
  };
}

function importInput({ input, form }) {
  const ptr = put(input);
  const name = encoder.encode(form);
  const np = put(name);
  let ok;
  try {
    ok = module._ts_decompile(ptr, input.length, np, name.length);
  } finally {
    module._free(ptr);
    module._free(np);
  }
  const meta = json();
  if (!ok) return { reply: { ok: false, form: meta.form, message: meta.message, line: meta.line } };
  const out = octets();
  return {
    reply: {
      ok: true, text: text(), octets: out, form: meta.form, readAs: meta.readAs, readAsTitle: meta.readAsTitle,
      wholeBER: meta.wholeBER, labels: meta.labels, warnings: meta.warnings,
    },
    transfer: [out.buffer],
  };
}

function inputForms() {
  module._ts_input_forms();
  return { reply: { ok: true, forms: json().forms } };
}

// Text pasted into the editor that does not compile, read as pasted text:
// offered for import when it is PEM, or when its octets are whole BER
// elements (a word that happens to be Base64 is no input).
function sniff({ text: pasted }) {
  const { ptr, size } = putText(pasted);
  try {
    if (module._ts_compile(ptr, size, 0, 0)) return { reply: { ok: true, offer: null } };
  } finally {
    module._free(ptr);
  }
  const bytes = encoder.encode(pasted);
  const r = importInput({ input: bytes, form: 'pasted' }).reply;
  if (!r.ok || (r.readAs !== 'pem' && !r.wholeBER)) return { reply: { ok: true, offer: null } };
  return { reply: { ok: true, offer: { readAsTitle: r.readAsTitle, labels: r.labels, octets: r.octets.length } } };
}

const ready = load();
const pending = []; // requests not handled yet
let running = false;

function send(request, op, result) {
  const reply = result.reply;
  reply.id = request.id;
  reply.op = op;
  self.postMessage(reply, result.transfer ?? []);
}

async function run() {
  if (running) return;
  running = true;
  await ready;
  while (pending.length) {
    const request = pending.shift();
    if (loadFailure) {
      send(request, request.op, { reply: { ok: false, failed: loadFailure } });
      continue;
    }
    try {
      if (request.op === 'import') {
        send(request, 'import', importInput(request));
      } else if (request.op === 'forms') {
        send(request, 'forms', inputForms());
      } else if (request.op === 'sniff') {
        send(request, 'sniff', sniff(request));
      } else if (request.op === 'link') {
        send(request, 'link', await link(request));
      } else if (request.op === 'compileText') {
        send(request, 'compile', compile(request));
      } else {
        send(request, 'compile', compile({ id: request.id, text: keep(request), label: request.label, structure: true }));
      }
    } catch (e) {
      // The module aborts when memory runs out; start a fresh one.
      send(request, request.op, { reply: { ok: false, message: 'out of memory', line: 0, at: 0, fatal: String(e) } });
      await load();
    }
  }
  running = false;
}

let structurePort = null; // the compiler's line to the structure worker
let lastJob = null; // the structure job sent last, sent again to a new structure worker

if (self.name === 'structure') {
  // Only the newest text is worth its structure.
  let newest = null;
  const work = async () => {
    await ready;
    const job = newest;
    newest = null;
    if (!job) return;
    if (loadFailure) return;
    try {
      send(job, 'structure', structure(job));
    } catch (e) {
      await load(); // out of memory: the tree stays as it was
    }
  };
  self.onmessage = (event) => {
    event.data.port.onmessage = (e) => {
      newest = e.data;
      setTimeout(work, 0);
    };
  };
} else {
  self.onmessage = (event) => {
    if (event.data.op === 'connect') {
      structurePort = event.data.port;
      if (lastJob) structurePort.postMessage({ ...lastJob, octets: lastJob.octets.slice() });
      return;
    }
    pending.push(event.data);
    run();
  };
}
