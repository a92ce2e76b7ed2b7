// Decoders of the texts that stand for values: tag expressions (the text
// between [ and ]), long-form:N length modifiers, and the two number forms.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "ber/tag.h"

namespace tagsmith {

// True when `s` begins with "long-form:" (also for that text alone).
bool isLongForm(std::string_view s);

// Decodes a whole long-form:N text into N, a signed decimal (optional sign,
// leading zeros allowed) that must be at least 1. Fails with the decimal
// parser's error for the text after the colon, or with "invalid long-form
// override" for 0 and below.
Result<int64_t> decodeLongForm(std::string_view s);

// Decodes the text between the brackets of a tag expression:
//   [long-form:N] (UNIVERSAL-NAME | [APPLICATION|UNIVERSAL|PRIVATE] NUMBER) [PRIMITIVE|CONSTRUCTED]
// with the components separated by single spaces. A numbered tag is
// constructed unless PRIMITIVE follows; a named one takes the table's form.
// `fault`, when given, is set to the index in `s` of the component at fault
// (its end for a missing one); 0 on success, where a leading long-form:N
// stands.
Result<Tag> decodeTagString(std::string_view s, size_t* fault = nullptr);

// The shapes of the two number forms, tested by hand: an integer is an
// optional minus sign and one or more decimal digits (-?[0-9]+); an object
// identifier is two or more runs of decimal digits separated by single full
// stops ([0-9]+(\.[0-9]+)+). The whole of `s` must match.
bool isIntegerText(std::string_view s);
bool isOIDText(std::string_view s);

}  // namespace tagsmith
