#include "mutate/mutator.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "ber/tag.h"
#include "ber/writer.h"
#include "check/checker.h"

namespace tagsmith {

namespace {

// Collects the elements from the walk's events.
struct ElementLocator {
  struct Open {
    size_t index;
    uint32_t children;  // so far
    bool indefinite;
  };
  ElementTable& table;
  std::vector<Open> unclosed;  // the elements not closed yet
  uint32_t topLevelCount = 0;

  void add(const ElementHeader& h, ElementKind kind) {
    const int64_t parent = unclosed.empty() ? -1 : static_cast<int64_t>(unclosed.back().index);
    const uint32_t childIndex = unclosed.empty() ? topLevelCount++ : unclosed.back().children++;
    table.add(h.offset, parent, childIndex, static_cast<uint32_t>(unclosed.size()), kind);
  }
  void open(const ElementHeader& h, ContentsForm form, int) {
    const ElementKind kind = form == ContentsForm::openEnded      ? ElementKind::openEnded
                             : form == ContentsForm::encapsulated ? ElementKind::encapsulating
                                                                  : ElementKind::constructed;
    add(h, kind);
    unclosed.push_back(Open{table.size() - 1, 0, h.length.indefinite});
  }
  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int) {
    add(h, ElementKind::primitive);
    table.setEnd(table.size() - 1, h.contentsOffset() + contents.size());
  }
  void close(ContentsForm form, size_t contentsEnd, bool, int) {
    const Open e = unclosed.back();
    unclosed.pop_back();
    // End-of-contents octets follow an indefinite length that met them.
    table.setEnd(e.index, contentsEnd + (e.indefinite && form != ContentsForm::openEnded ? 2 : 0));
  }
  void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
};

}  // namespace

void ElementTable::add(size_t offset, int64_t parent, uint32_t childIndex, uint32_t depth, ElementKind kind) {
  const size_t i = offsets_.size();
  offsets_.push_back(offset);
  ends_.push_back(static_cast<uint64_t>(kind) << kindShift_);
  // The sibling after the last element goes on its run.
  const uint32_t parentPlusOne = static_cast<uint32_t>(parent + 1);
  if (!runs_.empty()) {
    const Run& last = runs_.back();
    if (last.parent == parentPlusOne && last.childIndex + (i - last.first) == childIndex) return;
  }
  runs_.push_back(Run{static_cast<uint32_t>(i), parentPlusOne, childIndex, depth});
}

size_t ElementTable::runOf(size_t i, size_t below) const {
  // Back from `below` by steps that double, then a search between: a
  // parent's run is mostly close before its child's.
  size_t lo = 0, hi = below;
  for (size_t step = 1; step <= hi; step *= 2) {
    if (runs_[hi - step].first <= i) {
      lo = hi - step;
      break;
    }
    hi -= step;
  }
  // runs_[lo].first <= i, and every run from hi on begins after i.
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (runs_[mid].first <= i) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

LocatedElement ElementTable::operator[](size_t i) const {
  LocatedElement e = headerOf(i);
  const Run& run = runs_[runOf(i)];
  e.parent = static_cast<int64_t>(run.parent) - 1;
  e.childIndex = run.childIndex + static_cast<uint32_t>(i - run.first);
  return e;
}

LocatedElement ElementTable::headerOf(size_t i) const {
  LocatedElement e;
  e.offset = offset(i);
  e.end = end(i);
  e.kind = kind(i);
  // The header reads as it did in the walk: within the element's own end
  // (an open-ended one's region).
  ElementHeader h;
  NoiseReason unused;
  [[maybe_unused]] const bool read = walk_detail::readHeader(in_, e.offset, e.end, h, unused);
  assert(read);
  e.tag = h.tag;
  e.length = h.length;
  e.contentsOffset = h.contentsOffset();
  e.tagOctets = static_cast<uint32_t>(h.headerOctets - h.length.octets);
  e.contentsEnd = e.end - (h.length.indefinite && e.kind != ElementKind::openEnded ? 2 : 0);
  return e;
}

size_t ElementTable::firstAtOrAfter(size_t from, size_t at) const {
  size_t lo = from, hi = size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (offset(mid) < at) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

size_t ElementTable::afterDescendants(size_t i) const {
  return firstAtOrAfter(i + 1, end(i));
}

uint32_t ElementTable::childCount(size_t i) const {
  uint32_t count = 0;
  for (size_t k = i + 1; k < size() && offset(k) < end(i); k = afterDescendants(k)) ++count;
  return count;
}

const std::vector<ElementTable::Found>& ElementTable::departures() const {
  if (!checked_) {
    checkOctets(in_, [this](const DeparturesHere& here) {
      for (size_t i = 0; i < here.size(); ++i) departures_.push_back(Found{here.offset(), here.rule(i)});
    });
    checked_ = true;
  }
  return departures_;
}

size_t ElementTable::indexAt(size_t at) const {
  const size_t i = firstAtOrAfter(0, at);
  return i < size() && offset(i) == at ? i : SIZE_MAX;
}

ElementTable locateElements(std::span<const uint8_t> in) {
  ElementTable table(in);
  ElementLocator locator{table, {}, 0};
  walkElements(in, locator);
  return table;
}

FieldPaths::FieldPaths(std::span<const uint8_t> in, const ElementTable& elements, Naming naming,
                       std::vector<ElementDefinition>* definitions) {
  if (definitions) definitions->clear();
  if (!naming.on) return;
  // The names from the walk the checker names, by the elements' child
  // indexes.
  struct Names {
    const DerChecker& checker;
    const ElementTable& elements;
    std::map<std::vector<uint32_t>, std::string>& byPath;
    std::vector<ElementDefinition>* definitions;
    void add(size_t offset) {
      const FieldMatcher* names = checker.names();
      if (!names || !names->named()) return;
      const size_t i = elements.indexAt(offset);
      if (i == SIZE_MAX) return;
      if (definitions)
        definitions->push_back(ElementDefinition{static_cast<uint32_t>(i), names->node(), names->component()});
      std::string path = names->path();
      if (path.empty()) path = names->field();
      byPath.emplace(elementPath(elements, i), std::move(path));
    }
    void open(const ElementHeader& h, ContentsForm, int) { add(h.offset); }
    void primitive(const ElementHeader& h, std::span<const uint8_t>, int) { add(h.offset); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
  };
  DerChecker checker(in, 0, naming);
  Names names{checker, elements, byPath_, definitions};
  walkChecked(in, checker, names);
}

std::string_view FieldPaths::of(const std::vector<uint32_t>& path) const {
  const auto at = byPath_.find(path);
  return at == byPath_.end() ? std::string_view() : std::string_view(at->second);
}

std::vector<ElementDefinition> elementDefinitions(std::span<const uint8_t> in, const ElementTable& elements,
                                                  Naming naming) {
  std::vector<ElementDefinition> out;
  if (!naming.on) return out;
  struct Names {
    const DerChecker& checker;
    const ElementTable& elements;
    std::vector<ElementDefinition>& out;
    void add(size_t offset) {
      const FieldMatcher* names = checker.names();
      if (!names || !names->named()) return;
      if (const size_t i = elements.indexAt(offset); i != SIZE_MAX)
        out.push_back(ElementDefinition{static_cast<uint32_t>(i), names->node(), names->component()});
    }
    void open(const ElementHeader& h, ContentsForm, int) { add(h.offset); }
    void primitive(const ElementHeader& h, std::span<const uint8_t>, int) { add(h.offset); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
  };
  DerChecker checker(in, 0, naming);
  Names names{checker, elements, out};
  walkChecked(in, checker, names);
  return out;
}

std::vector<uint32_t> elementPath(const ElementTable& elements, size_t index) {
  std::vector<uint32_t> path;
  elements.forEachEnclosing(static_cast<int64_t>(index), [&path](size_t, uint32_t place) { path.push_back(place); });
  std::reverse(path.begin(), path.end());
  return path;
}

std::vector<uint32_t> elementPathAt(std::span<const uint8_t> in, size_t offset) {
  // The places of the open elements, and of the next element at each level.
  struct PathFinder {
    size_t offset;
    std::vector<uint32_t> next = {0};  // the next child index at each open level
    std::vector<uint32_t> path;
    bool found = false;
    void at(const ElementHeader& h, bool opens) {
      if (!found && h.offset == offset) {  // the open elements' places, and its own
        for (size_t k = 0; k + 1 < next.size(); ++k) path.push_back(next[k] - 1);
        path.push_back(next.back());
        found = true;
      }
      ++next.back();
      if (opens) next.push_back(0);
    }
    void open(const ElementHeader& h, ContentsForm, int) { at(h, true); }
    void primitive(const ElementHeader& h, std::span<const uint8_t>, int) { at(h, false); }
    void close(ContentsForm, size_t, bool, int) { next.pop_back(); }
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {}
  } finder{offset, {0}, {}, false};
  walkElements(in, finder);
  return finder.path;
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

bool sameOctets(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The form a recomputed length keeps: the input's long form while the new
// length fits it, else the fewest octets.
int64_t keptLongForm(const ReadLengthResult& old, uint64_t length) {
  if (old.longForm <= 0) return 0;
  return lengthOctets(length, 0) - 1 <= static_cast<size_t>(old.longForm) ? old.longForm : 0;
}

}  // namespace

Variant applyEdit(std::span<const uint8_t> in, const ElementTable& elements, const Edit& edit) {
  Variant v;
  applyEdit(in, elements, edit, v);
  return v;
}

void applyEdit(std::span<const uint8_t> in, const ElementTable& elements, const Edit& edit, Variant& v) {
  // The new length octets of the container and of the elements around it,
  // innermost first: each length grows by what the contents grew, and the
  // contents of the next one out by that and by the change in the size of
  // the length octets themselves. Only those that change are kept (an
  // indefinite length, or one the edit leaves, is copied with the octets
  // around it): a nesting of indefinite lengths is one run of the input, and
  // takes no room a level.
  struct Rewritten {
    size_t lengthAt, contentsOffset;  // the input's length octets
    size_t from, to;                  // and theirs in `lengths`
    bool container;
  };
  std::vector<Rewritten> rewritten;
  Bytes lengths;
  size_t containerOffset = 0;
  int64_t delta = static_cast<int64_t>(edit.octets.size()) - static_cast<int64_t>(edit.to - edit.from);
  elements.forEachEnclosing(edit.container, [&](size_t k, uint32_t) {
    const bool container = static_cast<int64_t>(k) == edit.container;
    const size_t offset = elements.offset(k);
    if (container) containerOffset = offset;
    // An indefinite length after one identifier octet is seen from its
    // octets (a deep nesting's every level); headerOf reads the others.
    if ((in[offset] & 0x1F) != 0x1F && in[offset + 1] == 0x80) return;
    const LocatedElement e = elements.headerOf(k);
    if (e.length.indefinite) return;
    const size_t lengthAt = e.offset + e.tagOctets, start = lengths.size();
    const auto old = in.subspan(lengthAt, e.contentsOffset - lengthAt);
    const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(e.length.length) + delta);
    (void)appendLength(lengths, static_cast<int64_t>(length), keptLongForm(e.length, length));
    const auto now = std::span<const uint8_t>(lengths).subspan(start);
    delta += static_cast<int64_t>(now.size()) - static_cast<int64_t>(old.size());
    if (sameOctets(now, old)) {
      lengths.resize(start);
    } else {
      rewritten.push_back(Rewritten{lengthAt, e.contentsOffset, start, lengths.size(), container});
    }
  });

  v.octets.clear();
  v.copied.clear();
  v.offset = 0;
  v.octets.reserve(static_cast<size_t>(static_cast<int64_t>(in.size()) + delta));
  auto copy = [&](size_t from, size_t to) {
    if (to > from) v.copied.push_back(Variant::Run{v.octets.size(), from, to - from});
    v.octets.insert(v.octets.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                    in.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Outermost first; the container begins after the length octets of every
  // element around it, and before its own.
  size_t pos = 0;
  bool placed = false;
  for (auto r = rewritten.rbegin(); r != rewritten.rend(); ++r) {
    if (r->container && edit.changedIsContainer) {
      v.offset = v.octets.size() + (containerOffset - pos);
      placed = true;
    }
    copy(pos, r->lengthAt);
    v.octets.insert(v.octets.end(), lengths.begin() + static_cast<std::ptrdiff_t>(r->from),
                    lengths.begin() + static_cast<std::ptrdiff_t>(r->to));
    pos = r->contentsOffset;
  }
  if (edit.changedIsContainer && !placed) v.offset = v.octets.size() + (containerOffset - pos);
  copy(pos, edit.from);
  if (!edit.changedIsContainer) v.offset = v.octets.size() + edit.changedAt;
  v.editFrom = v.octets.size();
  v.octets.insert(v.octets.end(), edit.octets.begin(), edit.octets.end());
  v.editTo = v.octets.size();
  copy(edit.to, in.size());
}

// ---------------------------------------------------------------------------
// The breaks BER forbids, or that only a schema would notice.

namespace {

std::span<const uint8_t> octetsOf(const MutationInput& input, const LocatedElement& e) {
  return input.octets.subspan(e.offset, e.end - e.offset);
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
  tag.longForm = 0;  // (numberBeyond32() no more)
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
  const size_t at = input.elements.indexAt(e.end);
  if (at == SIZE_MAX || input.elements.parent(at) != e.parent) return false;
  const LocatedElement following = input.elements[at];
  const LocatedElement* next = &following;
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
  const ElementTable& splice = input.spliceElements;
  for (size_t k = 0; k < splice.size(); ++k) donors += isDonor(splice.headerOf(k));
  if (donors == 0) return false;
  size_t pick = static_cast<size_t>(choice % donors);
  for (size_t k = 0; k < splice.size(); ++k) {
    const LocatedElement d = splice.headerOf(k);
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
  v.depth = static_cast<int>(input.elements.depth(index));
  v.index = e.childIndex;
  v.header = &header;
  v.primitive = e.kind == ElementKind::primitive || e.kind == ElementKind::encapsulating;
  v.openEnded = e.kind == ElementKind::openEnded;
  // An indefinite length that end-of-contents ends: the inverses take the
  // contents before them, and keep the form.
  v.endOfContents = e.length.indefinite && e.kind == ElementKind::constructed;
  if (!e.length.indefinite || v.endOfContents)
    v.contents = input.octets.subspan(e.contentsOffset, e.contentsEnd - e.contentsOffset);
  components.clear();
  if (e.kind == ElementKind::constructed) {
    const ElementTable& all = input.elements;
    for (size_t k = index + 1; k < all.size() && all.offset(k) < e.end; k = all.afterDescendants(k)) {
      components.push_back(all.octetsOf(k));
    }
  }
  v.components = components;
  const auto named = std::lower_bound(input.definitions.begin(), input.definitions.end(), index,
                                     [](const ElementDefinition& d, size_t i) { return d.index < i; });
  if (named != input.definitions.end() && named->index == index && named->node != kNone) {
    v.schema = &builtinSchema();
    v.schemaNode = named->node;
    v.component = named->component;
  }
  return v;
}

// The breaks of the rules of DER, from their table, and then the others.
std::vector<BreakRule> allBreakRules() {
  std::vector<BreakRule> rules;
  for (const DerRule& row : derRules()) {
    if (const DerInverse* inverse = inverseOf(row.name))
      rules.push_back({row.name, row.clause, inverse->breaks, nullptr, inverse->reachesOn, &row, inverse});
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
    if (!breakRuleAt(*rule.der, *rule.inverse, view, encoding)) return false;
    replaceElement(input, index, std::move(encoding), edit);
    edit.description = named(input.elements[index], rule.summary);
  }
  // A break that changes nothing (the rule was broken there already) is none.
  if (sameOctets(edit.octets, input.octets.subspan(edit.from, edit.to - edit.from))) return false;
  out.rule = &rule;
  applyEdit(input.octets, input.elements, edit, out.variant);
  out.path = edit.path;
  out.inputPath = elementPath(input.elements, index);
  out.description = edit.description;
  out.also.clear();
  out.alsoMore = 0;
  if (!verify) return true;
  // One walk of the variant's departures: the rule's own, the first within
  // the element's new octets, and the others the input does not have. (An
  // element removed leaves a departure at its offset: the input emptied.)
  const size_t from = out.variant.offset, to = from + std::max<size_t>(edit.octets.size(), 1);
  const size_t row = rule.der ? static_cast<size_t>(rule.der - derRules().data()) : SIZE_MAX;
  // The rules that need a definition are checked with the elements named;
  // the input's departures are those of the others, and so are the
  // variant's further ones.
  const bool byDefinition = rule.der && tagsmith::at(rule.der->site, RuleSite::definition);
  bool found = false;
  size_t at = 0;
  std::string message;
  const Variant& v = out.variant;
  const std::vector<ElementTable::Found>& before = input.elements.departures();
  // The variant's departures come in order of offset, and so, but where the
  // edit's octets stand, do the input's offsets their octets came from: the
  // copied run and the input's departures are looked up from where the last
  // lookup ended (a million departures of a deep nesting take a walk of each
  // list, not a search of it per departure).
  size_t beforeAt = 0;  // before[0, beforeAt) are below the last offset asked for
  auto inputHas = [&before, &beforeAt](size_t offset, uint16_t r) {
    size_t lo = 0, hi = before.size();
    if (beforeAt < hi && before[beforeAt].offset < offset &&
        (beforeAt + 1 == hi || before[beforeAt + 1].offset >= offset)) {
      lo = hi = beforeAt + 1;  // the next offset of the input's: where a walk of both lists mostly is
    } else if (beforeAt > 0 && before[beforeAt - 1].offset >= offset) {
      hi = beforeAt;  // back: the edit's octets
    } else {
      lo = beforeAt;  // on: by steps that double, then a search between
      for (size_t step = 1; lo + step < hi; step *= 2) {
        if (before[lo + step].offset >= offset) {
          hi = lo + step;
          break;
        }
        lo += step + 1;
      }
    }
    auto it = std::lower_bound(before.begin() + static_cast<std::ptrdiff_t>(lo),
                               before.begin() + static_cast<std::ptrdiff_t>(hi), offset,
                               [](const ElementTable::Found& f, size_t o) { return f.offset < o; });
    beforeAt = static_cast<size_t>(it - before.begin());
    for (; it != before.end() && it->offset == offset; ++it)
      if (it->rule == r) return true;
    return false;
  };
  size_t runAt = 0;  // the last copied run that begins at or before the offset asked for
  // Whether the input has this departure where the variant's octets at
  // `offset` came from: a copied run, or the edit's octets read from either
  // end of the range they replace.
  auto carried = [&](size_t offset, uint16_t r) {
    while (runAt + 1 < v.copied.size() && v.copied[runAt + 1].at <= offset) ++runAt;
    if (runAt < v.copied.size()) {
      const Variant::Run& run = v.copied[runAt];
      if (offset >= run.at && offset < run.at + run.size) return inputHas(run.from + (offset - run.at), r);
    }
    if (offset < v.editFrom || offset >= v.editTo) return false;
    const size_t head = edit.from + (offset - v.editFrom), tail = edit.to - (v.editTo - offset);
    return (head < edit.to && inputHas(head, r)) || (tail >= edit.from && inputHas(tail, r));
  };
  auto departures = [&](const DeparturesHere& here) {
    for (size_t i = 0; i < here.size(); ++i) {
      const uint16_t r = here.rule(i);
      if (!found && r == row && here.offset() >= from && here.offset() < to) {
        found = true;
        at = here.offset();
        message = here.message(i);
        continue;
      }
      if (tagsmith::at(derRules()[r].site, RuleSite::definition)) continue;
      if (carried(here.offset(), r)) continue;
      if (out.also.size() < kListedFurtherDepartures) {
        out.also.push_back(FurtherDeparture{r, here.offset()});
      } else {
        ++out.alsoMore;
      }
    }
  };
  // The check walks the variant once, and keeps the child indexes of the
  // open elements as it goes: the path of the element where the rule's own
  // departure is found, as elementPathAt(variant, at) would give it by a
  // walk of its own (none where that departure is at noise).
  struct Verify {
    const DerChecker& checker;
    decltype(departures)& found;
    std::vector<uint32_t>& next;  // the next child index at each open level
    bool& foundOwn;
    std::vector<uint32_t>& path;
    [[gnu::always_inline]] void at(const ElementHeader&, bool opens) {
      if (!checker.found().empty()) {
        const bool before = foundOwn;
        found(checker.found());
        if (foundOwn && !before) {
          path.clear();
          for (size_t k = 0; k + 1 < next.size(); ++k) path.push_back(next[k] - 1);
          path.push_back(next.back());
        }
      }
      ++next.back();
      if (opens) next.push_back(0);
    }
    void open(const ElementHeader& h, ContentsForm, int) { at(h, true); }
    void primitive(const ElementHeader& h, std::span<const uint8_t>, int) { at(h, false); }
    void close(ContentsForm, size_t, bool, int) { next.pop_back(); }
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) {
      if (!checker.found().empty()) found(checker.found());
    }
  };
  std::vector<uint32_t> foundPath;
  std::vector<uint32_t>& next = out.checkPlaces;
  next.assign(1, 0);
  {
    DerChecker checker(v.octets, 0, byDefinition ? Naming{} : Naming::off(), std::move(out.checkLevels));
    Verify verify{checker, departures, next, found, foundPath};
    walkChecked(v.octets, checker, verify);
    out.checkLevels = std::move(checker.levels());
  }
  if (!rule.der) return true;
  if (!found) return false;
  if (at != from) {
    out.path = std::move(foundPath);
    if (out.path.empty()) return false;
  }
  out.variant.offset = at;
  out.description = named(input.elements[index], message);
  return true;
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

}  // namespace tagsmith
