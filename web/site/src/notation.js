// The notation for the editor: a stream tokenizer that follows the
// compiler's scanner (comments from # to the line end, "strings", u"..." and
// U"...", `hexadecimal`, [tag expressions], braces and bare symbols) closely
// enough to colour the text. The compiler, not this, decides what is valid.
import { StreamLanguage } from '@codemirror/language';

const DELIMITER = /[\t\n\r "#[\]`{}]/;
// Symbols that are not universal type names.
const KEYWORDS = new Set(['indefinite', 'TRUE', 'FALSE']);
const NUMBER = /^(-?[0-9]+|[0-9]+(\.[0-9]+)+)$/;

// Reads up to and including `close`; a string may run over lines (the
// state remembers which literal is open).
function until(stream, state, close, escapes) {
  while (!stream.eol()) {
    const c = stream.next();
    if (escapes && c === '\\') {
      stream.next();
    } else if (c === close) {
      state.open = null;
      return;
    }
  }
  state.open = close;
}

export const notation = StreamLanguage.define({
  name: 'tagsmith',
  startState: () => ({ open: null }),
  copyState: (s) => ({ open: s.open }),
  token(stream, state) {
    if (state.open) {
      const close = state.open;
      until(stream, state, close, close === '"');
      return close === '`' ? 'number' : close === ']' ? 'typeName' : 'string';
    }
    if (stream.eatSpace()) return null;
    const c = stream.peek();
    if (c === '#') {
      stream.skipToEnd();
      return 'comment';
    }
    if (c === '{' || c === '}') {
      stream.next();
      return 'brace';
    }
    if (c === '"' || ((c === 'u' || c === 'U') && stream.string.charAt(stream.pos + 1) === '"')) {
      if (c !== '"') stream.next();
      stream.next();
      until(stream, state, '"', true);
      return 'string';
    }
    if (c === '`') {
      stream.next();
      until(stream, state, '`', false);
      return 'number';
    }
    if (c === '[') {
      stream.next();
      until(stream, state, ']', false);
      return 'typeName';
    }
    // A bare symbol: its first character, whatever it is, then up to a
    // delimiter.
    let symbol = stream.next();
    while (!stream.eol() && !DELIMITER.test(stream.peek())) symbol += stream.next();
    if (KEYWORDS.has(symbol) || symbol.startsWith('long-form:')) return 'keyword';
    if (NUMBER.test(symbol)) return 'number';
    if (/^[A-Z][A-Za-z0-9_]*$/.test(symbol)) return 'typeName';
    return 'invalid';
  },
  languageData: {
    commentTokens: { line: '#' },
  },
});
