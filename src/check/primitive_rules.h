// The rules of the contents of the primitive types whose value is not a
// string: BOOLEAN, INTEGER and ENUMERATED, BIT STRING, NULL, OBJECT
// IDENTIFIER and RELATIVE-OID, REAL. Checked at every primitive element of those
// types (RuleSite::contents), behind one shortcut filter
// (primitiveMayDepart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "check/rule.h"
#include "check/rule_support.h"

namespace tagsmith::rules {

bool booleanLength(const ElementView& e, std::string& m);
bool booleanValue(const ElementView& e, std::string& m);
bool integerEmpty(const ElementView& e, std::string& m);
bool integerMinimal(const ElementView& e, std::string& m);
bool bitStringInitial(const ElementView& e, std::string& m);
bool bitStringUnusedRange(const ElementView& e, std::string& m);
bool bitStringUnusedEmpty(const ElementView& e, std::string& m);
bool unusedBitsZero(const ElementView& e, std::string& m);
bool nullEmpty(const ElementView& e, std::string& m);
bool oidEmpty(const ElementView& e, std::string& m);
bool oidMinimal(const ElementView& e, std::string& m);
bool oidComplete(const ElementView& e, std::string& m);
bool realForm(const ElementView& e, std::string& m);
bool realSpecial(const ElementView& e, std::string& m);
bool realZero(const ElementView& e, std::string& m);
bool realBase2(const ElementView& e, std::string& m);
bool realMantissaOdd(const ElementView& e, std::string& m);
bool realMantissaMinimal(const ElementView& e, std::string& m);
bool realExponentMinimal(const ElementView& e, std::string& m);
bool realDecimalNr3(const ElementView& e, std::string& m);

// The layout of a REAL's contents (X.690 8.5), read once for every rule
// (and for the inverses).
struct RealForm {
  enum class Kind { zero, binary, decimal, special } kind = Kind::zero;
  bool valid = true;   // of the layout X.690 8.5 defines: no reserved form, the exponent complete
  // binary: the first contents octet's fields, and where the exponent and
  // the mantissa N stand in the contents
  unsigned base = 0;   // 0 for 2, 1 for 8, 2 for 16 (3 is reserved)
  unsigned scale = 0;  // the scaling factor F
  size_t exponentAt = 0, exponentOctets = 0, mantissaAt = 0;
  unsigned decimalForm = 0;  // decimal: 1 for NR1, 2 for NR2, 3 for NR3
};
RealForm parseReal(std::span<const uint8_t> c);

// Whether the characters of a decimal REAL (after its first octet) are the
// NR3 form X.690 11.3.2 asks: [-]digits without a leading or trailing 0,
// then ".E" and the exponent, "+0" or without a leading 0 or a plus sign.
bool canonicalNr3(std::span<const uint8_t> s);

// The shortcut filter of these rules: contents seen at once to be DER, the
// checks of their type finding nothing there; true for any other type.
// Inline: the checker calls it at nearly every primitive element.
inline bool primitiveMayDepart(const ElementView& e) {
  const auto c = e.contents;
  switch (e.header->tag.number) {
    case kInteger:
    case kEnumerated:
      return c.empty() || (c.size() >= 2 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80)));
    case kObjectIdentifier:
    case kRelativeOid: {
      if (c.empty() || (c.back() & 0x80) != 0 || c[0] == 0x80) return true;
      for (size_t i = 1; i < c.size(); ++i)
        if (c[i] == 0x80 && (c[i - 1] & 0x80) == 0) return true;
      return false;
    }
    case kBoolean:
      return c.size() != 1 || (c[0] != 0x00 && c[0] != 0xFF);
    case kNull:
      return !c.empty();
    case kBitString:
      return c.empty() || c[0] > 7 || (c.size() == 1 && c[0] != 0) || (c.back() & ((1u << c[0]) - 1)) != 0;
    case kReal:
      return !c.empty();  // only plus zero is seen at once
    default:
      return true;
  }
}

}  // namespace tagsmith::rules
