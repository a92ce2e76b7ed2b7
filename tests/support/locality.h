// What a break promises of its variant's text, checked by decompiling both:
// for the tests and fuzz_mutate, not the shipped mutator.
#pragma once

#include <string>

#include "mutate/mutator.h"

namespace tagsmith {

// Checks what a break promises, on the variant it gave: the text of the
// variant (as decompile() writes it) is the text of the input with only the
// lines of the elements the edit replaced changed (those of its container,
// where it replaced none). Where `reachesOn` (the element then claims octets
// that follow it, or leaves some of its own), the lines through the end of
// its container may change too; and an element around the edit that holds no
// elements any more, or whose contents are no longer read as elements, may
// change as a whole. Gives what failed, or an empty string.
std::string checkBreakLocality(const MutationInput& input, const Edit& edit, const Variant& variant,
                               bool reachesOn);

}  // namespace tagsmith
