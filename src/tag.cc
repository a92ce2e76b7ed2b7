#include "tag.h"

namespace tagsmith {

std::optional<Tag> TagByName(std::string_view name) {
  for (const universalTag& row : universalTags)
    if (row.name == name) return Tag{ClassUniversal, row.number, row.constructed, 0};
  return std::nullopt;
}

}  // namespace tagsmith
