// Breaking an encoding on purpose, one element at a time.
//
// The octets are first located: every element the walk (walk.h) finds, with
// its identifier, length and contents octets, its parent and its place among
// its siblings. A break is an edit: a range of octets inside one element's
// contents (or at the top level) and the octets that take its place. Applying
// it recomputes the length of that element and of every element around it, so
// the variant departs from the input exactly where the break says and
// nowhere else: in the fewest octets, or, where the input already wrote a
// length in more octets or as indefinite, in that same form.
//
// The breaks are rows of two tables: the inverse of each rule of DER lives in
// the row of that rule (der_rules.h); the breaks that no rule of X.690 names
// but that BER parsers meet all the same (a length one more than the
// contents, an element cut short, a tag changed, an element duplicated, ...)
// are here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/der_rules.h"
#include "base/error.h"
#include "ber/walk.h"
#include "schema/matcher.h"

namespace tagsmith {

// How a located element holds its contents.
enum class ElementKind : uint8_t {
  primitive,     // contents octets
  constructed,   // elements
  encapsulating, // an OCTET STRING or BIT STRING whose contents are elements
  openEnded,     // an indefinite length that meets no end-of-contents
};

// An element as the walk finds it.
struct LocatedElement {
  size_t offset = 0;        // of the first identifier octet
  size_t contentsOffset = 0;
  size_t contentsEnd = 0;   // just after the contents
  size_t end = 0;           // just after the element, end-of-contents octets included
  Tag tag;
  ReadLengthResult length;
  uint32_t tagOctets = 0;   // identifier octets
  ElementKind kind = ElementKind::primitive;
  int64_t parent = -1;      // index of the enclosing element, -1 at the top level
  uint32_t childIndex = 0;  // place among the parent's elements
  uint32_t childCount = 0;  // elements inside it
};

// The elements of `in`, in the order of their first octet. Linear in the
// size of the input, whatever its nesting.
std::vector<LocatedElement> locateElements(std::span<const uint8_t> in);

// The child indexes from the top level down to element `index`.
std::vector<uint32_t> elementPath(std::span<const LocatedElement> elements, size_t index);

// The paths of names (schema/matcher.h) of the elements of an input, by
// their child indexes: for the manifest's "field".
class FieldPaths {
 public:
  FieldPaths(std::span<const uint8_t> in, std::span<const LocatedElement> elements, Naming naming);
  // The path of the element at `path`; empty where it has no name.
  std::string_view of(const std::vector<uint32_t>& path) const;

 private:
  std::map<std::vector<uint32_t>, std::string> byPath_;
};

// A break of one element: the octets [from, to) of `container`'s contents
// (the top level when container is -1) become `octets`.
struct Edit {
  int64_t container = -1;
  size_t from = 0;
  size_t to = 0;
  Bytes octets;
  // The element the break is about: `container` itself (its contents
  // changed) when `changedIsContainer`, else the one that starts `changedAt`
  // octets into `octets` (the octet after the range, for a removal).
  bool changedIsContainer = false;
  size_t changedAt = 0;
  std::vector<uint32_t> path;  // of the changed element
  std::string description;
};

// A variant: the octets, and where its changed element begins.
struct Variant {
  Bytes octets;
  size_t offset = 0;
};

// Applies `edit` to `in`, whose elements are `elements`: the octets around
// the range are kept, and the length of the container and of every element
// enclosing it is written again for the new contents. Linear in the size of
// the input and the depth of the container.
Variant applyEdit(std::span<const uint8_t> in, std::span<const LocatedElement> elements, const Edit& edit);

// What a break is given: the input and its elements, and the second input of
// a splice (empty without one).
// What the definitions name an element as, for the rules that need one
// (RuleSite::definition): its type's node (kNone: not named) and component.
struct ElementDefinition {
  uint32_t node = kNone;
  const SchemaField* component = nullptr;
};

// The definitions of each of `elements` (located in `in`), as `naming`
// names them.
std::vector<ElementDefinition> elementDefinitions(std::span<const uint8_t> in,
                                                  std::span<const LocatedElement> elements, Naming naming);

struct MutationInput {
  std::span<const uint8_t> octets;
  std::span<const LocatedElement> elements;
  std::span<const uint8_t> spliceOctets;
  std::span<const LocatedElement> spliceElements;
  // One for each of `elements`, or none: the rules that need a definition
  // then apply nowhere.
  std::span<const ElementDefinition> definitions = {};
};

// A break at one element. `choice` 0 gives the usual form of the break; any
// other value may choose another (another class, another tag number, another
// donor element). Gives false, leaving `edit` unspecified, where the break
// does not apply to that element.
using BreakFunction = bool (*)(const MutationInput& input, size_t element, uint64_t choice, Edit& edit);

// One way to break an encoding, as -list shows it.
struct BreakRule {
  std::string_view name;
  std::string_view clause;   // "X.690 8.1.3", or empty for a break no rule of X.690 names
  std::string_view summary;  // what the break does
  BreakFunction apply = nullptr;  // null for a rule of DER: its inverse breaks it
  // The element then claims octets that follow it, or leaves some of its
  // own: what follows it up to the end of its container reads otherwise.
  bool reachesOn = false;
  const DerRule* der = nullptr;  // the row of the rule of DER it breaks
};

// Every break, in the order the enumeration takes them: the rules of DER in
// the order of their table, then the others.
std::span<const BreakRule> breakRules();

// One break made: the rule, the variant and what it says.
struct MadeBreak {
  const BreakRule* rule = nullptr;
  Variant variant;
  std::vector<uint32_t> path;
  std::string description;
  // The child indexes of the element of the input the break was made at
  // (`path` is where the departure is in the variant).
  std::vector<uint32_t> inputPath;
};

// The generator of the deterministic choices: splitmix64, the same on every
// machine and standard library.
struct SplitMix64 {
  uint64_t state = 0;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A number below `bound` (> 0), by multiplication rather than modulo.
  uint64_t below(uint64_t bound) { return static_cast<uint64_t>((static_cast<unsigned __int128>(next()) * bound) >> 64); }
};

// Makes the break of `rule` at element `index` with `choice`. Where `verify`,
// a break of a rule of DER is kept only where checkOctets finds its
// departure within the element's new octets, and the variant's offset, path
// and description are those of that departure (end-of-contents put inside
// an element, for one, departs where they stand). Gives false where the
// rule does not apply.
bool makeBreak(const BreakRule& rule, const MutationInput& input, size_t index, uint64_t choice, bool verify,
               MadeBreak& out, Edit* edit = nullptr);

// Calls `visit(const MadeBreak&)` for every rule of `rules` (all when empty)
// and every element it applies to, rule by rule in table order and each rule
// over the elements in order.
template <class Visit>
void forEachBreak(const MutationInput& input, std::span<const BreakRule* const> rules, Visit&& visit);

// Makes one break chosen by `rng`: a (rule, element) pair drawn among those
// of `rules` (all when empty), and a choice for its form. Gives false when no
// rule applies to any element.
bool makeRandomBreak(const MutationInput& input, std::span<const BreakRule* const> rules, SplitMix64& rng,
                     bool verify, MadeBreak& out);

// The rule named `name`, or null.
const BreakRule* breakRuleNamed(std::string_view name);

// Checks what a break promises, on the variant it gave: the text of the
// variant (as decompile() writes it) is the text of the input with only the
// lines of the elements the edit replaced changed (those of its container,
// where it replaced none). Where `reachesOn` (the element then claims octets
// that follow it, or leaves some of its own), the lines through the end of
// its container may change too; and an element around the edit that holds no
// elements any more, or whose contents are no longer read as elements, may
// change as a whole. Gives what failed, or an empty string. For tests and
// fuzzers: it decompiles both.
std::string checkBreakLocality(const MutationInput& input, const Edit& edit, const Variant& variant,
                               bool reachesOn);

// ---------------------------------------------------------------------------

template <class Visit>
void forEachBreak(const MutationInput& input, std::span<const BreakRule* const> rules, Visit&& visit) {
  const std::span<const BreakRule> all = breakRules();
  const size_t ruleCount = rules.empty() ? all.size() : rules.size();
  MadeBreak made;
  for (size_t r = 0; r < ruleCount; ++r) {
    const BreakRule& rule = rules.empty() ? all[r] : *rules[r];
    for (size_t e = 0; e < input.elements.size(); ++e) {
      if (makeBreak(rule, input, e, 0, true, made)) visit(static_cast<const MadeBreak&>(made));
    }
  }
}

}  // namespace tagsmith
