// Previews of primitive contents, for listings of the structure (the
// playground's tree): a short account for people of contents whose value
// the text can only write in hexadecimal, and a reading of dates. Not text
// that compiles: decompile() and appendValue are for that.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ber/reader.h"

namespace tagsmith {

// The preview of a primitive element's contents: an integer's decimal digits
// (any length; a very long one shortened in the middle), a bit string's bits
// and unused bits, the first octets in hexadecimal and as text, a date and
// time. Empty where there is nothing to add to the value appendValue gives.
// `hasValue` says whether appendValue gave one.
std::string previewContents(const Tag& tag, std::span<const uint8_t> contents, bool hasValue);

}  // namespace tagsmith
