#include "base/text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "base/unicode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tagsmith {

namespace {


Error decimalError(std::string_view s, const char* reason) {
  return bareError("parsing " + quote(s) + ": " + reason);
}

// Accumulates the digits of `s` into `value`, up to `limit`. Returns the
// reason for failing, or nullptr. Syntax is checked over the whole text before
// the range, so "99999999999999999999x" is a syntax error.
const char* accumulate(std::string_view digits, uint64_t limit, uint64_t& value) {
  if (digits.empty()) return "invalid syntax";
  for (char c : digits)
    if (!isDecimalDigit(c)) return "invalid syntax";
  value = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (limit - d) / 10) return "value out of range";
    value = value * 10 + d;
  }
  return nullptr;
}

}  // namespace

int64_t lineAt(std::string_view text, int64_t offset) {
  const size_t end = std::min(text.size(), static_cast<size_t>(std::max<int64_t>(offset, 0)));
  return 1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(end), '\n');
}

Position positionAt(std::string_view text, int64_t offset) {
  const size_t end = std::min(text.size(), static_cast<size_t>(std::max<int64_t>(offset, 0)));
  const size_t lf = text.substr(0, end).rfind('\n');
  const size_t lineStart = lf == std::string_view::npos ? 0 : lf + 1;
  return Position{static_cast<int64_t>(end), lineAt(text, static_cast<int64_t>(end)),
                  static_cast<int64_t>(end - lineStart)};
}

void appendHexDigits(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHexDigits[(v >> (4 * i)) & 0xF];
}

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      uint32_t cp = 0;
      const int n = decodeUTF8(s.substr(i), cp);
      if (n == 0) {
        out += "\\x";
        appendHexDigits(out, c, 2);
        ++i;
      } else if (!isPrintable(cp)) {
        out += cp <= 0xFFFF ? "\\u" : "\\U";
        appendHexDigits(out, cp, cp <= 0xFFFF ? 4 : 8);
        i += static_cast<size_t>(n);
      } else {
        out.append(s.substr(i, static_cast<size_t>(n)));
        i += static_cast<size_t>(n);
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          appendHexDigits(out, c, 2);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

Result<int64_t> parseInt64(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // The magnitude of the most negative value is one more than the largest.
  const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  if (const char* reason = accumulate(digits, limit, magnitude)) return decimalError(s, reason);
  if (!negative) return static_cast<int64_t>(magnitude);
  // 0 - magnitude in unsigned arithmetic, converted back: exact for -2^63.
  return static_cast<int64_t>(uint64_t{0} - magnitude);
}

Result<uint32_t> parseUint32(std::string_view s) {
  uint64_t value = 0;
  if (const char* reason = accumulate(s, std::numeric_limits<uint32_t>::max(), value))
    return decimalError(s, reason);
  return static_cast<uint32_t>(value);
}

Error invalidHexDigit(unsigned char c) {
  std::string msg = "invalid hexadecimal digit U+00";
  msg += upperHexDigit(c >> 4u);
  msg += upperHexDigit(c & 0xFu);
  if (c >= 0x20 && c < 0x7F) {
    msg += " '";
    msg += static_cast<char>(c);
    msg += '\'';
  }
  return bareError(std::move(msg));
}

Error oddHexLength() { return bareError("odd number of hexadecimal digits"); }

namespace {

constexpr uint64_t kEachByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x80 * kEachByte;

// Decodes 8 hexadecimal digits, loaded little-endian into `x`, into the 4
// octets they stand for (in the low half, first octet lowest). Returns false
// when one of the 8 bytes is not a digit.
//
// Every byte is tested at once: with all bytes below 0x80, adding a constant
// below 0x80 to each cannot carry into the next byte, and the high bit of a
// byte of x + (0x80 - k) tells whether that byte is at least k.
inline bool decodeHex8(uint64_t x, uint64_t& octets) {
  if (x & kHighBits) return false;
  const uint64_t folded = x | 0x20 * kEachByte;  // A-F onto a-f, digits unchanged
  const uint64_t digit = (x + (0x80 - '0') * kEachByte) & ~(x + (0x80 - '9' - 1) * kEachByte);
  const uint64_t letter =
      (folded + (0x80 - 'a') * kEachByte) & ~(folded + (0x80 - 'f' - 1) * kEachByte) & kHighBits;
  if (((digit | letter) & kHighBits) != kHighBits) return false;
  // A letter's low four bits are 1 to 6; adding 9 gives its value.
  uint64_t v = (x & 0x0F * kEachByte) + (letter >> 7) * 9;
  // Nibbles n0 n1 n2 ... (n0 lowest) to octets n0n1 n2n3 ... in every other
  // byte, then squeezed together.
  v = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FF;
  v = (v | (v >> 8)) & 0x0000FFFF0000FFFF;
  octets = (v | (v >> 16)) & 0xFFFFFFFF;
  return true;
}

#if defined(__SSE2__)
// The values of 16 hexadecimal digits, one per byte; `valid` is cleared when
// one of the bytes is not a digit.
inline __m128i hexNibbles16(__m128i x, bool& valid) {
  const __m128i digit = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  // Unsigned "at most": a byte equals its minimum with the bound.
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF) valid = false;
  return _mm_or_si128(_mm_and_si128(isDigit, digit),
                      _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}

// Pairs of nibbles (first one high) to octets, in each 16-bit lane.
inline __m128i hexPairs8(__m128i nibbles) {
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                      _mm_srli_epi16(nibbles, 8));
}
#endif

}  // namespace

size_t decodeHexBlocks(uint8_t* out, const unsigned char* in, size_t pairs) {
  if constexpr (std::endian::native != std::endian::little) return 0;
  size_t done = 0;
#if defined(__SSE2__)
  // 32 digits at a time in two 128-bit registers (SSE2 is part of x86-64).
  for (; pairs - done >= 16; done += 16, in += 32, out += 16) {
    bool valid = true;
    const __m128i a = hexNibbles16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), valid);
    const __m128i b = hexNibbles16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16)), valid);
    if (!valid) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(hexPairs8(a), hexPairs8(b)));
  }
#endif
  for (; pairs - done >= 8; done += 8, in += 16, out += 8) {
    uint64_t lo, hi, a, b;
    std::memcpy(&lo, in, 8);
    std::memcpy(&hi, in + 8, 8);
    if (!decodeHex8(lo, a) || !decodeHex8(hi, b)) break;
    const uint64_t octets = a | b << 32;
    std::memcpy(out, &octets, 8);
  }
  return done;
}

void writeHex(char* out, const uint8_t* in, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x0F);
  // A nibble's digit: '0' + n, and 'a' - '0' - 10 more from 10 up.
  auto digits = [](__m128i nibbles) {
    const __m128i letter = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                        _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
  };
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), low));
    const __m128i lowDigits = digits(_mm_and_si128(v, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, lowDigits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, lowDigits));
  }
#endif
  for (; i < n; ++i) {
    out[2 * i] = kHexDigits[in[i] >> 4];
    out[2 * i + 1] = kHexDigits[in[i] & 0xF];
  }
}

int decodeUTF8(std::string_view s, uint32_t& codePoint) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned c0 = p[0];
  if (c0 < 0x80) {
    codePoint = c0;
    return 1;
  }
  // Lead octets C2..F4 only: 80..BF continue, C0/C1 are always overlong and
  // F5..FF would exceed U+10FFFF.
  int len;
  uint32_t cp;
  unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second octet
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    cp = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (c0 == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;  // overlong below U+10000
    if (c0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (n < static_cast<size_t>(len)) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  cp = cp << 6 | (p[1] & 0x3F);
  for (int i = 2; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  codePoint = cp;
  return len;
}

size_t writeUTF8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | cp >> 6);
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | cp >> 12);
    out[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | cp >> 18);
  out[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void appendUTF8(std::string& out, uint32_t cp) {
  char utf8[4];
  out.append(utf8, writeUTF8(utf8, cp));
}

}  // namespace tagsmith
