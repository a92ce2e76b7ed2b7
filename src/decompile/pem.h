// PEM (RFC 7468) and the Base64 it carries (RFC 4648), both ways: writing one
// block, and reading every block of a text.
//
// Text is read in lines. A line ends at a line feed, a carriage return and
// line feed, or a lone carriage return; lines are counted from 1. White space
// is space, tab, vertical tab and form feed, besides the line ends. Every
// error names the line it was found at:
// "line 7: invalid Base64 in PEM block "CERTIFICATE": unexpected character "!"".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tagsmith {

// The standard Base64 alphabet (RFC 4648, table 1).
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Wraps `data` in one PEM block:
//   -----BEGIN LABEL-----\n
//   the standard Base64 of the data (RFC 4648, "=" padding), in lines of 64
//   characters, each ending in "\n" (the last line may be shorter)
//   -----END LABEL-----\n
// No data gives the BEGIN line followed directly by the END line. The label
// is inserted unchanged. Throws std::bad_alloc when the block does not fit in
// memory.
Bytes encodePEM(std::string_view label, std::span<const uint8_t> data);

// ---------------------------------------------------------------------------
// Reading.

// White space within a line: space, tab, vertical tab, form feed.
inline bool isLineBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The lines of a text, each without its line end.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line, or false after the last one. A text that ends in a line
  // end has no empty line after it.
  bool next(std::string_view& line);
  int64_t number() const { return number_; }

 private:
  std::string_view rest_;
  int64_t number_ = 0;
};

// The character at `s[i]`, quoted for a message: the whole UTF-8 character
// where one begins there, the single byte otherwise.
std::string quoteCharAt(std::string_view s, size_t i);

// Decodes Base64 fed in pieces, appending octets as groups of four
// characters complete. White space is skipped. The "=" padding may be left
// out; where it is written it must complete the last group. Bits left over
// after the last octet are ignored.
class Base64Decoder {
 public:
  // `urlSafe`: also read the base64url alphabet ("-" and "_" for "+" and
  // "/", RFC 4648 section 5); one input may not mix the two.
  Base64Decoder(Bytes& out, bool urlSafe) : out_(out), urlSafe_(urlSafe) {}

  // Feeds `text`; on failure returns the reason.
  std::optional<std::string> feed(std::string_view text);
  // Ends the input; on failure returns the reason.
  std::optional<std::string> finish();
  // Whether any Base64 character or "=" has been fed.
  bool seenData() const { return seen_; }

 private:
  void emit(int chars);

  Bytes& out_;
  bool urlSafe_;
  uint32_t group_ = 0;
  int count_ = 0;  // characters of the current group
  int pad_ = 0;    // "=" seen after them
  bool seen_ = false;
  char alphabet_ = 0;  // '+' or '-' once a character of one alphabet is seen
};

// The label of a BEGIN line ("-----BEGIN LABEL-----"; white space before
// and after it allowed), or nothing.
std::optional<std::string_view> beginLineLabel(std::string_view line);

// The number of the first line of `text` that is a BEGIN line, or 0.
int64_t firstBeginLine(std::string_view text);

// One decoded PEM block.
struct PemBlock {
  std::string label;  // as written between "-----BEGIN " and "-----"
  Bytes octets;
};

// Decodes every PEM block of `text`, in order. Text outside the blocks is
// ignored (explanatory text, RFC 7468 section 5.2), and so are white space and
// blank lines inside them. Fails for a block without its END line, an END line
// with another label, a header line ("Proc-Type: ..."; headers are not read)
// or Base64 that does not decode.
Result<std::vector<PemBlock>> decodePEMText(std::string_view text);

}  // namespace tagsmith
