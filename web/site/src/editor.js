// The editor: CodeMirror with the notation's colours, the compiler's error as
// a diagnostic on its character, matching braces, folding of brace groups
// (from the compiler's own map of them), search, an undo history that holds
// imports and examples too, and the lines of the selected group marked.
import { EditorState, RangeSetBuilder, StateEffect, StateField, Transaction } from '@codemirror/state';
import {
  Decoration, EditorView, ViewPlugin, drawSelection, highlightActiveLine, highlightActiveLineGutter,
  highlightSpecialChars, keymap, lineNumbers,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab, isolateHistory } from '@codemirror/commands';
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
// text, `onCaret(pos)` every move of the caret.
export function createEditor(parent, { label, onChange, onCaret }) {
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
        EditorView.contentAttributes.of({ 'aria-label': label, 'aria-describedby': 'errors', tabindex: '0' }),
        keymap.of([...defaultKeymap, ...historyKeymap, ...foldKeymap, ...searchKeymap, indentWithTab]),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) onChange(u);
          if (u.selectionSet && !u.docChanged) onCaret(u.state.selection.main.head);
        }),
      ],
    }),
  });

  return {
    view,
    text: () => view.state.doc.toString(),
    length: () => view.state.doc.length,
    // Replaces the whole text as one step of the undo history (the first
    // text of the page is no step: there is nothing before it).
    setText(text, { undoable = true } = {}) {
      view.dispatch({
        changes: { from: 0, to: view.state.doc.length, insert: text },
        selection: { anchor: 0 },
        scrollIntoView: true,
        userEvent: 'input.replace',
        annotations: undoable ? [isolateHistory.of('full')] : [Transaction.addToHistory.of(false)],
      });
    },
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
