// The rows that come out of the WebAssembly module (see bindings.cc), in one
// place: the worker packs the module's JSON rows into tables of columns,
// which cross to the page without copying (typed arrays are transferred,
// each text column is one string), and the page reads them by field name.
//
// A table has a `count`, one typed array per number or flag field, and for
// text fields `text(field, i)`; `row(i)` gives one row as an object with
// every field. Text columns cross as UTF-16 code units in one typed array
// each: a string of megabytes would be copied, and a typed array is handed
// over.

// Brace groups of the text and the element each makes (source offsets in
// characters of the text, the rest in octets).
export const GROUP = {
  numbers: ['sourceStart', 'sourceEnd', 'headerStart', 'contentStart', 'contentEnd', 'depth'],
  flags: [],
  texts: [],
};

// Elements of the octets, in order; a row with an empty tag is octets that
// are no element, the reason in its findings. Findings (departures from
// DER, each {rule, clause, message}) become one line each: "X.690 10.1: a
// length of 1 in 2 octets".
// `field` and `path` name the element's field where the library knows it
// ("notBefore", "tbsCertificate.validity.notBefore"), empty elsewhere.
export const ELEMENT = {
  numbers: ['offset', 'headerLength', 'contentLength', 'depth'],
  flags: ['indefinite', 'constructed'],
  texts: ['tag', 'value', 'preview', 'note', 'findings', 'field', 'path'],
};

// The findings, each a row: the element it is about (its index, and the
// octets [offset, end) it takes), the octets [offset, markEnd) the dump
// marks, the rule and clause it departs from, the message, and the field
// path where the library knows it.
export const FINDING = {
  numbers: ['element', 'offset', 'end', 'markEnd'],
  flags: [],
  texts: ['rule', 'clause', 'message', 'path'],
};

// For each element of a pre-order list given by its depths: its parent (n
// for the top level), its position among its siblings from 1, and the
// number of children of each (children[n]: the top level). One pass, any
// depth.
export function family(depths) {
  const n = depths.length;
  const parent = new Int32Array(n);
  const position = new Int32Array(n);
  const children = new Int32Array(n + 1);
  const open = new Int32Array(n + 1); // ancestors of the current element
  let top = 0;
  for (let i = 0; i < n; i++) {
    const depth = depths[i];
    if (top > depth) top = depth;
    const p = top ? open[top - 1] : n;
    parent[i] = p;
    position[i] = ++children[p];
    open[top++] = i;
  }
  return { parent, position, children };
}

// In the worker: rows (objects with the schema's fields) to a table, and the
// buffers to transfer with it.
export function packRows(rows, schema) {
  const count = rows.length;
  const table = { count, numbers: {}, flags: {}, texts: {} };
  const transfer = [];
  for (const name of schema.numbers) {
    const column = new Float64Array(count);
    for (let i = 0; i < count; i++) column[i] = rows[i][name];
    table.numbers[name] = column;
    transfer.push(column.buffer);
  }
  for (const name of schema.flags) {
    const column = new Uint8Array(count);
    for (let i = 0; i < count; i++) column[i] = rows[i][name] ? 1 : 0;
    table.flags[name] = column;
    transfer.push(column.buffer);
  }
  for (const name of schema.texts) {
    const starts = new Uint32Array(count + 1);
    const parts = [];
    let at = 0;
    for (let i = 0; i < count; i++) {
      const value = rows[i][name];
      const s = Array.isArray(value) ? value.map((f) => `${f.clause}: ${f.message}`).join('\n') : value ?? '';
      starts[i] = at;
      at += s.length;
      parts.push(s);
    }
    starts[count] = at;
    const all = parts.join('');
    const units = new Uint16Array(all.length);
    for (let k = 0; k < all.length; k++) units[k] = all.charCodeAt(k);
    table.texts[name] = { starts, units };
    transfer.push(starts.buffer, units.buffer);
  }
  return { table, transfer };
}

// On the page: the packed table, read by field name.
export class Table {
  constructor(packed, schema) {
    this.count = packed.count;
    this.schema = schema;
    this.texts_ = packed.texts;
    for (const name of schema.numbers) this[name] = packed.numbers[name];
    for (const name of schema.flags) this[name] = packed.flags[name];
  }

  text(name, i) {
    const { starts, units } = this.texts_[name];
    return String.fromCharCode.apply(null, units.subarray(starts[i], starts[i + 1]));
  }

  row(i) {
    const row = { index: i };
    for (const name of this.schema.numbers) row[name] = this[name][i];
    for (const name of this.schema.flags) row[name] = this[name][i] === 1;
    for (const name of this.schema.texts) row[name] = this.text(name, i);
    return row;
  }

  static empty(schema) {
    return new Table(packRows([], schema).table, schema);
  }
}

// Where an element's octets end, end-of-contents octets included.
export function elementEnd(elements, i) {
  return elements.offset[i] + elements.headerLength[i] + elements.contentLength[i] + (elements.indefinite[i] ? 2 : 0);
}
