// Decoders of the texts that stand for values: tag expressions (the text
// between [ and ]), long-form:N length modifiers, and the two number forms.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.h"
#include "tag.h"

namespace tagsmith {

// True when `s` begins with "long-form:" (also for that text alone).
bool isLongFormOverride(std::string_view s);

// Decodes a whole long-form:N text into N, a signed decimal (optional sign,
// leading zeros allowed) that must be at least 1. Fails with the decimal
// parser's error for the text after the colon, or with "invalid long-form
// override" for 0 and below.
result<int64_t> decodeLongFormOverride(std::string_view s);

// Decodes the text between the brackets of a tag expression:
//   [long-form:N] (UNIVERSAL-NAME | [APPLICATION|UNIVERSAL|PRIVATE] NUMBER) [PRIMITIVE|CONSTRUCTED]
// with the components separated by single spaces. A numbered tag is
// constructed unless PRIMITIVE follows; a named one takes the table's form.
result<Tag> decodeTagString(std::string_view s);

// A fixed, anchored pattern that a bare symbol is tested against. The tests
// are written by hand and accept exactly the texts the patterns describe.
struct symbolPattern {
  std::string_view pattern;
  bool (*matches)(std::string_view);
};

bool isIntegerText(std::string_view s);  // ^-?[0-9]+$
bool isOIDText(std::string_view s);      // ^[0-9]+(\.[0-9]+)+$

inline constexpr symbolPattern regexpInteger{"^-?[0-9]+$", isIntegerText};
inline constexpr symbolPattern regexpOID{"^[0-9]+(\\.[0-9]+)+$", isOIDText};

}  // namespace tagsmith
