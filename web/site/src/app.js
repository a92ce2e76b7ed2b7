// The playground page: the editor, the octets, the tree and the PEM blocks,
// kept in step with the text. All compiling happens in the worker; this
// module sends the latest text, draws what comes back and keeps one
// selection (an element, or a group) shown in the editor, the dump and the
// tree.
import { createEditor } from './editor.js';
import { createCompiler } from './compiler.js';
import { createDump } from './dump.js';
import { createTree } from './tree.js';
import { setupImport } from './import.js';
import { copy, createLinkKeeper, decodeLink, download } from './share.js';
import { ELEMENT, GROUP, Table, elementEnd } from './rows.js';

const $ = (id) => document.getElementById(id);
const errorsBox = $('errors');
const pemBox = $('pem');
const pemLabel = $('pem-label');
const statusBox = $('status');
const importStatus = $('import-status');
const examples = $('examples');

// The PEM pane shows at most this much of a large output; copies and
// downloads take all of it.
const PEM_SHOWN = 8_000;
const ascii = new TextDecoder();
// Changes to texts longer than this wait for a pause in typing.
const LARGE_TEXT = 1_000_000;

const state = {
  result: null, // the last successful compile: {octets, pem, blocks}
  failure: null, // the last error: {message, line, at}
  groups: null, // Table of GROUP rows of the result's text
  elements: null, // Table of ELEMENT rows of its octets
  selection: null, // {start, headerEnd, end, element, group, key}
  imported: null, // {octets, what, readAs}: the last import, for the round-trip note
  compiled: 0,
};

// ---------------------------------------------------------------------------
// Failure states: no worker, no WebAssembly, or a page opened as a file.

function fatal(message) {
  const box = $('fatal');
  box.hidden = false;
  box.querySelector('.why').textContent = message;
  document.body.dataset.failed = 'true';
  statusBox.textContent = 'not running';
}

// ---------------------------------------------------------------------------
// The editor and the compiler

let compileTimer = 0;
let shown = { name: '', edited: false }; // what the Examples menu names

// What changed in the editor since the text the worker holds (a ChangeSet),
// and whether the worker holds any text of it.
let unsent = null;
let workerHasText = false;

const editor = createEditor($('source'), {
  label: 'Source text',
  onChange(u) {
    unsent = unsent ? unsent.compose(u.changes) : u.changes;
    if (shown.name && !shown.edited) {
      shown.edited = true;
      showName();
    }
    clearTimeout(compileTimer);
    if (editor.length() > LARGE_TEXT) compileTimer = setTimeout(compileNow, 60);
    else compileNow();
    announceSoon();
  },
  onCaret: caretSoon,
});

const compiler = createCompiler({ onCompiled: show, onStructure: showStructure, onFailed: fatal });

// Sends the changes since the last request, or the whole text where most of
// it is new.
function compileNow() {
  compiler.compile(() => {
    const message = { label: pemLabel.value, changes: null };
    let inserted = 0;
    unsent?.iterChanges((fromA, toA, fromB, toB, text) => {
      inserted += text.length;
    });
    if (!workerHasText || inserted > 65536) message.text = editor.text();
    else if (unsent) message.changes = unsent.toJSON();
    unsent = null;
    workerHasText = true;
    return message;
  });
}

let first = true; // the page's first text is not a step to undo
function setText(text, name) {
  editor.setText(text, { undoable: !first });
  first = false;
  shown = { name, edited: false };
  showName();
}

function showName() {
  const note = $('shown');
  note.textContent = shown.name ? `Showing: ${shown.name}${shown.edited ? ' (edited)' : ''}` : '';
}

// ---------------------------------------------------------------------------
// Results

const dump = createDump($('octets'), {
  onSelect: (offset) => selectOctet(offset, 'octet'),
  emptyText: () => (state.failure && !state.result ? 'No octets: the text has an error.' : 'No octets.'),
});

const tree = createTree($('tree'), {
  onSelect: (i) => selectElement(i, 'tree'),
  onEnter: (i) => {
    const g = groupOfElement(i);
    if (g >= 0) editor.goTo(state.groups.sourceStart[g]);
  },
  emptyText: () => (!state.result ? '' : state.result.octets.length ? 'Reading the structure…' : 'No elements.'),
});

function show(reply, ms) {
  window.tagsmithPlayground.drawnAt = performance.now();
  state.compiled++;
  document.body.dataset.compiled = String(state.compiled);
  statusBox.textContent = `compiled in ${ms.toFixed(1)} ms`;
  document.body.classList.toggle('stale', !reply.ok && state.result !== null);
  for (const id of ['download-der', 'download-pem', 'copy-der', 'copy-pem']) $(id).disabled = !reply.ok;
  if (!reply.ok) {
    state.failure = reply;
    showError(reply);
    if (state.result) $('octet-count').textContent = `${state.result.octets.length} octets, from the last text that compiled`;
    roundTripNote();
    links.update(pemLabel.value); // a link to a text with an error is a link too
    return;
  }
  state.failure = null;
  showError(null);
  state.result = reply;
  $('octet-count').textContent = `${reply.octets.length} octets`;
  const pem = reply.pem; // ASCII bytes
  pemBox.value = pem.length > PEM_SHOWN
    ? `${ascii.decode(pem.subarray(0, PEM_SHOWN))}\n… ${pem.length - PEM_SHOWN} more characters: copy or download the PEM for all of it`
    : ascii.decode(pem);
  $('pem-count').textContent = reply.blocks.length > 1 ? `${reply.blocks.length} blocks` : '';
  dump.setOctets(reply.octets);
  roundTripNote();
  links.update(pemLabel.value);
}

function showStructure(reply) {
  document.body.dataset.structured = String(state.compiled);
  const previous = state.selection;
  state.groups = new Table(reply.groups, GROUP);
  state.elements = new Table(reply.elements, ELEMENT);
  $('element-count').textContent = state.elements.count ? `${state.elements.count} rows` : '';
  editor.setGroups(state.groups);
  tree.setElements(state.elements);
  // Keep the element selected across edits when it is still there.
  state.selection = null;
  if (previous?.key) {
    const [offset, depth] = previous.key.split(':').map(Number);
    const i = findElement(offset, (j) => state.elements.depth[j] === depth);
    if (i >= 0) return selectElement(i, 'keep');
  }
  drawSelection('keep');
}

// The note under the import box: what the import was read as, and whether
// the text still gives the imported octets.
function roundTripNote() {
  const imported = state.imported;
  if (!imported) return;
  let note;
  if (state.failure) {
    note = `the text does not compile (${state.failure.message})`;
  } else {
    const got = state.result.octets;
    const expected = imported.octets;
    note = `identical, ${got.length} octets`;
    const n = Math.min(expected.length, got.length);
    for (let i = 0; i < n; i++) {
      if (expected[i] !== got[i]) {
        note = `differs from the import at octet ${i}`;
        break;
      }
    }
    if (note.startsWith('identical') && expected.length !== got.length) note = `${got.length} octets instead of ${expected.length}`;
  }
  const readAs = `Read ${imported.what} as ${imported.readAs} `;
  importStatus.textContent = `${readAs}round trip: ${note}`;
}

// ---------------------------------------------------------------------------
// Errors: shown at once; announced to screen readers only once typing pauses.

function showError(failure) {
  editor.showError(failure);
  errorsBox.textContent = '';
  delete errorsBox.dataset.line;
  delete errorsBox.dataset.column;
  if (!failure) return;
  const line = editor.lineAt(failure.at);
  const column = failure.at - line.from + 1;
  const message = document.createElement('div');
  message.className = 'message';
  message.textContent = `Syntax error: ${failure.message}`;
  const where = document.createElement('div');
  where.className = 'where';
  where.textContent = `at line ${line.number}, column ${column}`;
  const go = document.createElement('button');
  go.type = 'button';
  go.textContent = 'Go there';
  go.addEventListener('click', () => editor.goTo(failure.at));
  where.append(go);
  errorsBox.append(message, where);
  errorsBox.dataset.line = String(line.number);
  errorsBox.dataset.column = String(column);
}

let announceTimer = 0;
let announced = '';
function announceSoon() {
  clearTimeout(announceTimer);
  announceTimer = setTimeout(() => {
    if (document.body.dataset.compiling) return announceSoon();
    const now = state.failure ? `Syntax error: ${state.failure.message}` : 'No errors.';
    if (now !== announced) $('announce').textContent = now;
    announced = now;
  }, 1200);
}

// ---------------------------------------------------------------------------
// Selection: one element (or group), shown in all three places.

// The first element at `offset` for which `accept(i)` holds, or -1.
function findElement(offset, accept) {
  const els = state.elements;
  let lo = 0;
  let hi = els.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (els.offset[mid] < offset) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < els.count && els.offset[i] === offset; i++) if (accept(i)) return i;
  return -1;
}

function groupOfElement(i) {
  const gs = state.groups;
  const els = state.elements;
  const header = els.offset[i];
  const content = header + els.headerLength[i];
  let lo = 0;
  let hi = gs.count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (gs.headerStart[mid] < header) lo = mid + 1;
    else hi = mid;
  }
  for (let g = lo; g < gs.count && gs.headerStart[g] === header; g++) if (gs.contentStart[g] === content) return g;
  return -1;
}

function selectElement(i, from) {
  const els = state.elements;
  const start = els.offset[i];
  const g = groupOfElement(i);
  state.selection = {
    start,
    headerEnd: start + els.headerLength[i],
    end: elementEnd(els, i),
    element: i,
    key: `${start}:${els.depth[i]}`,
    group: g >= 0 ? g : null,
  };
  drawSelection(from);
}

function selectGroup(g, from) {
  const gs = state.groups;
  const i = findElement(gs.headerStart[g], (j) => gs.headerStart[g] + state.elements.headerLength[j] === gs.contentStart[g]);
  if (i >= 0) return selectElement(i, from);
  const octets = state.result.octets;
  const indefinite = octets[gs.contentStart[g] - 1] === 0x80;
  state.selection = {
    start: gs.headerStart[g],
    headerEnd: gs.contentStart[g],
    end: gs.contentEnd[g] + (indefinite ? 2 : 0),
    element: null,
    key: null,
    group: g,
  };
  drawSelection(from);
}

// The innermost of a pre-order list of ranges that holds `offset`.
function innermost(count, startOf, endOf, offset) {
  let lo = 0;
  let hi = count - 1;
  let last = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (startOf(mid) <= offset) {
      last = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  for (let i = last; i >= 0; i--) if (endOf(i) > offset) return i;
  return -1;
}

function selectOctet(offset, from) {
  if (!state.elements) return;
  const i = innermost(state.elements.count, (j) => state.elements.offset[j], (j) => elementEnd(state.elements, j), offset);
  if (i >= 0) return selectElement(i, from);
  state.selection = null;
  drawSelection(from);
}

// The caret selects the innermost group holding it (from the indentation of
// a line, the first group on it).
let caretTimer = 0;
function caretSoon(pos) {
  clearTimeout(caretTimer);
  caretTimer = setTimeout(() => {
    if (!state.groups || state.failure || document.body.dataset.compiling) return;
    pos = editor.view.state.selection.main.head; // where it is now
    const line = editor.lineAt(pos);
    const indent = line.text.length - line.text.trimStart().length;
    const at = Math.max(pos, line.from + indent);
    const gs = state.groups;
    const g = innermost(gs.count, (k) => gs.sourceStart[k], (k) => gs.sourceEnd[k], at);
    if (g >= 0) selectGroup(g, 'caret');
  }, 30);
}

function drawSelection(from) {
  const sel = state.selection;
  dump.setSelection(sel, from !== 'octet' && from !== 'keep');
  tree.select(sel && sel.element != null ? sel.element : -1, from !== 'tree' && from !== 'keep');
  const g = sel && sel.group != null ? sel.group : -1;
  const range = g >= 0 ? { from: state.groups.sourceStart[g], to: Math.max(state.groups.sourceStart[g], state.groups.sourceEnd[g] - 1) } : null;
  editor.mark(range, from !== 'caret' && from !== 'keep');
  const lines = range ? `${editor.lineAt(range.from).number}-${editor.lineAt(range.to).number}` : '';
  $('source').dataset.lines = lines;
}

// ---------------------------------------------------------------------------
// PEM, downloads, copies and the link

const links = createLinkKeeper({
  note: $('link-note'),
  fileName,
  text: () => editor.text(),
  encode: (label) => compiler.request({ op: 'link', label }),
});

pemLabel.addEventListener('input', compileNow);

function fileName() {
  const label = pemLabel.value.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
  return label || 'tagsmith';
}

const HEX = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

$('download-der').addEventListener('click', () => state.result && download(state.result.octets, `${fileName()}.der`, 'application/octet-stream'));
$('download-pem').addEventListener('click', () => state.result && download(state.result.pem, `${fileName()}.pem`, 'application/x-pem-file'));
async function copyOut(text, what) {
  $('copy-status').textContent = (await copy(text)) ? `${what} copied` : `could not copy the ${what}`;
}
$('copy-der').addEventListener('click', () => {
  if (state.result) copyOut(Array.from(state.result.octets, (b) => HEX[b]).join(''), 'hexadecimal');
});
$('copy-pem').addEventListener('click', () => state.result && copyOut(ascii.decode(state.result.pem), 'PEM'));

window.addEventListener('hashchange', async () => {
  if (location.hash === links.kept()) return;
  const link = await decodeLink(location.hash);
  if (link) openLink(link);
});

function openLink(link) {
  if (link.label !== null) pemLabel.value = link.label;
  setText(link.text, 'the text of the link');
}

// ---------------------------------------------------------------------------
// Import

setupImport({
  box: $('import'),
  form: $('import-form'),
  go: $('import-go'),
  file: $('import-file'),
  dropTargets: [$('import'), $('source')],
  decompile: (input, form) => compiler.request({ op: 'import', input, form }, [input.buffer]),
  onText(reply, what) {
    if (reply.labels.length) pemLabel.value = reply.labels[0];
    const readAs = { pem: 'PEM', hex: 'hexadecimal', base64: 'Base64', der: 'octets' }[reply.readAs] ?? reply.readAs;
    const blocks = reply.labels.length > 1 ? ` (${reply.labels.length} blocks)` : '';
    const warnings = reply.warnings.map((w) => ` Warning: ${w}.`).join('');
    state.imported = { octets: reply.octets, what, readAs: `${readAs}${blocks}.${warnings}` };
    setText(reply.text, `imported from ${what}`);
    importStatus.textContent = `decompiled ${what}; compiling…`;
  },
  status: (message) => {
    importStatus.textContent = message;
  },
});

// ---------------------------------------------------------------------------
// Examples: loaded only by the Open button, as one step of the undo history.

async function loadExample(name) {
  const response = await fetch(`examples/${name}`);
  if (!response.ok) return;
  const text = await response.text();
  if (name.startsWith('certificate') || name.startsWith('malformed/')) pemLabel.value = 'CERTIFICATE';
  else if (name.startsWith('signed-data')) pemLabel.value = 'CMS';
  state.imported = null;
  importStatus.textContent = '';
  setText(text, examples.selectedOptions[0]?.textContent ?? name);
}

$('examples-open').addEventListener('click', () => loadExample(examples.value));

// ---------------------------------------------------------------------------
// For scripts and tests: the page's text, the compile round trips measured
// so far, and the worker without the page.
window.tagsmithPlayground = {
  timings: compiler.timings,
  wasmTimings: compiler.wasmTimings,
  text: () => editor.text(),
  setText: (text) => editor.setText(text),
  view: editor.view,
  compile: (text, label = '') => compiler.request({ op: 'compileText', text, label }),
  selection: () => state.selection && { ...state.selection },
  result: () => state.result,
};

(async () => {
  const link = await decodeLink(location.hash);
  if (link) {
    openLink(link);
  } else {
    examples.value = 'quickstart.txt';
    await loadExample('quickstart.txt');
  }
})();

// At phone width the output panes are tabs (see style.css).
const tabs = [...document.querySelectorAll('.tabs [role="tab"]')];
function chooseTab(tab) {
  for (const t of tabs) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
  }
  document.querySelector('.right').dataset.tab = tab.id.slice(4);
  dump.render();
  tree.render();
}
for (const t of tabs) {
  t.addEventListener('click', () => chooseTab(t));
  t.addEventListener('keydown', (e) => {
    const step = { ArrowRight: 1, ArrowLeft: -1 }[e.key];
    if (!step) return;
    const next = tabs[(tabs.indexOf(t) + step + tabs.length) % tabs.length];
    chooseTab(next);
    next.focus();
  });
}
