// Readers of X.690 octets, the mirror of der_writer.h: identifier, length,
// integer and object identifier octets. Each reader also reports the form it
// found (minimal or not, indefinite), so that the octets can be written again
// exactly: a form the writers produce only with a long-form override is
// reported with the override that reproduces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ber/tag.h"

namespace tagsmith {

// Identifier octets read by readTag: the tag, with longForm set to
// the number of base-128 octets when appendTag would not write them without
// one (a number up to 30 in the long form, or leading 0x80 groups), and the
// count of octets read.
struct ReadTagResult {
  Tag tag;
  size_t octets = 0;
};

// Why readTag or readLength found no identifier or length.
enum class HeaderFault {
  none,
  truncated,  // the octets end inside the identifier or length octets
};

// Reads the identifier octets (X.690 8.1.2) at the start of `in`. Gives the
// tag and its size such that appendTag(tag) writes exactly these octets, or
// nothing with `fault` set when the octets end first. A tag number of 2^32
// or more, in any number of octets, is read as UINT32_MAX with
// Tag::numberBeyond32(): its octets are stepped over, and only they write
// it again.
inline std::optional<ReadTagResult> readTag(std::span<const uint8_t> in, HeaderFault& fault);

// Length octets read by readLength.
struct ReadLengthResult {
  bool indefinite = false;  // the single octet 0x80
  uint64_t length = 0;      // the contents' length, for a definite length
  // 0 when appendLength(length, 0) writes these octets (the minimal form);
  // else the count of octets after the initial one, so that
  // appendLength(length, longForm) writes them.
  int64_t longForm = 0;
  size_t octets = 0;        // the length octets' count
};

// Reads the length octets (X.690 8.1.3) at the start of `in`: the short form,
// the long form with 1 to 127 further octets (0xFF included, which X.690
// reserves but the writer can produce), or the indefinite form. Gives nothing
// with `fault` set to truncated when the octets end first. A long form whose
// value does not fit 64 bits is read as the largest value, which is never
// available in the input.
inline std::optional<ReadLengthResult> readLength(std::span<const uint8_t> in, HeaderFault& fault);

// Reads the contents of an INTEGER as appendInteger writes them: 1 to 8 octets
// of minimal two's complement. Gives nothing for any other contents.
std::optional<int64_t> readInteger(std::span<const uint8_t> contents);

// Reads the contents of an OBJECT IDENTIFIER (X.690 8.19) into its arcs, when
// appendObjectIdentifier writes exactly these octets for them: minimal
// base-128 sub-identifiers of at most 32 bits, the first split into two arcs
// as X.690 8.19.4 says. Gives nothing otherwise.
std::optional<std::vector<uint32_t>> readObjectIdentifier(std::span<const uint8_t> contents);

// Appends the dotted text of arcs, "1.2.840.113549".
void appendDottedText(std::string& out, std::span<const uint32_t> arcs);

// The fast path of readObjectIdentifier and appendDottedText together, for
// the printer: appends the dotted text of the contents' arcs without a list
// of them, or gives false and leaves `out` as it was where
// readObjectIdentifier gives nothing. The two must agree (the reader's test
// and fuzz_decompile's way back hold them together); the arcs are not
// written again, as the rules they are read by are appendObjectIdentifier's.
bool appendObjectIdentifierText(std::string& out, std::span<const uint8_t> contents);

// The characters the dotted text may take for each contents octet, and once
// more: each octet ends at most one sub-identifier, and the first holds two
// arcs, each of at most 10 digits and a dot.
inline constexpr size_t kMaxObjectIdentifierText = 11;

// appendObjectIdentifierText into a plain array of at least
// kMaxObjectIdentifierText * (contents.size() + 1) characters: gives the end
// of the text written, or nullptr where readObjectIdentifier gives nothing.
char* writeObjectIdentifierText(char* out, std::span<const uint8_t> contents);

// ---------------------------------------------------------------------------

// The identifier octets in the long form of the tag number, and the octets
// that end first: the rest of readTag, out of line.
std::optional<ReadTagResult> readLongTag(std::span<const uint8_t> in, HeaderFault& fault);
// The long form of the length octets, and the octets that end first: the
// rest of readLength, out of line.
std::optional<ReadLengthResult> readLongLength(std::span<const uint8_t> in, HeaderFault& fault);

// The short forms, inline: a walk reads an identifier and a length at each
// element.
inline std::optional<ReadTagResult> readTag(std::span<const uint8_t> in, HeaderFault& fault) {
  if (in.empty() || (in[0] & 0x1F) == 0x1F) return readLongTag(in, fault);
  fault = HeaderFault::none;
  ReadTagResult r;
  r.tag.tagClass = static_cast<Class>(in[0] & 0xC0);
  r.tag.constructed = (in[0] & 0x20) != 0;
  r.tag.number = in[0] & 0x1F;
  r.octets = 1;
  return r;
}

inline std::optional<ReadLengthResult> readLength(std::span<const uint8_t> in, HeaderFault& fault) {
  if (in.empty() || in[0] > 0x80) return readLongLength(in, fault);
  fault = HeaderFault::none;
  ReadLengthResult r;
  r.indefinite = in[0] == 0x80;
  r.length = r.indefinite ? 0 : in[0];
  r.octets = 1;
  return r;
}

}  // namespace tagsmith
