// The editor: CodeMirror with the notation's colours, the compiler's error as
// a diagnostic on its character, matching braces, folding of brace groups
// (from the compiler's own map of them), search, an undo history that holds
// imports and examples too, and the lines of the selected group marked.
import { EditorState, Prec, RangeSetBuilder, StateEffect, StateField, Transaction } from '@codemirror/state';
import {
  Decoration, EditorView, ViewPlugin, drawSelection, highlightActiveLine, highlightActiveLineGutter,
  highlightSpecialChars, keymap, lineNumbers,
} from '@codemirror/view';
import {
  defaultKeymap, history, historyKeymap, indentLess, indentMore, invertedEffects, isolateHistory, undo,
} from '@codemirror/commands';
import {
  HighlightStyle, bracketMatching, codeFolding, foldGutter, foldKeymap, foldService, indentOnInput,
  syntaxHighlighting,
} from '@codemirror/language';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { lintGutter, setDiagnostics } from '@codemirror/lint';
import { tags } from '@lezer/highlight';
import { notation } from './notation.js';

const style = HighlightStyle.define([
  { tag: tags.comment, color: '#6b5200', fontStyle: 'italic' },
  { tag: tags.string, color: '#0f5d34' },
  { tag: tags.number, color: '#8b1a5a' },
  { tag: tags.typeName, color: '#1e3a6e', fontWeight: '600' },
  { tag: tags.keyword, color: '#6a2fa0' },
  { tag: tags.brace, color: '#1d1f24' },
  { tag: tags.invalid, color: '#b3261e', textDecoration: 'underline wavy' },
]);

// The brace groups of the last text that compiled, kept in step with edits
// until the next compile: {starts, ends} of each group's text, in order.
const setGroups = StateEffect.define();
const groupsField = StateField.define({
  create: () => null,
  update(groups, tr) {
    for (const e of tr.effects) if (e.is(setGroups)) return e.value && { table: e.value, changes: null };
    if (!groups || !tr.docChanged) return groups;
    // Mapped lazily: the positions are mapped when asked for.
    return { table: groups.table, changes: groups.changes ? groups.changes.compose(tr.changes) : tr.changes };
  },
});

// Folds the first group whose text starts on the line and ends on a later
// one: from the line's end to its closing brace.
const groupFolding = foldService.of((state, lineStart, lineEnd) => {
  const groups = state.field(groupsField);
  if (!groups) return null;
  const { count, sourceStart, sourceEnd } = groups.table;
  const map = groups.changes ? (pos, assoc) => groups.changes.mapPos(pos, assoc) : (pos) => pos;
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (map(sourceStart[mid], 1) < lineStart) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < count && map(sourceStart[i], 1) <= lineEnd; i++) {
    const close = map(sourceEnd[i], -1) - 1;
    if (close > lineEnd) return { from: lineEnd, to: close };
  }
  return null;
});

// The lines of the selected group: a range of the text, or null.
const setMarked = StateEffect.define();
const markedField = StateField.define({
  create: () => null,
  update(range, tr) {
    for (const e of tr.effects) if (e.is(setMarked)) return e.value;
    if (!range || !tr.docChanged) return range;
    return { from: tr.changes.mapPos(range.from, 1), to: tr.changes.mapPos(range.to, -1) };
  },
});

const markedLine = Decoration.line({ class: 'cm-marked' });
const markedLines = ViewPlugin.fromClass(
  class {
    constructor(view) {
      this.decorations = this.build(view);
    }
    update(u) {
      if (u.docChanged || u.viewportChanged || u.startState.field(markedField) !== u.state.field(markedField)) {
        this.decorations = this.build(u.view);
      }
    }
    build(view) {
      const range = view.state.field(markedField);
      const builder = new RangeSetBuilder();
      if (range) {
        for (const { from, to } of view.visibleRanges) {
          const start = Math.max(from, range.from);
          const end = Math.min(to, range.to);
          for (let pos = start; pos <= end; ) {
            const line = view.state.doc.lineAt(pos);
            builder.add(line.from, line.from, markedLine);
            pos = line.to + 1;
          }
        }
      }
      return builder.finish();
    }
  },
  { decorations: (p) => p.decorations },
);

// What the page shows about the text, kept with it in the undo history: the
// PEM label, what is shown ({name, edited}: an example, an import, a link)
// and the last import ({octets, what, readAs}, for the round-trip note).
// An import, an example or a new label sets it in a transaction of its own
// kind (setPage); an edit marks what is shown as edited. The history keeps
// the page as it was before each of these, so that undo and redo bring it
// back with the text ("(edited)" goes again with the edits undone).
const setPage = StateEffect.define();
const pageField = StateField.define({
  create: () => ({ label: 'CERTIFICATE', shown: null, imported: null }),
  update(page, tr) {
    let set = false;
    for (const e of tr.effects) {
      if (e.is(setPage)) {
        page = { ...page, ...e.value };
        set = true;
      }
    }
    if (tr.docChanged && !set && page.shown && !page.shown.edited) page = { ...page, shown: { ...page.shown, edited: true } };
    return page;
  },
});
const pageHistory = invertedEffects.of((tr) =>
  tr.docChanged || tr.effects.some((e) => e.is(setPage)) ? [setPage.of(tr.startState.field(pageField))] : []);

const theme = EditorView.theme({
  '&': { height: '100%', fontSize: '13px' },
  '.cm-scroller': { fontFamily: 'var(--mono)', lineHeight: '20px' },
  '.cm-content': { caretColor: 'var(--ink)' },
  '.cm-gutters': { background: '#f1efea', color: '#5d6370', borderRight: '1px solid var(--line)' },
  '.cm-marked': { background: 'var(--select)' },
  '.cm-activeLine.cm-marked': { background: '#d6e2f6' },
  '&.cm-focused .cm-matchingBracket': { background: '#c9e7d2', outline: '1px solid #3b8a55' },
  '&.cm-focused .cm-nonmatchingBracket': { background: 'var(--error-bg)' },
  '.cm-lintRange-error': { backgroundImage: 'none', background: 'var(--error-bg)', outline: '2px solid var(--error)' },
});

// Creates the editor in `parent`. `onChange()` follows every change of the
// text, `onCaret(pos)` every move of the caret, `onPage(page, docChanged)`
// every change of what the page shows about the text (pageField), by undo
// and redo too;
// `onPaste(text)` follows text pasted in; `onImportKey()` Ctrl+Enter (gives
// whether it took it) and `onEscape()` Escape. `hint` shows which keys do
// what with Tab.
//
// Tab leaves the editor, as it leaves any other part of the page, unless
// the person asked it to indent: by Enter on an editor reached with the
// keyboard, or by clicking into it; Escape gives Tab back to the page.
export function createEditor(parent, { label, hint, onChange, onCaret, onPage, onPaste, onImportKey, onEscape }) {
  let tabIndents = false;
  // The hint stays in its place, focused or not: a line that came and went
  // would move what is under it between a press and a release.
  function showHint() {
    hint.textContent = tabIndents
      ? 'Tab indents. Esc, then Tab, leaves the editor.'
      : 'Tab leaves the editor. Press Enter to let Tab indent here.';
    parent.dataset.tab = tabIndents ? 'indents' : 'leaves';
  }
  function setTabIndents(on) {
    tabIndents = on;
    // Ends CodeMirror's own moment after Escape in which Tab moves focus.
    if (on) view.setTabFocusMode(false);
    showHint();
  }
  const tabKeys = Prec.highest(keymap.of([
    {
      key: 'Tab',
      run: (v) => tabIndents && (indentMore(v) || true),
      shift: (v) => tabIndents && (indentLess(v) || true),
    },
    {
      key: 'Enter',
      run: () => {
        if (tabIndents) return false;
        setTabIndents(true); // the key that lets Tab indent, and no new line
        return true;
      },
    },
    { key: 'Mod-Enter', run: () => onImportKey() },
    {
      key: 'Escape',
      run: () => {
        setTabIndents(false);
        return onEscape();
      },
    },
  ]));
  // Reached by a click: Tab indents; by the keyboard: Tab moves on. Focus
  // follows a press in the same task.
  let pointer = false;
  parent.addEventListener('pointerdown', () => {
    pointer = true;
    setTimeout(() => {
      pointer = false;
    }, 0);
  });
  parent.addEventListener('focusin', (e) => {
    if (!parent.querySelector('.cm-editor')?.contains(e.relatedTarget)) setTabIndents(pointer);
  });
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: '',
      extensions: [
        EditorState.lineSeparator.of('\n'), // as the compiler counts lines
        EditorState.tabSize.of(8),
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        codeFolding(),
        foldGutter({ foldingChanged: (u) => u.transactions.some((tr) => tr.effects.some((e) => e.is(setGroups))) }),
        drawSelection(),
        indentOnInput(),
        notation,
        syntaxHighlighting(style),
        bracketMatching(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        search({ top: true }),
        lintGutter(),
        groupsField,
        groupFolding,
        markedField,
        markedLines,
        theme,
        EditorView.contentAttributes.of({ 'aria-label': label, 'aria-describedby': `${hint.id} errors`, tabindex: '0' }),
        pageField,
        pageHistory,
        tabKeys,
        keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap, ...searchKeymap]),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) onChange(u);
          if (u.selectionSet && !u.docChanged) onCaret(u.state.selection.main.head);
          if (u.startState.field(pageField) !== u.state.field(pageField)) onPage(u.state.field(pageField), u.docChanged);
          for (const tr of u.transactions) {
            if (!tr.isUserEvent('input.paste')) continue;
            let pasted = '';
            tr.changes.iterChanges((fromA, toA, fromB, toB, inserted) => {
              if (!pasted && inserted.length < 1_000_000) pasted = inserted.toString();
            });
            if (pasted) onPaste(pasted);
          }
        }),
      ],
    }),
  });

  return {
    view,
    text: () => view.state.doc.toString(),
    length: () => view.state.doc.length,
    // Replaces the whole text as one step of the undo history (the first
    // text of the page is no step: there is nothing before it), with what
    // the page shows about it (`page`, fields of pageField).
    setText(text, { undoable = true, page = {} } = {}) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        selection: { anchor: 0 },
        scrollIntoView: true,
        userEvent: 'input.replace',
        effects: setPage.of(page),
        annotations: undoable ? [isolateHistory.of('full')] : [Transaction.addToHistory.of(false)],
      });
    },
    page: () => view.state.field(pageField),
    // Changes what the page shows about the text, as a step of the history.
    setPage(page) {
      view.dispatch({ effects: setPage.of(page), annotations: isolateHistory.of('full') });
    },
    // Takes back the last step (a paste to import instead).
    undo: () => undo(view),
    setTabIndents,
    // The compiler's error at `at` (a character offset), or none.
    showError(error) {
      const length = view.state.doc.length;
      const diagnostics = error
        ? [{ from: Math.min(error.at, length), to: Math.min(error.at + 1, length), severity: 'error', message: error.message }]
        : [];
      view.dispatch(setDiagnostics(view.state, diagnostics));
    },
    setGroups(groups) {
      view.dispatch({ effects: setGroups.of(groups) });
    },
    // Marks the lines of [from, to), and scrolls them into view unless asked not to.
    mark(range, scroll) {
      const length = view.state.doc.length;
      if (range) range = { from: Math.min(range.from, length), to: Math.min(range.to, length) };
      const effects = [setMarked.of(range)];
      if (range && scroll) effects.push(EditorView.scrollIntoView(range.from, { y: 'nearest' }));
      view.dispatch({ effects });
    },
    // Puts the caret at `pos` and scrolls there, sideways too.
    goTo(pos) {
      view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: 'center', x: 'center' }) });
      view.focus();
    },
    lineAt: (pos) => view.state.doc.lineAt(Math.min(pos, view.state.doc.length)),
  };
}
