#include "scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "der_writer.h"
#include "fast_paths.h"
#include "symbols.h"
#include "tag.h"
#include "text.h"
#include "values.h"

// Positions carried by tokens and errors:
//   universal type name, indefinite, long-form:N   the symbol's start
//   integer, object identifier, TRUE, FALSE        just after the symbol
//   errors of a bare symbol (numbers, long-form)   the symbol's start
//   unrecognized symbol, invalid OID               the symbol's start, noted
//                                                  in Error::at (no line in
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

void Scanner::advance() {
  if (isEOF()) return;
  if (text_[static_cast<size_t>(pos_.offset)] == '\n') {
    ++pos_.line;
    pos_.column = 0;
  } else {
    ++pos_.column;
  }
  ++pos_.offset;
}

void Scanner::advanceBytes(int64_t n) {
  if (n <= 0 || isEOF()) return;
  const size_t from = static_cast<size_t>(pos_.offset);
  const size_t to = std::min(text_.size(), from + static_cast<size_t>(std::min<int64_t>(n, INT64_MAX / 2)));
  const char* p = text_.data() + from;
  const char* end = text_.data() + to;
  const char* lineStart = nullptr;
  while (const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
    ++pos_.line;
    p = static_cast<const char*>(lf) + 1;
    lineStart = p;
  }
  if (lineStart)
    pos_.column = end - lineStart;
  else
    pos_.column += static_cast<int64_t>(to - from);
  pos_.offset = static_cast<int64_t>(to);
}

std::string_view Scanner::consumeUpTo(char delimiter, bool& found) {
  const size_t start = static_cast<size_t>(pos_.offset);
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

Position Scanner::positionAt(int64_t offset) const {
  Scanner s(text_);
  s.advanceBytes(offset);
  return s.pos_;
}

// ---------------------------------------------------------------------------
// Tokens

MaybeError Scanner::next(Token& tok) {
  tok.value.clear();
  MaybeError err = nextInto(tok, tok.value);
  if (err) tok = Token{};
  return err;
}

void Scanner::skipSpace() {
  const auto size = static_cast<int64_t>(text_.size());
  while (pos_.offset < size) {
    switch (text_[static_cast<size_t>(pos_.offset)]) {
      case '\t':
      case '\r':
      case ' ':
        ++pos_.offset;
        ++pos_.column;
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

MaybeError Scanner::nextInto(Token& tok, Bytes& dst) {
  tok.kind = TokenKind::octets;
  tok.longForm = 0;
  skipSpace();
  const auto size = static_cast<int64_t>(text_.size());
  if (pos_.offset < size) {
    const char c = text_[static_cast<size_t>(pos_.offset)];
    switch (c) {
      case '"':
        return parseQuotedString(tok, dst);
      case 'u':
      case 'U':
        if (pos_.offset + 1 < size && text_[static_cast<size_t>(pos_.offset + 1)] == '"')
          return c == 'u' ? parseUTF16String(tok, dst) : parseUTF32String(tok, dst);
        return bareSymbol(tok, dst);
      case '[':
        return tagExpression(tok, dst);
      case '`':
        return hexLiteral(tok, dst);
      case '{':
      case '}':
        advance();
        tok.kind = c == '{' ? TokenKind::leftCurly : TokenKind::rightCurly;
        tok.pos = pos_;
        return std::nullopt;
      default:
        return bareSymbol(tok, dst);
    }
  }
  tok.kind = TokenKind::end;
  tok.pos = pos_;
  return std::nullopt;
}

MaybeError Scanner::hexLiteral(Token& tok, Bytes& dst) {
  advance();
  bool found;
  const std::string_view hex = consumeUpTo('`', found);
  if (!found) return parseError(pos_, bareError("unmatched `"));
  if (MaybeError err = appendHex(dst, hex)) return parseError(pos_, *err);
  tok.pos = pos_;
  return std::nullopt;
}

MaybeError Scanner::tagExpression(Token& tok, Bytes& dst) {
  advance();
  bool found;
  const std::string_view inside = consumeUpTo(']', found);
  if (!found) return parseError(pos_, bareError("unmatched ["));
  Result<Tag> tag = decodeTagString(inside);
  if (!tag.ok()) return parseError(pos_, *tag.err);
  if (MaybeError err = appendTag(dst, tag.value)) return parseError(pos_, *err);
  tok.pos = pos_;
  return std::nullopt;
}

MaybeError Scanner::bareSymbol(Token& tok, Bytes& dst) {
  const Position start = pos_;
  const auto from = static_cast<size_t>(pos_.offset);
  const char* const text = text_.data();
  const size_t size = text_.size();
  size_t scanned = from;  // the bytes up to here are known to be no delimiter

  // Most numbers are read here while their end is found. Anything else is
  // looked at as a whole below. No universal type name begins with a digit or
  // a minus sign.
  if (const char c = text[from]; fast_ && (isDecimalDigit(c) || c == '-')) {
    int64_t value = 0;
    size_t digitsEnd = 0;
    if (const size_t end = readSimpleInteger(text, size, from, value, digitsEnd)) {
      pos_.offset = static_cast<int64_t>(end);  // a symbol never holds a line feed
      pos_.column += static_cast<int64_t>(end - from);
      appendInteger(dst, value);
      tok.pos = pos_;
      return std::nullopt;
    }
    scanned = std::max(from, digitsEnd - 1);  // the sign and digits so far
  }
  const size_t to = symbolEnd(text, size, scanned);
  const std::string_view symbol = text_.substr(from, to - from);
  pos_.offset = static_cast<int64_t>(to);  // a symbol never holds a line feed
  pos_.column += static_cast<int64_t>(to - from);

  int row = -1;
  switch (classifySymbol(symbol, row)) {
    case SymbolKind::typeName: {
      if (fast_) {
        const NameOctets& id = kNameOctets[static_cast<size_t>(row)];
        dst.insert(dst.end(), id.octets, id.octets + id.count);
      } else {
        const UniversalTag& u = kUniversalTags[static_cast<size_t>(row)];
        (void)appendTag(dst, Tag{kClassUniversal, u.number, u.constructed, 0});  // cannot fail
      }
      tok.pos = start;
      return std::nullopt;
    }
    case SymbolKind::integer: {
      Result<int64_t> value = parseInt64(symbol);
      if (!value.ok()) return parseError(start, *value.err);
      appendInteger(dst, value.value);
      tok.pos = pos_;
      return std::nullopt;
    }
    case SymbolKind::objectIdentifier:
      return objectIdentifier(symbol, start, tok, dst);
    case SymbolKind::boolean:
      dst.push_back(symbol == "TRUE" ? 0xFF : 0x00);
      tok.pos = pos_;
      return std::nullopt;
    case SymbolKind::indefinite:
      tok.kind = TokenKind::indefinite;
      tok.pos = start;
      return std::nullopt;
    case SymbolKind::longForm: {
      Result<int64_t> n = decodeLongForm(symbol);
      if (!n.ok()) return parseError(start, *n.err);
      tok.kind = TokenKind::longForm;
      tok.longForm = n.value;
      tok.pos = start;
      return std::nullopt;
    }
    case SymbolKind::unknown:
      break;
  }
  return bareErrorAt(start, "unrecognized symbol " + quote(symbol));
}

MaybeError Scanner::objectIdentifier(std::string_view symbol, Position start, Token& tok, Bytes& dst) {
  arcs_.clear();
  size_t begin = 0;
  for (;;) {  // arcs left to right, the first out of range wins
    const size_t dot = symbol.find('.', begin);
    Result<uint32_t> arc = parseUint32(symbol.substr(begin, dot - begin));
    if (!arc.ok()) return parseError(start, *arc.err);
    arcs_.push_back(arc.value);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  if (!appendObjectIdentifier(dst, arcs_)) return bareErrorAt(start, "invalid OID");
  tok.pos = pos_;
  return std::nullopt;
}

}  // namespace tagsmith
