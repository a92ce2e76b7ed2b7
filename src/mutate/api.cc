// The library API of the mutator: thin adapters over mutate.h.
#include <cstring>

#include "mutate/mutator.h"
#include "tagsmith/tagsmith.h"

namespace tagsmith {

namespace {

// The rules named in `options`, in the order of the table; empty for all.
// Names no rule has are left out, so a list of only such names selects none:
// `none` tells that apart from "all".
std::vector<const BreakRule*> selectedRules(const MutationOptions& options, bool& none) {
  std::vector<const BreakRule*> rules;
  none = false;
  if (options.rules.empty()) return rules;
  for (const BreakRule& rule : breakRules()) {
    for (const std::string& name : options.rules) {
      if (rule.name == name) {
        rules.push_back(&rule);
        break;
      }
    }
  }
  none = rules.empty();
  return rules;
}

Mutation toMutation(const MadeBreak& made) {
  Mutation m;
  m.octets = made.variant.octets;
  m.rule = made.rule->name;
  m.clause = made.rule->clause;
  m.offset = static_cast<std::int64_t>(made.variant.offset);
  m.path = made.path;
  m.description = made.description;
  return m;
}

}  // namespace

std::vector<MutationRule> mutationRules() {
  std::vector<MutationRule> list;
  for (const BreakRule& rule : breakRules()) {
    list.push_back({std::string(rule.name), std::string(rule.clause), std::string(rule.summary)});
  }
  return list;
}

std::vector<Mutation> mutations(std::span<const std::uint8_t> octets, const MutationOptions& options) {
  bool none = false;
  const std::vector<const BreakRule*> rules = selectedRules(options, none);
  std::vector<Mutation> list;
  if (none) return list;
  const ElementTable elements = locateElements(octets);
  const ElementTable spliceElements = locateElements(options.splice);
  const std::vector<ElementDefinition> definitions = elementDefinitions(octets, elements, Naming{});
  const MutationInput input{octets, elements, options.splice, spliceElements, definitions};
  forEachBreak(input, rules, [&list](const MadeBreak& made) { list.push_back(toMutation(made)); });
  return list;
}

std::optional<Mutation> mutate(std::span<const std::uint8_t> octets, std::uint64_t seed,
                               const MutationOptions& options) {
  bool none = false;
  const std::vector<const BreakRule*> rules = selectedRules(options, none);
  if (none) return std::nullopt;
  const ElementTable elements = locateElements(octets);
  const ElementTable spliceElements = locateElements(options.splice);
  const std::vector<ElementDefinition> definitions = elementDefinitions(octets, elements, Naming{});
  const MutationInput input{octets, elements, options.splice, spliceElements, definitions};
  SplitMix64 rng{seed};
  MadeBreak made;
  if (!makeRandomBreak(input, rules, rng, true, made)) return std::nullopt;
  return toMutation(made);
}

std::size_t fuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed) {
  const std::span<const std::uint8_t> octets(data, size);
  const ElementTable elements = locateElements(octets);
  const MutationInput input{octets, elements, {}, {}};
  SplitMix64 rng{seed};
  MadeBreak made;
  // Unverified: a fuzzer needs no promise of where the departure lies, and
  // checking each variant would halve the executions.
  if (!makeRandomBreak(input, {}, rng, false, made) || made.variant.octets.size() > maxSize) return 0;
  if (!made.variant.octets.empty()) std::memcpy(data, made.variant.octets.data(), made.variant.octets.size());
  return made.variant.octets.size();
}

std::size_t fuzzerCrossOver(const std::uint8_t* data1, std::size_t size1, const std::uint8_t* data2,
                            std::size_t size2, std::uint8_t* out, std::size_t maxOutSize, unsigned int seed) {
  const std::span<const std::uint8_t> octets(data1, size1), splice(data2, size2);
  const ElementTable elements = locateElements(octets);
  const ElementTable spliceElements = locateElements(splice);
  const MutationInput input{octets, elements, splice, spliceElements};
  static const BreakRule* const spliced[] = {breakRuleNamed("spliced")};
  SplitMix64 rng{seed};
  MadeBreak made;
  if (!makeRandomBreak(input, spliced, rng, false, made) || made.variant.octets.size() > maxOutSize) return 0;
  if (!made.variant.octets.empty()) std::memcpy(out, made.variant.octets.data(), made.variant.octets.size());
  return made.variant.octets.size();
}

}  // namespace tagsmith
