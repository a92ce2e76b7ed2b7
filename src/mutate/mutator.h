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
// The breaks are rows of two tables: the inverse of each rule of DER, found
// by the rule's name (inverses.h); the breaks that no rule of X.690 names
// but that BER parsers meet all the same (a length one more than the
// contents, an element cut short, a tag changed, an element duplicated, ...)
// are here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ber/walk.h"
#include "check/der_rules.h"
#include "mutate/inverses.h"
#include "schema/matcher.h"

namespace tagsmith {

// How a located element holds its contents.
enum class ElementKind : uint8_t {
  primitive,     // contents octets
  constructed,   // elements
  encapsulating, // an OCTET STRING or BIT STRING whose contents are elements
  openEnded,     // an indefinite length that meets no end-of-contents
};

// An element as the walk finds it, read again from its octets by
// ElementTable.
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
};

// Numbers in 4 octets each, or 8 where they may not fit (`wide`), in blocks:
// no copy as they grow, and no room twice their size.
class NumberColumn {
 public:
  explicit NumberColumn(bool wide = false) : wide_(wide) {}
  size_t size() const { return wide_ ? wide64_.size() : narrow_.size(); }
  uint64_t operator[](size_t i) const { return wide_ ? wide64_[i] : narrow_[i]; }
  void push_back(uint64_t v) {
    if (wide_) {
      wide64_.push_back(v);
    } else {
      narrow_.push_back(static_cast<uint32_t>(v));
    }
  }
  void set(size_t i, uint64_t v) {
    if (wide_) {
      wide64_[i] = v;
    } else {
      narrow_[i] = static_cast<uint32_t>(v);
    }
  }

 private:
  bool wide_;
  std::deque<uint32_t> narrow_;
  std::deque<uint64_t> wide64_;
};

// The elements of an input, in the order of their first octet: what the
// walk alone knows of each (where it ends, how it holds its contents, its
// parent, its place and depth), the rest read again from the input's octets
// when asked for. Each element takes 8 octets (its offset, and its end with
// its kind) for an input below 1 GiB, 16 above; its parent, place and depth
// are kept once for each run of siblings that follow one another (16
// octets a run): 50 million elements in one SEQUENCE take one run, and a
// nesting one run a level. The input must outlive it.
class ElementTable {
 public:
  ElementTable() = default;
  explicit ElementTable(std::span<const uint8_t> in)
      : in_(in), kindShift_(in.size() < (size_t{1} << 30) ? 30 : 62), offsets_(kindShift_ == 62),
        ends_(kindShift_ == 62) {}

  size_t size() const { return offsets_.size(); }
  bool empty() const { return offsets_.size() == 0; }
  std::span<const uint8_t> octets() const { return in_; }

  // Element i, its header read again.
  LocatedElement operator[](size_t i) const;
  // The same but for its parent and place (left -1 and 0), which take a
  // search of the runs.
  LocatedElement headerOf(size_t i) const;

  size_t offset(size_t i) const { return static_cast<size_t>(offsets_[i]); }
  size_t end(size_t i) const { return static_cast<size_t>(ends_[i] & endMask()); }
  ElementKind kind(size_t i) const { return static_cast<ElementKind>(ends_[i] >> kindShift_); }
  int64_t parent(size_t i) const { return static_cast<int64_t>(runs_[runOf(i)].parent) - 1; }
  uint32_t childIndex(size_t i) const {
    const Run& run = runs_[runOf(i)];
    return run.childIndex + static_cast<uint32_t>(i - run.first);
  }
  uint32_t depth(size_t i) const { return runs_[runOf(i)].depth; }
  // Calls visit(k, childIndex(k)) for element i, its parent, and so on to
  // the top level: in time linear in the depth (each parent's run is found
  // from its child's, searching back).
  template <class Visit>
  void forEachEnclosing(int64_t i, Visit&& visit) const;
  // The element's octets, end-of-contents included.
  std::span<const uint8_t> octetsOf(size_t i) const { return in_.subspan(offset(i), end(i) - offset(i)); }
  // The index of the first element after element i and all it holds.
  size_t afterDescendants(size_t i) const;
  // The elements directly inside element i.
  uint32_t childCount(size_t i) const;
  // The index of the element that begins at `offset`, or SIZE_MAX.
  size_t indexAt(size_t offset) const;

  // The departures from DER of the octets, by offset (and in the order the
  // check gives those at one offset): found on the first call.
  struct Found {
    uint64_t offset;
    uint16_t rule;
  };
  const std::vector<Found>& departures() const;

  // For locateElements.
  void add(size_t offset, int64_t parent, uint32_t childIndex, uint32_t depth, ElementKind kind);
  void setEnd(size_t i, size_t end) { ends_.set(i, (ends_[i] & ~endMask()) | end); }

 private:
  uint64_t endMask() const { return (uint64_t{1} << kindShift_) - 1; }
  // The first element from index `from` on that begins at `at` or after.
  size_t firstAtOrAfter(size_t from, size_t at) const;
  // Siblings that follow one another from element `first` on: the parent
  // (index + 1, 0 at the top level), and the first one's place and depth.
  struct Run {
    uint32_t first;
    uint32_t parent;
    uint32_t childIndex;
    uint32_t depth;
  };
  // The run that holds element i, among runs_[0, below).
  size_t runOf(size_t i, size_t below) const;
  size_t runOf(size_t i) const { return runOf(i, runs_.size()); }
  std::span<const uint8_t> in_;
  int kindShift_ = 30;
  NumberColumn offsets_;
  NumberColumn ends_;  // the end, and the kind in the top two bits
  std::deque<Run> runs_;
  mutable std::vector<Found> departures_;
  mutable bool checked_ = false;
};

template <class Visit>
void ElementTable::forEachEnclosing(int64_t i, Visit&& visit) const {
  if (i < 0) return;
  size_t r = runOf(static_cast<size_t>(i));
  for (;;) {
    const Run& run = runs_[r];
    visit(static_cast<size_t>(i), run.childIndex + static_cast<uint32_t>(static_cast<size_t>(i) - run.first));
    if (run.parent == 0) return;
    i = static_cast<int64_t>(run.parent) - 1;
    // The parent comes before its first child, so before this run.
    r = runOf(static_cast<size_t>(i), r);
  }
}

// The elements of `in`. Linear in the size of the input, whatever its
// nesting; 8 octets an element below 1 GiB of input, 16 above, and 16 a run
// of siblings.
ElementTable locateElements(std::span<const uint8_t> in);

// The child indexes from the top level down to element `index`.
std::vector<uint32_t> elementPath(const ElementTable& elements, size_t index);

// The child indexes from the top level down to the element that begins at
// `offset` of `in`, found by a walk (no table); empty when none begins there.
// makeBreak keeps the same path in the walk of its check (fuzz_mutate holds
// the two together).
std::vector<uint32_t> elementPathAt(std::span<const uint8_t> in, size_t offset);

// What the definitions name an element as, for the rules that need one
// (RuleSite::definition): the element's index, its type's node and
// component.
struct ElementDefinition {
  uint32_t index = 0;
  uint32_t node = kNone;
  const SchemaField* component = nullptr;
};

// The paths of names (schema/matcher.h) of the elements of an input, by
// their child indexes: for the manifest's "field".
class FieldPaths {
 public:
  // With `definitions`, also what elementDefinitions gives, from the same
  // walk.
  FieldPaths(std::span<const uint8_t> in, const ElementTable& elements, Naming naming,
             std::vector<ElementDefinition>* definitions = nullptr);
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
  // Where its octets came from: runs copied from the input (a few for each
  // level around the edit), and the edit's own octets at [editFrom, editTo).
  struct Run {
    size_t at, from, size;  // `size` octets at `at` are the input's at `from`
  };
  std::vector<Run> copied;
  size_t editFrom = 0, editTo = 0;
};

// Applies `edit` to `in`, whose elements are `elements`: the octets around
// the range are kept, and the length of the container and of every element
// enclosing it is written again for the new contents. Linear in the size of
// the input and the depth of the container.
Variant applyEdit(std::span<const uint8_t> in, const ElementTable& elements, const Edit& edit);
// The same into `v`, whose room is used again: one variant of a large input
// at a time, not the last and the next.
void applyEdit(std::span<const uint8_t> in, const ElementTable& elements, const Edit& edit, Variant& v);

// The definitions of those of `elements` (located in `in`) that `naming`
// names, in order of index: none with naming off, and none kept for an
// element nothing names (50 million NULLs take no room here).
std::vector<ElementDefinition> elementDefinitions(std::span<const uint8_t> in, const ElementTable& elements,
                                                  Naming naming);

// What a break is given: the input and its elements, and the second input of
// a splice (empty without one).
struct MutationInput {
  std::span<const uint8_t> octets;
  const ElementTable& elements;
  std::span<const uint8_t> spliceOctets;
  const ElementTable& spliceElements;
  // Those of `elements` that are named, in order of index (elementDefinitions):
  // the rules that need a definition apply nowhere else.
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
  const DerInverse* inverse = nullptr;  // and the inverse that breaks it
};

// Every break, in the order the enumeration takes them: the rules of DER in
// the order of their table, then the others.
std::span<const BreakRule> breakRules();

// One break made: the rule, the variant and what it says.
// A departure from DER that a variant has besides the one its rule makes
// and those of the input: `rule` indexes derRules(), `offset` is the
// variant's.
struct FurtherDeparture {
  uint16_t rule = 0;
  size_t offset = 0;
  friend bool operator==(const FurtherDeparture&, const FurtherDeparture&) = default;
};

// The further departures a MadeBreak lists; it counts the rest. A break
// that leaves the end-of-contents of a deep nesting behind departs at every
// level around it: a million levels would list a million.
inline constexpr size_t kListedFurtherDepartures = 16;

struct MadeBreak {
  const BreakRule* rule = nullptr;
  Variant variant;
  std::vector<uint32_t> path;
  std::string description;
  // Where verified: the first kListedFurtherDepartures further departures,
  // in order of offset, and how many more the variant has after them.
  std::vector<FurtherDeparture> also;
  size_t alsoMore = 0;
  // The child indexes of the element of the input the break was made at
  // (`path` is where the departure is in the variant).
  std::vector<uint32_t> inputPath;
  // What the check of one variant leaves for the next: its level stack and
  // the child indexes of the open elements (a deep variant's need no fresh
  // memory then).
  LevelStack checkLevels;
  std::vector<uint32_t> checkPlaces;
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
// an element, for one, departs where they stand); and `also` lists the
// first of the other departures of the variant that the input does not
// have where the variant's octets came from, `alsoMore` counts the rest
// (one checked walk of the variant, which also keeps the departure's path,
// linear in its size whatever it finds; the input's are found once). Gives false where the rule does not apply.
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
