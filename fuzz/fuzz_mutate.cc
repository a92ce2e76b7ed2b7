// Fuzzes the mutator. For any octets, and a seed taken from them:
//   - a break of each of a few rules drawn by the seed, where it applies, is
//     a variant that differs from the input;
//   - a break of a rule of DER departs where the variant says: the check
//     finds the rule's clause at its offset, and the path the manifest
//     gives is the element's there (elementPathAt);
//   - for DER input, the texts of the input and the variant differ only
//     within the lines of the element the break changed
//     (checkBreakLocality); in BER a tag changed to 0 may end an
//     indefinite length around it, and octets that are no element may read
//     otherwise once a length before them changes;
//   - fuzzerMutate keeps within the room it is given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "check/checker.h"
#include "mutate/mutator.h"
#include "support/locality.h"
#include "tagsmith/tagsmith.h"

namespace {

[[noreturn]] void fail(const std::string& what, std::span<const uint8_t> in) {
  std::fprintf(stderr, "\nfuzz_mutate: %s\ninput (%zu octets):", what.c_str(), in.size());
  for (size_t i = 0; i < in.size() && i < 512; ++i) std::fprintf(stderr, " %02X", in[i]);
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tagsmith;
  if (size < 1) return 0;
  // The first octet seeds the choices; the rest is the input.
  const std::span<const uint8_t> in(data + 1, size - 1);
  const ElementTable elements = locateElements(in);
  if (elements.empty()) return 0;
  const MutationInput input{in, elements, in, elements};
  SplitMix64 rng{data[0]};
  const bool der = checkOctets(in).empty();
  const std::span<const BreakRule> rules = breakRules();
  for (int k = 0; k < 4; ++k) {
    const BreakRule& rule = rules[rng.below(rules.size())];
    const size_t index = rng.below(elements.size());
    Edit edit;
    MadeBreak made;
    if (!makeBreak(rule, input, index, rng.next() & 3, true, made, &edit)) continue;
    const std::string where = std::string(rule.name) + " at element " + std::to_string(index);
    if (made.variant.octets.size() == in.size() && std::equal(in.begin(), in.end(), made.variant.octets.begin())) {
      fail(where + " changed nothing", in);
    }
    if (!rule.clause.empty()) {
      bool found = false;
      for (const Departure& d : checkOctets(made.variant.octets))
        found |= d.offset == made.variant.offset && derRules()[d.rule].clause == rule.clause;
      if (!found) fail(where + ": the check does not find " + std::string(rule.clause) + " at its offset", in);
      // Where the departure is not at the edit's element, its path is the
      // one the check's walk kept: that of a walk of its own.
      if (made.path != edit.path && made.path != elementPathAt(made.variant.octets, made.variant.offset))
        fail(where + ": the path of the departure is not the element's at its offset", in);
    }
    if (!der) continue;
    const std::string local = checkBreakLocality(input, edit, made.variant, rule.reachesOn);
    if (!local.empty()) fail(where + ": " + local, in);
  }
  std::vector<uint8_t> buffer(in.begin(), in.end());
  buffer.resize(in.size() + 16);
  const size_t n = fuzzerMutate(buffer.data(), in.size(), buffer.size(), data[0]);
  if (n > buffer.size()) fail("fuzzerMutate wrote past its room", in);
  return 0;
}
