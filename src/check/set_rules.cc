#include "check/set_rules.h"

#include <algorithm>
#include <cstring>

#include "check/rule_support.h"

namespace tagsmith {

namespace rules {

int comparePadded(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0)
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  // Complete encodings are never prefixes of one another, so this runs only
  // over octets that are no element.
  for (size_t i = n; i < a.size(); ++i)
    if (a[i] != 0) return 1;
  for (size_t i = n; i < b.size(); ++i)
    if (b[i] != 0) return -1;
  return 0;
}

namespace {

// The base-128 digits of the tag number of identifier octets, without the
// digits 0 ahead of the first that is not (none for the number 0); a number
// of the short form is its own one digit, held in `one`.
std::span<const uint8_t> tagNumberDigits(std::span<const uint8_t> id, uint8_t& one) {
  if ((id[0] & 0x1F) != 0x1F) {
    one = id[0] & 0x1F;
    return one == 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(&one, 1);
  }
  size_t last = 1;
  while (id[last] & 0x80) ++last;
  size_t first = 1;
  while (first <= last && (id[first] & 0x7F) == 0) ++first;
  return id.subspan(first, last + 1 - first);
}

}  // namespace

int compareTags(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const int classA = a[0] & 0xC0, classB = b[0] & 0xC0;
  if (classA != classB) return classA < classB ? -1 : 1;
  // More digits make a larger number; as many, the first that differs.
  uint8_t oneA = 0, oneB = 0;
  const auto x = tagNumberDigits(a, oneA), y = tagNumberDigits(b, oneB);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  for (size_t k = 0; k < x.size(); ++k) {
    if ((x[k] & 0x7F) != (y[k] & 0x7F)) return (x[k] & 0x7F) < (y[k] & 0x7F) ? -1 : 1;
  }
  return 0;
}

SetComponents readComponents(const ElementView& e) {
  SetComponents set(e.components.empty() ? 0 : static_cast<size_t>(e.components[0].data() - e.input.data()));
  for (const auto c : e.components) set.add(e.input, static_cast<size_t>(c.data() + c.size() - e.input.data()));
  return set;
}

bool setOfOrderAt(const SetComponents& s, size_t& at, size_t& before) {
  if (!s.several() || !s.tagsRead() || !s.oneTag() || !s.unsorted()) return false;
  at = s.pairAt();
  before = s.pairBefore();
  return true;
}

void setOfOrderMessage(std::string& m, size_t at, size_t before) {
  appendDecimal(appendDecimal(m.append("the component at "), at).append(" sorts before the one at "), before);
}

// Components of several tags in order of their encodings may be a SET OF a
// CHOICE type (X.690 11.6); only a SET in neither order departs.
bool setOrderAt(const SetComponents& s, size_t& at, size_t& before) {
  if (!s.several() || !s.tagsRead() || s.oneTag() || !s.unsorted() || s.pairAt() == 0) return false;
  at = s.pairAt();
  before = s.pairBefore();
  return true;
}

void setOrderMessage(std::string& m, size_t at, size_t before) {
  appendDecimal(appendDecimal(m.append("the component at "), at).append(" has a tag that comes before that of the one at "),
                before);
}

}  // namespace rules

void SetComponents::add(std::span<const uint8_t> input, size_t end) {
  const size_t offset = next_;
  const auto component = input.subspan(offset, end - offset);
  HeaderFault fault;
  const auto tag = readTag(component, fault);
  if (!tag) tagsRead_ = false;
  if (count_ == 0) {
    first_ = offset;
  } else {
    const auto before = input.subspan(previous_, offset - previous_);
    const bool outOfOrder = rules::comparePadded(before, component) > 0;
    // The first component's tag read is known while tagsRead_.
    if (tagsRead_ && oneTag_ && rules::compareTags(component, input.subspan(first_)) != 0) {
      oneTag_ = false;
      pairAt_ = pairBefore_ = 0;  // from here on, the first pair out of the tags' order
    }
    if (pairAt_ == 0 && tagsRead_) {
      if (oneTag_ ? outOfOrder : rules::compareTags(component, before) < 0) {
        pairAt_ = offset;
        pairBefore_ = previous_;
      }
    }
    unsorted_ = unsorted_ || outOfOrder;
  }
  count_ = static_cast<uint8_t>(std::min(count_ + 1, 2));
  previous_ = offset;
  next_ = end;
}

}  // namespace tagsmith
