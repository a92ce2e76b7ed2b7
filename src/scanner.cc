#include "scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "der_writer.h"
#include "fast_paths.h"
#include "tag.h"
#include "text.h"
#include "values.h"

// Positions carried by tokens and errors:
//   universal type name, indefinite, long-form:N   the symbol's start
//   integer, object identifier, TRUE, FALSE        just after the symbol
//   errors of a bare symbol (numbers, long-form)   the symbol's start
//   unrecognized symbol, invalid OID               the symbol's start, noted
//                                                  in error::At (no line in
//                                                  the message)
//   tag expression, hex literal, and their errors  just after ] or the
//                                                  closing backtick, or the
//                                                  end of the text if missing
//   { and }                                        just after the brace
//   end of the text                                the end of the text
//   string literals                                just after the opening quote

namespace tagsmith {

// ---------------------------------------------------------------------------
// Stepping over bytes

void scanner::advance() {
  if (isEOF()) return;
  if (text_[static_cast<size_t>(pos_.Offset)] == '\n') {
    ++pos_.Line;
    pos_.Column = 0;
  } else {
    ++pos_.Column;
  }
  ++pos_.Offset;
}

void scanner::advanceBytes(int64_t n) {
  if (n <= 0 || isEOF()) return;
  const size_t from = static_cast<size_t>(pos_.Offset);
  const size_t to = std::min(text_.size(), from + static_cast<size_t>(std::min<int64_t>(n, INT64_MAX / 2)));
  const char* p = text_.data() + from;
  const char* end = text_.data() + to;
  const char* lineStart = nullptr;
  while (const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    ++pos_.Line;
    p = static_cast<const char*>(lf) + 1;
    lineStart = p;
  }
  if (lineStart)
    pos_.Column = end - lineStart;
  else
    pos_.Column += static_cast<int64_t>(to - from);
  pos_.Offset = static_cast<int64_t>(to);
}

std::string_view scanner::consumeUpTo(char delimiter, bool& found) {
  const size_t start = static_cast<size_t>(pos_.Offset);
  if (start >= text_.size()) {
    found = false;
    return {};
  }
  const void* hit = std::memchr(text_.data() + start, delimiter, text_.size() - start);
  if (!hit) {
    advanceBytes(static_cast<int64_t>(text_.size() - start));
    found = false;
    return {};
  }
  const size_t end = static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
  advanceBytes(static_cast<int64_t>(end - start + 1));
  found = true;
  return text_.substr(start, end - start);
}

position scanner::positionAt(int64_t offset) const {
  scanner s(text_);
  s.advanceBytes(offset);
  return s.pos_;
}

// ---------------------------------------------------------------------------
// Tokens

maybeError scanner::Next(token& tok) {
  tok.Value.clear();
  maybeError err = nextInto(tok, tok.Value);
  if (err) tok = token{};
  return err;
}

void scanner::skipSpace() {
  const auto size = static_cast<int64_t>(text_.size());
  while (pos_.Offset < size) {
    switch (text_[static_cast<size_t>(pos_.Offset)]) {
      case '\t':
      case '\r':
      case ' ':
        ++pos_.Offset;
        ++pos_.Column;
        continue;
      case '\n':
        advance();
        continue;
      case '#': {
        bool found;  // a comment runs to the line feed or the end of the text
        consumeUpTo('\n', found);
        continue;
      }
      default:
        return;
    }
  }
}

maybeError scanner::nextInto(token& tok, bytes& dst) {
  tok.Kind = tokenBytes;
  tok.Length = 0;
  skipSpace();
  const auto size = static_cast<int64_t>(text_.size());
  if (pos_.Offset < size) {
    const char c = text_[static_cast<size_t>(pos_.Offset)];
    switch (c) {
      case '"':
        return parseQuotedString(tok, dst);
      case 'u':
      case 'U':
        if (pos_.Offset + 1 < size && text_[static_cast<size_t>(pos_.Offset + 1)] == '"')
          return c == 'u' ? parseUTF16String(tok, dst) : parseUTF32String(tok, dst);
        return bareSymbol(tok, dst);
      case '[':
        return tagExpression(tok, dst);
      case '`':
        return hexLiteral(tok, dst);
      case '{':
      case '}':
        advance();
        tok.Kind = c == '{' ? tokenLeftCurly : tokenRightCurly;
        tok.Pos = pos_;
        return std::nullopt;
      default:
        return bareSymbol(tok, dst);
    }
  }
  tok.Kind = tokenEOF;
  tok.Pos = pos_;
  return std::nullopt;
}

maybeError scanner::hexLiteral(token& tok, bytes& dst) {
  advance();
  bool found;
  const std::string_view hex = consumeUpTo('`', found);
  if (!found) return parseError(pos_, bareError("unmatched `"));
  if (maybeError err = appendHex(dst, hex)) return parseError(pos_, *err);
  tok.Pos = pos_;
  return std::nullopt;
}

maybeError scanner::tagExpression(token& tok, bytes& dst) {
  advance();
  bool found;
  const std::string_view inside = consumeUpTo(']', found);
  if (!found) return parseError(pos_, bareError("unmatched ["));
  result<Tag> tag = decodeTagString(inside);
  if (!tag.ok()) return parseError(pos_, *tag.err);
  if (maybeError err = appendTag(dst, tag.value)) return parseError(pos_, *err);
  tok.Pos = pos_;
  return std::nullopt;
}

maybeError scanner::bareSymbol(token& tok, bytes& dst) {
  const position start = pos_;
  const auto from = static_cast<size_t>(pos_.Offset);
  const char* const text = text_.data();
  const size_t size = text_.size();
  size_t to = from + 1;  // the first byte belongs to the symbol, whatever it is

  // Most numbers are read here while their end is found. Anything else is
  // looked at as a whole below. No universal type name begins with a digit or
  // a minus sign.
  if (const char c = text[from]; isDecimalDigit(c) || c == '-') {
    int64_t value = 0;
    size_t digitsEnd = 0;
    if (const size_t end = readSimpleInteger(text, size, from, value, digitsEnd)) {
      pos_.Offset = static_cast<int64_t>(end);  // a symbol never holds a line feed
      pos_.Column += static_cast<int64_t>(end - from);
      appendInteger(dst, value);
      tok.Pos = pos_;
      return std::nullopt;
    }
    to = std::max(to, digitsEnd);  // digits so far, none of them a delimiter
  }
  while (to < size && !kDelimiters[static_cast<unsigned char>(text[to])]) ++to;
  const std::string_view symbol = text_.substr(from, to - from);
  pos_.Offset = static_cast<int64_t>(to);  // a symbol never holds a line feed
  pos_.Column += static_cast<int64_t>(to - from);

  if (const int row = universalTagRow(symbol); row >= 0) {
    const nameOctets& id = kNameOctets[static_cast<size_t>(row)];
    dst.insert(dst.end(), id.octets, id.octets + id.count);
    tok.Pos = start;
    return std::nullopt;
  }
  if (regexpInteger.matches(symbol)) {
    result<int64_t> value = parseInt64(symbol);
    if (!value.ok()) return parseError(start, *value.err);
    appendInteger(dst, value.value);
    tok.Pos = pos_;
    return std::nullopt;
  }
  if (regexpOID.matches(symbol)) {
    arcs_.clear();
    size_t begin = 0;
    for (;;) {  // arcs left to right, the first out of range wins
      const size_t dot = symbol.find('.', begin);
      result<uint32_t> arc = parseUint32(symbol.substr(begin, dot - begin));
      if (!arc.ok()) return parseError(start, *arc.err);
      arcs_.push_back(arc.value);
      if (dot == std::string_view::npos) break;
      begin = dot + 1;
    }
    if (!appendObjectIdentifier(dst, arcs_)) return bareErrorAt(start, "invalid OID");
    tok.Pos = pos_;
    return std::nullopt;
  }
  if (symbol == "TRUE" || symbol == "FALSE") {
    dst.push_back(symbol == "TRUE" ? 0xFF : 0x00);
    tok.Pos = pos_;
    return std::nullopt;
  }
  if (symbol == "indefinite") {
    tok.Kind = tokenIndefinite;
    tok.Pos = start;
    return std::nullopt;
  }
  if (isLongFormOverride(symbol)) {
    result<int64_t> n = decodeLongFormOverride(symbol);
    if (!n.ok()) return parseError(start, *n.err);
    tok.Kind = tokenLongForm;
    tok.Length = n.value;
    tok.Pos = start;
    return std::nullopt;
  }
  return bareErrorAt(start, "unrecognized symbol " + quote(symbol));
}

}  // namespace tagsmith
