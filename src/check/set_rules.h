// The rules of the order of a SET's components (X.690 10.3, 11.6): the
// only rules known once an element closes, not when it opens. The first pass
// reads a SET's components one at a time (SetComponents) and keeps what
// departs; its row says it when the SET's line is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "check/rule.h"

namespace tagsmith {

// What the rules of RuleSite::components read of a SET's components,
// gathered one component at a time (by the first pass, or by readComponents): a SET of any number of components
// takes these few octets while it is open.
class SetComponents {
 public:
  // The components begin at `contentsOffset`.
  explicit SetComponents(size_t contentsOffset) : next_(contentsOffset), first_(contentsOffset) {}

  // The next component ends at `end` (its first octet is where the one
  // before ended, or the contents begin).
  void add(std::span<const uint8_t> input, size_t end);

  bool several() const { return count_ >= 2; }   // two or more components
  bool tagsRead() const { return tagsRead_; }     // every component's tag reads
  bool oneTag() const { return oneTag_; }         // all of one class and number
  bool unsorted() const { return unsorted_; }     // one sorts before the one ahead of it (X.690 11.6)
  // The two components the rules name, by offset (0 for none): while all
  // are of one tag, the first that sorts before the one ahead of it; once
  // two tags differ, the first whose tag comes before that of the one ahead
  // of it (X.680 8.6).
  size_t pairAt() const { return pairAt_; }
  size_t pairBefore() const { return pairBefore_; }

 private:
  size_t previous_ = 0, next_;  // the last component so far: its offset and end
  size_t pairAt_ = 0, pairBefore_ = 0;
  size_t first_;  // the first component's offset: its tag is read again from its octets
  uint8_t count_ = 0;  // up to 2
  bool tagsRead_ = true, oneTag_ = true, unsorted_ = false;
};

namespace rules {

// How two encodings compare, the shorter padded at its end with zero octets
// (X.690 11.6): below, at or above zero.
int comparePadded(std::span<const uint8_t> a, std::span<const uint8_t> b);

// How the tags of two encodings compare, each beginning with identifier
// octets that readTag reads (X.680 8.6): universal, application,
// context-specific, private; then by number, the whole number however many
// octets it takes (a Tag holds no number of 2^32 or more). Below, at or
// above zero.
int compareTags(std::span<const uint8_t> a, std::span<const uint8_t> b);

// What a SET's components read as, from their encodings (e.components).
SetComponents readComponents(const ElementView& e);

bool setOfOrderAt(const SetComponents& s, size_t& at, size_t& before);
void setOfOrderMessage(std::string& m, size_t at, size_t before);
bool setOrderAt(const SetComponents& s, size_t& at, size_t& before);
void setOrderMessage(std::string& m, size_t at, size_t before);

// A check of RuleSite::components, made of its two parts.
template <ComponentsCheck departs, ComponentsMessage message>
bool componentsCheck(const ElementView& e, std::string& m) {
  size_t at = 0, before = 0;
  if (!departs(readComponents(e), at, before)) return false;
  message(m, at, before);
  return true;
}

}  // namespace rules
}  // namespace tagsmith
