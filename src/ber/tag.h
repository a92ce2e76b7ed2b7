// The identifier of an element (X.690 8.1.2) and the universal type names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tagsmith {

// The tag class, held in the two high bits, where it stands in the first
// identifier octet.
using Class = uint8_t;
inline constexpr Class kClassUniversal = 0x00;
inline constexpr Class kClassApplication = 0x40;
inline constexpr Class kClassContextSpecific = 0x80;
inline constexpr Class kClassPrivate = 0xC0;

struct Tag {
  Class tagClass = kClassUniversal;
  uint32_t number = 0;
  bool constructed = false;
  // 0 for the usual encoding; n > 0 forces the long form with the number in
  // exactly n base-128 octets. Negative only as readTag gives it for a number
  // of 2^32 or more (numberBeyond32).
  int64_t longForm = 0;

  // Read from identifier octets whose number is 2^32 or more, in -longForm
  // base-128 octets: `number` is then UINT32_MAX, and only the octets as they
  // stand write it again (appendTag refuses it). (A flag of its own would
  // make every Tag, copied at every element, 8 octets longer.)
  bool numberBeyond32() const { return longForm < 0; }

  friend bool operator==(const Tag&, const Tag&) = default;
};

// The universal tag numbers (the universal class assignments of X.680), by
// name. 0 is no type: a
// universal primitive tag 0 with length 0 is the end-of-contents octets.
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
inline constexpr uint32_t kBmpString = 30;
inline constexpr uint32_t kDate = 31;
inline constexpr uint32_t kTimeOfDay = 32;
inline constexpr uint32_t kDateTime = 33;
inline constexpr uint32_t kDuration = 34;
inline constexpr uint32_t kOidIri = 35;
inline constexpr uint32_t kRelativeOidIri = 36;
}  // namespace universal

struct UniversalTag {
  uint32_t number;
  std::string_view name;
  bool constructed;
};

// The universal type names the notation knows, with their X.680 numbers.
// Names are matched exactly, case included.
inline constexpr std::array<UniversalTag, 33> kUniversalTags = {{
    {universal::kBoolean, "BOOLEAN", false},
    {universal::kInteger, "INTEGER", false},
    {universal::kBitString, "BIT_STRING", false},
    {universal::kOctetString, "OCTET_STRING", false},
    {universal::kNull, "NULL", false},
    {universal::kObjectIdentifier, "OBJECT_IDENTIFIER", false},
    {universal::kObjectDescriptor, "OBJECT_DESCRIPTOR", false},
    {universal::kExternal, "EXTERNAL", false},
    {universal::kReal, "REAL", false},
    {universal::kEnumerated, "ENUMERATED", false},
    {universal::kEmbeddedPdv, "EMBEDDED_PDV", false},
    {universal::kUtf8String, "UTF8String", false},
    {universal::kTime, "TIME", false},
    {universal::kSequence, "SEQUENCE", true},
    {universal::kSet, "SET", true},
    {universal::kNumericString, "NumericString", false},
    {universal::kPrintableString, "PrintableString", false},
    {universal::kT61String, "T61String", false},
    {universal::kVideotexString, "VideotexString", false},
    {universal::kIa5String, "IA5String", false},
    {universal::kUtcTime, "UTCTime", false},
    {universal::kGeneralizedTime, "GeneralizedTime", false},
    {universal::kGraphicString, "GraphicString", false},
    {universal::kVisibleString, "VisibleString", false},
    {universal::kGeneralString, "GeneralString", false},
    {universal::kUniversalString, "UniversalString", false},
    {universal::kBmpString, "BMPString", false},
    {universal::kDate, "DATE", false},
    {universal::kTimeOfDay, "TIME-OF-DAY", false},
    {universal::kDateTime, "DATE-TIME", false},
    {universal::kDuration, "DURATION", false},
    {universal::kOidIri, "OID-IRI", false},
    {universal::kRelativeOidIri, "RELATIVE-OID-IRI", false},
}};

// Looks a universal type name up: the universal tag of that name, without a
// long-form override, or nothing.
std::optional<Tag> tagByName(std::string_view name);

// The other way: the row of kUniversalTags for a universal tag number, or
// nullptr for a number without a name.
const UniversalTag* universalTagByNumber(uint32_t number);

// The index in kUniversalTags of the row named `name`, or -1: the same look-up
// by the row, for callers that keep per-row tables.
int universalTagRow(std::string_view name);

// The text of a tag as the notation writes it: a universal type name
// ("SEQUENCE") where the name gives exactly this tag, else a tag expression
// ("[0]", "[APPLICATION 1 PRIMITIVE]", "[long-form:2 SEQUENCE]",
// "[OCTET_STRING CONSTRUCTED]").
std::string tagText(const Tag& tag);
void appendTagText(std::string& out, const Tag& tag);

}  // namespace tagsmith
