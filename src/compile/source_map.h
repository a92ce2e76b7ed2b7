// The source map: where each brace group of a source text ends up in the
// octets, for editors that link the text and the octets both ways.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tagsmith {

// One brace group and the element it makes. Source offsets count bytes of the
// text, output offsets octets of compileText's result.
struct SourceGroup {
  int64_t sourceStart = 0;   // the tag, or the length modifier, that leads the
                             // group; its { when nothing does
  int64_t sourceEnd = 0;     // just after its }
  int64_t headerStart = 0;   // the leading tag's first octet; the first length
                             // octet when no tag leads the group
  int64_t contentStart = 0;  // just after the length octets
  int64_t contentEnd = 0;    // just after the contents, before the 00 00 that
                             // ends an indefinite length
  int depth = 0;             // 0 for a group in no other
};

// The groups of `text` in the order of their opening braces, or the error
// compileText gives for a text that does not compile.
//
// A group is led by the tag written right before its { (a universal type
// name, a tag expression, or a hexadecimal literal standing for identifier
// octets), with or without a length modifier between them. Any other piece
// right before a { leads nothing.
//
// One pass over the scanner's tokens with an explicit stack; linear in the
// text and the number of groups, whatever the depth.
Result<std::vector<SourceGroup>> mapSourceGroups(std::string_view text);

}  // namespace tagsmith
