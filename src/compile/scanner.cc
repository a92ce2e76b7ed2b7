#include "compile/scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "ber/writer.h"
#include "compile/fast_paths.h"
#include "compile/symbols.h"
#include "ber/tag.h"
#include "base/text.h"
#include "compile/values.h"

// Tokens carry the offset of their first byte. Lines and columns are not
// tracked while scanning: an error counts the line its message names when it
// is made, and the API computes a line and column for the error's offset when
// it reports one.
//
// Where errors are found (Error::offset), and the line their message names:
//   { or } without its match                      the brace; its line
//   a length modifier without its {, a long-form  the modifier's start; its
//   too small for its group                       line
//   errors of a bare symbol (numbers, long-form)  the symbol's start; its line
//   unrecognized symbol, invalid OID              the symbol's start; no line
//   hex literal: a bad digit, or the last of an   the digit; the line of the
//   odd number of digits                          closing backtick
//   tag expression: a component, or ] where one   the component or the ];
//   is missing                                    the line of the ]
//   unmatched ` or [                              the backtick or bracket; the
//                                                 line of the end of the text
//   unmatched " (also in u"..." and U"...")       the quote; its line
//   an escape cut short by the end of the text    the backslash or the first
//                                                 missing digit; their line
//   an unknown escape, a bad digit in an escape   the letter or the digit; its
//                                                 line
//   an escape above \xFF in a quoted string,      the backslash or the byte;
//   invalid UTF-8                                 its line
// So the line of the place and the line of the message differ only for a
// literal that spans lines: its message names the line where it ends.

namespace tagsmith {

// ---------------------------------------------------------------------------
// Stepping over bytes

void Scanner::advanceBytes(int64_t n) {
  if (n <= 0 || isEOF()) return;
  offset_ += std::min<int64_t>(n, static_cast<int64_t>(text_.size()) - offset_);
}

std::string_view Scanner::consumeUpTo(char delimiter, bool& found) {
  const size_t start = static_cast<size_t>(offset_);
  found = false;
  if (start >= text_.size()) return {};
  const void* hit = std::memchr(text_.data() + start, delimiter, text_.size() - start);
  if (!hit) {
    offset_ = static_cast<int64_t>(text_.size());
    return {};
  }
  const size_t end = static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
  offset_ = static_cast<int64_t>(end + 1);
  found = true;
  return text_.substr(start, end - start);
}

Error Scanner::errorAt(int64_t at, int64_t lineOf, Error err) const {
  if (err.line != 0) return err;
  return parseError(lineAt(text_, lineOf), at, std::move(err));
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
  while (offset_ < size) {
    switch (text_[static_cast<size_t>(offset_)]) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
        ++offset_;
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
  tok.offset = offset_;
  const auto size = static_cast<int64_t>(text_.size());
  if (offset_ < size) {
    const char c = text_[static_cast<size_t>(offset_)];
    switch (c) {
      case '"':
        return parseQuotedString(tok, dst);
      case 'u':
      case 'U':
        if (offset_ + 1 < size && text_[static_cast<size_t>(offset_ + 1)] == '"')
          return c == 'u' ? parseUTF16String(tok, dst) : parseUTF32String(tok, dst);
        return bareSymbol(tok, dst);
      case '[':
        return tagExpression(tok, dst);
      case '`':
        return hexLiteral(tok, dst);
      case '{':
      case '}':
        ++offset_;
        tok.kind = c == '{' ? TokenKind::leftCurly : TokenKind::rightCurly;
        return std::nullopt;
      default:
        return bareSymbol(tok, dst);
    }
  }
  tok.kind = TokenKind::end;
  return std::nullopt;
}

MaybeError Scanner::hexLiteral(Token& tok, Bytes& dst) {
  ++offset_;
  bool found;
  const std::string_view hex = consumeUpTo('`', found);
  if (!found) return errorAt(tok.offset, offset_, bareError("unmatched `"));
  size_t fault = 0;
  if (MaybeError err = appendHex(dst, hex, &fault))
    return errorAt(tok.offset + 1 + static_cast<int64_t>(fault), offset_ - 1, *err);
  return std::nullopt;
}

MaybeError Scanner::tagExpression(Token& tok, Bytes& dst) {
  ++offset_;
  bool found;
  const std::string_view inside = consumeUpTo(']', found);
  if (!found) return errorAt(tok.offset, offset_, bareError("unmatched ["));
  size_t fault = 0;
  Result<Tag> tag = decodeTagString(inside, &fault);
  MaybeError err = tag.err;
  if (!err) err = appendTag(dst, tag.value);  // only a long-form:N, at the start, can fail
  if (err) return errorAt(tok.offset + 1 + static_cast<int64_t>(fault), offset_ - 1, *err);
  return std::nullopt;
}

MaybeError Scanner::bareSymbol(Token& tok, Bytes& dst) {
  const int64_t start = offset_;
  const auto from = static_cast<size_t>(offset_);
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
      offset_ = static_cast<int64_t>(end);
      appendInteger(dst, value);
      return std::nullopt;
    }
    scanned = std::max(from, digitsEnd - 1);  // the sign and digits so far
  }
  const size_t to = symbolEnd(text, size, scanned);
  const std::string_view symbol = text_.substr(from, to - from);
  offset_ = static_cast<int64_t>(to);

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
      return std::nullopt;
    }
    case SymbolKind::integer: {
      Result<int64_t> value = parseInt64(symbol);
      if (!value.ok()) return errorAt(start, *value.err);
      appendInteger(dst, value.value);
      return std::nullopt;
    }
    case SymbolKind::objectIdentifier:
      return objectIdentifier(symbol, start, dst);
    case SymbolKind::boolean:
      dst.push_back(symbol == "TRUE" ? 0xFF : 0x00);
      return std::nullopt;
    case SymbolKind::indefinite:
      tok.kind = TokenKind::indefinite;
      return std::nullopt;
    case SymbolKind::longForm: {
      Result<int64_t> n = decodeLongForm(symbol);
      if (!n.ok()) return errorAt(start, *n.err);
      tok.kind = TokenKind::longForm;
      tok.longForm = n.value;
      return std::nullopt;
    }
    case SymbolKind::unknown:
      break;
  }
  return bareErrorAt(start, "unrecognized symbol " + quote(symbol));
}

MaybeError Scanner::objectIdentifier(std::string_view symbol, int64_t start, Bytes& dst) {
  arcs_.clear();
  size_t begin = 0;
  for (;;) {  // arcs left to right, the first out of range wins
    const size_t dot = symbol.find('.', begin);
    Result<uint32_t> arc = parseUint32(symbol.substr(begin, dot - begin));
    if (!arc.ok()) return errorAt(start, *arc.err);
    arcs_.push_back(arc.value);
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  if (!appendObjectIdentifier(dst, arcs_)) return bareErrorAt(start, "invalid OID");
  return std::nullopt;
}

}  // namespace tagsmith
