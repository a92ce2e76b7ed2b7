#include "check/der_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>

#include "ber/writer.h"
#include "base/text.h"

namespace tagsmith {

namespace {

using namespace universal;

constexpr uint64_t bit(uint32_t n) { return uint64_t{1} << n; }

// The universal types each form rule covers.
constexpr uint64_t kPrimitiveTypes =
    bit(kBoolean) | bit(kInteger) | bit(kNull) | bit(kObjectIdentifier) | bit(kReal) | bit(kEnumerated) |
    bit(kRelativeOid);
constexpr uint64_t kConstructedTypes = bit(kExternal) | bit(kEmbeddedPdv) | bit(kSequence) | bit(kSet);
// BIT STRING, OCTET STRING and the restricted character string types (the
// times and ObjectDescriptor are defined as such).
constexpr uint64_t kStringTypes =
    bit(kBitString) | bit(kOctetString) | bit(kObjectDescriptor) | bit(kUtf8String) | bit(kNumericString) |
    bit(kPrintableString) | bit(kT61String) | bit(kVideotexString) | bit(kIa5String) | bit(kUtcTime) |
    bit(kGeneralizedTime) | bit(kGraphicString) | bit(kVisibleString) | bit(kGeneralString) |
    bit(kUniversalString) | bit(kBmpString);

// The highest universal number a contents rule can name, plus one.
constexpr uint32_t kTypeLimit = 64;

bool isUniversal(const ElementHeader& h, uint32_t number) {
  return h.tag.tagClass == kClassUniversal && h.tag.number == number;
}

bool inTypes(const ElementHeader& h, uint64_t types) {
  return h.tag.tagClass == kClassUniversal && h.tag.number < kTypeLimit && (types & bit(h.tag.number)) != 0;
}

// The type's name as X.680 writes it: "OCTET STRING".
std::string typeName(uint32_t number) {
  for (const UniversalTag& t : kUniversalTags) {
    if (t.number != number) continue;
    std::string name(t.name);
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
  }
  return "element";
}

std::string decimal(uint64_t v) { return std::to_string(v); }

// Appends the decimal digits of `v`: messages built in place, without
// temporaries.
std::string& appendDecimal(std::string& out, uint64_t v) {
  char digits[20];
  return out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// Appends "N octets", or "1 octet".
std::string& appendOctets(std::string& out, uint64_t n) {
  return appendDecimal(out, n).append(n == 1 ? " octet" : " octets");
}

void appendHexOctet(std::string& out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0xF];
}

std::string hexOctet(uint8_t b) {
  std::string s;
  appendHexOctet(s, b);
  return s;
}

// "octets" or "octet" after a count.
std::string octets(uint64_t n) { return decimal(n) + (n == 1 ? " octet" : " octets"); }

// ---------------------------------------------------------------------------
// What the inverses write with. Each inverse breaks its rule at one element
// of definite length (whose whole encoding is its identifier, length and
// contents octets) and changes nothing else of it.

bool definite(const ElementView& e) { return e.header && !e.header->length.indefinite; }

// Appends identifier octets, the length of `contents` (in the fewest octets,
// or in 1 + `longForm`) and the contents.
void appendElement(std::vector<uint8_t>& out, std::span<const uint8_t> identifier, std::span<const uint8_t> contents,
                   int64_t longForm = 0) {
  out.insert(out.end(), identifier.begin(), identifier.end());
  (void)appendLength(out, static_cast<int64_t>(contents.size()), longForm);
  out.insert(out.end(), contents.begin(), contents.end());
}

// The element with its identifier octets replaced, its length and contents
// octets as they stand.
bool withIdentifier(const ElementView& e, const Tag& tag, std::vector<uint8_t>& out) {
  if (!definite(e) || appendTag(out, tag)) return false;
  const auto length = e.lengthOctets();
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), e.contents.begin(), e.contents.end());
  return true;
}

// The element with its contents given to `change`, which gives false where
// the rule cannot be broken.
template <class Change>
bool withContents(const ElementView& e, std::vector<uint8_t>& out, Change change) {
  if (!definite(e)) return false;
  std::vector<uint8_t> c(e.contents.begin(), e.contents.end());
  if (!change(c)) return false;
  appendElement(out, e.identifierOctets(), c);
  return true;
}

// The element with `contents` after its identifier: an indefinite length
// and end-of-contents when `endOfContents`, or none.
bool asIndefinite(const ElementView& e, bool endOfContents, std::vector<uint8_t>& out) {
  if (!definite(e)) return false;
  const auto id = e.identifierOctets();
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0x80);
  out.insert(out.end(), e.contents.begin(), e.contents.end());
  if (endOfContents) out.insert(out.end(), {0x00, 0x00});
  return true;
}

// Whether `contents` are whole elements of definite length, one after
// another.
bool holdsElements(std::span<const uint8_t> contents) {
  for (size_t pos = 0; pos < contents.size();) {
    HeaderFault fault;
    const auto tag = readTag(contents.subspan(pos), fault);
    if (!tag) return false;
    const auto length = readLength(contents.subspan(pos + tag->octets), fault);
    if (!length || length->indefinite || length->length > contents.size() - pos - tag->octets - length->octets)
      return false;
    pos += tag->octets + length->octets + static_cast<size_t>(length->length);
  }
  return true;
}

size_t base128Octets(uint32_t n) {
  size_t k = 1;
  for (n >>= 7; n != 0; n >>= 7) ++k;
  return k;
}

// ---------------------------------------------------------------------------
// Identifier and length octets.

bool definiteLength(const ElementView& e, std::string& m) {
  if (!e.header->length.indefinite) return false;
  m += "an indefinite length";
  return true;
}

// Only where the contents are whole elements: noise in them would run on
// over the end-of-contents.
bool breakDefiniteLength(const ElementView& e, std::vector<uint8_t>& out) {
  return !e.primitive && e.header->tag.constructed && holdsElements(e.contents) && asIndefinite(e, true, out);
}

bool lengthMinimal(const ElementView& e, std::string& m) {
  const ReadLengthResult& l = e.header->length;
  if (l.indefinite || l.longForm == 0) return false;
  appendOctets(appendDecimal(m.append("a length of "), l.length).append(" in "), l.octets);
  return true;
}

bool breakLengthMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  if (!definite(e) || e.header->length.longForm != 0) return false;
  int64_t octets = 0;
  for (uint64_t v = e.header->length.length; v != 0; v >>= 8) ++octets;
  appendElement(out, e.identifierOctets(), e.contents, e.header->length.length <= 127 ? 1 : octets + 1);
  return true;
}

bool lengthReserved(const ElementView& e, std::string& m) {
  if (e.lengthOctets()[0] != 0xFF) return false;
  m += "the initial length octet ff, which is reserved";
  return true;
}

bool breakLengthReserved(const ElementView& e, std::vector<uint8_t>& out) {
  if (!definite(e)) return false;
  appendElement(out, e.identifierOctets(), e.contents, 127);  // ff and 127 octets
  return true;
}

bool indefinitePrimitive(const ElementView& e, std::string& m) {
  if (!e.header->length.indefinite || e.header->tag.constructed) return false;
  m += "an indefinite length on a primitive element";
  return true;
}

bool breakIndefinitePrimitive(const ElementView& e, std::vector<uint8_t>& out) {
  return !e.header->tag.constructed && asIndefinite(e, true, out);
}

bool eocMissing(const ElementView& e, std::string& m) {
  if (!e.openEnded) return false;
  m += "an indefinite length that no end-of-contents ends";
  return true;
}

bool breakEocMissing(const ElementView& e, std::vector<uint8_t>& out) {
  return !e.primitive && e.header->tag.constructed && asIndefinite(e, false, out);
}

bool eocUnexpected(const ElementView& e, std::string& m) {
  if (!isUniversal(*e.header, kEndOfContents)) return false;
  if (!e.header->tag.constructed && e.header->headerOctets == 2 && e.header->length.length == 0)
    m += "end-of-contents where no indefinite length is open";
  else
    m += "the tag [UNIVERSAL 0], which only end-of-contents has";
  return true;
}

bool breakEocUnexpected(const ElementView& e, std::vector<uint8_t>& out) {
  if (e.primitive || !e.header->tag.constructed) return false;
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.begin(), {0x00, 0x00});
    return true;
  });
}

bool tagShortForm(const ElementView& e, std::string& m) {
  const Tag& t = e.header->tag;
  if (t.number > 30 || t.longForm == 0) return false;
  appendOctets(appendDecimal(m.append("tag number "), t.number).append(" in "), e.identifierOctets().size());
  return true;
}

bool breakTagShortForm(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (tag.number > 30 || tag.longForm != 0) return false;
  tag.longForm = 1;
  return withIdentifier(e, tag, out);
}

bool tagMinimal(const ElementView& e, std::string& m) {
  const auto id = e.identifierOctets();
  if (id.size() < 2 || id[1] != 0x80) return false;
  appendDecimal(m.append("tag number "), e.header->tag.number).append(" with a leading octet 80");
  return true;
}

bool breakTagMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (tag.longForm != 0) return false;
  tag.longForm = static_cast<int64_t>(base128Octets(tag.number) + 1);
  return withIdentifier(e, tag, out);
}

bool primitiveForm(const ElementView& e, std::string& m) {
  if (!e.header->tag.constructed || !inTypes(*e.header, kPrimitiveTypes)) return false;
  m += "a constructed " + typeName(e.header->tag.number);
  return true;
}

bool breakPrimitiveForm(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (tag.constructed || !inTypes(*e.header, kPrimitiveTypes)) return false;
  tag.constructed = true;
  return withIdentifier(e, tag, out);
}

bool constructedForm(const ElementView& e, std::string& m) {
  if (e.header->tag.constructed || !inTypes(*e.header, kConstructedTypes)) return false;
  m += "a primitive " + typeName(e.header->tag.number);
  return true;
}

bool breakConstructedForm(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (!tag.constructed || !inTypes(*e.header, kConstructedTypes)) return false;
  tag.constructed = false;
  return withIdentifier(e, tag, out);
}

bool stringPrimitive(const ElementView& e, std::string& m) {
  if (!e.header->tag.constructed || !inTypes(*e.header, kStringTypes)) return false;
  m += "a constructed " + typeName(e.header->tag.number);
  return true;
}

// The contents in two segments (one when too short to split), each an
// element of its own: BIT STRINGs with their initial octet, the unused bits
// in the last; OCTET STRINGs for the other types (X.690 8.6.4, 8.7.3, 8.23.6).
bool breakStringPrimitive(const ElementView& e, std::vector<uint8_t>& out) {
  Tag tag = e.header->tag;
  if (!definite(e) || tag.constructed || !inTypes(*e.header, kStringTypes)) return false;
  std::vector<uint8_t> segments;
  if (tag.number == kBitString) {
    if (e.contents.empty()) return false;
    const auto bits = e.contents.subspan(1);
    const size_t half = bits.size() / 2;
    std::vector<uint8_t> first{0x00}, second{e.contents[0]};
    first.insert(first.end(), bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(half));
    second.insert(second.end(), bits.begin() + static_cast<std::ptrdiff_t>(half), bits.end());
    const uint8_t id[] = {kBitString};
    if (half > 0) appendElement(segments, id, first);
    appendElement(segments, id, second);
  } else {
    const size_t half = e.contents.size() / 2;
    const uint8_t id[] = {kOctetString};
    if (half > 0) appendElement(segments, id, e.contents.first(half));
    appendElement(segments, id, e.contents.subspan(half));
  }
  tag.constructed = true;
  if (appendTag(out, tag)) return false;
  (void)appendLength(out, static_cast<int64_t>(segments.size()), 0);
  out.insert(out.end(), segments.begin(), segments.end());
  return true;
}

// ---------------------------------------------------------------------------
// Place.

bool lengthBeyond(const ElementView& e, std::string& m) {
  if (e.noise->kind != NoiseReason::Kind::lengthBeyond) return false;
  m += "a length of " + declaredLengthText(e.contents, e.noise->declared) + " where " + octets(e.noise->remaining) +
      (e.noise->remaining == 1 ? " remains" : " remain");
  return true;
}

// A length one more than all that follows the length octets, to the end of
// the input: past the enclosing element's end, wherever the element stands.
bool breakLengthBeyond(const ElementView& e, std::vector<uint8_t>& out) {
  if (!definite(e)) return false;
  const size_t end = e.offset + e.header->headerOctets + e.contents.size();
  const auto id = e.identifierOctets();
  out.insert(out.end(), id.begin(), id.end());
  (void)appendLength(out, static_cast<int64_t>(e.contents.size() + (e.input.size() - end) + 1), 0);
  out.insert(out.end(), e.contents.begin(), e.contents.end());
  return true;
}

bool elementTruncated(const ElementView& e, std::string& m) {
  switch (e.noise->kind) {
    case NoiseReason::Kind::truncatedTag: m += "the identifier octets are cut short"; return true;
    case NoiseReason::Kind::truncatedLength: m += "the length octets are cut short"; return true;
    default: return false;
  }
}

// The identifier octets, and an initial length octet that announces 126
// more: cut short wherever fewer follow before the enclosing element ends.
bool breakElementTruncated(const ElementView& e, std::vector<uint8_t>& out) {
  if (!definite(e)) return false;
  const auto id = e.identifierOctets();
  out.insert(out.end(), id.begin(), id.end());
  out.push_back(0xFE);
  return true;
}

bool trailingOctets(const ElementView& e, std::string& m) {
  if (e.index != 1) return false;
  m += octets(e.input.size() - e.offset) + " after the first element";
  return true;
}

bool breakTrailingOctets(const ElementView& e, std::vector<uint8_t>& out) {
  if (!definite(e) || e.depth != 0 || e.index != 0) return false;
  const auto whole = e.input.subspan(e.offset, e.header->headerOctets + e.contents.size());
  out.assign(whole.begin(), whole.end());
  out.insert(out.end(), {kNull, 0x00});  // a NULL after it
  return true;
}

// ---------------------------------------------------------------------------
// Contents.

bool integerEmpty(const ElementView& e, std::string& m) {
  if (!e.contents.empty()) return false;
  m += "no contents octets";
  return true;
}

bool breakIntegerEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.clear();
    return true;
  });
}

bool integerMinimal(const ElementView& e, std::string& m) {
  const auto c = e.contents;
  if (c.size() < 2 || !((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80))) return false;
  m += "a superfluous leading octet " + hexOctet(c[0]);
  return true;
}

bool breakIntegerMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.insert(c.begin(), c[0] < 0x80 ? 0x00 : 0xFF);  // the same value
    return true;
  });
}

bool booleanLength(const ElementView& e, std::string& m) {
  if (e.contents.size() == 1) return false;
  m += octets(e.contents.size()) + " of contents";
  return true;
}

bool breakBooleanLength(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() != 1) return false;
    c.push_back(c[0]);
    return true;
  });
}

bool booleanValue(const ElementView& e, std::string& m) {
  if (e.contents.size() != 1 || e.contents[0] == 0x00 || e.contents[0] == 0xFF) return false;
  m += "TRUE as " + hexOctet(e.contents[0]);
  return true;
}

bool breakBooleanValue(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() != 1 || c[0] != 0xFF) return false;
    c[0] = 0x01;
    return true;
  });
}

// X.690 11.5: a component whose value is its DEFAULT is left out. Where a
// definition names the element as a DEFAULT component, and the element is
// that component's own (not an explicit tag around it).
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

// The identifier and length octets of a tag of the definitions (numbers
// below 31), and the contents.
bool appendDefinedElement(std::vector<uint8_t>& out, TagKey tag, bool constructed, const std::vector<uint8_t>& contents) {
  const uint32_t number = tag & 0xFFFFFF;
  if (number >= 31 || contents.size() >= 128) return false;
  out.push_back(static_cast<uint8_t>((tag >> 24) | (constructed ? 0x20 : 0) | number));
  out.push_back(static_cast<uint8_t>(contents.size()));
  out.insert(out.end(), contents.begin(), contents.end());
  return true;
}

// Adds the first DEFAULT component of a SEQUENCE that it leaves out, with
// its default value (an element of the definitions' tags).
bool breakDefaultEncoded(const ElementView& e, std::vector<uint8_t>& out) {
  if (!e.schema || e.primitive) return false;
  const Schema& s = *e.schema;
  const SchemaNode& node = s.nodes[e.schemaNode];
  if (node.kind != NodeKind::sequence) return false;
  size_t child = 0, at = 0;
  for (uint32_t i = 0; i < node.count; ++i) {
    const SchemaField& f = s.fields[node.first + i];
    const SchemaRef& ref = s.refs[f.ref];
    if (child < e.components.size()) {
      HeaderFault fault;
      const auto tag = readTag(e.components[child], fault);
      if (tag && (ref.tags[0] == kNoTag || ref.tags[0] == tagKey(tag->tag))) {
        at += e.components[child++].size();
        continue;
      }
    }
    if (f.defaultValue != kNone && ref.tags[ref.count - 1] != kNoTag) {
      std::vector<uint8_t> encoding(s.defaults[f.defaultValue].begin(), s.defaults[f.defaultValue].end());
      for (size_t k = ref.count; k-- > 0;) {
        std::vector<uint8_t> outer;
        if (!appendDefinedElement(outer, ref.tags[k], k + 1 < ref.count, encoding)) return false;
        encoding = std::move(outer);
      }
      return withContents(e, out, [&](std::vector<uint8_t>& c) {
        c.insert(c.begin() + static_cast<ptrdiff_t>(at), encoding.begin(), encoding.end());
        return true;
      });
    }
    if (!f.optional) return false;
  }
  return false;
}

// X.690 11.2.2: a named bit list has no trailing 0 bits.
bool namedBitsTrailing(const ElementView& e, std::string& m) {
  if (!e.schema || e.schemaNode == kNone || e.contents.size() < 2) return false;
  const SchemaNode& node = e.schema->nodes[e.schemaNode];
  if (node.kind != NodeKind::leaf || node.universal != kBitString || node.count == 0) return false;
  const uint8_t unused = e.contents[0];
  if (unused > 7 || (e.contents.back() >> unused & 1) != 0) return false;
  m += "a named bit list with a trailing 0 bit";
  return true;
}

// One more bit, 0, at the end of a named bit list.
bool breakNamedBitsTrailing(const ElementView& e, std::vector<uint8_t>& out) {
  if (!e.schema || !e.primitive) return false;
  const SchemaNode& node = e.schema->nodes[e.schemaNode];
  if (node.kind != NodeKind::leaf || node.universal != kBitString || node.count == 0) return false;
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty() || c[0] > 7) return false;
    if (c[0] > 0 && c.size() > 1) {
      --c[0];
    } else {
      c[0] = 7;
      c.push_back(0x00);
    }
    return true;
  });
}

bool bitStringInitial(const ElementView& e, std::string& m) {
  if (!e.contents.empty()) return false;
  m += "no initial octet";
  return true;
}

bool breakBitStringInitial(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.clear();
    return true;
  });
}

bool bitStringUnusedRange(const ElementView& e, std::string& m) {
  if (e.contents.empty() || e.contents[0] <= 7) return false;
  m += decimal(e.contents[0]) + " unused bits";
  return true;
}

bool breakBitStringUnusedRange(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty() || c[0] > 7) return false;
    c[0] = 8;
    return true;
  });
}

bool bitStringUnusedEmpty(const ElementView& e, std::string& m) {
  if (e.contents.size() != 1 || e.contents[0] == 0) return false;
  m += decimal(e.contents[0]) + " unused bits and no bits";
  return true;
}

bool breakBitStringUnusedEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() == 1 && c[0] != 0) return false;
    c.assign(1, 7);  // no bits, 7 of them unused
    return true;
  });
}

bool unusedBitsZero(const ElementView& e, std::string& m) {
  const auto c = e.contents;
  if (c.size() < 2 || c[0] == 0 || c[0] > 7) return false;
  const uint8_t last = c.back();
  if ((last & ((1u << c[0]) - 1)) == 0) return false;
  m += "unused bits set in the last octet " + hexOctet(last);
  return true;
}

// The last bit set and counted as unused: one unused bit where there were
// none.
bool breakUnusedBitsZero(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.size() < 2 || c[0] > 7) return false;
    c[0] = std::max<uint8_t>(c[0], 1);
    c.back() |= 1;
    return true;
  });
}

bool nullEmpty(const ElementView& e, std::string& m) {
  if (e.contents.empty()) return false;
  m += octets(e.contents.size()) + " of contents";
  return true;
}

bool breakNullEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.push_back(0x00);
    return true;
  });
}

bool oidEmpty(const ElementView& e, std::string& m) {
  if (!e.contents.empty()) return false;
  m += "no subidentifier";
  return true;
}

bool breakOidEmpty(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.clear();
    return true;
  });
}

bool oidMinimal(const ElementView& e, std::string& m) {
  bool start = true;
  for (size_t i = 0; i < e.contents.size(); ++i) {
    if (start && e.contents[i] == 0x80) {
      m += "a subidentifier with a leading octet 80, at contents octet " + decimal(i);
      return true;
    }
    start = (e.contents[i] & 0x80) == 0;
  }
  return false;
}

bool breakOidMinimal(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty()) return false;
    c.insert(c.begin(), 0x80);  // before the first subidentifier
    return true;
  });
}

bool oidComplete(const ElementView& e, std::string& m) {
  if (e.contents.empty() || (e.contents.back() & 0x80) == 0) return false;
  m += "the last subidentifier is cut short";
  return true;
}

bool breakOidComplete(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (c.empty() || (c.back() & 0x80) != 0) return false;
    c.back() |= 0x80;
    return true;
  });
}

// Times. The forms X.680 defines, read once by parseTime for every rule.
struct TimeForm {
  bool valid = false;     // of the form X.680 defines (an empty fraction aside)
  bool seconds = false;   // the seconds are there
  bool zulu = false;      // ends in Z
  char decimalMark = 0;   // '.' or ',' before a fraction, or 0
  size_t fraction = 0;    // digits of the fraction
  bool trailingZero = false;
};

bool digitsAt(std::span<const uint8_t> s, size_t i, size_t n) {
  if (i + n > s.size()) return false;
  for (size_t k = i; k < i + n; ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

unsigned valueAt(std::span<const uint8_t> s, size_t i) { return (s[i] - '0') * 10u + (s[i + 1] - '0'); }

// A time difference "+hhmm" (hh alone too for GeneralizedTime) ending the
// string at `i`.
bool differenceAt(std::span<const uint8_t> s, size_t i, bool minutesOptional) {
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  if (!digitsAt(s, i + 1, 2) || valueAt(s, i + 1) > 23) return false;
  if (i + 3 == s.size()) return minutesOptional;
  return i + 5 == s.size() && digitsAt(s, i + 3, 2) && valueAt(s, i + 3) <= 59;
}

bool dateTimeValid(std::span<const uint8_t> s, size_t month) {
  const unsigned mo = valueAt(s, month), d = valueAt(s, month + 2), h = valueAt(s, month + 4);
  return mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h <= 23;
}

// UTCTime (X.680 47): YYMMDDhhmm[ss] and Z or a difference.
TimeForm parseUtcTime(std::span<const uint8_t> s) {
  TimeForm t;
  if (!digitsAt(s, 0, 10) || !dateTimeValid(s, 2) || valueAt(s, 8) > 59) return t;
  size_t i = 10;
  if (digitsAt(s, i, 2)) {
    if (valueAt(s, i) > 59) return t;
    t.seconds = true;
    i += 2;
  }
  if (i + 1 == s.size() && s[i] == 'Z') {
    t.zulu = t.valid = true;
  } else {
    t.valid = differenceAt(s, i, false);
  }
  return t;
}

// GeneralizedTime (X.680 46): YYYYMMDDhh[mm[ss]], a fraction after a full
// stop or a comma, and Z, a difference or nothing (local time).
TimeForm parseGeneralizedTime(std::span<const uint8_t> s) {
  TimeForm t;
  if (!digitsAt(s, 0, 10) || !dateTimeValid(s, 4)) return t;
  size_t i = 10;
  if (digitsAt(s, i, 2)) {
    if (valueAt(s, i) > 59) return t;
    i += 2;
    if (digitsAt(s, i, 2)) {
      if (valueAt(s, i) > 60) return t;  // a leap second
      t.seconds = true;
      i += 2;
    }
  }
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    t.decimalMark = static_cast<char>(s[i]);
    const size_t first = ++i;
    while (i < s.size() && isDecimalDigit(s[i])) ++i;
    t.fraction = i - first;
    t.trailingZero = t.fraction > 0 && s[i - 1] == '0';
  }
  if (i == s.size()) {
    t.valid = true;  // local time
  } else if (i + 1 == s.size() && s[i] == 'Z') {
    t.zulu = t.valid = true;
  } else {
    t.valid = differenceAt(s, i, true);
  }
  return t;
}

bool utcTimeFormat(const ElementView& e, std::string& m) {
  if (parseUtcTime(e.contents).valid) return false;
  m += "not a UTCTime of the form YYMMDDhhmm[ss]Z";
  return true;
}

bool breakUtcTimeFormat(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseUtcTime(c).valid) return false;
    c[2] = '1';  // month 13
    c[3] = '3';
    return true;
  });
}

bool utcTimeZulu(const ElementView& e, std::string& m) {
  const TimeForm t = parseUtcTime(e.contents);
  if (!t.valid || t.zulu) return false;
  m += "a time difference instead of Z";
  return true;
}

bool breakUtcTimeZulu(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseUtcTime(c).zulu) return false;
    c.pop_back();
    c.insert(c.end(), {'+', '0', '0', '0', '0'});
    return true;
  });
}

bool utcTimeSeconds(const ElementView& e, std::string& m) {
  const TimeForm t = parseUtcTime(e.contents);
  if (!t.valid || t.seconds) return false;
  m += "no seconds";
  return true;
}

bool breakUtcTimeSeconds(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseUtcTime(c).seconds) return false;
    c.erase(c.begin() + 10, c.begin() + 12);
    return true;
  });
}

bool generalizedTimeFormat(const ElementView& e, std::string& m) {
  if (parseGeneralizedTime(e.contents).valid) return false;
  m += "not a GeneralizedTime of the form YYYYMMDDhh[mm[ss]][.f][Z]";
  return true;
}

bool breakGeneralizedTimeFormat(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseGeneralizedTime(c).valid) return false;
    c[4] = '1';  // month 13
    c[5] = '3';
    return true;
  });
}

bool generalizedTimeZulu(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || t.zulu) return false;
  const auto rest = e.contents.subspan(10);
  const bool difference = std::find_if(rest.begin(), rest.end(), [](uint8_t c) { return c == '+' || c == '-'; }) !=
                          rest.end();
  m += difference ? "a time difference instead of Z" : "a local time, without Z";
  return true;
}

bool breakGeneralizedTimeZulu(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseGeneralizedTime(c).zulu) return false;
    c.pop_back();  // a local time
    return true;
  });
}

bool generalizedTimeSeconds(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || t.seconds) return false;
  m += "no seconds";
  return true;
}

bool breakGeneralizedTimeSeconds(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    if (!parseGeneralizedTime(c).seconds) return false;
    c.erase(c.begin() + 12, c.begin() + 14);
    return true;
  });
}

bool generalizedTimeFraction(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || t.decimalMark == 0 || (t.fraction > 0 && !t.trailingZero)) return false;
  m += t.fraction == 0 ? "a decimal mark without a fraction" : "a fraction with a trailing zero";
  return true;
}

// A trailing zero: a fraction ".0" where there is none, or a 0 after the
// fraction's digits.
bool breakGeneralizedTimeFraction(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    const TimeForm t = parseGeneralizedTime(c);
    if (!t.valid) return false;
    size_t i = 10;
    while (i < c.size() && isDecimalDigit(c[i])) ++i;
    if (t.decimalMark == 0) {
      c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), {'.', '0'});
      return true;
    }
    for (++i; i < c.size() && isDecimalDigit(c[i]); ++i) {
    }
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), '0');
    return true;
  });
}

bool generalizedTimeDecimalPoint(const ElementView& e, std::string& m) {
  const TimeForm t = parseGeneralizedTime(e.contents);
  if (!t.valid || t.decimalMark != ',') return false;
  m += "a comma before the fraction";
  return true;
}

// A comma: in the place of the full stop, or before a fraction ",5" where
// there is none.
bool breakGeneralizedTimeDecimalPoint(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    const TimeForm t = parseGeneralizedTime(c);
    if (!t.valid || t.decimalMark == ',') return false;
    size_t i = 10;
    while (i < c.size() && isDecimalDigit(c[i])) ++i;
    if (t.decimalMark == '.') {
      c[i] = ',';
    } else {
      c.insert(c.begin() + static_cast<std::ptrdiff_t>(i), {',', '5'});
    }
    return true;
  });
}

// Character sets: a bit for each set an octet belongs to.
enum : uint8_t { kNumericChar = 1, kPrintableChar = 2, kVisibleChar = 4, kIa5Char = 8 };

constexpr std::array<uint8_t, 256> kCharSets = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] |= kIa5Char;
  for (int c = 0x20; c < 0x7F; ++c) t[c] |= kVisibleChar;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kNumericChar | kPrintableChar;
  t[' '] |= kNumericChar | kPrintableChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kPrintableChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kPrintableChar;
  for (const char c : std::string_view("'()+,-./:=?")) t[static_cast<uint8_t>(c)] |= kPrintableChar;
  return t;
}();

bool outsideSet(const ElementView& e, uint8_t set, std::string_view type, std::string& m) {
  const auto c = e.contents;
  for (size_t i = 0; i < c.size(); ++i) {
    if (kCharSets[c[i]] & set) continue;
    m += "octet " + hexOctet(c[i]);
    if (c[i] > 0x20 && c[i] < 0x7F) m.append(" '").append(1, static_cast<char>(c[i])).append("'");
    m += ", at contents octet " + decimal(i) + ", is no " + std::string(type) + " character";
    return true;
  }
  return false;
}

bool numericChars(const ElementView& e, std::string& m) { return outsideSet(e, kNumericChar, "NumericString", m); }
bool printableChars(const ElementView& e, std::string& m) {
  return outsideSet(e, kPrintableChar, "PrintableString", m);
}
bool ia5Chars(const ElementView& e, std::string& m) { return outsideSet(e, kIa5Char, "IA5String", m); }
bool visibleChars(const ElementView& e, std::string& m) { return outsideSet(e, kVisibleChar, "VisibleString", m); }

// A letter at the end.
bool breakNumericChars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {'A'});
    return true;
  });
}

// An at sign at the end.
bool breakPrintableChars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {'@'});
    return true;
  });
}

// An octet 80 at the end.
bool breakIa5Chars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0x80});
    return true;
  });
}

// A line feed at the end.
bool breakVisibleChars(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {'\n'});
    return true;
  });
}

bool utf8Valid(const ElementView& e, std::string& m) {
  const std::string_view s(reinterpret_cast<const char*>(e.contents.data()), e.contents.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const int n = decodeUTF8(s.substr(i), cp);
    if (n == 0) {
      m += "ill-formed UTF-8 at contents octet " + decimal(i);
      return true;
    }
    i += static_cast<size_t>(n);
  }
  return false;
}

// An overlong encoding of "/" at the end.
bool breakUtf8Valid(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0xC0, 0xAF});
    return true;
  });
}

bool bmpLength(const ElementView& e, std::string& m) {
  if (e.contents.size() % 2 == 0) return false;
  m += octets(e.contents.size()) + ", not a whole number of 2-octet characters";
  return true;
}

// One octet more.
bool breakBmpLength(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0x00});
    return true;
  });
}

bool universalLength(const ElementView& e, std::string& m) {
  if (e.contents.size() % 4 == 0) return false;
  m += octets(e.contents.size()) + ", not a whole number of 4-octet characters";
  return true;
}

// One octet more.
bool breakUniversalLength(const ElementView& e, std::vector<uint8_t>& out) {
  return withContents(e, out, [](std::vector<uint8_t>& c) {
    c.insert(c.end(), {0x00});
    return true;
  });
}

// ---------------------------------------------------------------------------
// Components of a SET.

// How two encodings compare, the shorter padded at its end with zero octets
// (X.690 11.6): below, at or above zero.
int comparePadded(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0)
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  // Complete encodings are never prefixes of one another, so this runs only
  // over octets that are no element.
  for (size_t i = n; i < a.size(); ++i)
    if (a[i] != 0) return 1;
  for (size_t i = n; i < b.size(); ++i)
    if (b[i] != 0) return -1;
  return 0;
}

bool sameTag(const Tag& a, const Tag& b) { return a.tagClass == b.tagClass && a.number == b.number; }

// X.680 8.6: universal, application, context-specific, private; then by number.
bool tagBefore(const Tag& a, const Tag& b) {
  return a.tagClass != b.tagClass ? a.tagClass < b.tagClass : a.number < b.number;
}

}  // namespace

void SetComponents::add(std::span<const uint8_t> input, size_t end) {
  const size_t offset = next_;
  const auto component = input.subspan(offset, end - offset);
  HeaderFault fault;
  const auto tag = readTag(component, fault);
  if (!tag) tagsRead_ = false;
  if (count_ == 0) {
    if (tag) {
      firstNumber_ = tag->tag.number;
      firstClass_ = tag->tag.tagClass;
    }
  } else {
    const auto before = input.subspan(previous_, offset - previous_);
    const bool outOfOrder = comparePadded(before, component) > 0;
    if (tag && oneTag_ && !sameTag(tag->tag, Tag{firstClass_, firstNumber_})) {
      oneTag_ = false;
      pairAt_ = pairBefore_ = 0;  // from here on, the first pair out of the tags' order
    }
    if (pairAt_ == 0 && tagsRead_) {
      if (oneTag_ ? outOfOrder : tagBefore(tag->tag, readTag(before, fault)->tag)) {
        pairAt_ = offset;
        pairBefore_ = previous_;
      }
    }
    unsorted_ = unsorted_ || outOfOrder;
  }
  count_ = static_cast<uint8_t>(std::min(count_ + 1, 2));
  previous_ = offset;
  next_ = end;
}

namespace {

// What a SET's components read as, from their encodings.
SetComponents readComponents(const ElementView& e) {
  SetComponents set(e.components.empty() ? 0 : static_cast<size_t>(e.components[0].data() - e.input.data()));
  for (const auto c : e.components) set.add(e.input, static_cast<size_t>(c.data() + c.size() - e.input.data()));
  return set;
}

bool setOfOrderAt(const SetComponents& s, size_t& at, size_t& before) {
  if (!s.several() || !s.tagsRead() || !s.oneTag() || !s.unsorted()) return false;
  at = s.pairAt();
  before = s.pairBefore();
  return true;
}

void setOfOrderMessage(std::string& m, size_t at, size_t before) {
  appendDecimal(appendDecimal(m.append("the component at "), at).append(" sorts before the one at "), before);
}

// Components of several tags in order of their encodings may be a SET OF a
// CHOICE type (X.690 11.6); only a SET in neither order departs.
bool setOrderAt(const SetComponents& s, size_t& at, size_t& before) {
  if (!s.several() || !s.tagsRead() || s.oneTag() || !s.unsorted() || s.pairAt() == 0) return false;
  at = s.pairAt();
  before = s.pairBefore();
  return true;
}

void setOrderMessage(std::string& m, size_t at, size_t before) {
  appendDecimal(appendDecimal(m.append("the component at "), at).append(" has a tag that comes before that of the one at "),
                before);
}

// A check of RuleSite::components, made of its two parts.
template <ComponentsCheck departs, ComponentsMessage message>
bool componentsCheck(const ElementView& e, std::string& m) {
  size_t at = 0, before = 0;
  if (!departs(readComponents(e), at, before)) return false;
  message(m, at, before);
  return true;
}

// The tags of the components, in order; false when one does not read.
bool componentTags(const ElementView& e, std::vector<Tag>& tags) {
  for (const auto c : e.components) {
    HeaderFault fault;
    const auto t = readTag(c, fault);
    if (!t) return false;
    tags.push_back(t->tag);
  }
  return true;
}

// The SET with components k - 1 and k swapped, for the first k where
// `swaps` says so.
template <class Swaps>
bool withComponentsSwapped(const ElementView& e, std::vector<uint8_t>& out, Swaps swaps) {
  std::vector<Tag> tags;
  if (!definite(e) || e.components.size() < 2 || !componentTags(e, tags)) return false;
  for (size_t k = 1; k < e.components.size(); ++k) {
    if (!swaps(tags, k)) continue;
    const auto id = e.identifierOctets();
    const auto length = e.lengthOctets();
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), length.begin(), length.end());
    for (size_t j = 0; j < e.components.size(); ++j) {
      const auto c = e.components[j == k - 1 ? k : j == k ? k - 1 : j];
      out.insert(out.end(), c.begin(), c.end());
    }
    return true;
  }
  return false;
}

bool breakSetOfOrder(const ElementView& e, std::vector<uint8_t>& out) {
  return withComponentsSwapped(e, out, [&e](const std::vector<Tag>& tags, size_t k) {
    for (const Tag& t : tags)
      if (!sameTag(t, tags[0])) return false;
    return comparePadded(e.components[k - 1], e.components[k]) < 0;
  });
}

bool breakSetOrder(const ElementView& e, std::vector<uint8_t>& out) {
  return withComponentsSwapped(e, out, [](const std::vector<Tag>& tags, size_t k) {
    return tagBefore(tags[k - 1], tags[k]);
  });
}

// ---------------------------------------------------------------------------

constexpr uint64_t kIntegerTypes = bit(kInteger) | bit(kEnumerated);
constexpr uint64_t kOidTypes = bit(kObjectIdentifier) | bit(kRelativeOid);

using enum RuleSite;

const DerRule kRules[] = {
    // Identifier and length octets, and place.
    {"tag-short-form", "X.690 8.1.2.2", false, "tag numbers 0 to 30 in the single identifier octet", element, 0,
     tagShortForm,
     breakTagShortForm, "a tag number of 30 or less in the long form"},
    {"tag-minimal", "X.690 8.1.2.4.2", false, "no leading octet 80 in a tag number's subsequent octets", element,
     0, tagMinimal,
     breakTagMinimal, "the tag number in the long form with a leading octet 80"},
    {"primitive-form", "X.690 8.1.2.5", false,
     "BOOLEAN, INTEGER, ENUMERATED, NULL, OBJECT IDENTIFIER, RELATIVE-OID and REAL primitive", element, 0,
     primitiveForm,
     breakPrimitiveForm, "the constructed bit set on a BOOLEAN, INTEGER, NULL, OBJECT IDENTIFIER, ..."},
    {"constructed-form", "X.690 8.1.2.5", false, "SEQUENCE, SET, EXTERNAL and EMBEDDED PDV constructed", element,
     0, constructedForm,
     breakConstructedForm, "the constructed bit cleared on a SEQUENCE or SET"},
    {"string-primitive", "X.690 10.2", true, "BIT STRING, OCTET STRING and character strings primitive", element,
     0, stringPrimitive,
     breakStringPrimitive, "a string split into a constructed one of two segments"},
    {"definite-length", "X.690 10.1", true, "the definite form of length", element, 0, definiteLength,
     breakDefiniteLength, "an indefinite length and end-of-contents instead of the definite length"},
    {"length-minimal", "X.690 10.1", true, "a length in the fewest octets", element, 0, lengthMinimal,
     breakLengthMinimal, "the length in one more octet than it needs"},
    {"length-reserved", "X.690 8.1.3.5", false, "never ff as the initial length octet", element, 0,
     lengthReserved,
     breakLengthReserved, "the length in the long form of 127 octets, whose initial octet is ff"},
    {"indefinite-primitive", "X.690 8.1.3.2", false, "a definite length on a primitive element", element, 0,
     indefinitePrimitive,
     breakIndefinitePrimitive, "an indefinite length and end-of-contents on a primitive element", true},
    {"eoc-missing", "X.690 8.1.5", false, "end-of-contents after the contents of an indefinite length", unended,
     0, eocMissing,
     breakEocMissing, "an indefinite length without end-of-contents", true},
    {"eoc-unexpected", "X.690 8.1.5", false, "end-of-contents only where an indefinite length is open", element,
     0, eocUnexpected,
     breakEocUnexpected, "end-of-contents octets first inside a definite length"},
    {"length-beyond", "X.690 8.1.3", false, "a length within what the enclosing element holds", noise, 0,
     lengthBeyond,
     breakLengthBeyond, "a length past the end of the input", true},
    {"element-truncated", "X.690 8.1.1", false, "identifier and length octets complete", noise, 0,
     elementTruncated,
     breakElementTruncated, "the element cut short inside its length octets", true},
    {"trailing-octets", "X.690 8.1.1", false, "nothing after the first element", following, 0, trailingOctets,
     breakTrailingOctets, "a NULL after the first element"},
    // Contents.
    {"boolean-length", "X.690 8.2.1", false, "BOOLEAN contents of one octet", contents, bit(kBoolean),
     booleanLength,
     breakBooleanLength, "a BOOLEAN of two octets"},
    {"boolean-value", "X.690 11.1", true, "TRUE as ff", contents, bit(kBoolean), booleanValue,
     breakBooleanValue, "TRUE as 01"},
    {"integer-empty", "X.690 8.3.1", false, "INTEGER and ENUMERATED contents of one octet or more (8.4)",
     contents, kIntegerTypes, integerEmpty,
     breakIntegerEmpty, "an INTEGER or ENUMERATED without contents"},
    {"integer-minimal", "X.690 8.3.2", false, "INTEGER and ENUMERATED in the fewest octets (8.4)", contents,
     kIntegerTypes, integerMinimal,
     breakIntegerMinimal, "a superfluous leading octet 00 or ff, the value kept"},
    {"bitstring-initial", "X.690 8.6.2", false, "a BIT STRING's initial octet", contents, bit(kBitString),
     bitStringInitial,
     breakBitStringInitial, "a BIT STRING without contents"},
    {"bitstring-unused-range", "X.690 8.6.2.2", false, "at most 7 unused bits", contents, bit(kBitString),
     bitStringUnusedRange,
     breakBitStringUnusedRange, "8 unused bits"},
    {"bitstring-unused-empty", "X.690 8.6.2.3", false, "no unused bits in an empty BIT STRING", contents,
     bit(kBitString), bitStringUnusedEmpty,
     breakBitStringUnusedEmpty, "a BIT STRING of no bits with 7 unused"},
    {"unused-bits-zero", "X.690 11.2.1", true, "unused bits of a BIT STRING zero", contents, bit(kBitString),
     unusedBitsZero,
     breakUnusedBitsZero, "an unused bit set"},
    {"null-empty", "X.690 8.8.2", false, "NULL without contents", contents, bit(kNull), nullEmpty,
     breakNullEmpty, "a NULL with one contents octet"},
    {"oid-empty", "X.690 8.19.2", false, "OBJECT IDENTIFIER and RELATIVE-OID contents not empty (8.20.2)",
     contents, kOidTypes, oidEmpty,
     breakOidEmpty, "an OBJECT IDENTIFIER or RELATIVE-OID without contents"},
    {"oid-minimal", "X.690 8.19.2", false, "subidentifiers in the fewest octets: no leading octet 80 (8.20.2)",
     contents, kOidTypes, oidMinimal,
     breakOidMinimal, "a leading octet 80 in the first subidentifier"},
    {"oid-complete", "X.690 8.19.2", false, "the last contents octet ends a subidentifier (8.20.2)", contents,
     kOidTypes, oidComplete,
     breakOidComplete, "the last subidentifier cut short (its last octet has bit 8 set)"},
    {"utctime-format", "X.680 47", false, "UTCTime as YYMMDDhhmm[ss] and Z or a time difference", contents,
     bit(kUtcTime), utcTimeFormat,
     breakUtcTimeFormat, "a UTCTime in month 13"},
    {"utctime-zulu", "X.690 11.8.1", true, "UTCTime ending in Z", contents, bit(kUtcTime), utcTimeZulu,
     breakUtcTimeZulu, "a UTCTime ending in +0000 instead of Z"},
    {"utctime-seconds", "X.690 11.8.2", true, "UTCTime with seconds", contents, bit(kUtcTime), utcTimeSeconds,
     breakUtcTimeSeconds, "a UTCTime without its seconds"},
    {"gentime-format", "X.680 46", false,
     "GeneralizedTime as YYYYMMDDhh[mm[ss]], a fraction, and Z, a time difference or nothing", contents,
     bit(kGeneralizedTime), generalizedTimeFormat,
     breakGeneralizedTimeFormat, "a GeneralizedTime in month 13"},
    {"gentime-zulu", "X.690 11.7.1", true, "GeneralizedTime ending in Z", contents, bit(kGeneralizedTime),
     generalizedTimeZulu,
     breakGeneralizedTimeZulu, "a GeneralizedTime without Z: a local time"},
    {"gentime-seconds", "X.690 11.7.2", true, "GeneralizedTime with seconds", contents, bit(kGeneralizedTime),
     generalizedTimeSeconds,
     breakGeneralizedTimeSeconds, "a GeneralizedTime without its seconds"},
    {"gentime-fraction", "X.690 11.7.3", true, "a GeneralizedTime fraction without trailing zeros, or none",
     contents, bit(kGeneralizedTime), generalizedTimeFraction,
     breakGeneralizedTimeFraction, "a GeneralizedTime fraction with a trailing zero"},
    {"gentime-decimal-point", "X.690 11.7.4", true, "a full stop, not a comma, before the fraction", contents,
     bit(kGeneralizedTime), generalizedTimeDecimalPoint,
     breakGeneralizedTimeDecimalPoint, "a comma before the fraction of a GeneralizedTime"},
    {"numeric-chars", "X.680 41", false, "NumericString: digits and space", contents, bit(kNumericString),
     numericChars,
     breakNumericChars, "a letter in a NumericString"},
    {"printable-chars", "X.680 41", false, "PrintableString: letters, digits, space and '()+,-./:=?", contents,
     bit(kPrintableString), printableChars,
     breakPrintableChars, "an @ in a PrintableString"},
    {"ia5-chars", "X.680 41", false, "IA5String: octets 00 to 7f", contents, bit(kIa5String), ia5Chars,
     breakIa5Chars, "an octet 80 in an IA5String"},
    {"visible-chars", "X.680 41", false, "VisibleString: octets 20 to 7e", contents, bit(kVisibleString),
     visibleChars,
     breakVisibleChars, "a line feed in a VisibleString"},
    {"utf8-valid", "X.690 8.23", false, "UTF8String well-formed UTF-8", contents, bit(kUtf8String), utf8Valid,
     breakUtf8Valid, "an overlong encoding in a UTF8String"},
    {"bmp-length", "X.690 8.23", false, "BMPString of 2-octet characters", contents, bit(kBmpString),
     bmpLength,
     breakBmpLength, "a BMPString of an odd number of octets"},
    {"universal-length", "X.690 8.23", false, "UniversalString of 4-octet characters", contents,
     bit(kUniversalString), universalLength,
     breakUniversalLength, "a UniversalString one octet longer"},
    // Components.
    {"set-of-order", "X.690 11.6", true,
     "SET OF components in order of their encodings, the shorter padded with zero octets", components, 0,
     componentsCheck<setOfOrderAt, setOfOrderMessage>,
     breakSetOfOrder, "two components of a SET OF swapped out of order", false, setOfOrderAt, setOfOrderMessage},
    {"set-order", "X.690 10.3", true, "SET components in the canonical order of their tags (X.680 8.6)",
     components, 0, componentsCheck<setOrderAt, setOrderMessage>,
     breakSetOrder, "two components of a SET swapped out of their tags' order", false, setOrderAt, setOrderMessage},
    // Where a definition names the element (schema/matcher.h).
    {"default-encoded", "X.690 11.5", true, "no component holding its DEFAULT value, where a definition names it",
     definition, 0, defaultEncoded,
     breakDefaultEncoded, "the first DEFAULT component a SEQUENCE leaves out, added with its default value"},
    {"named-bits-trailing", "X.690 11.2.2", true, "no trailing 0 bits in a named bit list, where a definition names it",
     definition, 0, namedBitsTrailing,
     breakNamedBitsTrailing, "one more bit, 0, at the end of a named bit list"},
};

// The universal types whose form the element rules fix: bit N set when type
// N must be primitive, or constructed.
constexpr uint64_t kMustBePrimitive = kPrimitiveTypes | kStringTypes;
constexpr uint64_t kMustBeConstructed = kConstructedTypes;

// A fast path: the header of nearly every DER element is seen to break no
// rule of RuleSite::element without calling their checks, which are the
// general path and must agree: none of them departs where this gives false
// (fuzz_check holds the two together).
inline bool headerMayDepart(const ElementView& e) {
  const ElementHeader& h = *e.header;
  if (h.length.indefinite || h.length.longForm != 0 || h.tag.longForm != 0) return true;
  if (h.tag.tagClass != kClassUniversal || h.tag.number >= kTypeLimit) return false;
  const uint64_t b = bit(h.tag.number);
  return h.tag.number == kEndOfContents || (h.tag.constructed ? (kMustBePrimitive & b) : (kMustBeConstructed & b));
}

// A fast path of the same kind for the contents rules of the commonest
// types: contents seen at once to be DER, the checks of their type (the
// general path) finding nothing there; true for any other type.
inline bool contentsMayDepartInline(const ElementView& e) {
  const auto c = e.contents;
  switch (e.header->tag.number) {
    case kInteger:
    case kEnumerated:
      return c.empty() || (c.size() >= 2 && ((c[0] == 0x00 && c[1] < 0x80) || (c[0] == 0xFF && c[1] >= 0x80)));
    case kObjectIdentifier:
    case kRelativeOid: {
      if (c.empty() || (c.back() & 0x80) != 0 || c[0] == 0x80) return true;
      for (size_t i = 1; i < c.size(); ++i)
        if (c[i] == 0x80 && (c[i - 1] & 0x80) == 0) return true;
      return false;
    }
    case kBoolean:
      return c.size() != 1 || (c[0] != 0x00 && c[0] != 0xFF);
    case kNull:
      return !c.empty();
    case kBitString:
      return c.empty() || c[0] > 7 || (c.size() == 1 && c[0] != 0) || (c.back() & ((1u << c[0]) - 1)) != 0;
    case kUtcTime: {
      const TimeForm t = parseUtcTime(c);
      return !t.valid || !t.zulu || !t.seconds;
    }
    case kGeneralizedTime: {
      const TimeForm t = parseGeneralizedTime(c);
      return !t.valid || !t.zulu || !t.seconds || t.decimalMark != 0;
    }
    default:
      return true;
  }
}

}  // namespace

// The rows to call at each site, in the order of the table.
struct der_detail::Dispatch {
  std::vector<uint16_t> element, unended, noise, following, components, definition;
  std::array<std::vector<uint16_t>, kTypeLimit> byType;
};

namespace {

using der_detail::Dispatch;

const Dispatch& dispatch() {
  static const Dispatch d = [] {
    Dispatch d;
    for (uint16_t r = 0; r < std::size(kRules); ++r) {
      switch (kRules[r].site) {
        case element: d.element.push_back(r); break;
        case noise: d.noise.push_back(r); break;
        case following: d.following.push_back(r); break;
        case unended: d.unended.push_back(r); break;
        case components: d.components.push_back(r); break;
        case definition: d.definition.push_back(r); break;
        case contents:
          for (uint32_t n = 0; n < kTypeLimit; ++n)
            if (kRules[r].types & bit(n)) d.byType[n].push_back(r);
          break;
      }
    }
    return d;
  }();
  return d;
}

// The first pass's sink: the components of every SET, read one at a time
// as the walk goes (SetComponents), and the rows of RuleSite::components
// called when the SET closes. Of other elements it keeps nothing. It also
// keeps the seams, when asked to.
class ComponentsGatherer {
 public:
  static_assert(sizeof(SetComponents) + 2 * sizeof(size_t) <= 64);

  ComponentsGatherer(std::span<const uint8_t> in, std::vector<DerChecker::ComponentsDeparture>& found,
                     size_t pieceOctets, std::vector<Seam>& seams, FieldMatcher* names,
                     std::vector<FieldMatcher::Snapshot>& snapshots)
      : in_(in), found_(found), rows_(dispatch().components), pieceOctets_(pieceOctets),
        nextSeam_(pieceOctets == 0 ? SIZE_MAX : pieceOctets),
        seams_(seams), names_(names), snapshots_(snapshots) {}

  void open(const ElementHeader& h, ContentsForm form, int depth) {
    event(h.offset, depth);
    if (names_) names_->open(h, form);
    if (static_cast<size_t>(depth) < kMaxSeamDepth) open_[static_cast<size_t>(depth)] = h.offset;
    if (form == ContentsForm::encapsulated)
      candidates_.push_back(Candidate{found_.size(), sets_.size(), seams_.size()});
    if (isUniversal(h, kSet) && h.tag.constructed)
      sets_.push_back(OpenSet{h.offset, static_cast<size_t>(depth), SetComponents(h.contentsOffset())});
  }

  void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
    event(h.offset, depth);
    if (names_) names_->primitive(h, contents);
    addComponent(depth, h.contentsOffset() + contents.size());
  }

  void close(ContentsForm form, size_t contentsEnd, bool endOfContents, int depth) {
    if (names_) names_->close(form);
    if (!sets_.empty() && sets_.back().depth == static_cast<size_t>(depth)) closeSet();
    if (form == ContentsForm::encapsulated) candidates_.pop_back();  // it held elements
    addComponent(depth, contentsEnd + (endOfContents ? 2 : 0));
  }

  void noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason&, int depth) {
    event(offset, depth);
    if (names_) names_->noise();
    addComponent(depth, offset + octets.size());
  }

  // The OCTET STRING or BIT STRING opened at `depth` holds no elements:
  // what was found since it opened is taken back.
  void reject(int depth) {
    const Candidate c = candidates_.back();
    candidates_.pop_back();
    found_.resize(c.found);
    sets_.resize(c.sets, OpenSet{0, 0, SetComponents(0)});
    seams_.resize(c.seams);
    if (names_) {
      snapshots_.resize(c.seams);
      names_->reject(depth);
    }
    if (depth == 0) --topLevel_;  // primitive() follows at the same offset
  }

 private:
  struct OpenSet {
    size_t offset, depth;
    SetComponents components;
  };
  // Where the lists stood when a candidate opened.
  struct Candidate {
    size_t found, sets, seams;
  };

  // An event at `offset`: a seam, when it is past the last one by
  // pieceOctets_ or more and not too deep.
  [[gnu::always_inline]] void event(size_t offset, int depth) {
    if (depth == 0) ++topLevel_;
    if (offset >= nextSeam_) seamAt(offset, depth);
  }
  [[gnu::noinline]] void seamAt(size_t offset, int depth) {
    if (static_cast<size_t>(depth) > kMaxSeamDepth) return;
    Seam seam;
    seam.offset = offset;
    seam.index = topLevel_ - (depth == 0 ? 1 : 0);
    seam.depth = static_cast<size_t>(depth);
    std::copy_n(open_.begin(), seam.depth, seam.open.begin());
    seams_.push_back(seam);
    if (names_) snapshots_.push_back(names_->snapshot());
    nextSeam_ = offset + pieceOctets_;
  }

  // An element or noise at `depth` ends at `end`: a component, when its
  // parent is a SET.
  void addComponent(int depth, size_t end) {
    if (!sets_.empty() && sets_.back().depth + 1 == static_cast<size_t>(depth)) sets_.back().components.add(in_, end);
  }

  void closeSet() {
    const OpenSet& set = sets_.back();
    for (size_t i = 0; i < rows_.size(); ++i) {
      size_t at = 0, before = 0;
      if (kRules[rows_[i]].componentAt(set.components, at, before))
        found_.push_back(DerChecker::ComponentsDeparture{uint64_t{set.offset} << 3 | i, at, before});
    }
    sets_.pop_back();
  }

  std::span<const uint8_t> in_;
  std::vector<DerChecker::ComponentsDeparture>& found_;  // in the order the SETs close
  const std::vector<uint16_t>& rows_;                    // of RuleSite::components
  std::vector<OpenSet> sets_;                            // the open SETs, innermost last
  std::vector<Candidate> candidates_;                    // the open ones
  size_t pieceOctets_;                                   // 0: no seams
  size_t nextSeam_;                                      // no seam before it (none at all: SIZE_MAX)
  size_t topLevel_ = 0;                                  // top-level events so far
  std::array<size_t, kMaxSeamDepth> open_{};             // the offsets of the open elements
  std::vector<Seam>& seams_;
  FieldMatcher* names_;                                  // the names, for the seams (or none)
  std::vector<FieldMatcher::Snapshot>& snapshots_;       // one a seam
};

}  // namespace

bool mayDepart(const ElementView& element) { return headerMayDepart(element); }

bool contentsMayDepart(const ElementView& element) { return contentsMayDepartInline(element); }

std::span<const DerRule> derRules() { return kRules; }

const DerRule* derRuleNamed(std::string_view name) {
  for (const DerRule& r : kRules)
    if (r.name == name) return &r;
  return nullptr;
}

bool breakRuleAt(const DerRule& rule, const ElementView& at, std::vector<uint8_t>& encoding) {
  if (!rule.breakAt || !at.header) return false;
  switch (rule.site) {
    case contents:
      if (!at.primitive || !inTypes(*at.header, rule.types)) return false;
      break;
    case components:
      if (!isUniversal(*at.header, kSet) || !at.header->tag.constructed || at.components.size() < 2)
        return false;
      break;
    case definition:
      if (!at.schema || at.schemaNode == kNone) return false;
      break;
    case element:
    case noise:
    case unended:
    case following:
      break;
  }
  return rule.breakAt(at, encoding);
}

namespace {

std::unique_ptr<FieldMatcher> matcherFor(std::span<const uint8_t> in, const Naming& naming) {
  if (!naming.on) return nullptr;
  return std::make_unique<FieldMatcher>(builtinSchema(), in, naming.root);
}

}  // namespace

DerChecker::DerChecker(std::span<const uint8_t> in, size_t pieceOctets, Naming naming)
    : in_(in), d_(dispatch()), owned_(std::make_unique<Discovery>()), discovery_(owned_.get()) {
  owned_->naming = naming;
  // With seams, the first pass names the elements too: each seam keeps
  // where the names stand, for the pieces that begin there.
  std::unique_ptr<FieldMatcher> first = pieceOctets != 0 ? matcherFor(in, naming) : nullptr;
  ComponentsGatherer gatherer(in, owned_->components, pieceOctets, owned_->seams, first.get(), owned_->names);
  owned_->marks = discoverElements(in, gatherer, levels_);
  names_ = matcherFor(in, naming);
  std::sort(owned_->components.begin(), owned_->components.end(),
            [](const ComponentsDeparture& a, const ComponentsDeparture& b) { return a.offsetAndRow < b.offsetAndRow; });
}

DerChecker::DerChecker(std::span<const uint8_t> in, const Discovery& discovery)
    : in_(in), d_(dispatch()), discovery_(&discovery), names_(matcherFor(in, discovery.naming)) {}

void DerChecker::startAt(const Seam& seam) {
  const auto& c = discovery_->components;
  nextComponents_ = static_cast<size_t>(
      std::lower_bound(c.begin(), c.end(), seam.offset,
                       [](const ComponentsDeparture& d, size_t offset) { return (d.offsetAndRow >> 3) < offset; }) -
      c.begin());
  topLevel_ = seam.index;
  openAround(in_, discovery_->marks, seam, levels_);
  if (names_) {
    // The seam's place among the first pass's (seam 0 is the start).
    const auto& seams = discovery_->seams;
    const auto at = std::lower_bound(seams.begin(), seams.end(), seam.offset,
                                     [](const Seam& s, size_t offset) { return s.offset < offset; });
    if (at != seams.end() && at->offset == seam.offset && !discovery_->names.empty())
      names_->restore(discovery_->names[static_cast<size_t>(at - seams.begin())]);
    else
      names_->restore(FieldMatcher::Snapshot{});
  }
}

ElementView DerChecker::elementView(const ElementHeader& h, int depth) {
  ElementView v;
  v.input = in_;
  v.offset = h.offset;
  v.depth = depth;
  v.header = &h;
  if (depth == 0) v.index = topLevel_++;
  return v;
}

void DerChecker::run(std::span<const uint16_t> rows, const ElementView& v) {
  for (const uint16_t r : rows)
    if (kRules[r].check(v, found_.messages())) found_.add(r);
}

void DerChecker::runContents(const ElementView& v) {
  const Tag& t = v.header->tag;
  if (t.tagClass == kClassUniversal && t.number < kTypeLimit && contentsMayDepartInline(v))
    run(d_.byType[t.number], v);
}

void DerChecker::open(const ElementHeader& h, ContentsForm form, int depth) {
  if (names_) names_->open(h, form);
  const Dispatch& d = d_;
  found_.clear(h.offset);
  ElementView v = elementView(h, depth);
  v.primitive = form == ContentsForm::encapsulated;
  v.openEnded = form == ContentsForm::openEnded;
  if (!h.length.indefinite) v.contents = in_.subspan(h.contentsOffset(), static_cast<size_t>(h.length.length));
  if (headerMayDepart(v)) run(d.element, v);
  if (depth == 0 && v.index != 0) run(d.following, v);
  if (v.primitive) runContents(v);
  if (v.openEnded) run(d.unended, v);
  // The order of its components, found in the first pass.
  const std::vector<ComponentsDeparture>& components = discovery_->components;
  while (nextComponents_ < components.size() && (components[nextComponents_].offsetAndRow >> 3) < h.offset)
    ++nextComponents_;
  for (; nextComponents_ < components.size() && (components[nextComponents_].offsetAndRow >> 3) == h.offset;
       ++nextComponents_) {
    const ComponentsDeparture& c = components[nextComponents_];
    const uint16_t r = d.components[c.offsetAndRow & 7];
    kRules[r].componentsMessage(found_.messages(), c.at, c.before);
    found_.add(r);
  }
}

void DerChecker::primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
  if (names_) names_->primitive(h, contents);
  const Dispatch& d = d_;
  found_.clear(h.offset);
  ElementView v = elementView(h, depth);
  v.primitive = true;
  v.contents = contents;
  if (headerMayDepart(v)) run(d.element, v);
  if (depth == 0 && v.index != 0) run(d.following, v);
  runContents(v);
  if (names_ && names_->named() && names_->node() != kNone) {
    v.schema = &names_->schema();
    v.schemaNode = names_->node();
    v.component = names_->component();
    run(d.definition, v);
  }
}

void DerChecker::noise(size_t offset, std::span<const uint8_t> octets, const NoiseReason& why, int depth) {
  if (names_) names_->noise();
  const Dispatch& d = d_;
  found_.clear(offset);
  ElementView v;
  v.input = in_;
  v.offset = offset;
  v.depth = depth;
  if (depth == 0) v.index = topLevel_++;
  v.contents = octets;
  v.noise = &why;
  if (why.kind == NoiseReason::Kind::endOfContentsRun) {
    // The walk gives a run of end-of-contents octets as one piece: the
    // departure of each, said once.
    static const uint16_t eoc = static_cast<uint16_t>(derRuleNamed("eoc-unexpected") - kRules);
    appendDecimal(found_.messages().append("end-of-contents where no indefinite length is open, "),
                  octets.size() / 2)
        .append(" times");
    found_.add(eoc);
  }
  run(d.noise, v);
  if (depth == 0 && v.index != 0) run(d.following, v);
}

void checkOctets(std::span<const uint8_t> in, Naming naming,
                 const std::function<void(const DeparturesHere&, std::string_view path)>& found) {
  DerChecker checker(in, 0, naming);
  struct Report {
    const DerChecker& checker;
    const std::function<void(const DeparturesHere&, std::string_view)>& found;
    std::string path;
    void at() {
      if (checker.found().empty()) return;
      path.clear();
      if (checker.names()) checker.names()->appendPath(path);
      found(checker.found(), path);
    }
    void open(const ElementHeader&, ContentsForm, int) { at(); }
    void primitive(const ElementHeader&, std::span<const uint8_t>, int) { at(); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) { at(); }
  } report{checker, found, {}};
  walkChecked(in, checker, report);
}

void checkOctets(std::span<const uint8_t> in, const std::function<void(const DeparturesHere&)>& found) {
  DerChecker checker(in, 0, Naming::off());
  struct Report {
    const DerChecker& checker;
    const std::function<void(const DeparturesHere&)>& found;
    void at() {
      if (!checker.found().empty()) found(checker.found());
    }
    void open(const ElementHeader&, ContentsForm, int) { at(); }
    void primitive(const ElementHeader&, std::span<const uint8_t>, int) { at(); }
    void close(ContentsForm, size_t, bool, int) {}
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) { at(); }
  } report{checker, found};
  walkChecked(in, checker, report);
}

std::vector<Departure> checkOctets(std::span<const uint8_t> in, Naming naming) {
  std::vector<Departure> all;
  checkOctets(in, naming, [&all](const DeparturesHere& here, std::string_view) {
    for (size_t i = 0; i < here.size(); ++i)
      all.push_back(Departure{here.offset(), here.rule(i), std::string(here.message(i))});
  });
  return all;
}

std::vector<Departure> checkOctets(std::span<const uint8_t> in) {
  std::vector<Departure> all;
  checkOctets(in, [&all](const DeparturesHere& here) {
    for (size_t i = 0; i < here.size(); ++i)
      all.push_back(Departure{here.offset(), here.rule(i), std::string(here.message(i))});
  });
  return all;
}

void appendDepartureNote(std::string& out, const DeparturesHere& departures) {
  using namespace std::string_view_literals;
  out += "not DER: "sv;
  for (size_t i = 0; i < departures.size(); ++i) {
    if (i) out += "; "sv;
    const DerRule& r = kRules[departures.rule(i)];
    out.append(r.clause).append(", "sv).append(departures.message(i));
  }
}

}  // namespace tagsmith
