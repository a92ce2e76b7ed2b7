// The compiler's side of the page: runs the WebAssembly module off the main
// thread. Requests, one at a time:
//   {id, op: 'compile', text, label}
//   {id, op: 'import', input: Uint8Array, form: 'binary' | 'hex' | 'base64'}
// Every reply carries the request's id. Offsets in replies are character
// offsets (UTF-16 code units) of the text and octet offsets of the output;
// lines count from 1, columns from 1 in characters.
import createTagsmith from './tagsmith.mjs';

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const FORMS = { binary: 0, hex: 1, base64: 2 };

let module = null;

async function load() {
  module = await createTagsmith();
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
  const ptr = module._ts_text();
  return decoder.decode(module.HEAPU8.subarray(ptr, ptr + module._ts_text_size()));
}

function json() {
  const ptr = module._ts_json();
  return JSON.parse(decoder.decode(module.HEAPU8.subarray(ptr, ptr + module._ts_json_size())));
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

// The character offset each line starts at.
function lineStarts(source) {
  const starts = [0];
  for (let i = source.indexOf('\n'); i >= 0; i = source.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

function lineOf(starts, offset) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo + 1;
}

function compile({ text: source, label }) {
  const bytes = encoder.encode(source);
  const labelBytes = encoder.encode(label);
  const t0 = performance.now();
  const sp = put(bytes);
  const lp = put(labelBytes);
  let ok;
  try {
    ok = module._ts_compile(sp, bytes.length, lp, labelBytes.length);
  } finally {
    module._free(sp);
    module._free(lp);
  }
  const meta = json();
  const wasmMs = performance.now() - t0;
  const toChar = charOffsets(source, bytes.length);
  const starts = lineStarts(source);
  if (!ok) {
    const [offset, line] = meta.at;
    const at = toChar(offset);
    return {
      ok: false,
      message: meta.message,
      line: meta.line,
      at: { offset: at, line, column: at - starts[line - 1] + 1, byteOffset: offset, byteColumn: meta.at[2] },
      wasmMs,
    };
  }
  const out = octets();
  // Groups: [sourceStart, sourceEnd, startLine, endLine, headerStart,
  // contentStart, contentEnd, depth], sources in characters.
  const groups = meta.groups.map(([s, e, h, c, ce, d]) => {
    const start = toChar(s);
    const end = toChar(e);
    return [start, end, lineOf(starts, start), lineOf(starts, Math.max(start, end - 1)), h, c, ce, d];
  });
  return { ok: true, octets: out, pem: text(), groups, elements: meta.elements, findings: meta.findings, wasmMs };
}

function importInput({ input, form }) {
  const ptr = put(input);
  let ok;
  try {
    ok = module._ts_decompile(ptr, input.length, FORMS[form] ?? 0);
  } finally {
    module._free(ptr);
  }
  const meta = json();
  if (!ok) return { ok: false, message: meta.message, line: meta.line };
  return { ok: true, text: text(), octets: octets() };
}

const ready = load();

self.onmessage = async (event) => {
  const request = event.data;
  await ready;
  let reply;
  try {
    reply = request.op === 'import' ? importInput(request) : compile(request);
  } catch (e) {
    // The module aborts when memory runs out; start a fresh one.
    reply = { ok: false, message: 'out of memory', line: 0, at: { offset: 0, line: 1, column: 1 }, fatal: String(e) };
    await load();
  }
  reply.id = request.id;
  reply.op = request.op;
  const transfer = reply.octets ? [reply.octets.buffer] : [];
  self.postMessage(reply, transfer);
};
