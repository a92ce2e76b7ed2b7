#include "check/header_rules.h"

#include "check/rule_support.h"

namespace tagsmith::rules {

// ---------------------------------------------------------------------------
// Identifier and length octets.

bool tagShortForm(const ElementView& e, std::string& m) {
  const Tag& t = e.header->tag;
  if (t.number > 30 || t.longForm == 0) return false;
  appendOctets(appendDecimal(m.append("tag number "), t.number).append(" in "), e.identifierOctets().size());
  return true;
}

bool tagMinimal(const ElementView& e, std::string& m) {
  const auto id = e.identifierOctets();
  if (id.size() < 2 || id[1] != 0x80) return false;
  appendDecimal(m.append("tag number "), e.header->tag.number).append(" with a leading octet 80");
  return true;
}

bool primitiveForm(const ElementView& e, std::string& m) {
  if (!e.header->tag.constructed || !inTypes(*e.header, kPrimitiveTypes)) return false;
  m += "a constructed " + typeName(e.header->tag.number);
  return true;
}

bool constructedForm(const ElementView& e, std::string& m) {
  if (e.header->tag.constructed || !inTypes(*e.header, kConstructedTypes)) return false;
  m += "a primitive " + typeName(e.header->tag.number);
  return true;
}

bool stringPrimitive(const ElementView& e, std::string& m) {
  if (!e.header->tag.constructed || !inTypes(*e.header, kStringTypes)) return false;
  m += "a constructed " + typeName(e.header->tag.number);
  return true;
}

bool definiteLength(const ElementView& e, std::string& m) {
  if (!e.header->length.indefinite) return false;
  m += "an indefinite length";
  return true;
}

bool lengthMinimal(const ElementView& e, std::string& m) {
  const ReadLengthResult& l = e.header->length;
  if (l.indefinite || l.longForm == 0) return false;
  appendOctets(appendDecimal(m.append("a length of "), l.length).append(" in "), l.octets);
  return true;
}

namespace {

// Octets that are no element, whose identifier octets read and whose initial
// length octet is ff: no length can be read from what follows it.
bool reservedLengthInNoise(std::span<const uint8_t> noise) {
  HeaderFault fault;
  const auto tag = readTag(noise, fault);
  return tag && tag->octets < noise.size() && noise[tag->octets] == 0xFF;
}

}  // namespace

// At an element, or in octets that are no element: wherever it stands.
bool lengthReserved(const ElementView& e, std::string& m) {
  if (e.header ? e.lengthOctets()[0] != 0xFF : !reservedLengthInNoise(e.contents)) return false;
  m += "the initial length octet ff, which is reserved";
  return true;
}

bool indefinitePrimitive(const ElementView& e, std::string& m) {
  if (!e.header->length.indefinite || e.header->tag.constructed) return false;
  m += "an indefinite length on a primitive element";
  return true;
}

bool eocMissing(const ElementView& e, std::string& m) {
  if (!e.openEnded) return false;
  m += "an indefinite length that no end-of-contents ends";
  return true;
}

bool eocUnexpected(const ElementView& e, std::string& m) {
  if (!isUniversal(*e.header, kEndOfContents)) return false;
  if (!e.header->tag.constructed && e.header->headerOctets == 2 && e.header->length.length == 0)
    m += "end-of-contents where no indefinite length is open";
  else
    m += "the tag [UNIVERSAL 0], which only end-of-contents has";
  return true;
}

// ---------------------------------------------------------------------------
// Place.

// Not after the initial length octet ff (length-reserved): it declares no
// length.
bool lengthBeyond(const ElementView& e, std::string& m) {
  if (e.noise->kind != NoiseReason::Kind::lengthBeyond || reservedLengthInNoise(e.contents)) return false;
  m += "a length of " + declaredLengthText(e.contents, e.noise->declared) + " where " + octets(e.noise->remaining) +
      (e.noise->remaining == 1 ? " remains" : " remain");
  return true;
}

bool elementTruncated(const ElementView& e, std::string& m) {
  if (reservedLengthInNoise(e.contents)) return false;  // length-reserved says why
  switch (e.noise->kind) {
    case NoiseReason::Kind::truncatedTag: m += "the identifier octets are cut short"; return true;
    case NoiseReason::Kind::truncatedLength: m += "the length octets are cut short"; return true;
    default: return false;
  }
}

bool inputEmpty(const ElementView& e, std::string& m) {
  if (e.noise->kind != NoiseReason::Kind::emptyInput) return false;
  m += "no octets at all";
  return true;
}

bool trailingOctets(const ElementView& e, std::string& m) {
  if (e.index != 1) return false;
  m += octets(e.input.size() - e.offset) + " after the first element";
  return true;
}

}  // namespace tagsmith::rules
