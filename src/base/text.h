// Text helpers the notation needs: quoting for messages, decimal numbers,
// hexadecimal digits and UTF-8 (RFC 3629) decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tagsmith/tagsmith.h"

namespace tagsmith {

// The line (from 1) of the byte at `offset` in `text`: one more than the line
// feeds before it. A line feed belongs to the line it ends. Counted afresh at
// each call, for errors and positions about to be reported.
int64_t lineAt(std::string_view text, int64_t offset);

// The offset, line and byte column (from 0) of the byte at `offset` in
// `text` (or of its end, for an offset at or past it).
Position positionAt(std::string_view text, int64_t offset);

// Writes `s` between double quotes, with double quotes and backslashes
// escaped, ASCII controls as \n, \t, ... or \xNN, bytes that are not
// well-formed UTF-8 as \xNN, and every other character that isPrintable
// refuses (C1 controls, separators but the space, format characters such as
// U+FEFF and U+202E, private use, unassigned) as \uNNNN or, above U+FFFF, as
// \UNNNNNNNN. Hexadecimal digits are lower case. Printable characters are kept
// as they stand, so the text shows exactly which code points it holds.
std::string quote(std::string_view s);

// Appends `s` as a JSON string (RFC 8259): between double quotes, with double
// quotes and backslashes escaped and the controls below 0x20 as \u00NN.
// Bytes from 0x80 up are copied, so UTF-8 stays UTF-8.
void appendJsonString(std::string& out, std::string_view s);

// Whether `c` is a decimal digit, 0 to 9.
constexpr bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The hexadecimal digits, lower case, as printed text and quoted strings
// write them.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The digit of `v` (0 to 15) in upper case, as messages write it after "U+".
constexpr char upperHexDigit(unsigned v) { return v < 10 ? kHexDigits[v] : static_cast<char>(kHexDigits[v] - 'a' + 'A'); }

// Appends the low `digits` hexadecimal digits of `v`, most significant first.
void appendHexDigits(std::string& out, uint32_t v, int digits);

// Decimal numbers. The two failures name the parsed text quoted:
//   parsing "<text>": invalid syntax       (empty, a sign alone, a non-digit)
//   parsing "<text>": value out of range   (all digits, but too large)
// A signed number takes an optional '+' or '-'; an unsigned one takes digits
// only. Leading zeros are allowed in both.
Result<int64_t> parseInt64(std::string_view s);
Result<uint32_t> parseUint32(std::string_view s);

// The value of each octet as a hexadecimal digit (0-9, a-f, A-F), or -1.
inline constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> v{};
  for (int c = 0; c < 256; ++c) {
    v[c] = isDecimalDigit(static_cast<char>(c)) ? static_cast<int8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                  : int8_t{-1};
  }
  return v;
}();

// Value of one hexadecimal digit (0-9, a-f, A-F), or -1.
inline int hexValue(unsigned char c) { return kHexValues[c]; }

// Decodes pairs of hexadecimal digits from `in` into `out`, 8 pairs at a time,
// and stops at the first group of 8 that holds a byte that is not a digit, or
// before fewer than 8 pairs are left. Returns the number of pairs decoded: the
// caller decodes the rest one pair at a time, finding any error there.
size_t decodeHexBlocks(uint8_t* out, const unsigned char* in, size_t pairs);

// Writes the octets as pairs of hexadecimal digits (lower case) to `out`,
// which has room for 2 * n characters, 16 octets at a time where the machine
// allows.
void writeHex(char* out, const uint8_t* in, size_t n);

// The error for a character that is not a hexadecimal digit:
// "invalid hexadecimal digit U+0067 'g'" (the quoted character only when it is
// printable ASCII).
Error invalidHexDigit(unsigned char c);
// The error for an odd number of hexadecimal digits.
Error oddHexLength();

// Decodes pairs of hexadecimal digits from `hex`, appending one octet per pair
// to `dst`. Fails with invalidHexDigit for the first non-digit in text order,
// and with oddHexLength when all are digits but their number is odd; on
// failure `dst` may hold part of the octets, and `fault`, when given, is set
// to the index of the non-digit, or of the last digit, the one without a pair.
template <class Buffer>
MaybeError appendHex(Buffer& dst, std::string_view hex, size_t* fault = nullptr);

// The eight octets at `p` as one word, in the machine's order.
inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Decodes one UTF-8 character at the start of `s`. Returns its length in
// octets (1 to 4) and stores its code point, or returns 0 when the octets
// there are not well-formed UTF-8: a stray continuation octet, an octet that
// never begins a sequence, a sequence cut short, an overlong form, an encoded
// surrogate or a value above U+10FFFF. `s` must not be empty.
int decodeUTF8(std::string_view s, uint32_t& codePoint);

// Appends the UTF-8 form of `cp` (at most U+10FFFF) to `out`.
void appendUTF8(std::string& out, uint32_t cp);
// The same into `out`, which has room for 4 octets; gives the octets written.
size_t writeUTF8(char* out, uint32_t cp);

// ---------------------------------------------------------------------------

template <class Buffer>
MaybeError appendHex(Buffer& dst, std::string_view hex, size_t* fault) {
  const size_t pairs = hex.size() / 2;
  const size_t base = dst.size();
  dst.resize(base + pairs);
  auto* out = dst.data() + base;
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  for (size_t i = decodeHexBlocks(out, in, pairs); i < pairs; ++i) {
    const int hi = hexValue(in[2 * i]);
    const int lo = hexValue(in[2 * i + 1]);
    if ((hi | lo) < 0) {
      const size_t at = hi < 0 ? 2 * i : 2 * i + 1;
      if (fault) *fault = at;
      return invalidHexDigit(in[at]);
    }
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  if (hex.size() % 2 != 0) {
    const unsigned char last = in[hex.size() - 1];
    if (fault) *fault = hex.size() - 1;
    if (hexValue(last) < 0) return invalidHexDigit(last);
    return oddHexLength();
  }
  return std::nullopt;
}

}  // namespace tagsmith
