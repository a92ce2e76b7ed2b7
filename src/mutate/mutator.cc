#include "mutate/mutator.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ber/writer.h"
#include "decompile/printer.h"
#include "compile/source_map.h"

namespace tagsmith {

namespace {

// Collects the elements from the walk's events.
struct ElementLocator {
  std::vector<LocatedElement> list;
  std::vector<size_t> unclosed;  // indices of the elements not closed yet
  uint32_t topLevelCount = 0;

  LocatedElement& add(const ElementHeader& h, ElementKind kind) {
    LocatedElement& e = list.emplace_back();
    e.offset = h.offset;
    e.contentsOffset = h.contentsOffset();
    e.tag = h.tag;
    e.length = h.length;
    e.tagOctets = static_cast<uint32_t>(h.headerOctets - h.length.octets);
    e.kind = kind;
    if (!unclosed.empty()) {
      LocatedElement& parent = list[unclosed.back()];
      e.parent = static_cast<int64_t>(unclosed.back());
      e.childIndex = parent.childCount++;
    } else {
      e.childIndex = topLevelCount++;
    }
    return e;
  }
  void open(const ElementHeader& h, ContentsForm form, int) {
    const ElementKind kind = form == ContentsForm::openEnded      ? ElementKind::openEnded
                             : form == ContentsForm::encapsulated ? ElementKind::encapsulating
                                                                  : ElementKind::constructed;
    add(h, kind);
    unclosed.push_back(list.size() - 1);
  }
  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int) {
    LocatedElement& e = add(h, ElementKind::primitive);
    e.contentsEnd = e.end = e.contentsOffset + contents.size();
  }
  void close(ContentsForm form, size_t contentsEnd, bool, int) {
    LocatedElement& e = list[unclosed.back()];
    unclosed.pop_back();
    e.contentsEnd = contentsEnd;
    // End-of-contents octets follow an indefinite length that met them.
    e.end = contentsEnd + (e.length.indefinite && form != ContentsForm::openEnded ? 2 : 0);
  }
  void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
};

}  // namespace

std::vector<LocatedElement> locateElements(std::span<const uint8_t> in) {
  ElementLocator locator;
  walkElements(in, locator);
  return std::move(locator.list);
}

FieldPaths::FieldPaths(std::span<const uint8_t> in, std::span<const LocatedElement> elements, Naming naming) {
  if (!naming.on) return;
  // The names by offset, from the walk the checker names; then by the
  // elements' child indexes.
  std::map<size_t, std::string> byOffset;
  struct Names {
    const DerChecker& checker;
    std::map<size_t, std::string>& byOffset;
    void add(size_t offset) {
      const FieldMatcher* names = checker.names();
      if (!names || !names->named()) return;
      std::string path = names->path();
      if (path.empty()) path = names->field();
      byOffset.emplace(offset, std::move(path));
    }
    void open(const ElementHeader& h, ContentsForm, int) { add(h.offset); }
    void primitive(const ElementHeader& h, std::span<const uint8_t>, int) { add(h.offset); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
  };
  DerChecker checker(in, 0, naming);
  Names names{checker, byOffset};
  walkChecked(in, checker, names);
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto at = byOffset.find(elements[i].offset);
    if (at != byOffset.end()) byPath_.emplace(elementPath(elements, i), at->second);
  }
}

std::vector<ElementDefinition> elementDefinitions(std::span<const uint8_t> in,
                                                  std::span<const LocatedElement> elements, Naming naming) {
  std::vector<ElementDefinition> out(elements.size());
  if (!naming.on) return out;
  std::map<size_t, ElementDefinition> byOffset;
  struct Names {
    const DerChecker& checker;
    std::map<size_t, ElementDefinition>& byOffset;
    void add(size_t offset) {
      const FieldMatcher* names = checker.names();
      if (names && names->named()) byOffset.emplace(offset, ElementDefinition{names->node(), names->component()});
    }
    void open(const ElementHeader& h, ContentsForm, int) { add(h.offset); }
    void primitive(const ElementHeader& h, std::span<const uint8_t>, int) { add(h.offset); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
  };
  DerChecker checker(in, 0, naming);
  Names names{checker, byOffset};
  walkChecked(in, checker, names);
  for (size_t i = 0; i < elements.size(); ++i)
    if (const auto at = byOffset.find(elements[i].offset); at != byOffset.end()) out[i] = at->second;
  return out;
}

std::string_view FieldPaths::of(const std::vector<uint32_t>& path) const {
  const auto at = byPath_.find(path);
  return at == byPath_.end() ? std::string_view() : std::string_view(at->second);
}

std::vector<uint32_t> elementPath(std::span<const LocatedElement> elements, size_t index) {
  std::vector<uint32_t> path;
  for (int64_t k = static_cast<int64_t>(index); k >= 0; k = elements[static_cast<size_t>(k)].parent) {
    path.push_back(elements[static_cast<size_t>(k)].childIndex);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

namespace {

// The number of octets appendLength writes for `length` with `longForm`.
size_t lengthOctets(uint64_t length, int64_t longForm) {
  if (longForm > 0) return 1 + static_cast<size_t>(longForm);
  if (length <= 127) return 1;
  size_t n = 1;
  for (uint64_t v = length; v != 0; v >>= 8) ++n;
  return n;
}

// The form a recomputed length keeps: the input's long form while the new
// length fits it, else the fewest octets.
int64_t keptLongForm(const ReadLengthResult& old, uint64_t length) {
  if (old.longForm <= 0) return 0;
  return lengthOctets(length, 0) - 1 <= static_cast<size_t>(old.longForm) ? old.longForm : 0;
}

}  // namespace

Variant applyEdit(std::span<const uint8_t> in, std::span<const LocatedElement> elements, const Edit& edit) {
  // The container and the elements around it, innermost first.
  std::vector<size_t> chain;
  for (int64_t k = edit.container; k >= 0; k = elements[static_cast<size_t>(k)].parent) {
    chain.push_back(static_cast<size_t>(k));
  }
  // Their new length octets, innermost first: each length grows by what the
  // contents grew, and the contents of the next one out by that and by the
  // change in the size of the length octets themselves.
  Bytes lengths;
  std::vector<size_t> lengthStart(chain.size() + 1);
  int64_t delta = static_cast<int64_t>(edit.octets.size()) - static_cast<int64_t>(edit.to - edit.from);
  for (size_t j = 0; j < chain.size(); ++j) {
    lengthStart[j] = lengths.size();
    const LocatedElement& e = elements[chain[j]];
    const size_t oldOctets = e.contentsOffset - e.offset - e.tagOctets;
    if (e.length.indefinite) {
      lengths.insert(lengths.end(), in.begin() + static_cast<std::ptrdiff_t>(e.offset + e.tagOctets),
                     in.begin() + static_cast<std::ptrdiff_t>(e.contentsOffset));
      continue;
    }
    const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(e.length.length) + delta);
    (void)appendLength(lengths, static_cast<int64_t>(length), keptLongForm(e.length, length));
    delta += static_cast<int64_t>(lengths.size() - lengthStart[j]) - static_cast<int64_t>(oldOctets);
  }
  lengthStart[chain.size()] = lengths.size();

  Variant v;
  v.octets.reserve(static_cast<size_t>(static_cast<int64_t>(in.size()) + delta));
  auto copy = [&](size_t from, size_t to) {
    v.octets.insert(v.octets.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                    in.begin() + static_cast<std::ptrdiff_t>(to));
  };
  size_t pos = 0;
  for (size_t j = chain.size(); j-- > 0;) {
    const LocatedElement& e = elements[chain[j]];
    if (j == 0 && edit.changedIsContainer) v.offset = v.octets.size() + (e.offset - pos);
    copy(pos, e.offset + e.tagOctets);
    v.octets.insert(v.octets.end(), lengths.begin() + static_cast<std::ptrdiff_t>(lengthStart[j]),
                    lengths.begin() + static_cast<std::ptrdiff_t>(lengthStart[j + 1]));
    pos = e.contentsOffset;
  }
  copy(pos, edit.from);
  if (!edit.changedIsContainer) v.offset = v.octets.size() + edit.changedAt;
  v.octets.insert(v.octets.end(), edit.octets.begin(), edit.octets.end());
  copy(edit.to, in.size());
  return v;
}

// ---------------------------------------------------------------------------
// The breaks BER forbids, or that only a schema would notice.

namespace {

std::span<const uint8_t> octetsOf(const MutationInput& input, const LocatedElement& e) {
  return input.octets.subspan(e.offset, e.end - e.offset);
}

bool sameOctets(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// An edit that puts `octets` in the place of the whole element `index`.
void replaceElement(const MutationInput& input, size_t index, Bytes octets, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  edit.container = e.parent;
  edit.from = e.offset;
  edit.to = e.end;
  edit.octets = std::move(octets);
  edit.changedAt = 0;
  edit.path = elementPath(input.elements, index);
}

// An edit that puts `octets` in the place of element `index`'s octets
// [from, to), within its identifier and length octets or its contents: its
// own length is not recomputed when the range covers it.
void replaceWithin(const MutationInput& input, size_t index, size_t from, size_t to, Bytes octets, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  if (from >= e.contentsOffset) {
    edit.container = static_cast<int64_t>(index);
    edit.changedIsContainer = true;
  } else {
    edit.container = e.parent;
    edit.changedAt = e.offset - from;
  }
  edit.from = from;
  edit.to = to;
  edit.octets = std::move(octets);
  edit.path = elementPath(input.elements, index);
}

std::string named(const LocatedElement& e, std::string_view what) {
  std::string s = tagText(e.tag);
  s += ": ";
  s += what;
  return s;
}

// The length octets of `e` written again for `length`, in the form the input
// gave them where it fits.
bool breakLength(const MutationInput& input, size_t index, bool more, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  if (e.length.indefinite || (!more && e.length.length == 0)) return false;
  const uint64_t length = more ? e.length.length + 1 : e.length.length - 1;
  Bytes octets;
  (void)appendLength(octets, static_cast<int64_t>(length), keptLongForm(e.length, length));
  replaceWithin(input, index, e.offset + e.tagOctets, e.contentsOffset, std::move(octets), edit);
  edit.description = named(e, "a length of " + std::to_string(length) + " for " +
                                  std::to_string(e.length.length) + " octets of contents");
  return true;
}

bool lengthOneMore(const MutationInput& input, size_t index, uint64_t, Edit& edit) {
  return breakLength(input, index, true, edit);
}

bool lengthOneLess(const MutationInput& input, size_t index, uint64_t, Edit& edit) {
  return breakLength(input, index, false, edit);
}

// The element ends early: its octets stop inside the contents (the choice
// picks where), so it claims more than there is.
bool cutShort(const MutationInput& input, size_t index, uint64_t choice, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  if (e.length.indefinite || e.contentsEnd == e.contentsOffset) return false;
  const size_t contents = e.contentsEnd - e.contentsOffset;
  const size_t kept = choice == 0 ? contents / 2 : static_cast<size_t>(choice % contents);
  const auto whole = octetsOf(input, e);
  replaceElement(input, index, Bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(contents - kept)),
                 edit);
  edit.description = named(e, "cut short after " + std::to_string(kept) + " of " + std::to_string(contents) +
                                  " octets of contents");
  return true;
}

// The first identifier octet with `bits` flipped.
void flipIdentifierBits(const MutationInput& input, size_t index, uint8_t bits, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  replaceWithin(input, index, e.offset, e.offset + 1, Bytes{static_cast<uint8_t>(input.octets[e.offset] ^ bits)},
                edit);
}

constexpr std::array<std::string_view, 4> kClassNames = {"UNIVERSAL", "APPLICATION", "context-specific", "PRIVATE"};

bool classChanged(const MutationInput& input, size_t index, uint64_t choice, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  const uint8_t step = static_cast<uint8_t>(1 + choice % 3);  // another class, never the same
  const uint8_t to = static_cast<uint8_t>(((e.tag.tagClass >> 6) + step) & 3);
  flipIdentifierBits(input, index, static_cast<uint8_t>((to << 6) ^ e.tag.tagClass), edit);
  edit.description = named(e, "class changed to " + std::string(kClassNames[to]));
  return true;
}

// Tag numbers worth trying: each of the single octet, the first of the long
// form, and the edges of one, two and five octets of base 128.
constexpr std::array<uint32_t, 8> kTagNumberEdges = {31, 127, 128, 16383, 16384, 0x7FFFFFFF, 0xFFFFFFFF, 0};

bool tagNumberChanged(const MutationInput& input, size_t index, uint64_t choice, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  Tag tag = e.tag;
  tag.longForm = 0;
  if (choice == 0) {
    tag.number = e.tag.number + 1;
  } else if (choice % 4 == 0) {
    tag.number = kTagNumberEdges[(choice >> 2) % kTagNumberEdges.size()];
  } else {
    tag.number = static_cast<uint32_t>((choice >> 2) % 37);
  }
  if (tag.number == e.tag.number) ++tag.number;
  Bytes octets;
  (void)appendTag(octets, tag);
  replaceWithin(input, index, e.offset, e.offset + e.tagOctets, std::move(octets), edit);
  edit.description = named(e, "tag number changed to " + std::to_string(tag.number));
  return true;
}

bool constructedFlipped(const MutationInput& input, size_t index, uint64_t, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  flipIdentifierBits(input, index, 0x20, edit);
  edit.description = named(e, e.tag.constructed ? "constructed bit cleared" : "constructed bit set");
  return true;
}

bool duplicated(const MutationInput& input, size_t index, uint64_t, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  const auto whole = octetsOf(input, e);
  Bytes octets(whole.begin(), whole.end());
  octets.insert(octets.end(), whole.begin(), whole.end());
  replaceElement(input, index, std::move(octets), edit);
  edit.changedAt = whole.size();
  ++edit.path.back();
  edit.description = named(e, "repeated after itself");
  return true;
}

bool removed(const MutationInput& input, size_t index, uint64_t, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  replaceElement(input, index, Bytes{}, edit);
  edit.description = named(e, "removed");
  return true;
}

// The element and the sibling after it change places; the changed element is
// the moved one, now second.
bool swapped(const MutationInput& input, size_t index, uint64_t, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  // Elements start at distinct offsets, so the sibling after it is the one
  // that starts where it ends, with the same parent.
  const auto at = std::lower_bound(input.elements.begin(), input.elements.end(), e.end,
                                   [](const LocatedElement& x, size_t offset) { return x.offset < offset; });
  if (at == input.elements.end() || at->offset != e.end || at->parent != e.parent) return false;
  const LocatedElement* next = &*at;
  const auto first = octetsOf(input, e);
  const auto second = octetsOf(input, *next);
  if (sameOctets(first, second)) return false;
  Bytes octets(second.begin(), second.end());
  octets.insert(octets.end(), first.begin(), first.end());
  replaceElement(input, index, std::move(octets), edit);
  edit.to = next->end;
  edit.changedAt = second.size();
  ++edit.path.back();
  edit.description = named(e, "swapped with the " + tagText(next->tag) + " after it");
  return true;
}

// Wrappers an element is put into: a SEQUENCE, a SET, an explicit [0] and an
// OCTET STRING.
constexpr std::array<Tag, 4> kWrappers = {{
    {kClassUniversal, universal::kSequence, true, 0},
    {kClassUniversal, universal::kSet, true, 0},
    {kClassContextSpecific, 0, true, 0},
    {kClassUniversal, universal::kOctetString, false, 0},
}};

bool wrapped(const MutationInput& input, size_t index, uint64_t choice, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  const auto whole = octetsOf(input, e);
  const Tag& wrapper = kWrappers[choice % kWrappers.size()];
  Bytes octets;
  (void)appendTag(octets, wrapper);
  (void)appendLength(octets, static_cast<int64_t>(whole.size()), 0);
  octets.insert(octets.end(), whole.begin(), whole.end());
  replaceElement(input, index, std::move(octets), edit);
  edit.description = named(e, "wrapped in " + tagText(wrapper));
  return true;
}

// An element of the second input with the same class and tag number takes
// the element's place (the choice picks which, among those that differ).
bool spliced(const MutationInput& input, size_t index, uint64_t choice, Edit& edit) {
  const LocatedElement& e = input.elements[index];
  const auto mine = octetsOf(input, e);
  size_t donors = 0;
  auto isDonor = [&](const LocatedElement& d) {
    if (d.tag.tagClass != e.tag.tagClass || d.tag.number != e.tag.number) return false;
    const auto theirs = input.spliceOctets.subspan(d.offset, d.end - d.offset);
    return !sameOctets(mine, theirs);
  };
  for (const LocatedElement& d : input.spliceElements) donors += isDonor(d);
  if (donors == 0) return false;
  size_t pick = static_cast<size_t>(choice % donors);
  for (const LocatedElement& d : input.spliceElements) {
    if (!isDonor(d) || pick-- != 0) continue;
    const auto theirs = input.spliceOctets.subspan(d.offset, d.end - d.offset);
    replaceElement(input, index, Bytes(theirs.begin(), theirs.end()), edit);
    edit.description = named(e, "replaced by the element at offset " + std::to_string(d.offset) + " of the splice input");
    return true;
  }
  return false;
}

constexpr BreakRule kBERBreaks[] = {
    {"length-one-more", "", "the length says one octet more than the contents hold", lengthOneMore, true},
    {"length-one-less", "", "the length says one octet less than the contents hold", lengthOneLess, true},
    {"cut-short", "", "the element ends inside its contents, its length unchanged", cutShort, true},
    {"class-changed", "", "the tag's class changed", classChanged},
    {"tag-number-changed", "", "the tag number changed", tagNumberChanged},
    {"constructed-flipped", "", "the constructed bit flipped", constructedFlipped},
    {"duplicated", "", "the element repeated after itself", duplicated},
    {"removed", "", "the element removed", removed},
    {"swapped", "", "the element and the sibling after it change places", swapped},
    {"wrapped", "", "the element wrapped in one more element", wrapped},
    {"spliced", "", "replaced by an element of the same tag from the -splice input", spliced},
};


// The view of element `index` the checks and inverses of the rules of DER
// take; `header` and `components` hold what it points to.
ElementView viewOf(const MutationInput& input, size_t index, ElementHeader& header,
                   std::vector<std::span<const uint8_t>>& components) {
  const LocatedElement& e = input.elements[index];
  header = ElementHeader{e.offset, e.tag, e.length, e.contentsOffset - e.offset};
  ElementView v;
  v.input = input.octets;
  v.offset = e.offset;
  for (int64_t k = e.parent; k >= 0; k = input.elements[static_cast<size_t>(k)].parent) ++v.depth;
  v.index = e.childIndex;
  v.header = &header;
  v.primitive = e.kind == ElementKind::primitive || e.kind == ElementKind::encapsulating;
  v.openEnded = e.kind == ElementKind::openEnded;
  if (!e.length.indefinite) v.contents = input.octets.subspan(e.contentsOffset, e.contentsEnd - e.contentsOffset);
  components.clear();
  if (e.kind == ElementKind::constructed) {
    for (size_t k = index + 1; k < input.elements.size() && input.elements[k].offset < e.end; ++k) {
      const LocatedElement& c = input.elements[k];
      if (c.parent == static_cast<int64_t>(index)) components.push_back(input.octets.subspan(c.offset, c.end - c.offset));
    }
  }
  v.components = components;
  if (index < input.definitions.size() && input.definitions[index].node != kNone) {
    v.schema = &builtinSchema();
    v.schemaNode = input.definitions[index].node;
    v.component = input.definitions[index].component;
  }
  return v;
}

// The breaks of the rules of DER, from their table, and then the others.
std::vector<BreakRule> allBreakRules() {
  std::vector<BreakRule> rules;
  for (const DerRule& row : derRules()) {
    if (row.breakAt) rules.push_back({row.name, row.clause, row.breaks, nullptr, row.breakReachesOn, &row});
  }
  rules.insert(rules.end(), std::begin(kBERBreaks), std::end(kBERBreaks));
  return rules;
}

}  // namespace

std::span<const BreakRule> breakRules() {
  static const std::vector<BreakRule> rules = allBreakRules();
  return rules;
}

const BreakRule* breakRuleNamed(std::string_view name) {
  for (const BreakRule& rule : breakRules()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

bool makeBreak(const BreakRule& rule, const MutationInput& input, size_t index, uint64_t choice, bool verify,
               MadeBreak& out, Edit* keep) {
  Edit local;
  Edit& edit = keep ? *keep : local;
  edit = Edit{};
  if (rule.apply) {
    if (!rule.apply(input, index, choice, edit)) return false;
  } else {
    ElementHeader header;
    std::vector<std::span<const uint8_t>> components;
    const ElementView view = viewOf(input, index, header, components);
    Bytes encoding;
    if (!breakRuleAt(*rule.der, view, encoding)) return false;
    replaceElement(input, index, std::move(encoding), edit);
    edit.description = named(input.elements[index], rule.summary);
  }
  // A break that changes nothing (the rule was broken there already) is none.
  if (sameOctets(edit.octets, input.octets.subspan(edit.from, edit.to - edit.from))) return false;
  out.rule = &rule;
  out.variant = applyEdit(input.octets, input.elements, edit);
  out.path = edit.path;
  out.inputPath = elementPath(input.elements, index);
  out.description = edit.description;
  if (!rule.der || !verify) return true;
  // The departure, where the check finds it within the element's new octets.
  const size_t from = out.variant.offset, to = from + edit.octets.size();
  const size_t row = static_cast<size_t>(rule.der - derRules().data());
  const bool byDefinition = rule.der->site == RuleSite::definition;
  for (const Departure& d :
       byDefinition ? checkOctets(out.variant.octets, Naming{}) : checkOctets(out.variant.octets)) {
    if (d.rule != row || d.offset < from || d.offset >= to) continue;
    if (d.offset != from) {
      const std::vector<LocatedElement> changed = locateElements(out.variant.octets);
      const auto at = std::lower_bound(changed.begin(), changed.end(), d.offset,
                                       [](const LocatedElement& x, size_t offset) { return x.offset < offset; });
      if (at == changed.end() || at->offset != d.offset) return false;
      out.path = elementPath(changed, static_cast<size_t>(at - changed.begin()));
    }
    out.variant.offset = d.offset;
    out.description = named(input.elements[index], d.message);
    return true;
  }
  return false;
}

bool makeRandomBreak(const MutationInput& input, std::span<const BreakRule* const> rules, SplitMix64& rng,
                     bool verify, MadeBreak& out) {
  const std::span<const BreakRule> all = breakRules();
  const size_t ruleCount = rules.empty() ? all.size() : rules.size();
  const size_t elementCount = input.elements.size();
  if (ruleCount == 0 || elementCount == 0) return false;
  const auto ruleAt = [&](size_t r) -> const BreakRule& { return rules.empty() ? all[r] : *rules[r]; };
  // Pairs drawn at random first; most rules apply to many elements. Where
  // few do, a walk over all pairs from a drawn start finds one.
  constexpr int kDraws = 32;
  for (int k = 0; k < kDraws; ++k) {
    const size_t r = static_cast<size_t>(rng.below(ruleCount));
    const size_t e = static_cast<size_t>(rng.below(elementCount));
    if (makeBreak(ruleAt(r), input, e, rng.next(), verify, out)) return true;
  }
  const uint64_t pairs = static_cast<uint64_t>(ruleCount) * elementCount;
  const uint64_t start = rng.below(pairs);
  const uint64_t choice = rng.next();
  for (uint64_t k = 0; k < pairs; ++k) {
    const uint64_t p = (start + k) % pairs;
    if (makeBreak(ruleAt(static_cast<size_t>(p / elementCount)), input, static_cast<size_t>(p % elementCount), choice,
                  verify, out)) {
      return true;
    }
  }
  return false;
}

namespace {

// The lines of a text, without their line feeds and without the notes of
// departures from DER (an element around a break keeps its departures, but a
// note may name its length).
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (const size_t note = line.find("not DER: "); note != std::string_view::npos) {
      line = line.substr(0, note);  // and what leads it: "  # " or "; "
      while (!line.empty() && (line.back() == ' ' || line.back() == '#' || line.back() == ';')) line.remove_suffix(1);
    }
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The line that holds byte `offset` of `text`, from 0.
size_t lineAt(std::string_view text, size_t offset) {
  return static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

}  // namespace

// The element of `elements` at `path`, or -1.
int64_t elementAtPath(std::span<const LocatedElement> elements, std::span<const uint32_t> path) {
  int64_t at = -1;
  size_t k = 0;
  for (const uint32_t index : path) {
    while (k < elements.size() && !(elements[k].parent == at && elements[k].childIndex == index)) ++k;
    if (k == elements.size()) return -1;
    at = static_cast<int64_t>(k++);
  }
  return at;
}

std::string checkBreakLocality(const MutationInput& input, const Edit& edit, const Variant& variant,
                               bool reachesOn) {
  // Without names: a break ends the names of what follows it in its
  // element, which is no change to those elements' text.
  const std::string before = decompileOctets(input.octets, FastPaths::on, Naming::off());
  const std::string after = decompileOctets(variant.octets, FastPaths::on, Naming::off());
  const Result<std::vector<SourceGroup>> groups = mapSourceGroups(before);
  if (!groups.ok()) return "the input's text does not compile";
  const std::vector<std::string_view> a = linesOf(before);
  const std::vector<std::string_view> b = linesOf(after);
  // The lines [first, last] of the input's element `index`; all lines for -1.
  // An open-ended length has no group of its own (its contents follow it as
  // siblings): the lines of the nearest element around it that has one.
  auto linesOfElement = [&](int64_t index, size_t& first, size_t& last) {
    first = 0;
    last = a.empty() ? 0 : a.size() - 1;
    for (; index >= 0; index = input.elements[static_cast<size_t>(index)].parent) {
      const size_t offset = input.elements[static_cast<size_t>(index)].offset;
      for (const SourceGroup& g : groups.value) {
        if (static_cast<size_t>(g.headerStart) != offset) continue;
        first = lineAt(before, static_cast<size_t>(g.sourceStart));
        last = lineAt(before, static_cast<size_t>(g.sourceEnd - 1));
        return true;
      }
    }
    return true;
  };
  // The opening lines of the elements around the edit whose length the
  // input wrote in more octets than it needs, where the new length no longer
  // fits them (applyEdit then writes it in the fewest).
  std::vector<size_t> reforms;
  for (int64_t k = edit.container; k >= 0; k = input.elements[static_cast<size_t>(k)].parent) {
    size_t f = 0, l = 0;
    if (input.elements[static_cast<size_t>(k)].length.longForm > 0 && linesOfElement(k, f, l)) reforms.push_back(f);
  }
  // The variant is the input with lines [first, last] replaced.
  auto replacedWithin = [&](size_t first, size_t last) {
    const size_t kept = first + (a.size() - 1 - last);
    if (kept > b.size()) return false;
    for (size_t k = 0; k < first; ++k)
      if (a[k] != b[k] && std::find(reforms.begin(), reforms.end(), k) == reforms.end()) return false;
    for (size_t k = last + 1; k < a.size(); ++k)
      if (a[k] != b[b.size() - (a.size() - k)]) return false;
    return true;
  };

  // The elements the edit replaced, or its container.
  size_t first = SIZE_MAX, last = 0;
  for (size_t k = 0; k < input.elements.size(); ++k) {
    const LocatedElement& e = input.elements[k];
    if (e.offset < edit.from || e.offset >= edit.to || e.parent != edit.container) continue;
    size_t f = 0, l = 0;
    if (!linesOfElement(static_cast<int64_t>(k), f, l)) return "no lines for the element at " + std::to_string(e.offset);
    first = std::min(first, f);
    last = std::max(last, l);
  }
  if (first == SIZE_MAX && !linesOfElement(edit.container, first, last)) return "no lines for the container";
  // A break that makes the element claim octets after it, or leave some of
  // its own, reaches on to the end of its container; past it, when the
  // container's indefinite length then misses its end-of-contents.
  if (reachesOn) {
    int64_t k = edit.container;
    while (k >= 0 && input.elements[static_cast<size_t>(k)].length.indefinite) k = input.elements[static_cast<size_t>(k)].parent;
    size_t f = 0, l = 0;
    linesOfElement(k, f, l);
    last = std::max(last, l);
  }
  // An element around the edit that holds no elements any more, or whose
  // contents are no longer elements, is shown otherwise as a whole.
  const std::vector<LocatedElement> changed = locateElements(variant.octets);
  for (int64_t k = edit.container; k >= 0; k = input.elements[static_cast<size_t>(k)].parent) {
    const LocatedElement& was = input.elements[static_cast<size_t>(k)];
    const int64_t now = elementAtPath(changed, elementPath(input.elements, static_cast<size_t>(k)));
    if (now >= 0 && changed[static_cast<size_t>(now)].kind == was.kind &&
        (changed[static_cast<size_t>(now)].childCount > 0 || was.childCount == 0)) {
      continue;
    }
    size_t f = 0, l = 0;
    linesOfElement(k, f, l);
    first = std::min(first, f);
    last = std::max(last, l);
  }
  if (replacedWithin(first, last)) return "";
  return "the texts differ outside the lines " + std::to_string(first + 1) + " to " + std::to_string(last + 1) +
         " of the input's text";
}

}  // namespace tagsmith
