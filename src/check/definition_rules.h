// The rules that need the ASN.1 definitions (schema/schema.h): what DER
// asks of a value as its type is defined, not as its tag says. They run at
// RuleSite::definition, on the elements the field matcher (schema/matcher.h)
// names; where nothing names an element they find nothing.
#pragma once

#include <string>

#include "check/rule.h"

namespace tagsmith::rules {

// The shortcut filter of both: nearly every element the definitions name
// has no DEFAULT and no named bits.
[[gnu::always_inline]] inline bool definitionMayDepart(const ElementView& e) {
  if (!e.schema) return false;
  if (e.component && e.component->defaultValue != kNone) return true;
  if (e.schemaNode == kNone) return false;
  const SchemaNode& node = e.schema->nodes[e.schemaNode];
  return node.kind == NodeKind::leaf && node.universal == universal::kBitString && node.count != 0;
}

// X.690 11.5: a component whose value is its DEFAULT is left out. Where a
// definition names the element as a DEFAULT component, and the element is
// that component's own (not an explicit tag around it).
bool defaultEncoded(const ElementView& e, std::string& m);

// X.690 11.2.2: a named bit list has no trailing 0 bits.
bool namedBitsTrailing(const ElementView& e, std::string& m);

}  // namespace tagsmith::rules
