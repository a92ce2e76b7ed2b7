// The scanner: source text to tokens. It skips white space and comments,
// reads the literals and hands out one token at a time; the string literal
// readers live in string_literals.cc, and the group compiler, which turns the
// tokens into octets, in group_compiler.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "error.h"

namespace tagsmith {

// The bytes that end a bare symbol.
inline constexpr std::array<bool, 256> kDelimiters = [] {
  std::array<bool, 256> d{};
  for (unsigned char c : std::string_view("\t\n\r \"#[]`{}")) d[c] = true;
  return d;
}();

// The white space between tokens.
inline constexpr std::array<bool, 256> kBlanks = [] {
  std::array<bool, 256> d{};
  for (unsigned char c : std::string_view("\t\n\r ")) d[c] = true;
  return d;
}();

constexpr bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

enum tokenKind : int64_t {
  tokenBytes = 0,       // octets to append as they are
  tokenLeftCurly = 1,   // {
  tokenRightCurly = 2,  // }
  tokenIndefinite = 3,  // the length modifier "indefinite"
  tokenLongForm = 4,    // the length modifier long-form:N
  tokenEOF = 5,         // the end of the text
};

struct token {
  tokenKind Kind = tokenBytes;
  bytes Value;                // the octets of a tokenBytes
  position Pos{0, 0, 0};      // see the position rules in scanner.cc
  int64_t Length = 0;         // the N of long-form:N
};

class scanner {
 public:
  explicit scanner(std::string_view text) : text_(text) {}

  // Reads the next token into `tok`. On error `tok` is the zero token and the
  // scanner must not be used again.
  maybeError Next(token& tok);

  // The same, with the octets of a tokenBytes appended to `dst` instead of
  // `tok.Value` (which is left alone): the group compiler writes every
  // literal straight into its output. On error `dst` may have grown.
  maybeError nextInto(token& tok, bytes& dst);

  // Steps over white space and comments, up to where the next token
  // begins or the end of the text.
  void skipSpace();

  bool isEOF() const { return pos_.Offset >= static_cast<int64_t>(text_.size()); }
  // Consumes one byte, counting lines and columns; nothing at the end.
  void advance();
  // advance() `n` times; steps at or past the end do nothing.
  void advanceBytes(int64_t n);
  // The same for `n` bytes known to be there and to hold no line feed.
  void stepOverPlain(int64_t n) {
    pos_.Offset += n;
    pos_.Column += n;
  }
  // Consumes up to and including the next `delimiter` and gives the text
  // before it; at the end of the text without one, gives "" and found=false.
  std::string_view consumeUpTo(char delimiter, bool& found);

  // String literals. Each is called with the scanner at its first byte (the
  // double quote, or the u or U before it) and appends the content octets.
  result<uint32_t> parseEscapeSequence();
  maybeError parseQuotedString(token& tok, bytes& dst);
  maybeError parseUTF16String(token& tok, bytes& dst);
  maybeError parseUTF32String(token& tok, bytes& dst);

  const position& pos() const { return pos_; }
  std::string_view text() const { return text_; }
  // The position of an offset already passed, counted again from the start:
  // the group compiler keeps only offsets for open groups and asks for the
  // full position when it reports an error.
  position positionAt(int64_t offset) const;

 private:
  maybeError bareSymbol(token& tok, bytes& dst);
  maybeError tagExpression(token& tok, bytes& dst);
  maybeError hexLiteral(token& tok, bytes& dst);
  template <void (*write)(bytes&, uint32_t)>
  maybeError parseUnicodeString(token& tok, bytes& dst);
  // Makes room in `dst` for UTF-16 (`width` 2) or UTF-32 (4) strings
  // running to the end of the text.
  void reserveForStrings(bytes& dst, int width);

  std::string_view text_;
  position pos_;
  std::vector<uint32_t> arcs_;  // scratch for object identifiers
  int reservedWidth_ = 0;       // the widest reserveForStrings so far
};

inline scanner newScanner(std::string_view text) { return scanner(text); }

}  // namespace tagsmith
