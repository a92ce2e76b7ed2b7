// ASN.1 definitions as data: the types of data/schema.txt (see its header
// for the format), read once into compact arrays in which types refer to one
// another by index, so that recursive types cost nothing to hold. The field
// matcher (schema/matcher.h) names the elements of a walk from them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ber/tag.h"

namespace tagsmith {

// A tag as the definitions compare it: the class in the top two bits, the
// number below. Numbers of 2^30 or more are never defined, and match none.
using TagKey = uint32_t;
inline constexpr TagKey kNoTag = 0xFFFFFFFF;    // an untagged CHOICE or ANY
inline constexpr TagKey kBigTag = 0xFFFFFFFE;   // a number no definition has
inline TagKey tagKey(Class tagClass, uint32_t number) {
  return number >= (uint32_t{1} << 30) ? kBigTag : uint32_t{tagClass} << 24 | number;
}
inline TagKey tagKey(const Tag& tag) { return tagKey(tag.tagClass, tag.number); }

inline constexpr uint32_t kNone = 0xFFFFFFFF;

enum class NodeKind : uint8_t { leaf, sequence, set, sequenceOf, setOf, choice, any };

// A type: its structure, without the tags around it (those are the Ref's).
struct SchemaNode {
  NodeKind kind = NodeKind::leaf;
  uint32_t universal = 0;   // leaf: its universal tag number
  uint16_t name = 0;        // the type's name (a names index; 0: none)
  uint32_t first = 0;       // sequence, set, choice: its components in fields;
  uint32_t count = 0;       // leaf BIT STRING: its named bits in bits
  uint32_t member = kNone;  // sequenceOf, setOf: the Ref of its members;
                            // leaf OCTET or BIT STRING: the Ref its octets encode
};

// A use of a type: its node and the tags it has there, outermost first.
// All but the last are explicit tags, each an element around the next; the
// last is the element's own tag (kNoTag for an untagged CHOICE or ANY).
struct SchemaRef {
  uint32_t node = kNone;
  uint8_t count = 0;  // tags
  TagKey tags[4] = {kNoTag, kNoTag, kNoTag, kNoTag};
};

// A component of a SEQUENCE or SET, or an alternative of a CHOICE.
struct SchemaField {
  uint16_t name = 0;
  uint8_t optional = 0;      // OPTIONAL or DEFAULT
  uint8_t key = 0;           // holds the identifier of a later component's open type
  uint32_t ref = kNone;
  uint32_t defaultValue = kNone;  // DEFAULT: an index into defaults
  uint32_t openKey = kNone;  // open type: the index (in its SEQUENCE) of the component holding the identifier
  uint32_t openMap = kNone;  // and the map
};

struct SchemaBit {
  uint16_t name;
  uint32_t number;
};

// A top-level type: its alias for -schema, its Ref, its PEM labels.
struct SchemaRoot {
  std::string_view alias;
  std::string_view typeName;
  uint32_t ref = kNone;
  std::vector<std::string> labels;
};

struct Schema {
  std::vector<SchemaNode> nodes;
  std::vector<SchemaRef> refs;
  std::vector<SchemaField> fields;
  std::vector<SchemaBit> bits;
  std::vector<std::string_view> names;   // names[0] is ""
  std::vector<std::string> defaults;     // contents octets of default values
  std::vector<SchemaRoot> roots;
  std::vector<std::string_view> mapNames;

  // The open types' maps: (map, identifier's contents octets) to a Ref, by
  // open addressing (slots hold one more than an index into mapEntries).
  struct MapEntry {
    uint32_t map;
    std::string oid;  // contents octets of the identifier (or INTEGER)
    uint32_t ref;
  };
  std::vector<MapEntry> mapEntries;
  std::vector<uint32_t> mapSlots;

  // The Ref an open type's map gives for an identifier's contents octets, or
  // kNone.
  uint32_t lookUp(uint32_t map, std::span<const uint8_t> oid) const;
  // The index of the root named `name` (its alias or its type's name, in any
  // case), or kNone.
  uint32_t rootNamed(std::string_view name) const;
  // The index of the root a PEM label picks, or kNone.
  uint32_t rootForLabel(std::string_view label) const;
};

// Reads a definitions table; the Schema views into `text`, which must
// outlive it. Fails with "line N: ..." on the first line
// that does not read or names a type that no line defines.
Result<Schema> parseSchema(std::string_view text);

// The definitions of data/schema.txt, read on first use. Safe to call from
// several threads.
const Schema& builtinSchema();

// The text of data/schema.txt as it was when the library was configured.
std::string_view schemaTableText();

}  // namespace tagsmith
