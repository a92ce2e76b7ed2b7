// Names of object identifiers, for comments in printed text.
#pragma once

#include <string_view>

namespace tagsmith {

// The name of the object identifier in dotted form, or an empty view.
std::string_view oidName(std::string_view dotted);

}  // namespace tagsmith
