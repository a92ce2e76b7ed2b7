// The textual forms of octets that the way back reads: PEM blocks (RFC 7468),
// hexadecimal digits and bare Base64 (RFC 4648).
//
// Lines are counted from 1 and end at a line feed. White space is space, tab,
// carriage return, vertical tab and form feed, and the line feed. Every error names the line it was found at:
// "line 7: invalid Base64 in PEM block "CERTIFICATE": unexpected character "!"".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace tagsmith {

// Whether `input` is PEM text: one of its lines, whole, is a BEGIN line
// ("-----BEGIN LABEL-----", white space after it allowed), and it holds no
// control character other than tab, line feed, vertical tab, form feed and
// carriage return. Binary octets that merely contain such a line are not taken
// for PEM: an element's identifier or length octets almost always include a
// control character.
bool hasPEMArmour(std::string_view input);

// One decoded PEM block.
struct PemBlock {
  std::string label;  // as written between "-----BEGIN " and "-----"
  Bytes octets;
};

// Decodes every PEM block of `input`, in order. Text outside the blocks is
// ignored (explanatory text, RFC 7468 section 5.2), and so are white space and
// blank lines inside them. Fails for a block without its END line, an END line
// with another label, a header line ("Proc-Type: ..."; headers are not read)
// or Base64 that does not decode.
Result<std::vector<PemBlock>> decodePEMText(std::string_view input);

// Decodes hexadecimal digits (either case), separated by any white space and
// colons. Fails for any other character and for an odd number of digits.
Result<Bytes> decodeHexText(std::string_view input);

// Decodes standard Base64 with any white space between the characters. The "=" padding may be left out; where it is
// written it must be right. Bits left over after the last octet are ignored.
Result<Bytes> decodeBase64Text(std::string_view input);

}  // namespace tagsmith
