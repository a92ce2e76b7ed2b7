// Encoders of X.690 octets: base-128 numbers, identifier octets, length
// octets, integer contents and object identifier contents, and the UTF-16 and
// UTF-32 code unit writers. Each appends to the end of the buffer it is given.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"
#include "ber/tag.h"

namespace tagsmith {

// Appends `value` in base-128, most significant group first, bit 0x80 on every
// octet but the last. `length` 0 writes the fewest octets; a positive `length`
// writes exactly that many (leading groups 0x80), and fails with "length
// override of %d is too small, need at least %d bytes" when it is below the
// fewest.
MaybeError appendBase128WithLength(Bytes& dst, uint32_t value, int64_t length);

// appendBase128WithLength with the fewest octets; it cannot fail.
void appendBase128(Bytes& dst, uint32_t value);

// Appends the identifier octets of `tag` (X.690 8.1.2): one octet for numbers
// up to 30, otherwise, or with a long-form override, 0x1F plus the class and
// constructed bits followed by the number in base-128.
MaybeError appendTag(Bytes& dst, const Tag& tag);

// Appends the length octets for contents of `length` octets (X.690 8.1.3).
// `longForm` 0 gives the shortest form; a positive value forces the long
// form with that many octets after the initial one (at most 127).
MaybeError appendLength(Bytes& dst, int64_t length, int64_t longForm);

// Appends the minimal two's-complement, big-endian contents of an INTEGER.
void appendInteger(Bytes& dst, int64_t value);

// Appends the contents of an OBJECT IDENTIFIER (X.690 8.19). Returns false,
// appending nothing, when the arcs cannot form one: fewer than two arcs, a
// first arc above 2, a second arc above 39 under 0 or 1, or 40 * first +
// second beyond 32 bits.
bool appendObjectIdentifier(Bytes& dst, std::span<const uint32_t> arcs);

// Appends `r` as big-endian UTF-16: one unit up to 0xFFFF (surrogates as they
// are), a surrogate pair up to U+10FFFF, and FF FD FF FD above.
void appendUTF16(Bytes& dst, uint32_t r);

// Appends `r` as a big-endian 32-bit number, whatever its value.
void appendUTF32(Bytes& dst, uint32_t r);

}  // namespace tagsmith
