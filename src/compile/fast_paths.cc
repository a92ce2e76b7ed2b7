#include "compile/fast_paths.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "ber/writer.h"
#include "compile/symbols.h"
#include "base/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tagsmith {

size_t readSimpleInteger(const char* text, size_t size, size_t from, int64_t& value,
                         size_t& digitsEnd) {
  const bool negative = text[from] == '-';
  const size_t first = negative ? from + 1 : from;
  const size_t limit = std::min(size, first + 19);  // 19 digits cannot overflow 64 bits
  uint64_t magnitude = 0;
  size_t i = first;
  if constexpr (std::endian::native == std::endian::little) {
    // While eight bytes are left in the text, the digits among the next
    // eight are found and converted at once, in one 64-bit word.
    static constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    while (i + 8 <= size && i < limit) {
      const uint64_t x = load64(text + i);  // the first byte lowest
      const uint64_t low = x & 0x7F7F7F7F7F7F7F7F;  // no carries between bytes below
      const uint64_t digits = (low + 0x5050505050505050) & ~(low + 0x4646464646464646) & ~x &
                              0x8080808080808080;  // the top bit of each byte 0x30 to 0x39
      const uint64_t others = ~digits & 0x8080808080808080;
      const size_t run = std::min<size_t>(others ? static_cast<size_t>(std::countr_zero(others)) / 8 : 8, limit - i);
      if (run == 0) break;
      // The run's digit values at the top, zeros (leading zero digits) below;
      // the bytes after the run, shifted out, cannot borrow from it.
      uint64_t v = (x - 0x3030303030303030) << (8 * (8 - run));
      v = v * 10 + (v >> 8);  // pairs of digits
      v = ((v & 0x000000FF000000FF) * (100 + (uint64_t{1000000} << 32)) +
           ((v >> 16) & 0x000000FF000000FF) * (1 + (uint64_t{10000} << 32))) >> 32;
      magnitude = magnitude * kPowersOfTen[run] + v;
      i += run;
      if (run < 8) break;
    }
  }
  for (; i < limit && isDecimalDigit(text[i]); ++i) magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  digitsEnd = i;
  if (i == first || (i < size && !isDelimiter(text[i]))) return 0;
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  if (magnitude > kMax + (negative ? 1 : 0)) return 0;  // out of range: the full rules report it
  value = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return i;
}


size_t readSimpleOID(const char* text, size_t size, size_t from, Bytes& out) {
  const size_t before = out.size();
  size_t i = from;
  uint64_t first = 0;
  for (size_t arc = 0;; ++arc) {
    if (i == size || !isDecimalDigit(text[i])) break;  // an empty arc
    uint64_t value = 0;
    for (; i < size && isDecimalDigit(text[i]); ++i) {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFF) break;  // out of range: the full rules report it
    }
    if (value > 0xFFFFFFFF) break;
    if (arc == 0) {
      if (value > 2) break;
      first = value;
    } else if (arc == 1) {
      if ((first < 2 && value > 39) || 40 * first + value > 0xFFFFFFFF) break;
      appendBase128(out, static_cast<uint32_t>(40 * first + value));
    } else {
      appendBase128(out, static_cast<uint32_t>(value));
    }
    if (i < size && text[i] == '.') {
      ++i;
      continue;
    }
    if (arc == 0 || (i < size && !isDelimiter(text[i]))) break;
    return i;
  }
  out.resize(before);
  return 0;
}

bool closeShortGroup(Bytes& out, std::vector<LengthSlot>& slots, std::vector<OpenGroup>& open) {
  const OpenGroup& group = open.back();
  const size_t offset = slots[group.slot].offset;
  const size_t inBuffer = out.size() - offset;
  if (group.longForm != 0 || inBuffer > 127 || slots.size() != group.slot + 1) return false;
  out.insert(out.begin() + static_cast<ptrdiff_t>(offset), static_cast<uint8_t>(inBuffer));
  slots.pop_back();
  open.pop_back();
  return true;
}


size_t compileCommonRun(std::string_view source, size_t from, Bytes& out, const Bytes& side,
                        std::vector<LengthSlot>& slots, std::vector<OpenGroup>& open) {
  const char* const text = source.data();
  const size_t size = source.size();
  size_t i = from, done = from;
  for (;; done = i) {
    while (i < size && kBlanks[static_cast<unsigned char>(text[i])]) ++i;
    if (i == size) break;
    const char c = text[i];
    if (c == '{') {
      const size_t brace = i++;
      // A group of one such integer, as in INTEGER { 5 }, is the commonest of
      // all: it is closed at once, its contents being at most 8 octets.
      size_t j = i;
      while (j < size && kBlanks[static_cast<unsigned char>(text[j])]) ++j;
      if (j < size && (isDecimalDigit(text[j]) || text[j] == '-')) {
        int64_t value = 0;
        size_t digitsEnd = 0;
        if (size_t k = readSimpleInteger(text, size, j, value, digitsEnd)) {
          while (k < size && kBlanks[static_cast<unsigned char>(text[k])]) ++k;
          if (k < size && text[k] == '}') {
            const size_t lengthAt = out.size();
            out.push_back(0);
            appendInteger(out, value);
            out[lengthAt] = static_cast<uint8_t>(out.size() - lengthAt - 1);
            i = k + 1;
            continue;
          }
        }
      }
      openGroupAt(open, slots, out, side, static_cast<int64_t>(brace), 0, 0);
    } else if (c == '}') {
      if (open.empty() || !closeShortGroup(out, slots, open)) break;
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      if (c == 'U' && i + 1 < size && text[i + 1] == '"') break;  // a UTF-32 string
      const size_t to = symbolEnd(text, size, i);
      int row = -1;
      if (classifySymbol(std::string_view(text + i, to - i), row) != SymbolKind::typeName) break;
      const NameOctets& id = kNameOctets[static_cast<size_t>(row)];
      out.insert(out.end(), id.octets, id.octets + id.count);
      i = to;
    } else if (isDecimalDigit(c) || c == '-') {
      int64_t value = 0;
      size_t digitsEnd = 0;
      size_t end = readSimpleInteger(text, size, i, value, digitsEnd);
      if (end != 0) {
        appendInteger(out, value);
      } else if (c == '-' || (end = readSimpleOID(text, size, i, out)) == 0) {
        break;
      }
      i = end;
    } else if (c == '"') {
      // A quoted string without escapes: its bytes as they stand, line
      // feeds included.
      // One with a backslash, or without its closing quote, is left to
      // parseQuotedString, which reports what is wrong.
      const void* close = std::memchr(text + i + 1, '"', size - i - 1);
      if (!close) break;
      const auto* end = static_cast<const char*>(close);
      if (std::memchr(text + i + 1, '\\', static_cast<size_t>(end - (text + i + 1)))) break;
      out.insert(out.end(), text + i + 1, end);
      i = static_cast<size_t>(end - text) + 1;
    } else if (c == '`') {
      // A hexadecimal literal that decodes; for one that does not, or is not
      // closed, the octets are taken back and the scanner reports it.
      const void* close = std::memchr(text + i + 1, '`', size - i - 1);
      if (!close) break;
      const size_t end = static_cast<size_t>(static_cast<const char*>(close) - text);
      const size_t before = out.size();
      if (appendHex(out, std::string_view(text + i + 1, end - i - 1))) {
        out.resize(before);
        break;
      }
      i = end + 1;
    } else {
      break;
    }
  }
  return done - from;
}

namespace {

// How a byte starts a plain character: its length in octets (0 for a byte
// that cannot: a continuation octet, C0, C1, F5..FF, and the double quote,
// backslash and line feed), the range of the second octet, which
// decodeUTF8 narrows after E0 (overlong), ED (surrogates), F0 (overlong) and
// F4 (above U+10FFFF) and leaves open for a character of one octet, the
// continuation bits required of the third and fourth octets (in a 16-bit
// word, the third high), the payload bits of the first octet, and the shift
// that drops the payload of the octets after the character.
struct LeadByte {
  uint8_t length, low, high, payload, shift;
  uint16_t continuation;
};

inline constexpr std::array<LeadByte, 256> kLeadBytes = [] {
  std::array<LeadByte, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    unsigned length = 0;
    if (c < 0x80) length = c == '"' || c == '\\' || c == '\n' ? 0 : 1;
    else if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3;
    else if (c >= 0xF0 && c <= 0xF4) length = 4;
    LeadByte l{static_cast<uint8_t>(length), 0x80, 0xBF, 0, 0, 0};
    if (length <= 1) l.low = 0x00, l.high = 0xFF;
    if (c == 0xE0) l.low = 0xA0;
    if (c == 0xED) l.high = 0x9F;
    if (c == 0xF0) l.low = 0x90;
    if (c == 0xF4) l.high = 0x8F;
    l.payload = static_cast<uint8_t>(length == 1 ? 0x7F : length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    l.shift = static_cast<uint8_t>(length == 0 ? 0 : 6 * (4 - length));
    l.continuation = length == 3 ? 0xC000 : length == 4 ? 0xC0C0 : 0;
    t[c] = l;
  }
  return t;
}();

inline void storeBigEndian32(uint8_t* o, uint32_t v) {
  o[0] = static_cast<uint8_t>(v >> 24);
  o[1] = static_cast<uint8_t>(v >> 16);
  o[2] = static_cast<uint8_t>(v >> 8);
  o[3] = static_cast<uint8_t>(v);
}

// Reads the plain character at `in` (with `left` bytes readable, at least 4
// when `checked` is false) and writes it at `o`, 4 octets whatever its size.
// Returns its length in bytes, or 0 when the bytes there do not form one;
// adds the octets that count to `o`. The tests and the decoding go through
// the table, without branches on the character's length, which varies
// unpredictably in text of mixed scripts.
template <int width, bool checked>
inline size_t plainCharacter(const unsigned char* in, size_t left, uint8_t*& o) {
  const LeadByte lead = kLeadBytes[in[0]];
  const unsigned len = lead.length;
  if constexpr (checked) {
    if (left < len) return 0;
  }
  const unsigned b1 = checked && len < 2 ? 0x80 : in[1];
  const unsigned b2 = checked && len < 3 ? 0x80 : in[2];
  const unsigned b3 = checked && len < 4 ? 0x80 : in[3];
  const unsigned rangeOff = b1 - lead.low > unsigned{lead.high} - lead.low;
  const unsigned contOff = ((b2 << 8 | b3) & lead.continuation) != (lead.continuation & 0x8080u);
  if ((len == 0) | rangeOff | contOff) return 0;
  const uint32_t cp = ((in[0] & uint32_t{lead.payload}) << 18 | (b1 & 0x3Fu) << 12 |
                       (b2 & 0x3Fu) << 6 | (b3 & 0x3Fu)) >> lead.shift;
  if constexpr (width == 4) {
    storeBigEndian32(o, cp);
    o += 4;
  } else {
    // One unit, or a surrogate pair from U+10000 on, chosen by a mask.
    const uint32_t s = cp - 0x10000;
    const uint32_t pair = cp >= 0x10000;
    const uint32_t m = 0u - pair;
    storeBigEndian32(o, (((0xD800 + (s >> 10)) << 16 | (0xDC00 + (s & 0x3FF))) & m) | (cp << 16 & ~m));
    o += 2 + 2 * pair;
  }
  return len;
}

// The escape at `in` (a backslash, with `left` bytes readable) when it
// surely decodes: \", \\ and \n, or \x, \u and \U with all their
// hexadecimal digits. Returns its length in bytes and sets `value`, or
// returns 0 for any other escape, which parseEscapeSequence reports.
//
// General path: Scanner::parseEscapeSequence (whose digits count only the
// end of the text, not the closing quote, as here).
inline size_t plainEscape(const unsigned char* in, size_t left, uint32_t& value) {
  if (left < 2) return 0;
  const unsigned c = in[1];
  if (c == '"' || c == '\\' || c == 'n') {
    value = c == 'n' ? uint32_t{'\n'} : uint32_t{c};
    return 2;
  }
  const size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
  if (digits == 0 || left - 2 < digits) return 0;
  uint32_t v = 0;
  for (size_t k = 0; k < digits; ++k) {
    const int h = hexValue(in[2 + k]);
    if (h < 0) return 0;
    v = v << 4 | static_cast<uint32_t>(h);
  }
  value = v;
  return 2 + digits;
}

}  // namespace

template <int width, bool vectors>
size_t transcodeRunWith(const unsigned char* in, size_t size, uint8_t* out, size_t& written) {
  static_assert(width == 2 || width == 4);
  const size_t n = std::min(size, kStringChunk);
  size_t i = 0;
  uint8_t* o = out;
  // Blocks of 16 bytes while the text has them: ASCII at once, else up to
  // four characters one by one (a block holds at least four).
  while (i < n && size - i >= 16) {
#if defined(__SSE2__)
    if constexpr (vectors) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
          _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
      if (_mm_movemask_epi8(_mm_or_si128(v, stop)) == 0) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_unpacklo_epi8(zero, v), hi = _mm_unpackhi_epi8(zero, v);  // 00 cc
        if constexpr (width == 2) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), lo);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), hi);
        } else {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(zero, lo));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(zero, lo));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(zero, hi));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(zero, hi));
        }
        i += 16;
        o += 16 * width;
        continue;
      }
    }
#endif
    if constexpr (!vectors && std::endian::native == std::endian::little) {
      // Eight bytes at once in a 64-bit word: the high bit of a byte of
      // `stop` is set for a byte of 0x80 and above or one of the three.
      const uint64_t x = load64(reinterpret_cast<const char*>(in + i));
      constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
      // The high bit of each byte whose low seven bits are those of `e`:
      // the low bits that differ, plus 0x7F, reach the high bit unless none
      // differs, and cannot carry into the next byte.
      const auto equal = [&](unsigned char e) {
        const uint64_t d = (x ^ (ones * e)) & ~highs;
        return ~(d + ~highs) & highs;
      };
      if (((x | equal('"') | equal('\\') | equal('\n')) & highs) == 0) {
        for (size_t k = 0; k < 8; ++k, o += width) {
          for (int z = 0; z < width - 1; ++z) o[z] = 0;
          o[width - 1] = in[i + k];
        }
        i += 8;
        continue;
      }
    }
    for (int k = 0; k < 4; ++k) {
      const size_t len = plainCharacter<width, false>(in + i, size - i, o);
      if (len == 0) {
        // An escape may be longer than what is left of the 16 bytes: the
        // next block starts after it.
        uint32_t value = 0;
        const size_t escape = in[i] == '\\' ? plainEscape(in + i, size - i, value) : 0;
        if (escape == 0) goto done;
        o += putUnits<width>(o, value);
        i += escape;
        break;
      }
      i += len;
    }
  }
  // The last bytes of the text, never read past its end.
  while (i < n) {
    size_t len = plainCharacter<width, true>(in + i, size - i, o);
    if (len == 0) {
      uint32_t value = 0;
      len = in[i] == '\\' ? plainEscape(in + i, size - i, value) : 0;
      if (len == 0) break;
      o += putUnits<width>(o, value);
    }
    i += len;
  }
done:
  written = static_cast<size_t>(o - out);
  return i;
}

template <int width>
size_t transcodeRun(const unsigned char* in, size_t size, uint8_t* out, size_t& written) {
  return transcodeRunWith<width, kStringVectors>(in, size, out, written);
}

template size_t transcodeRun<2>(const unsigned char*, size_t, uint8_t*, size_t&);
template size_t transcodeRun<4>(const unsigned char*, size_t, uint8_t*, size_t&);
template size_t transcodeRunWith<2, false>(const unsigned char*, size_t, uint8_t*, size_t&);
template size_t transcodeRunWith<4, false>(const unsigned char*, size_t, uint8_t*, size_t&);

}  // namespace tagsmith
