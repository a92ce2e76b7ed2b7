// The inverses of the rules of DER: for each rule of the table
// (check/der_rules.h), found by its name, a break that makes an element
// depart from it and from nothing else. The mutator lists them first, in
// the order of the rules' table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "check/rule.h"

namespace tagsmith {

// A rule's inverse: writes to `encoding` the element's whole encoding
// (identifier, length and contents octets) with this rule broken and nothing
// else changed, so that the check finds the departure at this element; false
// when the rule cannot be broken at this element. Its parent's lengths are
// the caller's to write again.
using RuleBreak = bool (*)(const ElementView& element, std::vector<uint8_t>& encoding);

struct DerInverse {
  std::string_view rule;  // the name of the rule of DER it breaks
  RuleBreak breakAt = nullptr;
  std::string_view breaks;  // what it does, one line
  // It makes the element claim octets that follow it, or leave some of its
  // own: what follows it, to the end of the enclosing element, reads
  // otherwise too.
  bool reachesOn = false;
};

// Every inverse, one a rule.
std::span<const DerInverse> derInverses();

// The inverse of the rule named `rule`, or null.
const DerInverse* inverseOf(std::string_view rule);

// Breaks `rule` at `element` with its inverse where the rule's site holds it
// (an element of the row's types, a SET of two or more components, ...):
// the inverse's encoding, or false where the rule cannot be broken there.
bool breakRuleAt(const DerRule& rule, const DerInverse& inverse, const ElementView& element,
                 std::vector<uint8_t>& encoding);

}  // namespace tagsmith
