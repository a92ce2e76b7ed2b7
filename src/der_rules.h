// The rules of DER in one table: each rule with its stable name, the clause
// it comes from (X.690, or X.680 for character sets), whether BER allows the
// form it forbids, what it asks, and its check. The checks run on the events
// of the element walk (walk.h), never on a parse of their own: checkOctets
// calls them from the walk's first pass, so that the printer, in the second,
// has them before it writes an element's line.
//
// A departure is found at one place: the first identifier octet of the
// element that departs, or the first octet of octets that are no element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "walk.h"

namespace tagsmith {

// Where a rule's check is called.
enum class RuleSite : uint8_t {
  element,     // every element, when it opens (identifier, length, place)
  contents,    // every primitive element of a universal type in `types`,
               // and every OCTET STRING or BIT STRING that holds elements
  components,  // every SET (universal, constructed) of two or more
               // components, when it closes: the components' encodings
  noise,       // octets that are no element
  unended,     // every element of indefinite length that no end-of-contents
               // ends, once the region it may fill has been read
  following,   // every element and every run of noise at the top level
               // after the first
};

// One element (or one run of noise) where the walk found it: what a check
// sees, and what a rule's inverse starts from.
struct ElementView {
  std::span<const uint8_t> input;  // all the octets walked; offsets count from here
  size_t offset = 0;               // of the first identifier octet, or of the noise
  int depth = 0;                   // 0 at the top level
  size_t index = 0;                // among its parent's elements and noise (or the top level's), from 0
  const ElementHeader* header = nullptr;  // null for noise
  // A primitive element, or an OCTET STRING or BIT STRING that holds
  // elements: its contents. Noise: its octets. A constructed element of
  // definite length: its contents octets. Else empty.
  std::span<const uint8_t> contents;
  bool primitive = false;  // the element's contents are a value, not elements
  bool openEnded = false;  // an indefinite length that meets no end-of-contents
  const NoiseReason* noise = nullptr;  // why the octets are no element (noise only)
  // RuleSite::components: each component's whole encoding (identifier,
  // length, contents, and end-of-contents where its length is indefinite),
  // in order.
  std::span<const std::span<const uint8_t>> components;

  // The identifier octets, as they stand in the input (elements only).
  std::span<const uint8_t> identifierOctets() const {
    return input.subspan(offset, header->headerOctets - header->length.octets);
  }
  // The length octets, as they stand in the input (elements only).
  std::span<const uint8_t> lengthOctets() const {
    return input.subspan(offset + header->headerOctets - header->length.octets, header->length.octets);
  }
};

// A check: true when the element departs from the rule, with `message`
// saying how ("a length of 1 in 2 octets"). Called only at the rule's site.
using RuleCheck = bool (*)(const ElementView& element, std::string& message);

// A rule's inverse: writes to `encoding` the element's whole encoding
// (identifier, length and contents octets) with this rule broken and nothing
// else changed, so that the check finds the departure at this element; false
// when the rule cannot be broken at this element. Its parent's lengths are
// the caller's to write again.
using RuleBreak = bool (*)(const ElementView& element, std::vector<uint8_t>& encoding);

struct DerRule {
  std::string_view name;    // short and stable: "length-minimal"
  std::string_view clause;  // "X.690 10.1"
  bool berAllows = false;   // the form is BER, which only DER forbids
  std::string_view asks;    // what the rule asks, one line
  RuleSite site = RuleSite::element;
  uint64_t types = 0;       // RuleSite::contents: bit N for universal type N
  RuleCheck check = nullptr;
  RuleBreak breakAt = nullptr;  // the inverse
  std::string_view breaks;      // what the inverse does, one line
  // The inverse makes the element claim octets that follow it, or leave some
  // of its own: what follows it, to the end of the enclosing element, reads
  // otherwise too.
  bool breakReachesOn = false;
};

// False when no rule of RuleSite::element can find a departure at this
// element (the fast path before those checks, for the header of nearly every
// DER element).
bool mayDepart(const ElementView& element);

// False when no rule of RuleSite::contents can find a departure in this
// primitive universal element's contents (the fast path before those checks,
// for the commonest types).
bool contentsMayDepart(const ElementView& element);

// The table, in the order findings at one offset are reported.
std::span<const DerRule> derRules();

// The row named `name`, or null.
const DerRule* derRuleNamed(std::string_view name);

// Breaks `rule` at `element` where the rule's site holds it (an element of
// the row's types, a SET of two or more components, ...): its inverse's
// encoding, or false where the rule cannot be broken there.
bool breakRuleAt(const DerRule& rule, const ElementView& element, std::vector<uint8_t>& encoding);

// One departure from DER.
struct Departure {
  size_t offset = 0;  // of the element's first identifier octet, or the noise's first octet
  uint16_t rule = 0;  // index into derRules()
  std::string message;
};

// Every departure from DER in `in`, in order of offset (those at one offset
// in the order of the table). The checks run in the walk's first pass
// (discoverElements), so that the printer has them before it writes the
// element's line; `marked` is set to that pass's marks, for the second.
std::vector<Departure> checkOctets(std::span<const uint8_t> in, std::vector<bool>& marked);
std::vector<Departure> checkOctets(std::span<const uint8_t> in);

// The note the text gives an element for its departures, after "# ":
// "not DER: X.690 10.1, a length of 1 in 2 octets; X.690 8.3.2, ...".
void appendDepartureNote(std::string& out, std::span<const Departure> departures);

}  // namespace tagsmith
