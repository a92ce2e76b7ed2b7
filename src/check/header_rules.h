// The rules of identifier and length octets, of the form of each universal
// type, and of place: where elements end and what follows them. Those of
// RuleSite::element are checked at every element as it opens, behind one
// shortcut filter (headerMayDepart); the others at noise, at an indefinite
// length left open, and at the top level.
#pragma once

#include <string>

#include "check/rule.h"
#include "check/rule_support.h"

namespace tagsmith::rules {

// RuleSite::element.
bool tagShortForm(const ElementView& e, std::string& m);
bool tagMinimal(const ElementView& e, std::string& m);
bool primitiveForm(const ElementView& e, std::string& m);
bool constructedForm(const ElementView& e, std::string& m);
bool stringPrimitive(const ElementView& e, std::string& m);
bool definiteLength(const ElementView& e, std::string& m);
bool lengthMinimal(const ElementView& e, std::string& m);
bool lengthReserved(const ElementView& e, std::string& m);
bool indefinitePrimitive(const ElementView& e, std::string& m);
bool eocUnexpected(const ElementView& e, std::string& m);
// RuleSite::unended.
bool eocMissing(const ElementView& e, std::string& m);
// RuleSite::noise.
bool lengthBeyond(const ElementView& e, std::string& m);
bool elementTruncated(const ElementView& e, std::string& m);
bool inputEmpty(const ElementView& e, std::string& m);
// RuleSite::following.
bool trailingOctets(const ElementView& e, std::string& m);

// The shortcut filter of the rules of RuleSite::element: the header of
// nearly every DER element is seen to break none of them without calling
// their checks, which must agree: none of them departs where this gives
// false. Inline: the checker calls it at every element.
// The universal types whose form the element rules fix: bit N set when type
// N must be primitive, or constructed.
inline constexpr uint64_t kMustBePrimitive = kPrimitiveTypes | kStringTypes;
inline constexpr uint64_t kMustBeConstructed = kConstructedTypes;

inline bool headerMayDepart(const ElementView& e) {
  if (!e.header) return true;  // noise
  const ElementHeader& h = *e.header;
  if (h.length.indefinite || h.length.longForm != 0 || h.tag.longForm != 0) return true;
  if (h.tag.tagClass != kClassUniversal || h.tag.number >= kTypeLimit) return false;
  const uint64_t b = bit(h.tag.number);
  return h.tag.number == kEndOfContents || (h.tag.constructed ? (kMustBePrimitive & b) : (kMustBeConstructed & b));
}


}  // namespace tagsmith::rules
