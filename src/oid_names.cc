#include "oid_names.h"

namespace tagsmith {

std::string_view oidName(std::string_view) { return {}; }

}  // namespace tagsmith
