// Fast paths of the compiler. Each takes a common case in fewer steps than
// the general path and must give exactly the same octets, positions and
// groups; the comment on each names the general path it must agree with.
//
// They can be switched off: compileText(text, FastPaths::off) and a Scanner
// made with FastPaths::off take only the general paths. fuzz/fuzz_fast_paths.cc
// compiles every input both ways and stops at the first difference in the
// octets, the message or the place of an error; tests/fast_paths_test.cc does
// the same over a table of texts. (The hexadecimal digits decoded eight pairs
// at a time, decodeHexBlocks in text.h, are a fast path of appendHex's loop
// that is always taken.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "compile/group_state.h"
#include "ber/tag.h"

namespace tagsmith {

// A decimal integer symbol that surely fits 64 bits, read in one pass: an
// optional minus sign and 1 to 19 digits, ending at a delimiter or at the end
// of the text. Returns the end of the symbol, or 0 when the symbol at `from`
// is no such integer (it may still be one, or something else, for the full
// rules); `digitsEnd` is then where the digits after the sign stopped.
//
// General path: the integer row of Scanner::bareSymbol, which finds the
// symbol's end, tests it against isIntegerText and parses it with parseInt64.
size_t readSimpleInteger(const char* text, size_t size, size_t from, int64_t& value,
                         size_t& digitsEnd);

// An object identifier symbol that surely encodes, at `from`: two or more
// runs of decimal digits separated by single full stops, each at most
// 2^32 - 1, a first arc of 0 to 2 (then a second of 0 to 39 below 2), and
// 40 * first + second within 32 bits, ending at a delimiter or at the end of
// the text. Appends its contents octets to `out` and returns the end of the
// symbol; returns 0, leaving `out` as it was, for anything else (which may
// still be an object identifier that fails, for the full rules to report).
//
// General path: the object identifier row of Scanner::bareSymbol, which
// finds the symbol's end, tests it against isOIDText, reads each arc with
// parseUint32 and writes them with appendObjectIdentifier.
size_t readSimpleOID(const char* text, size_t size, size_t from, Bytes& out);

// The identifier octets of each name, as appendTag writes them for the
// universal tag without a long-form override: one octet up to number 30,
// else 1F and the number in one base-128 octet.
//
// General path: appendTag of tagByName(name).
struct NameOctets {
  uint8_t count;
  uint8_t octets[2];
};

inline constexpr std::array<NameOctets, kUniversalTags.size()> kNameOctets = [] {
  std::array<NameOctets, kUniversalTags.size()> t{};
  for (size_t row = 0; row < kUniversalTags.size(); ++row) {
    const uint8_t form = kUniversalTags[row].constructed ? 0x20 : 0x00;
    const auto number = static_cast<uint8_t>(kUniversalTags[row].number);
    t[row] = number <= 30 ? NameOctets{1, {static_cast<uint8_t>(form | number), 0}}
                          : NameOctets{2, {static_cast<uint8_t>(form | 0x1F), number}};
  }
  return t;
}();

static_assert([] {
  for (const UniversalTag& row : kUniversalTags)
    if (row.number > 127) return false;
  return true;
}());

// Closes the innermost open group when it is of the most common kind:
// without a modifier, holding fewer than 128 octets and no deferred group.
// Its one length octet goes straight in front of its contents. Returns false,
// changing nothing, for any other group.
//
// General path: the closing brace in compileGroup, which writes the length
// with appendLength and decides between closing in place and deferring.
bool closeShortGroup(Bytes& out, std::vector<LengthSlot>& slots, std::vector<OpenGroup>& open);

// Compiles a run of the commonest tokens, starting at `from` with no length
// modifier pending: white space, universal type names, integers that
// readSimpleInteger takes, object identifiers that readSimpleOID takes,
// quoted strings without escapes, hexadecimal literals that decode, opening braces
// and the closing braces that closeShortGroup takes. It stops at anything
// else (or at the end of the text), for the scanner to take over, and
// returns the number of bytes up to the end of the last token it compiled (0
// for none): the octets, groups and open braces are exactly what the scanner and the loop in compileGroup make
// of the same bytes, and none of these tokens can fail. The caller moves the
// scanner over the bytes consumed.
//
// General path: the token loop of compileGroup over Scanner::nextInto (for
// a quoted string, Scanner::parseQuotedString).
size_t compileCommonRun(std::string_view source, size_t from, Bytes& out, const Bytes& side,
                        std::vector<LengthSlot>& slots, std::vector<OpenGroup>& open);

// The most input one call of transcodeRun reads, and the room its output
// needs: up to 4 octets per byte of input, for the chunk and for the up to
// 40 bytes (four escapes, or a block of 16) begun just before its end; each
// character is stored as 4 octets, of which a UTF-16 unit keeps 2.
inline constexpr size_t kStringChunk = 256;
inline constexpr size_t kStringChunkRoom = 4 * (kStringChunk + 40);

// Transcodes the plain characters and common escapes at the start of `in`
// (`size` bytes, at least 1) to big-endian UTF-16 (`width` 2) or UTF-32
// (`width` 4) at `out`, which has kStringChunkRoom octets. Plain are the
// well-formed UTF-8 characters other than the double quote, the backslash
// and the line feed; common escapes are \", \\ and \n, and \x, \u and \U
// followed by all their hexadecimal digits. The run stops before the first
// byte that begins neither, or once kStringChunk bytes are read. Returns the
// number of bytes read (0 when the first begins neither) and sets `written`
// to the number of octets of output. ASCII goes 16 bytes at a time with SSE2
// and 8 at a time in 64-bit words elsewhere; other characters one at a time.
//
// General path: the character loop of Scanner::parseUnicodeString, which
// reads each character with decodeUTF8 or parseEscapeSequence, writes it
// with appendUTF16 or appendUTF32 and moves past its bytes. What ends a run
// is left to that loop, which reports an ill-formed sequence or escape where
// it starts.
template <int width>
size_t transcodeRun(const unsigned char* in, size_t size, uint8_t* out, size_t& written);

extern template size_t transcodeRun<2>(const unsigned char*, size_t, uint8_t*, size_t&);
extern template size_t transcodeRun<4>(const unsigned char*, size_t, uint8_t*, size_t&);

// Writes `value` at `o` as appendUTF16 (`width` 2) or appendUTF32 (4) would
// append it: a big-endian UTF-16 unit up to 0xFFFF (surrogates as they are),
// a surrogate pair up to U+10FFFF and FF FD FF FD above; or four octets.
// Returns the number of octets, at most 4. For a buffer on the stack that
// fills up before it is appended at once.
//
// General path: appendUTF16 and appendUTF32 in ber/writer.h.
template <int width>
inline size_t putUnits(uint8_t* o, uint32_t value) {
  const auto put16 = [](uint8_t* p, uint32_t unit) {
    p[0] = static_cast<uint8_t>(unit >> 8);
    p[1] = static_cast<uint8_t>(unit);
  };
  if constexpr (width == 4) {
    put16(o, value >> 16);
    put16(o + 2, value);
    return 4;
  } else {
    if (value <= 0xFFFF) {
      put16(o, value);
      return 2;
    }
    if (value <= 0x10FFFF) {
      const uint32_t s = value - 0x10000;
      put16(o, 0xD800 + (s >> 10));
      put16(o + 2, 0xDC00 + (s & 0x3FF));
    } else {
      put16(o, 0xFFFD);
      put16(o + 2, 0xFFFD);
    }
    return 4;
  }
}

// transcodeRun with 128-bit vectors where the target has them (`vectors`),
// or with the 64-bit words of other targets, which the tests run here too.
#if defined(__SSE2__)
inline constexpr bool kStringVectors = true;
#else
inline constexpr bool kStringVectors = false;
#endif
template <int width, bool vectors>
size_t transcodeRunWith(const unsigned char* in, size_t size, uint8_t* out, size_t& written);

extern template size_t transcodeRunWith<2, false>(const unsigned char*, size_t, uint8_t*, size_t&);
extern template size_t transcodeRunWith<4, false>(const unsigned char*, size_t, uint8_t*, size_t&);

}  // namespace tagsmith
