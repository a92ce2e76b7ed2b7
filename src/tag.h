// The identifier of an element (X.690 8.1.2) and the universal type names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tagsmith {

// The tag class, held in the two high bits, where it stands in the first
// identifier octet.
using Class = uint8_t;
inline constexpr Class ClassUniversal = 0x00;
inline constexpr Class ClassApplication = 0x40;
inline constexpr Class ClassContextSpecific = 0x80;
inline constexpr Class ClassPrivate = 0xC0;

struct Tag {
  tagsmith::Class Class = ClassUniversal;
  uint32_t Number = 0;
  bool Constructed = false;
  // 0 for the usual encoding; n > 0 forces the long form with the number in
  // exactly n base-128 octets.
  int64_t LongFormOverride = 0;

  friend bool operator==(const Tag&, const Tag&) = default;
};

struct universalTag {
  uint32_t number;
  std::string_view name;
  bool constructed;
};

// Universal tag numbers (X.680 8.6, Table 1).
namespace universal {
inline constexpr uint32_t kEndOfContents = 0;
inline constexpr uint32_t kBoolean = 1;
inline constexpr uint32_t kInteger = 2;
inline constexpr uint32_t kBitString = 3;
inline constexpr uint32_t kOctetString = 4;
inline constexpr uint32_t kNull = 5;
inline constexpr uint32_t kObjectIdentifier = 6;
inline constexpr uint32_t kObjectDescriptor = 7;
inline constexpr uint32_t kExternal = 8;
inline constexpr uint32_t kReal = 9;
inline constexpr uint32_t kEnumerated = 10;
inline constexpr uint32_t kEmbeddedPdv = 11;
inline constexpr uint32_t kUtf8String = 12;
inline constexpr uint32_t kRelativeOid = 13;
inline constexpr uint32_t kTime = 14;
inline constexpr uint32_t kSequence = 16;
inline constexpr uint32_t kSet = 17;
inline constexpr uint32_t kNumericString = 18;
inline constexpr uint32_t kPrintableString = 19;
inline constexpr uint32_t kT61String = 20;
inline constexpr uint32_t kVideotexString = 21;
inline constexpr uint32_t kIa5String = 22;
inline constexpr uint32_t kUtcTime = 23;
inline constexpr uint32_t kGeneralizedTime = 24;
inline constexpr uint32_t kGraphicString = 25;
inline constexpr uint32_t kVisibleString = 26;
inline constexpr uint32_t kGeneralString = 27;
inline constexpr uint32_t kUniversalString = 28;
inline constexpr uint32_t kCharacterString = 29;
inline constexpr uint32_t kBmpString = 30;
}  // namespace universal

// The universal type names the notation knows, with their X.680 numbers.
// Names are matched exactly, case included.
inline constexpr std::array<universalTag, 33> universalTags = {{
    {1, "BOOLEAN", false},
    {2, "INTEGER", false},
    {3, "BIT_STRING", false},
    {4, "OCTET_STRING", false},
    {5, "NULL", false},
    {6, "OBJECT_IDENTIFIER", false},
    {7, "OBJECT_DESCRIPTOR", false},
    {8, "EXTERNAL", false},
    {9, "REAL", false},
    {10, "ENUMERATED", false},
    {11, "EMBEDDED_PDV", false},
    {12, "UTF8String", false},
    {14, "TIME", false},
    {16, "SEQUENCE", true},
    {17, "SET", true},
    {18, "NumericString", false},
    {19, "PrintableString", false},
    {20, "T61String", false},
    {21, "VideotexString", false},
    {22, "IA5String", false},
    {23, "UTCTime", false},
    {24, "GeneralizedTime", false},
    {25, "GraphicString", false},
    {26, "VisibleString", false},
    {27, "GeneralString", false},
    {28, "UniversalString", false},
    {30, "BMPString", false},
    {31, "DATE", false},
    {32, "TIME-OF-DAY", false},
    {33, "DATE-TIME", false},
    {34, "DURATION", false},
    {35, "OID-IRI", false},
    {36, "RELATIVE-OID-IRI", false},
}};

// Looks a universal type name up: the universal tag of that name, without a
// long-form override, or nothing.
std::optional<Tag> TagByName(std::string_view name);

// The index in universalTags of the row named `name`, or -1: the same look-up
// by the row, for callers that keep per-row tables.
int universalTagRow(std::string_view name);

}  // namespace tagsmith
