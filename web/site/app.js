// The playground page: the editor, the octets, the tree and the PEM block,
// kept in step with the text. All compiling happens in worker.js; this side
// only sends the latest text and draws what comes back.

const $ = (id) => document.getElementById(id);
const source = $('source');
const gutterLines = $('gutter-lines');
const marks = $('marks');
const errorsBox = $('errors');
const octetsBox = $('octets');
const treeBox = $('tree');
const pemBox = $('pem');
const pemLabel = $('pem-label');
const statusBox = $('status');
const importBox = $('import');
const importStatus = $('import-status');

const ROW = 20; // px, the line height of the editor, the dump and the tree
let PER_ROW = 16; // octets per line of the dump: 8 where the page is narrow
const HASH_LIMIT = 200000; // longer texts are not put in the address

// ---------------------------------------------------------------------------
// The worker

const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
let nextId = 1;
const waiting = new Map(); // id -> resolve, for requests outside the editor's (imports, scripts)
let inFlight = null; // {id, sentAt} of the compile request on its way
let queued = false; // the text changed while a compile was on its way
const timings = []; // round trips of compile requests, ms
const wasmTimings = []; // of each, the time spent in the module, ms

function request(message, transfer = []) {
  const id = nextId++;
  worker.postMessage({ ...message, id }, transfer);
  return id;
}

function compileNow() {
  if (inFlight) {
    queued = true;
    return;
  }
  queued = false;
  const id = request({ op: 'compile', text: source.value, label: pemLabel.value });
  inFlight = { id, sentAt: performance.now() };
  document.body.dataset.compiling = 'true';
}

worker.onmessage = (event) => {
  const reply = event.data;
  if (reply.op === 'import' || waiting.has(reply.id)) {
    const resolve = waiting.get(reply.id);
    waiting.delete(reply.id);
    resolve?.(reply);
    return;
  }
  if (!inFlight || reply.id !== inFlight.id) return;
  const ms = performance.now() - inFlight.sentAt;
  inFlight = null;
  timings.push(ms);
  if (timings.length > 1000) timings.splice(0, 500);
  if (queued) {
    compileNow(); // a newer text waits: draw only its result
    return;
  }
  delete document.body.dataset.compiling;
  show(reply, ms);
};

function importRequest(input, form) {
  return new Promise((resolve) => {
    const id = request({ op: 'import', input, form }, [input.buffer]);
    waiting.set(id, resolve);
  });
}

// ---------------------------------------------------------------------------
// State of the page

let result = null; // the last successful compile: octets, groups, elements
let failure = null; // the last error
let selection = null; // {start, headerEnd, end, element, group}
let visible = []; // indices of the tree's rows in view order
const collapsed = new Set(); // "offset:depth" of collapsed elements
let expectRoundTrip = null; // octets an import should give back
let compiledCount = 0;

// Element rows from the worker: [offset, headerLength, contentLength,
// indefinite, constructed, depth, tag, value, note].
const E = { offset: 0, header: 1, length: 2, indefinite: 3, constructed: 4, depth: 5, tag: 6, value: 7, note: 8 };
// Group rows: [sourceStart, sourceEnd, startLine, endLine, headerStart,
// contentStart, contentEnd, depth].
const G = { start: 0, end: 1, startLine: 2, endLine: 3, header: 4, content: 5, contentEnd: 6, depth: 7 };

function elementEnd(e) {
  return e[E.offset] + e[E.header] + e[E.length] + (e[E.indefinite] ? 2 : 0);
}

function show(reply, ms) {
  compiledCount++;
  document.body.dataset.compiled = String(compiledCount);
  statusBox.textContent = `compiled in ${ms.toFixed(1)} ms`;
  wasmTimings.push(reply.wasmMs);
  if (wasmTimings.length > 1000) wasmTimings.splice(0, 500);
  document.body.classList.toggle('stale', !reply.ok && result !== null);
  for (const id of ['download-der', 'download-pem', 'copy-der', 'copy-pem']) $(id).disabled = !reply.ok;
  if (!reply.ok) {
    failure = reply;
    showError(reply);
    // The panes keep the last octets that compiled, marked as such.
    if (result) $('octet-count').textContent = `${result.octets.length} octets, from the last text that compiled`;
    if (expectRoundTrip) {
      importStatus.textContent = `round trip: the text does not compile (${reply.message})`;
      expectRoundTrip = null;
    }
    drawMarks();
    drawGutter();
    updateHash(); // a link to a text with an error is a link too
    return;
  }
  failure = null;
  errorsBox.textContent = '';
  const previous = selection && result ? selection : null;
  result = reply;
  result.headerToGroup = new Map();
  reply.groups.forEach((g, i) => {
    if (!result.headerToGroup.has(g[G.header])) result.headerToGroup.set(g[G.header], i);
  });
  result.offsetToElement = new Map();
  reply.elements.forEach((e, i) => result.offsetToElement.set(`${e[E.offset]}:${e[E.depth]}`, i));
  $('octet-count').textContent = `${reply.octets.length} octets`;
  $('element-count').textContent = reply.elements.length ? `${reply.elements.length} elements` : '';
  pemBox.value = reply.pem;
  if (expectRoundTrip) {
    importStatus.textContent = roundTrip(expectRoundTrip, reply.octets);
    expectRoundTrip = null;
  }
  // Keep the element selected across edits when it is still there.
  selection = null;
  if (previous) {
    const again = previous.element != null ? result.offsetToElement.get(previous.key) : undefined;
    if (again !== undefined) selectElement(again, 'keep');
  }
  computeVisible();
  octetList.setCount(Math.ceil(reply.octets.length / PER_ROW));
  treeList.setCount(visible.length);
  drawMarks();
  drawGutter();
  updateHash();
}

function roundTrip(expected, got) {
  const n = Math.min(expected.length, got.length);
  for (let i = 0; i < n; i++) {
    if (expected[i] !== got[i]) return `round trip: differs at octet ${i}`;
  }
  if (expected.length !== got.length) return `round trip: ${got.length} octets instead of ${expected.length}`;
  return `round trip: identical, ${got.length} octets`;
}

// ---------------------------------------------------------------------------
// Errors

function showError(reply) {
  const { line, column } = reply.at;
  errorsBox.textContent = '';
  const message = document.createElement('div');
  message.className = 'message';
  message.textContent = `Syntax error: ${reply.message}`;
  const where = document.createElement('div');
  where.className = 'where';
  where.textContent = `at line ${line}, column ${column}`;
  const go = document.createElement('button');
  go.type = 'button';
  go.textContent = 'Go there';
  go.addEventListener('click', () => {
    source.focus();
    source.setSelectionRange(reply.at.offset, reply.at.offset);
    scrollEditorTo(line);
  });
  where.append(go);
  errorsBox.append(message, where);
  errorsBox.dataset.line = String(line);
  errorsBox.dataset.column = String(column);
}

// ---------------------------------------------------------------------------
// The editor: gutter and marks follow the textarea's scrolling.

let lineCount = 1;
let charWidth = 7.8;
// The editor's scroll position and height, kept from its events: reading
// them from the element after a change would force a layout of the page.
const view = { top: 0, left: 0, height: 0 };
new ResizeObserver(() => {
  view.height = source.clientHeight;
  drawGutter();
}).observe(source);

function measureChar() {
  const probe = document.createElement('span');
  probe.textContent = 'x'.repeat(100);
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font:13px var(--mono)';
  source.parentElement.append(probe);
  charWidth = probe.getBoundingClientRect().width / 100 || charWidth;
  probe.remove();
}

function countLines(text) {
  let n = 1;
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) n++;
  return n;
}

function selectedLines() {
  if (!selection || selection.group == null || !result || failure) return null;
  const g = result.groups[selection.group];
  return g ? [g[G.startLine], g[G.endLine]] : null;
}

function drawGutter() {
  const first = Math.floor(view.top / ROW);
  const count = Math.ceil(view.height / ROW) + 2;
  const last = Math.min(lineCount, first + count);
  const lines = selectedLines();
  const errLine = failure ? failure.at.line : 0;
  let html = '';
  for (let n = first + 1; n <= last; n++) {
    const cls = n === errLine ? ' class="err"' : lines && n >= lines[0] && n <= lines[1] ? ' class="sel"' : '';
    html += `<div${cls}>${n}</div>`;
  }
  gutterLines.innerHTML = html;
  gutterLines.style.transform = `translateY(${first * ROW - view.top}px)`;
}

function drawMarks() {
  let html = '';
  const lines = selectedLines();
  if (lines) {
    html += `<div class="hl" style="top:${4 + (lines[0] - 1) * ROW}px;height:${(lines[1] - lines[0] + 1) * ROW}px"></div>`;
  }
  if (failure) {
    const { line, column } = failure.at;
    const top = 4 + (line - 1) * ROW;
    html += `<div class="err-line" style="top:${top}px;height:${ROW}px"></div>`;
    html += `<div class="err-at" style="top:${top}px;height:${ROW}px;left:${8 + cellsBefore(failure.at.offset, column) * charWidth - 1}px"></div>`;
  }
  marks.innerHTML = html;
  marks.dataset.lines = lines ? `${lines[0]}-${lines[1]}` : '';
  syncScroll();
}

// The cells of the monospaced editor before the character at `offset` in
// `column` (from 1): tabs stop at every eighth cell, as the editor's CSS says.
function cellsBefore(offset, column) {
  const text = source.value;
  let cells = 0;
  for (let i = offset - column + 1; i < offset; i++) cells = text[i] === '\t' ? (Math.floor(cells / 8) + 1) * 8 : cells + 1;
  return cells;
}

function syncScroll() {
  marks.style.transform = `translate(${-view.left}px, ${-view.top}px)`;
}

function scrollEditorTo(line) {
  const top = (line - 1) * ROW;
  if (top < view.top || top > view.top + view.height - 2 * ROW) {
    view.top = Math.max(0, top - view.height / 3); // the scroll event corrects it at the end
    source.scrollTop = view.top;
  }
}

source.addEventListener('scroll', () => {
  view.top = source.scrollTop;
  view.left = source.scrollLeft;
  syncScroll();
  drawGutter();
});

source.addEventListener('input', () => {
  $('examples').value = ''; // an edited example is no longer the example
  lineCount = countLines(source.value);
  drawGutter();
  compileNow();
});

// Moving the caret selects the innermost group whose lines hold it.
function caretMoved() {
  if (!result || failure) return;
  const caret = source.selectionStart;
  const text = source.value;
  let line = 1;
  for (let i = text.indexOf('\n'); i >= 0 && i < caret; i = text.indexOf('\n', i + 1)) line++;
  const groups = result.groups;
  let best = -1;
  for (let i = 0; i < groups.length && groups[i][G.startLine] <= line; i++) {
    const g = groups[i];
    if (g[G.endLine] < line) continue;
    if (best < 0 || g[G.depth] > groups[best][G.depth]) best = i;
    else if (g[G.depth] === groups[best][G.depth] && g[G.start] <= caret && caret <= g[G.end]) best = i;
  }
  if (best >= 0) selectGroup(best, 'caret');
}

let caretTimer = 0;
function caretSoon() {
  clearTimeout(caretTimer);
  caretTimer = setTimeout(caretMoved, 30);
}
source.addEventListener('click', caretSoon);
source.addEventListener('keyup', (e) => {
  if (e.key.startsWith('Arrow') || e.key === 'Home' || e.key === 'End' || e.key.startsWith('Page')) caretSoon();
});
document.addEventListener('selectionchange', () => {
  if (document.activeElement === source) caretSoon();
});

// ---------------------------------------------------------------------------
// Selection: one element (or group), shown in all three places.

function selectElement(index, from, groupIndex) {
  const e = result.elements[index];
  const start = e[E.offset];
  const group = groupIndex ?? result.headerToGroup.get(start);
  selection = {
    start,
    headerEnd: start + e[E.header],
    end: elementEnd(e),
    element: index,
    key: `${start}:${e[E.depth]}`,
    group: group !== undefined && result.groups[group][G.content] === start + e[E.header] ? group : null,
  };
  if (from !== 'keep') drawSelection(from);
}

function selectGroup(index, from) {
  const g = result.groups[index];
  const el = result.elements.findIndex((e) => e[E.offset] === g[G.header] && e[E.offset] + e[E.header] === g[G.content]);
  if (el >= 0) {
    selectElement(el, from, index);
    return;
  }
  const indefinite = result.octets[g[G.content] - 1] === 0x80;
  selection = {
    start: g[G.header],
    headerEnd: g[G.content],
    end: g[G.contentEnd] + (indefinite && g[G.content] - g[G.header] >= 1 ? 2 : 0),
    element: null,
    key: null,
    group: index,
  };
  drawSelection(from);
}

// The innermost of a pre-order list of ranges that holds `offset`.
function innermost(list, startOf, endOf, offset) {
  let lo = 0;
  let hi = list.length - 1;
  let last = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (startOf(list[mid]) <= offset) {
      last = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  for (let i = last; i >= 0; i--) if (endOf(list[i]) > offset) return i;
  return -1;
}

function selectOctet(offset, from) {
  if (!result) return;
  octetCursor = offset;
  if (result.elements.length) {
    const i = innermost(result.elements, (e) => e[E.offset], elementEnd, offset);
    if (i >= 0) return selectElement(i, from);
  } else {
    const i = innermost(result.groups, (g) => g[G.header], (g) => g[G.contentEnd], offset);
    if (i >= 0) return selectGroup(i, from);
  }
  selection = null;
  drawSelection(from);
}

function drawSelection(from) {
  octetsBox.dataset.selStart = selection ? String(selection.start) : '';
  octetsBox.dataset.selEnd = selection ? String(selection.end) : '';
  if (selection && from !== 'octet') {
    octetCursor = selection.start;
    octetList.scrollToRow(Math.floor(selection.start / PER_ROW));
  }
  octetList.render();
  if (selection && selection.element != null) {
    revealElement(selection.element);
    const row = visible.indexOf(selection.element);
    if (row >= 0 && from !== 'tree') treeList.scrollToRow(row);
  }
  treeList.render();
  const lines = selectedLines();
  if (lines && from !== 'caret') scrollEditorTo(lines[0]);
  drawMarks();
  drawGutter();
}

// ---------------------------------------------------------------------------
// Virtual lists: the dump and the tree draw only the rows in view.

class VirtualList {
  constructor(box, renderRow, empty) {
    this.box = box;
    this.spacer = box.querySelector('.spacer');
    this.rows = box.querySelector('.rows');
    this.renderRow = renderRow;
    this.empty = empty;
    this.count = 0;
    this.frame = 0;
    // Scroll position and height kept from events, as for the editor.
    this.top = 0;
    this.height = box.clientHeight;
    box.addEventListener('scroll', () => {
      this.top = box.scrollTop;
      if (!this.frame) this.frame = requestAnimationFrame(() => this.render());
    });
    new ResizeObserver(() => {
      this.height = box.clientHeight;
      this.render();
    }).observe(box);
  }

  setCount(n) {
    this.count = n;
    this.spacer.style.height = `${n * ROW}px`;
    this.render();
  }

  scrollToRow(i) {
    const top = i * ROW;
    if (top < this.top || top + ROW > this.top + this.height) {
      this.top = Math.max(0, Math.min(top - this.height / 3, this.count * ROW - this.height));
      this.box.scrollTop = this.top;
    }
  }

  render() {
    this.frame = 0;
    if (!this.count) {
      this.rows.style.transform = '';
      this.rows.innerHTML = this.empty();
      return;
    }
    const top = Math.min(this.top, Math.max(0, this.count * ROW - this.height)); // a shorter list scrolls back
    const first = Math.max(0, Math.floor(top / ROW) - 2);
    const last = Math.min(this.count, first + Math.ceil(this.height / ROW) + 4);
    let html = '';
    for (let i = first; i < last; i++) html += this.renderRow(i);
    this.rows.style.transform = `translateY(${first * ROW}px)`;
    this.rows.innerHTML = html;
  }
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));
let octetCursor = -1;

function octetRow(row) {
  const octets = result.octets;
  const from = row * PER_ROW;
  const to = Math.min(octets.length, from + PER_ROW);
  const sel = selection;
  let html = `<div class="r"><span class="o">${from.toString(16).padStart(8, '0')}</span>`;
  let ascii = '';
  for (let i = from; i < to; i++) {
    let cls = 'b';
    if (sel && i >= sel.start && i < sel.end) cls += i < sel.headerEnd ? ' h' : ' c';
    if (i === octetCursor) cls += ' at';
    html += `<span class="${cls}" data-o="${i}">${HEX[octets[i]]}</span>`;
    const c = octets[i];
    ascii += c >= 0x20 && c < 0x7f ? String.fromCharCode(c) : '.';
  }
  html += '   '.repeat(from + PER_ROW - to);
  html += `<span class="a">${escapeHtml(ascii)}</span></div>`;
  return html;
}

const octetList = new VirtualList(octetsBox, octetRow, () =>
  `<div class="empty">${failure ? 'No octets: the text has an error.' : 'No octets.'}</div>`);

octetsBox.addEventListener('click', (e) => {
  const b = e.target.closest('[data-o]');
  if (b) selectOctet(Number(b.dataset.o), 'octet');
});

octetsBox.addEventListener('keydown', (e) => {
  if (!result || !result.octets.length) return;
  const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -PER_ROW, ArrowDown: PER_ROW };
  let at = octetCursor < 0 ? 0 : octetCursor;
  if (e.key in steps) at += steps[e.key];
  else if (e.key === 'Home') at = 0;
  else if (e.key === 'End') at = result.octets.length - 1;
  else return;
  e.preventDefault();
  at = Math.max(0, Math.min(result.octets.length - 1, at));
  selectOctet(at, 'octet');
  octetCursor = at;
  octetList.scrollToRow(Math.floor(at / PER_ROW));
  octetList.render();
});

// The tree: elements in pre-order, less the insides of collapsed ones.

function keyOf(e) {
  return `${e[E.offset]}:${e[E.depth]}`;
}

function computeVisible() {
  visible = [];
  if (!result) return;
  const els = result.elements;
  let skipDeeper = Infinity;
  for (let i = 0; i < els.length; i++) {
    const d = els[i][E.depth];
    if (d > skipDeeper) continue;
    skipDeeper = Infinity;
    visible.push(i);
    if (collapsed.has(keyOf(els[i]))) skipDeeper = d;
  }
}

function hasChildren(i) {
  const els = result.elements;
  return i + 1 < els.length && els[i + 1][E.depth] > els[i][E.depth];
}

// Expands the ancestors of element `i`, so that its row is in the tree.
function revealElement(i) {
  const els = result.elements;
  let depth = els[i][E.depth];
  let changed = false;
  for (let j = i - 1; j >= 0 && depth > 0; j--) {
    if (els[j][E.depth] < depth) {
      depth = els[j][E.depth];
      if (collapsed.delete(keyOf(els[j]))) changed = true;
    }
  }
  if (changed) {
    computeVisible();
    treeList.setCount(visible.length);
  }
}

function escapeHtml(s) {
  return s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function treeRow(row) {
  const i = visible[row];
  const e = result.elements[i];
  const selected = selection && selection.element === i;
  const parent = hasChildren(i);
  const open = parent && !collapsed.has(keyOf(e));
  const twisty = parent ? (open ? '▾' : '▸') : ' ';
  const length = e[E.indefinite] ? `${e[E.length]}, indefinite` : `${e[E.length]}`;
  const value = e[E.value] ? ` <span class="val">${escapeHtml(e[E.value])}</span>` : '';
  const note = e[E.note] ? ` <span class="cmt"># ${escapeHtml(e[E.note])}</span>` : '';
  return (
    `<div class="t" role="treeitem" id="el-${i}" data-i="${i}" aria-level="${e[E.depth] + 1}"` +
    ` aria-selected="${selected ? 'true' : 'false'}"${parent ? ` aria-expanded="${open}"` : ''}` +
    ` style="padding-left:${e[E.depth] * 2 + 0.5}ch">` +
    `<span class="tw" data-toggle="${i}">${twisty}</span><span class="tag">${escapeHtml(e[E.tag])}</span>${value}${note}` +
    ` <span class="meta" title="offset ${e[E.offset]}, header ${e[E.header]} octets, contents ${length} octets">` +
    `@${e[E.offset]} ${e[E.header]}+${length}</span></div>`
  );
}

const treeList = new VirtualList(treeBox, treeRow, () =>
  `<div class="empty">${!result ? '' : result.octets.length ? 'The element list is not available.' : 'No elements.'}</div>`);

const treeRender = treeList.render.bind(treeList);
treeList.render = () => {
  treeRender();
  const sel = selection && selection.element != null ? document.getElementById(`el-${selection.element}`) : null;
  if (sel) treeBox.setAttribute('aria-activedescendant', sel.id);
  else treeBox.removeAttribute('aria-activedescendant');
};

function toggle(i, open) {
  const key = keyOf(result.elements[i]);
  if (open === undefined) open = collapsed.has(key);
  if (open) collapsed.delete(key);
  else collapsed.add(key);
  computeVisible();
  treeList.setCount(visible.length);
}

treeBox.addEventListener('click', (e) => {
  if (!result) return;
  const t = e.target.closest('[data-toggle]');
  if (t && hasChildren(Number(t.dataset.toggle))) {
    toggle(Number(t.dataset.toggle));
    return;
  }
  const row = e.target.closest('[data-i]');
  if (row) selectElement(Number(row.dataset.i), 'tree');
});

treeBox.addEventListener('keydown', (e) => {
  if (!result || !visible.length) return;
  const current = selection && selection.element != null ? visible.indexOf(selection.element) : -1;
  const els = result.elements;
  let row = current;
  switch (e.key) {
    case 'ArrowDown': row = Math.min(visible.length - 1, current + 1); break;
    case 'ArrowUp': row = Math.max(0, current - 1); break;
    case 'Home': row = 0; break;
    case 'End': row = visible.length - 1; break;
    case 'ArrowRight':
      if (current >= 0 && hasChildren(visible[current])) {
        if (collapsed.has(keyOf(els[visible[current]]))) toggle(visible[current], true);
        else row = current + 1;
      }
      break;
    case 'ArrowLeft':
      if (current >= 0) {
        const i = visible[current];
        if (hasChildren(i) && !collapsed.has(keyOf(els[i]))) {
          toggle(i, false);
        } else {
          for (let r = current - 1; r >= 0; r--) {
            if (els[visible[r]][E.depth] < els[i][E.depth]) {
              row = r;
              break;
            }
          }
        }
      }
      break;
    case 'Enter':
    case ' ':
      if (current >= 0) {
        // To the element's text in the editor.
        const g = selection.group != null ? result.groups[selection.group] : null;
        if (g) {
          source.focus();
          source.setSelectionRange(g[G.start], g[G.start]);
          scrollEditorTo(g[G.startLine]);
        }
      }
      break;
    default:
      return;
  }
  e.preventDefault();
  if (row < 0) row = 0;
  if (row !== current || current < 0) {
    treeList.scrollToRow(row);
    selectElement(visible[row], 'tree');
  } else {
    treeList.render();
  }
});

// ---------------------------------------------------------------------------
// PEM, downloads and copies

pemLabel.addEventListener('input', compileNow);

function octetsHex() {
  if (!result) return '';
  let s = '';
  for (const b of result.octets) s += HEX[b];
  return s;
}

function download(data, name, type) {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function fileBase() {
  const label = pemLabel.value.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
  return label || 'tagsmith';
}

$('download-der').addEventListener('click', () => {
  if (result) download(result.octets, `${fileBase()}.der`, 'application/octet-stream');
});
$('download-pem').addEventListener('click', () => {
  if (result) download(result.pem, `${fileBase()}.pem`, 'application/x-pem-file');
});

async function copy(text, what) {
  const note = $('copy-status');
  try {
    await navigator.clipboard.writeText(text);
    note.textContent = `${what} copied`;
  } catch {
    const t = document.createElement('textarea');
    t.value = text;
    document.body.append(t);
    t.select();
    const ok = document.execCommand('copy');
    t.remove();
    note.textContent = ok ? `${what} copied` : `could not copy the ${what}`;
  }
}
$('copy-der').addEventListener('click', () => result && copy(octetsHex(), 'hexadecimal'));
$('copy-pem').addEventListener('click', () => result && copy(result.pem, 'PEM block'));

// ---------------------------------------------------------------------------
// Import: PEM, hexadecimal, Base64 or binary, decompiled into the editor.

const utf8 = new TextDecoder('utf-8', { fatal: true });

// The form of an input: text that is hexadecimal or Base64, or else octets
// (which the decompiler reads as PEM when they hold armour).
function detectForm(bytes) {
  let text;
  try {
    text = utf8.decode(bytes);
  } catch {
    return 'binary';
  }
  if (text.includes('-----BEGIN ')) return 'binary';
  const t = text.trim();
  if (!t) return 'binary';
  if (/^[0-9a-fA-F\s:]+$/.test(t) && t.replace(/[\s:]/g, '').length % 2 === 0) return 'hex';
  if (/^[A-Za-z0-9+/=\s]+$/.test(t)) return 'base64';
  return 'binary';
}

async function importBytes(bytes, chosen) {
  const form = chosen === 'auto' ? detectForm(bytes) : chosen;
  const armour = new TextDecoder().decode(bytes.subarray(0, 4096)).match(/-----BEGIN ([^-\r\n]*)-----/);
  importStatus.textContent = `decompiling (${form === 'binary' ? (armour ? 'PEM' : 'binary') : form})…`;
  const reply = await importRequest(bytes, form);
  if (!reply.ok) {
    importStatus.textContent = `Cannot read the input: ${reply.message}`;
    return;
  }
  if (armour) pemLabel.value = armour[1];
  expectRoundTrip = reply.octets;
  setText(reply.text);
}

$('import-go').addEventListener('click', () => {
  importBytes(new TextEncoder().encode(importBox.value), $('import-form').value);
});
importBox.addEventListener('paste', () => {
  setTimeout(() => importBytes(new TextEncoder().encode(importBox.value), $('import-form').value), 0);
});
importBox.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
    e.preventDefault();
    $('import-go').click();
  }
});

async function importFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  importBox.value = `(${file.name}, ${bytes.length} octets)`;
  await importBytes(bytes, $('import-form').value);
}

$('import-file').addEventListener('change', (e) => {
  const file = e.target.files[0];
  if (file) importFile(file);
  e.target.value = '';
});

for (const target of [importBox, source]) {
  target.addEventListener('dragover', (e) => {
    if (!e.dataTransfer.types.includes('Files')) return;
    e.preventDefault();
    importBox.classList.add('drop');
  });
  target.addEventListener('dragleave', () => importBox.classList.remove('drop'));
  target.addEventListener('drop', (e) => {
    importBox.classList.remove('drop');
    const file = e.dataTransfer.files[0];
    if (!file) return;
    e.preventDefault();
    importFile(file);
  });
}

// ---------------------------------------------------------------------------
// The text in the address: #z= for deflated text, #t= for plain, both
// base64url of UTF-8.

function toBase64Url(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(s) {
  const b = atob(s.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(b, (c) => c.charCodeAt(0));
}

async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

const canDeflate = typeof CompressionStream === 'function';

async function encodeHash(text) {
  const bytes = new TextEncoder().encode(text);
  if (canDeflate) {
    try {
      return `z=${toBase64Url(await through(new CompressionStream('deflate-raw'), bytes))}`;
    } catch {
      // no deflate-raw here: plain
    }
  }
  return `t=${toBase64Url(bytes)}`;
}

async function decodeHash(hash) {
  const m = hash.match(/^#([zt])=(.*)$/s);
  if (!m) return null;
  try {
    let bytes = fromBase64Url(m[2]);
    if (m[1] === 'z') bytes = await through(new DecompressionStream('deflate-raw'), bytes);
    return new TextDecoder().decode(bytes);
  } catch {
    return null;
  }
}

let hashTimer = 0;
let lastHash = '';
function updateHash() {
  clearTimeout(hashTimer);
  hashTimer = setTimeout(async () => {
    const text = source.value;
    if (text.length > HASH_LIMIT) {
      // Too long for an address: none, rather than one of an older text.
      lastHash = '';
      if (location.hash) history.replaceState(null, '', location.pathname + location.search);
      return;
    }
    const hash = `#${await encodeHash(text)}`;
    if (text !== source.value) return;
    lastHash = hash;
    if (location.hash !== hash) history.replaceState(null, '', hash);
  }, 250);
}

window.addEventListener('hashchange', async () => {
  if (location.hash === lastHash) return;
  const text = await decodeHash(location.hash);
  if (text !== null) setText(text);
});

// ---------------------------------------------------------------------------
// Examples and start-up

function setText(text) {
  source.value = text;
  source.scrollTop = 0;
  view.top = 0;
  source.setSelectionRange(0, 0);
  lineCount = countLines(text);
  selection = null;
  drawGutter();
  compileNow();
}

async function loadExample(name) {
  const response = await fetch(`examples/${name}`);
  if (!response.ok) return;
  const text = await response.text();
  if (name.startsWith('certificate') || name.startsWith('malformed/')) pemLabel.value = 'CERTIFICATE';
  else if (name.startsWith('signed-data')) pemLabel.value = 'CMS';
  setText(text);
}

$('examples').addEventListener('change', (e) => {
  if (e.target.value) loadExample(e.target.value);
});

// For scripts and tests: the compile round trips measured so far, and the
// worker without the page (compile gives what the worker replies).
window.tagsmithPlayground = {
  timings,
  wasmTimings,
  compile: (text, label = '') =>
    new Promise((resolve) => waiting.set(request({ op: 'compile', text, label }), resolve)),
  selection: () => selection && { ...selection },
  result: () => result,
};

measureChar();
function fitDump() {
  const perRow = octetsBox.clientWidth < 560 ? 8 : 16;
  if (perRow === PER_ROW) return;
  PER_ROW = perRow;
  if (result) octetList.setCount(Math.ceil(result.octets.length / PER_ROW));
}
fitDump();
window.addEventListener('resize', () => {
  fitDump();
  drawGutter();
  octetList.render();
  treeList.render();
});

(async () => {
  const fromHash = await decodeHash(location.hash);
  if (fromHash !== null) {
    lastHash = location.hash;
    setText(fromHash);
  } else {
    $('examples').value = 'quickstart.txt';
    await loadExample('quickstart.txt');
  }
})();
