// What the checks of every family share: the sets of universal types the
// form rules cover, and the pieces their messages are made of.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "ber/walk.h"

namespace tagsmith::rules {

using namespace universal;

constexpr uint64_t bit(uint32_t n) { return uint64_t{1} << n; }

// The highest universal number a contents rule can name, plus one.
inline constexpr uint32_t kTypeLimit = 64;

// The universal types each form rule covers.
inline constexpr uint64_t kPrimitiveTypes =
    bit(kBoolean) | bit(kInteger) | bit(kNull) | bit(kObjectIdentifier) | bit(kReal) | bit(kEnumerated) |
    bit(kRelativeOid);
inline constexpr uint64_t kConstructedTypes = bit(kExternal) | bit(kEmbeddedPdv) | bit(kSequence) | bit(kSet);
// BIT STRING, OCTET STRING and the restricted character string types (the
// times and ObjectDescriptor are defined as such).
inline constexpr uint64_t kStringTypes =
    bit(kBitString) | bit(kOctetString) | bit(kObjectDescriptor) | bit(kUtf8String) | bit(kNumericString) |
    bit(kPrintableString) | bit(kT61String) | bit(kVideotexString) | bit(kIa5String) | bit(kUtcTime) |
    bit(kGeneralizedTime) | bit(kGraphicString) | bit(kVisibleString) | bit(kGeneralString) |
    bit(kUniversalString) | bit(kBmpString);

inline bool isUniversal(const ElementHeader& h, uint32_t number) {
  return h.tag.tagClass == kClassUniversal && h.tag.number == number;
}

inline bool inTypes(const ElementHeader& h, uint64_t types) {
  return h.tag.tagClass == kClassUniversal && h.tag.number < kTypeLimit && (types & bit(h.tag.number)) != 0;
}

// The type's name as X.680 writes it: "OCTET STRING".
inline std::string typeName(uint32_t number) {
  for (const UniversalTag& t : kUniversalTags) {
    if (t.number != number) continue;
    std::string name(t.name);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
  }
  return "element";
}

inline std::string decimal(uint64_t v) { return std::to_string(v); }

// Appends the decimal digits of `v`: messages built in place, without
// temporaries.
inline std::string& appendDecimal(std::string& out, uint64_t v) {
  char digits[20];
  const size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  // n is at most 20 already; saying so keeps GCC 12 from taking the length
  // for any size_t (-Wstringop-overflow) where it inlines the append.
  return out.append(digits, std::min(n, sizeof digits));
}

// Appends "N octets", or "1 octet".
inline std::string& appendOctets(std::string& out, uint64_t n) {
  return appendDecimal(out, n).append(n == 1 ? " octet" : " octets");
}

inline void appendHexOctet(std::string& out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0xF];
}

inline std::string hexOctet(uint8_t b) {
  std::string s;
  appendHexOctet(s, b);
  return s;
}

// "octets" or "octet" after a count.
inline std::string octets(uint64_t n) { return decimal(n) + (n == 1 ? " octet" : " octets"); }

}  // namespace tagsmith::rules
