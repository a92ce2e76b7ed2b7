// The group compiler: tokens to octets. Each brace group gets its length
// octets (X.690 8.1.3) in front of its contents once its closing brace is
// read; "indefinite" and long-form:N before a group change how.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "compile/group_state.h"
#include "compile/scanner.h"

namespace tagsmith {

// Compiles a whole source text into its octets, or the first error. With
// FastPaths::off only the general paths run (see fast_paths.h): the result is
// the same, octet for octet and error for error, only slower.
Result<Bytes> compileText(std::string_view input, FastPaths paths = FastPaths::on);

// Compiles the tokens of `s` up to the end of the text. Brace groups are
// handled with an explicit stack, so any depth of nesting costs linear time
// and memory.
Result<Bytes> compileGroup(Scanner& s);

}  // namespace tagsmith
