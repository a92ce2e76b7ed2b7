// The inputs the way back reads: octets as they are, PEM text (pem.h),
// hexadecimal digits and dumps, and bare Base64 or base64url. Each is read
// exactly, or refused with a message that names its line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "decompile/pem.h"
#include "tagsmith/tagsmith.h"

namespace tagsmith {

// The one table of input forms: each form's name, as the commands' -form,
// DecompileResult::readAs and the playground give it, and what a person
// calls what it reads.
struct InputFormEntry {
  InputForm form;
  std::string_view name;   // "der", "pem", "hex", "base64", "pasted"; "detect"
  std::string_view title;  // "octets", "PEM", "hexadecimal", "Base64", ...
};

// Every form, InputForm::detect first, then in the order the commands list
// them.
std::span<const InputFormEntry> inputForms();

// The name of a form ("unknown" for a value outside InputForm).
std::string_view inputFormName(InputForm form);

// The form of a name of the table, or nothing.
std::optional<InputForm> inputFormNamed(std::string_view name);

// The names a command line may give, as a message lists them: "der, pem,
// hex, base64 or pasted".
std::string inputFormChoices();

// Whether `in`, whole, is one or more complete BER elements (X.690): every
// header reads, every definite length fits, and every indefinite length,
// which only a constructed element may have, ends at end-of-contents octets.
bool isWholeBER(std::span<const uint8_t> in);

// Whether `text` opens with PEM armour: nothing but white space before its
// first line, which is a BEGIN line. Such a text is PEM even when its octets
// happen to read as whole BER ("-----" is the header of a constructed
// [UNIVERSAL 13] of 45 octets, and some certificates' PEM read on from there).
bool opensWithArmour(std::string_view text);

// The text of an input read as text: without a UTF-8 byte-order mark,
// decoded to UTF-8 from UTF-16 with a byte-order mark, and without the NUL
// and Ctrl-Z (1A) octets at its end that some tools add. `storage` holds the
// decoded text of UTF-16. Fails for UTF-16 that does not decode.
Result<std::string_view> textOfInput(std::string_view input, std::string& storage);

// Decodes hexadecimal input: bare digits (either case) separated by white
// space and colons, or the dumps people paste, read by their layout and
// checked against their offsets and character columns: `xxd` (also with -g
// and -c), `hexdump -C`, `od -tx1` with octal, hexadecimal or decimal
// offsets, and lists of "0x30, 0x03" (also a C array's braces and
// declaration). A "*" line of a dump with offsets, standing for repeated
// lines, is expanded. Anything else is refused, never read as other octets.
Result<Bytes> decodeHexText(std::string_view text);

// Decodes bare Base64 or base64url (RFC 4648) with any white space between
// the characters. The "=" padding may be left out; where it is written it
// must be right.
Result<Bytes> decodeBase64Text(std::string_view text);

// An input, decoded.
struct DecodedInput {
  InputForm readAs = InputForm::der;  // der, pem, hex or base64, never detect or pasted
  // pem: the blocks; hex and base64: one block without label; der: none,
  // the octets are the input itself.
  std::vector<PemBlock> blocks;
  std::vector<std::string> warnings;  // what the user should be told
};

// Decodes `input` as `form` says (see InputForm in tagsmith.h). With
// InputForm::detect, the input is octets as they are when it is, whole, one
// or more complete BER elements, or when it is no text with a BEGIN line;
// otherwise PEM. Fails for a broken PEM, hexadecimal or Base64 text, PEM
// input without a block, and a value outside InputForm.
Result<DecodedInput> decodeInput(std::string_view input, InputForm form);

// The comment line before the text of PEM block `index` (counted from 0):
// its number, its label quoted (so that the comment stays one line of
// printable UTF-8 whatever the label holds) and its size.
std::string pemBlockComment(size_t index, std::string_view label, size_t octets);

}  // namespace tagsmith
