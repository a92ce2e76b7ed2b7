// The playground page: the editor, the octets, the tree, the findings and
// the PEM blocks, kept in step with the text. All compiling happens in the
// worker; this module sends the latest text, draws what comes back and keeps
// one selection (an element, or a group) shown in the editor, the dump and
// the tree. What the page shows about the text (its PEM label, what is
// shown, the last import) lives in the editor's state, so that undo and redo
// bring it back with the text.
import { createEditor } from './editor.js';
import { createCompiler } from './compiler.js';
import { createDump } from './dump.js';
import { createTree } from './tree.js';
import { setupImport } from './import.js';
import { copy, createLinkKeeper, decodeLink, download } from './share.js';
import { ELEMENT, FINDING, GROUP, Table, elementEnd } from './rows.js';
import { hexOffset } from './radix.js';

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
// The panes of texts longer than this are drawn once typing pauses (PAUSE
// ms without a key): a key of such a text is drawn alone in its frame.
const DRAW_LATER = 256_000;
const PAUSE = 400;

const state = {
  result: null, // the last successful compile: {octets, pem, blocks}
  failure: null, // the last error: {message, line, at}
  groups: null, // Table of GROUP rows of the result's text
  elements: null, // Table of ELEMENT rows of its octets
  links: null, // their family (rows.js)
  findings: null, // Table of FINDING rows
  finding: -1, // the finding shown last
  selection: null, // {start, headerEnd, end, element, group, key}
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

// What changed in the editor since the text the worker holds (a ChangeSet),
// and whether the worker holds any text of it.
let unsent = null;
let workerHasText = false;
let lastKey = -Infinity; // when the text changed last
let edits = 0; // changes of the text so far

const editor = createEditor($('source'), {
  label: 'Source text',
  hint: $('editor-keys'),
  onChange(u) {
    unsent = unsent ? unsent.compose(u.changes) : u.changes;
    lastKey = performance.now();
    edits++;
    dismissOffer();
    clearTimeout(compileTimer);
    if (editor.length() > LARGE_TEXT) compileTimer = setTimeout(compileNow, 60);
    else compileNow();
    announceSoon();
  },
  onCaret: caretSoon,
  onPage: pageChanged,
  onPaste: sniffPaste,
  onImportKey: () => {
    if (!offer) return false;
    acceptOffer();
    return true;
  },
  onEscape: () => {
    if (!offer) return false;
    dismissOffer();
    return true;
  },
});

const compiler = createCompiler({
  onCompiled: (reply, ms) => drawSoon('compiled', () => show(reply, ms)),
  onStructure: (reply) => drawSoon('structure', () => showStructure(reply)),
  onFailed: fatal,
});

// Sends the changes since the last request, or the whole text where most of
// it is new.
function compileNow() {
  compiler.compile(() => {
    const message = { label: editor.page().label, changes: null };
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

// The panes of a large text are drawn once typing pauses, never in the
// frame of a key: the results that came meanwhile wait here, the newest of
// each kind (a structure belongs to the octets drawn before it).
const waiting = { compiled: null, structure: null };
const drawTimes = []; // how long each draw held the main thread: {kind, ms, chars}
let drawTimer = 0;
function drawSoon(kind, draw) {
  if (kind === 'compiled') waiting.structure = null;
  waiting[kind] = draw;
  if (editor.length() <= DRAW_LATER && !drawTimer) return drawWaiting();
  clearTimeout(drawTimer);
  drawTimer = setTimeout(drawWaiting, Math.max(0, lastKey + PAUSE - performance.now()));
}

function drawWaiting() {
  drawTimer = 0;
  const since = performance.now() - lastKey;
  if (editor.length() > DRAW_LATER && since < PAUSE) {
    drawTimer = setTimeout(drawWaiting, PAUSE - since);
    return;
  }
  // One kind a task: a key between them is drawn before the next.
  const kind = waiting.compiled ? 'compiled' : 'structure';
  const draw = waiting[kind];
  waiting[kind] = null;
  const t0 = performance.now();
  draw?.();
  drawTimes.push({ kind, ms: performance.now() - t0, chars: editor.length() });
  if (drawTimes.length > 200) drawTimes.splice(0, 100);
  if (waiting.compiled || waiting.structure) drawTimer = setTimeout(drawWaiting, 0);
}

let first = true; // the page's first text is not a step to undo
function setText(text, page) {
  editor.setText(text, { undoable: !first, page });
  first = false;
}

// What the page shows about the text changed: by an import, an example, a
// link, a new label, or undo and redo of any of them.
function pageChanged(page, docChanged) {
  if (pemLabel.value !== page.label) pemLabel.value = page.label;
  const note = $('shown');
  note.textContent = page.shown ? `Showing: ${page.shown.name}${page.shown.edited ? ' (edited)' : ''}` : '';
  // The PEM blocks' label; a new text is compiled anyway, and its result
  // brings the round-trip note.
  if (!docChanged) compileNow();
}

// ---------------------------------------------------------------------------
// Results

const dump = createDump($('octets'), {
  onSelect: (offset) => selectOctet(offset, 'octet'),
  findingAt: (offset) => findingOfOctet(offset),
  emptyText: () => (state.failure && !state.result ? 'No octets: the text has an error.' : 'No octets.'),
});

const tree = createTree($('tree'), {
  onSelect: (i) => selectElement(i, 'tree'),
  onEnter: (i) => {
    const g = groupOfElement(i);
    if (g >= 0) editor.goTo(state.groups.sourceStart[g]);
  },
  emptyText: () => (!state.result ? '' : state.result.octets.length ? 'Reading the structure…' : 'No elements.'),
  octets: () => state.result?.octets ?? new Uint8Array(0),
});

function show(reply, ms) {
  window.tagsmithPlayground.drawnAt = performance.now();
  state.compiled++;
  document.body.dataset.compiled = String(state.compiled);
  document.body.classList.toggle('stale', !reply.ok && state.result !== null);
  for (const id of ['download-der', 'download-pem', 'copy-der', 'copy-pem']) $(id).disabled = !reply.ok;
  if (!reply.ok) {
    state.failure = reply;
    showError(reply);
    const line = editor.lineAt(reply.at).number;
    // What happened, and what the panes show meanwhile.
    statusBox.textContent = state.result
      ? `Not compiled: error at line ${line}. The panes show the last octets that compiled.`
      : `Not compiled: error at line ${line}. No octets yet.`;
    statusBox.dataset.state = 'error';
    if (state.result) $('octet-count').textContent = `${state.result.octets.length} octets, from the last text that compiled`;
    roundTripNote();
    links.update(editor.page().label); // a link to a text with an error is a link too
    return;
  }
  state.failure = null;
  showError(null);
  state.result = reply;
  statusBox.textContent = `Compiled: ${reply.octets.length} octets in ${ms.toFixed(1)} ms`;
  statusBox.dataset.state = 'ok';
  $('octet-count').textContent = `${reply.octets.length} octets`;
  const pem = reply.pem; // ASCII bytes
  pemBox.value = pem.length > PEM_SHOWN
    ? `${ascii.decode(pem.subarray(0, PEM_SHOWN))}\n… ${pem.length - PEM_SHOWN} more characters: copy or download the PEM for all of it`
    : ascii.decode(pem);
  $('pem-count').textContent = reply.blocks.length > 1 ? `${reply.blocks.length} blocks` : '';
  dump.setOctets(reply.octets);
  roundTripNote();
  links.update(editor.page().label);
}

function showStructure(reply) {
  document.body.dataset.structured = String(state.compiled);
  const previous = state.selection;
  state.groups = new Table(reply.groups, GROUP);
  state.elements = new Table(reply.elements, ELEMENT);
  state.links = reply.links;
  $('element-count').textContent = state.elements.count ? `${state.elements.count} rows` : '';
  editor.setGroups(state.groups);
  tree.setElements(state.elements, state.links);
  showFindings(new Table(reply.findings, FINDING));
  // Keep the element selected across edits when it is still there.
  state.selection = null;
  if (previous?.key) {
    const [offset, depth] = previous.key.split(':').map(Number);
    const i = findElement(offset, (j) => state.elements.depth[j] === depth);
    if (i >= 0) return selectElement(i, 'keep');
  }
  drawSelection('keep');
}

// ---------------------------------------------------------------------------
// Findings: the departures from DER, each with its clause, rule and field
// path, in the order of the octets; F8 and Shift+F8 go to the next and the
// previous, and the dump marks their octets.

const FINDINGS_LISTED = 500; // more are counted, and reached with F8
const findingsList = $('findings');

function showFindings(findings) {
  state.findings = findings;
  state.finding = -1;
  const n = findings.count;
  const count = n === 1 ? '1 finding' : `${n.toLocaleString('en')} findings`;
  $('finding-count').textContent = count;
  $('tab-findings').textContent = n ? `Findings (${n.toLocaleString('en')})` : 'Findings';
  for (const id of ['finding-next', 'finding-prev']) $(id).disabled = n === 0;
  findingsList.textContent = '';
  if (!n) {
    const none = document.createElement('li');
    none.className = 'none';
    none.textContent = state.elements.count ? 'None: the octets are DER.' : 'None.';
    findingsList.append(none);
  }
  for (let k = 0; k < Math.min(n, FINDINGS_LISTED); k++) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.f = String(k);
    const offset = findings.offset[k];
    const path = findings.text('path', k);
    button.innerHTML =
      `<span class="at" title="offset ${offset} (decimal)">@${hexOffset(offset)}</span> ` +
      `<span class="clause">${escapeText(findings.text('clause', k))}</span> ` +
      `<span class="rule">${escapeText(findings.text('rule', k))}</span>` +
      (path ? ` <span class="path">${escapeText(path)}</span>` : '') +
      `<span class="message">${escapeText(findings.text('message', k))}</span>`;
    item.append(button);
    findingsList.append(item);
  }
  if (n > FINDINGS_LISTED) {
    const more = document.createElement('li');
    more.className = 'none';
    more.textContent = `… and ${(n - FINDINGS_LISTED).toLocaleString('en')} more: F8 goes through all of them.`;
    findingsList.append(more);
  }
  dump.setMarks(findings);
}

function escapeText(s) {
  return s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function goToFinding(k) {
  const findings = state.findings;
  if (!findings || !findings.count) return;
  state.finding = ((k % findings.count) + findings.count) % findings.count;
  for (const b of findingsList.querySelectorAll('[aria-current]')) b.removeAttribute('aria-current');
  const button = findingsList.querySelector(`[data-f="${state.finding}"]`);
  if (button) {
    button.setAttribute('aria-current', 'true');
    button.scrollIntoView({ block: 'nearest' });
  }
  $('finding-now').textContent = `Finding ${state.finding + 1} of ${findings.count}: ` +
    `${findings.text('clause', state.finding)} (${findings.text('rule', state.finding)}) ${findings.text('message', state.finding)}`;
  selectElement(findings.element[state.finding], 'finding');
}

// The first finding whose marked octets hold `offset`, or -1.
function findingOfOctet(offset) {
  const f = state.findings;
  if (!f) return -1;
  for (let k = 0; k < f.count; k++) if (offset >= f.offset[k] && offset < f.markEnd[k]) return k;
  return -1;
}

findingsList.addEventListener('click', (e) => {
  const b = e.target.closest('[data-f]');
  if (b) goToFinding(Number(b.dataset.f));
});
$('finding-next').addEventListener('click', () => goToFinding(state.finding + 1));
$('finding-prev').addEventListener('click', () => goToFinding(state.finding < 0 ? -1 : state.finding - 1));
document.addEventListener('keydown', (e) => {
  if (e.key !== 'F8' || e.ctrlKey || e.altKey || e.metaKey) return;
  e.preventDefault();
  if (e.shiftKey) goToFinding(state.finding < 0 ? -1 : state.finding - 1);
  else goToFinding(state.finding + 1);
});

// The note under the import box: what the import was read as, and whether
// the text still gives the imported octets.
let noteShown = false;
function roundTripNote() {
  const imported = editor.page().imported;
  if (!imported) {
    if (noteShown) importStatus.textContent = '';
    noteShown = false;
    return;
  }
  let note;
  if (state.failure) {
    note = `the text does not compile (${state.failure.message})`;
  } else if (!state.result) {
    return;
  } else {
    const got = state.result.octets;
    const expected = imported.octets;
    note = `identical, ${got.length} octets`;
    const n = Math.min(expected.length, got.length);
    for (let i = 0; i < n; i++) {
      if (expected[i] !== got[i]) {
        note = `differs from the import at offset ${hexOffset(i)} (${i})`;
        break;
      }
    }
    if (note.startsWith('identical') && expected.length !== got.length) note = `${got.length} octets instead of ${expected.length}`;
  }
  const readAs = `Read ${imported.what} as ${imported.readAs} `;
  importStatus.textContent = `${readAs}round trip: ${note}`;
  noteShown = true;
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

// A new label is a step of the undo history, as the text's are.
pemLabel.addEventListener('input', () => editor.setPage({ label: pemLabel.value }));

function fileName() {
  const label = editor.page().label.trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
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
  const page = { shown: { name: 'the text of the link', edited: false }, imported: null };
  if (link.label !== null) page.label = link.label;
  setText(link.text, page);
}

// ---------------------------------------------------------------------------
// Import

const decompile = (input, form) => compiler.request({ op: 'import', input, form }, [input.buffer]);

// An import's text goes into the editor with what the page shows about it.
function importText(reply, what) {
  const blocks = reply.labels.length > 1 ? ` (${reply.labels.length} blocks)` : '';
  const warnings = reply.warnings.map((w) => ` Warning: ${w}.`).join('');
  const page = {
    shown: { name: `imported from ${what}`, edited: false },
    imported: { octets: reply.octets, what, readAs: `${reply.readAsTitle}${blocks}.${warnings}` },
  };
  if (reply.labels.length) page.label = reply.labels[0];
  setText(reply.text, page);
  importStatus.textContent = `decompiled ${what}; compiling…`;
}

const importer = setupImport({
  box: $('import'),
  form: $('import-form'),
  go: $('import-go'),
  file: $('import-file'),
  dropTargets: [$('import'), $('source')],
  decompile,
  onText: importText,
  status: (message) => {
    importStatus.textContent = message;
  },
});

// The forms the library reads, from its own table.
compiler.request({ op: 'forms' }).then((reply) => reply.ok && importer.setForms(reply.forms));

// ---------------------------------------------------------------------------
// Text pasted into the editor that is rather an input (PEM, a hex dump,
// Base64): the library says so, and the page offers to import it instead,
// with Ctrl+Enter, until the text changes again.

let offer = null; // {text, what}
const offerBox = $('offer');

function sniffPaste(text) {
  // Notation names a type before a brace; pasted inputs do not (a C array's
  // brace follows "=").
  if (text.length < 8 || (!text.includes('-----BEGIN') && /[A-Za-z0-9_\]]\s*\{/.test(text))) return;
  const at = edits;
  compiler.request({ op: 'sniff', text }).then((reply) => {
    if (!reply.ok || !reply.offer || at !== edits) return;
    const o = reply.offer;
    const labels = o.labels.length ? ` (${o.labels.join(', ')})` : '';
    offer = { text };
    offerBox.querySelector('.what').textContent =
      `This looks like ${o.readAsTitle}${labels}, ${o.octets.toLocaleString('en')} octets, not like text to compile.`;
    offerBox.hidden = false;
  });
}

function dismissOffer() {
  if (!offer) return;
  offer = null;
  offerBox.hidden = true;
}

async function acceptOffer() {
  const { text } = offer;
  dismissOffer();
  editor.undo(); // the paste: the import takes its place
  const reply = await decompile(new TextEncoder().encode(text), 'pasted');
  if (!reply.ok) {
    importStatus.textContent = `Cannot read the pasted text: ${reply.message}`;
    return;
  }
  importText(reply, 'the text pasted into the editor');
}

$('offer-import').addEventListener('click', () => offer && acceptOffer());
$('offer-keep').addEventListener('click', () => {
  dismissOffer();
  editor.view.focus();
});

// ---------------------------------------------------------------------------
// Examples: loaded only by the Open button, as one step of the undo history.

async function loadExample(name) {
  const response = await fetch(`examples/${name}`);
  if (!response.ok) return;
  const text = await response.text();
  const page = { shown: { name: examples.selectedOptions[0]?.textContent ?? name, edited: false }, imported: null };
  if (name.startsWith('certificate') || name.startsWith('malformed/')) page.label = 'CERTIFICATE';
  else if (name.startsWith('signed-data')) page.label = 'CMS';
  setText(text, page);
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
  page: () => editor.page(),
  drawTimes,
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
