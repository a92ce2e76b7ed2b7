// The scanner: source text to tokens. It skips white space and comments,
// reads the literals and hands out one token at a time; the string literal
// readers live in string_literals.cc, and the group compiler, which turns the
// tokens into octets, in group_compiler.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tagsmith {

// Whether the fast paths (fast_paths.h) are taken, as they are by default,
// or only the general paths they must agree with: the tests and a fuzzer
// compile texts both ways and compare.
enum class FastPaths : bool { off, on };

enum class TokenKind : uint8_t {
  octets,      // octets to append as they are
  leftCurly,   // {
  rightCurly,  // }
  indefinite,  // the length modifier "indefinite"
  longForm,    // the length modifier long-form:N
  end,         // the end of the text
};

struct Token {
  TokenKind kind = TokenKind::octets;
  Bytes value;          // the octets of a TokenKind::octets
  int64_t offset = 0;   // of the token's first byte; the end for TokenKind::end
  int64_t longForm = 0;  // the N of long-form:N
};

class Scanner {
 public:
  explicit Scanner(std::string_view text, FastPaths paths = FastPaths::on)
      : text_(text), fast_(paths == FastPaths::on) {}

  // Reads the next token into `tok`. On error `tok` is the zero token and the
  // scanner must not be used again.
  MaybeError next(Token& tok);

  // The same, with the octets of a TokenKind::octets appended to `dst` instead of
  // `tok.value` (which is left alone): the group compiler writes every
  // literal straight into its output. On error `dst` may have grown.
  MaybeError nextInto(Token& tok, Bytes& dst);

  // Steps over white space and comments, up to where the next token
  // begins or the end of the text.
  void skipSpace();

  bool isEOF() const { return offset_ >= static_cast<int64_t>(text_.size()); }
  // Consumes one byte; nothing at the end.
  void advance() {
    if (!isEOF()) ++offset_;
  }
  // advance() `n` times; steps at or past the end do nothing.
  void advanceBytes(int64_t n);
  // Consumes up to and including the next `delimiter` and gives the text
  // before it; at the end of the text without one, gives "" and found=false.
  std::string_view consumeUpTo(char delimiter, bool& found);

  // String literals. Each is called with the scanner at its first byte (the
  // double quote, or the u or U before it) and appends the content octets.
  Result<uint32_t> parseEscapeSequence();
  MaybeError parseQuotedString(Token& tok, Bytes& dst);
  MaybeError parseUTF16String(Token& tok, Bytes& dst);
  MaybeError parseUTF32String(Token& tok, Bytes& dst);

  // Where the scanner is: the offset of the next unread byte. Lines and
  // columns are not tracked: they are counted when an error is made.
  int64_t offset() const { return offset_; }
  std::string_view text() const { return text_; }
  bool fastPaths() const { return fast_; }

  // Wraps `err` as found at the byte at `at`, with the line of the byte at
  // `lineOf` in its message (see the rules in scanner.cc; mostly the same
  // byte). An error already wrapped is given back as it is.
  Error errorAt(int64_t at, Error err) const { return errorAt(at, at, std::move(err)); }
  Error errorAt(int64_t at, int64_t lineOf, Error err) const;

 private:
  MaybeError bareSymbol(Token& tok, Bytes& dst);
  // The contents of the object identifier `symbol`, which begins at `start`.
  MaybeError objectIdentifier(std::string_view symbol, int64_t start, Bytes& dst);
  MaybeError tagExpression(Token& tok, Bytes& dst);
  MaybeError hexLiteral(Token& tok, Bytes& dst);
  template <void (*write)(Bytes&, uint32_t)>
  MaybeError parseUnicodeString(Token& tok, Bytes& dst);
  // Makes room in `dst` for UTF-16 (`width` 2) or UTF-32 (4) strings
  // running to the end of the text.
  void reserveForStrings(Bytes& dst, int width);

  std::string_view text_;
  int64_t offset_ = 0;
  std::vector<uint32_t> arcs_;  // scratch for object identifiers
  int reservedWidth_ = 0;       // the widest reserveForStrings so far
  bool fast_;                   // FastPaths::on
};

}  // namespace tagsmith
