// One rule of DER: the interface every row of the table (der_rules.cc)
// fills, by name, like this:
//
//   {
//       .name = "integer-minimal",
//       .clause = "X.690 8.3.2",
//       .berAllows = false,
//       .asks = "INTEGER and ENUMERATED in the fewest octets (8.4)",
//       .site = RuleSite::contents,
//       .types = kIntegerTypes,
//       .check = integerMinimal,
//       .mayDepart = primitiveMayDepart,
//   },
//
// The checks run on the events of the element walk (walk.h), never on a
// parse of their own. Each family of rules has a file of its own, its
// checks beside the shortcut filter they share (header_rules,
// primitive_rules, string_rules, set_rules; definition_rules for the rules
// that need the ASN.1 definitions); the table orders them, and the
// checker (checker.h) calls them. A rule's inverse, which breaks it on
// purpose, is the mutator's (mutate/inverses.h), found by the rule's name.
//
// A departure is found at one place: the first identifier octet of the
// element that departs, or the first octet of octets that are no element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ber/walk.h"
#include "schema/schema.h"

namespace tagsmith {

// Where a rule's check is called: one site, or several joined by |.
enum class RuleSite : uint8_t {
  element = 1,      // every element, when it opens: its identifier and
                    // length octets alone (the checker keeps the departures
                    // of the last ones it checked, for the next element with
                    // the same octets; fuzz_check holds the rules to it)
  contents = 2,     // every primitive element of a universal type in `types`,
                    // every OCTET STRING or BIT STRING that holds elements,
                    // and every constructed string of such a type, as the
                    // concatenation of its segments
  components = 4,   // every SET (universal, constructed) of two or more
                    // components, when it closes: the components' encodings
  noise = 8,        // octets that are no element (an empty input is some)
  unended = 16,     // every element of indefinite length that no
                    // end-of-contents ends, once the region it may fill has
                    // been read
  following = 32,   // every element and every run of noise at the top level
                    // after the first
  definition = 64,  // every primitive element the definitions name
                    // (schema/matcher.h), as ElementView::schema says
};

constexpr RuleSite operator|(RuleSite a, RuleSite b) {
  return static_cast<RuleSite>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
// Whether `sites` holds `site`.
constexpr bool at(RuleSite sites, RuleSite site) {
  return (static_cast<uint8_t>(sites) & static_cast<uint8_t>(site)) != 0;
}

// One element (or one run of noise) where the walk found it: what a check
// sees, and what a rule's inverse starts from.
struct ElementView {
  std::span<const uint8_t> input;  // all the octets walked; offsets count from here
  size_t offset = 0;               // of the first identifier octet, or of the noise
  int depth = 0;                   // 0 at the top level
  // Among its parent's elements and noise (or the top level's), from 0. A
  // DerChecker gives it only where a rule asks for it, at the top level
  // (RuleSite::following); elsewhere it is 0.
  size_t index = 0;
  const ElementHeader* header = nullptr;  // null for noise
  // A primitive element, or an OCTET STRING or BIT STRING that holds
  // elements: its contents. Noise: its octets. A constructed element of
  // definite length: its contents octets. Else empty.
  std::span<const uint8_t> contents;
  bool primitive = false;  // the element's contents are a value, not elements
  bool openEnded = false;  // an indefinite length that meets no end-of-contents
  // An indefinite length that end-of-contents ends, with `contents` the
  // octets before them: what the mutator gives the inverses (RuleBreak), so
  // that they break such elements too. A DerChecker's view has it false.
  bool endOfContents = false;
  const NoiseReason* noise = nullptr;  // why the octets are no element (noise only)
  // RuleSite::components: each component's whole encoding (identifier,
  // length, contents, and end-of-contents where its length is indefinite),
  // in order.
  std::span<const std::span<const uint8_t>> components;
  // What the definitions name the element as (RuleSite::definition): its
  // type's node and the component it fills (null for a list member or the
  // top level). Null `schema` where nothing names it.
  const Schema* schema = nullptr;
  uint32_t schemaNode = kNone;
  const SchemaField* component = nullptr;

  // The identifier octets, as they stand in the input (elements only).
  std::span<const uint8_t> identifierOctets() const {
    return input.subspan(offset, header->headerOctets - header->length.octets);
  }
  // The length octets, as they stand in the input (elements only).
  std::span<const uint8_t> lengthOctets() const {
    return input.subspan(offset + header->headerOctets - header->length.octets, header->length.octets);
  }
};

// A check: true when the element departs from the rule, with what it
// appends to `message` saying how ("a length of 1 in 2 octets"); false,
// appending nothing, when it does not. Called only at the rule's site.
using RuleCheck = bool (*)(const ElementView& element, std::string& message);

// A shortcut filter: false where the rule's check surely finds nothing at
// this element, so that the check is not called. The filters see the header
// or the contents of nearly every DER element at a glance; a family's rules
// share one, and it must never give false where one of them departs (the
// table's test and fuzz_check hold them together). A rule without one is
// always checked.
using RuleFilter = bool (*)(const ElementView& element);

// What the rules of RuleSite::components read of a SET's components, one at
// a time (set_rules.h).
class SetComponents;

// RuleSite::components: the rule's check is made of these two. The first
// gives, from what was read of a SET's components, whether the SET departs,
// with the two components it names (`at` comes just after `before`); the
// second says how, naming the two by offset.
using ComponentsCheck = bool (*)(const SetComponents& set, size_t& at, size_t& before);
using ComponentsMessage = void (*)(std::string& message, size_t at, size_t before);

// The first pass keeps a SET's departure with the index of its row among
// the rows of RuleSite::components in this many bits (der_rules.cc asserts
// that they suffice).
inline constexpr unsigned kComponentsRowBits = 3;

struct DerRule {
  std::string_view name;    // short and stable: "length-minimal"
  std::string_view clause;  // "X.690 10.1"
  bool berAllows = false;   // the form is BER, which only DER forbids
  std::string_view asks;    // what the rule asks, one line
  RuleSite site = RuleSite::element;
  uint64_t types = 0;       // RuleSite::contents: bit N for universal type N
  RuleCheck check = nullptr;
  RuleFilter mayDepart = nullptr;  // its family's shortcut filter, or none
  // RuleSite::components: what `check` is made of (see ComponentsCheck), so
  // that the first pass reads a SET's components one at a time and keeps a
  // departure as two offsets, said when the SET's line is written.
  ComponentsCheck componentAt = nullptr;
  ComponentsMessage componentsMessage = nullptr;
};

}  // namespace tagsmith
