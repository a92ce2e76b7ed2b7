#include "check/definition_rules.h"

#include <algorithm>

namespace tagsmith::rules {

bool defaultEncoded(const ElementView& e, std::string& m) {
  if (!e.schema || !e.component || e.component->defaultValue == kNone || !e.header) return false;
  const std::string& value = e.schema->defaults[e.component->defaultValue];
  const SchemaRef& ref = e.schema->refs[e.component->ref];
  if (ref.tags[ref.count - 1] != tagKey(e.header->tag)) return false;
  if (value.size() != e.contents.size() || !std::equal(value.begin(), value.end(), e.contents.begin(),
                                                       [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
    return false;
  m.append(e.schema->names[e.component->name]).append(" holds its DEFAULT value");
  return true;
}

bool namedBitsTrailing(const ElementView& e, std::string& m) {
  if (!e.schema || e.schemaNode == kNone || e.contents.size() < 2) return false;
  const SchemaNode& node = e.schema->nodes[e.schemaNode];
  if (node.kind != NodeKind::leaf || node.universal != universal::kBitString || node.count == 0) return false;
  const uint8_t unused = e.contents[0];
  if (unused > 7 || (e.contents.back() >> unused & 1) != 0) return false;
  m += "a named bit list with a trailing 0 bit";
  return true;
}

}  // namespace tagsmith::rules
