// tagsmith: a compiler from a text notation of ASN.1 encodings to octets.
//
// The library API: compile a source text to the octets it describes, and wrap
// octets in one PEM block. Both are what the `tagsmith` command does; the
// results are the same, octet for octet and message for message.
//
//   #include <tagsmith/tagsmith.h>
//
//   tagsmith::CompileResult r = tagsmith::compile("SEQUENCE { INTEGER { 5 } }");
//   if (!r.ok()) {
//     std::fprintf(stderr, "Syntax error: %s\n", r.error->message.c_str());
//     return 1;
//   }
//   // r.octets holds 30 03 02 01 05
//   std::string block = tagsmith::toPEM("EXAMPLE", r.octets);
//
// Errors in the source text are returned as values, never thrown. Like any
// standard container, the functions may throw std::bad_alloc when memory runs
// out. Both functions keep no state and may be called from several threads at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tagsmith {

// A place in a source text.
struct Position {
  std::int64_t offset = 0;  // bytes before it, from the start of the text
  std::int64_t line = 1;    // counted from 1
  // Bytes between the last line feed before it (or the start of the text) and
  // it, counted from 0: a byte column, not a character column. An editor that
  // counts characters gets its column from the text of the line up to
  // `offset`.
  std::int64_t column = 0;
};

// The first error found in a source text.
struct SyntaxError {
  // The message exactly as the command prints it after "Syntax error: ", for
  // example `line 3: unmatched '{'` or `unrecognized symbol "x"`.
  std::string message;
  // The line the message names, counted from 1; 0 for the errors whose
  // message names none (an unrecognized symbol, an invalid OID, out of memory).
  std::int64_t line = 0;
  // Where the error was found, for every error: the byte at fault itself (a
  // bad hexadecimal digit, a brace without its match, the opening quote or
  // backtick of a literal left open, the start of a symbol or of a length
  // modifier; src/compile/scanner.cc lists them all). Its line is the one the message
  // names, except for a literal that spans lines, whose message names the
  // line where it ends (or where the text ends). Out of memory gives the
  // place the compiler had reached.
  Position at;
};

// The outcome of compile(): the octets, or the error that stopped it.
struct CompileResult {
  std::vector<std::uint8_t> octets;  // empty when there is an error
  std::optional<SyntaxError> error;

  bool ok() const noexcept { return !error.has_value(); }
};

// Compiles a whole source text. The text is taken as bytes: no character
// decoding and no line-end conversion. There is never partial output: either
// all the octets, or an error and no octets.
CompileResult compile(std::string_view source);

// Wraps `octets` in one PEM block (RFC 7468): "-----BEGIN LABEL-----", the
// standard Base64 of the octets in lines of 64 characters, "-----END
// LABEL-----", every line ending in a single "\n". No octets give the BEGIN
// line directly followed by the END line. The label is used unchanged.
std::string toPEM(std::string_view label, std::span<const std::uint8_t> octets);

// The way back. Turns any octets into a source text that compile() turns back
// into exactly these octets: well-formed DER and BER as nested elements with
// their values in natural form, and whatever cannot be shown as structure
// (truncated elements, lengths past their parent, noise) as hexadecimal
// literals with a comment saying why. It never fails on the octets.
std::string decompile(std::span<const std::uint8_t> octets);

// A departure from DER (ITU-T X.690 clauses 10 and 11, with the rules of
// BER that DER keeps, and the character sets of X.680), found by checkDER().
struct Finding {
  // Where it departs: the offset of the first identifier octet of the
  // element that departs, or of the first octet of octets that are no
  // element.
  std::int64_t offset = 0;
  std::string rule;     // the rule's short, stable name: "length-minimal"
  std::string clause;   // where the rule comes from: "X.690 10.1"
  std::string message;  // how the element departs: "a length of 1 in 2 octets"
};

// Every departure from DER in `octets`, in order of offset; several at one
// offset in the order of the rule table (the manual page of
// tagsmith-decompile lists it). None for DER. The octets are walked as
// decompile() shows them, so each finding belongs to one line of its text,
// where it is noted as "# not DER: X.690 10.1, a length of 1 in 2 octets".
std::vector<Finding> checkDER(std::span<const std::uint8_t> octets);

// One element found in octets, as decompile() shows it: for trees and
// listings of the structure.
struct Element {
  std::int64_t offset = 0;         // of the first identifier octet
  std::int64_t headerLength = 0;   // identifier and length octets
  std::int64_t contentLength = 0;  // contents, without any end-of-contents octets
  bool indefinite = false;         // the length was 80, contents end at 00 00
  bool constructed = false;
  int depth = 0;                   // 0 at the top level; one more inside each element
  std::string tag;                 // as the text writes it: "SEQUENCE", "[0]", ...
  std::string value;               // the value as the text writes it, where there is one
  // For people, not for compiling: what the contents hold where the text
  // shows them in hexadecimal (an integer's digits, a bit string's bits, the
  // first octets as hexadecimal and text), and a date's reading.
  std::string preview;
  std::string note;                // the comment the text adds (an OID's name, a fault)
  std::vector<Finding> findings;   // its departures from DER, as checkDER() gives them
  // Its name from the ASN.1 definitions of certificates, CRLs, requests,
  // keys, CMS, OCSP, time stamps and PKCS #12 (the kind of each top-level
  // element found from its structure); empty where nothing is known. The
  // field is the component it fills ("serialNumber"), the CHOICE
  // alternative or the type of a list member ("dNSName", "Extension"), or
  // the type of a top-level element ("Certificate"). The path leads to it
  // from the top-level element ("tbsCertificate.extensions[2].extnValue"),
  // with list members as [i] and CHOICE alternatives as components
  // ("tbsCertificate.validity.notBefore.utcTime"); it is empty for the
  // top-level element.
  std::string field;
  std::string path;
};

// The elements of `octets` in the order decompile() prints them (each before
// what it contains). Octets that are no element are listed too, as an entry
// with an empty tag, no header and the octets as its contents; its findings
// (the departures from DER that such octets always are) say why, and its note
// is then "N octets that are no element", as the text's comment begins.
std::vector<Element> elements(std::span<const std::uint8_t> octets);

// How decompileInput() reads its input.
enum class InputForm {
  // The default: PEM text when the input holds a BEGIN line and is text
  // (no control character but white space, a UTF-8 or UTF-16 byte-order
  // mark and a trailing NUL or Ctrl-Z allowed), else the octets as they are.
  // An input that is, whole, one or more complete BER elements is always
  // octets, armour or not.
  detect,
  der,     // the octets as they are, always
  pem,     // PEM text, always: every block, text outside them ignored
  hex,     // hexadecimal digits, or a dump of xxd, hexdump -C or od -tx1, or 0x30, 0x03 lists
  base64,  // bare Base64 or base64url (RFC 4648), line breaks allowed
  // Text a person pasted: PEM when it holds a BEGIN line, else the first of
  // hexadecimal and Base64 that reads all of it; text that is none of them
  // is refused, never taken as octets (the playground reads pasted text so).
  pasted,
  binary [[deprecated("InputForm::binary is InputForm::detect")]] = detect,
};

// Why an input could not be decoded into octets.
struct InputError {
  // The message, for example `line 4: invalid Base64 in PEM block "CERTIFICATE"`.
  std::string message;
  // The line of the input it was found at, counted from 1; 0 for none.
  std::int64_t line = 0;
};

// The outcome of decompileInput(): the text and the octets it stands for, or
// the error that stopped it, and how the input was read.
struct DecompileResult {
  std::string text;                  // empty when there is an error
  std::vector<std::uint8_t> octets;  // the decoded input; compile(text) gives these
  std::optional<InputError> error;
  // What the input was read as: "der" (the octets as they are), "pem",
  // "hex" or "base64"; empty when there is an error.
  std::string readAs;
  // For "pem", the label of each block, in order.
  std::vector<std::string> labels;
  // What the user should be told although the input was read, for example
  // that it holds PEM armour but was read as octets, and why. The command
  // prints each on standard error after "Warning: ".
  std::vector<std::string> warnings;

  bool ok() const noexcept { return !error.has_value(); }
};

// Decodes an input the way the tagsmith-decompile command does and decompiles
// it (see InputForm). PEM blocks are decompiled in turn, each after a comment
// with its number, label and size. A broken PEM, hexadecimal or Base64 text
// is an error that names its line, and so is a value outside InputForm;
// octets never are.
DecompileResult decompileInput(std::string_view input, InputForm form);

// Breaking encodings on purpose, one element at a time, as tagsmith-mutate
// does. Each variant breaks one rule at one element: every length around it
// is written again for its new contents, so the variant departs from the
// input exactly where it says.

// A way to break an encoding.
struct MutationRule {
  std::string name;     // "length-minimal", "cut-short", ...
  std::string clause;   // the rule of X.690 or X.680 the break departs from, "X.690 10.1"; empty for none
  std::string summary;  // what the break does
};

// Every rule, in the order mutations() takes them.
std::vector<MutationRule> mutationRules();

// One variant.
struct Mutation {
  std::vector<std::uint8_t> octets;
  std::string rule;
  std::string clause;                // as MutationRule::clause
  std::int64_t offset = 0;           // of the changed element's first identifier octet in `octets`
  std::vector<std::uint32_t> path;   // the changed element's child indexes, from the top level
  std::string description;           // what changed, in words
};

// What mutations() and mutate() break, and with what.
struct MutationOptions {
  // The names of the rules to apply; empty for all. Names no rule has are
  // ignored.
  std::vector<std::string> rules;
  // A second input whose elements a splice puts into the first; without one
  // no splice applies.
  std::span<const std::uint8_t> splice;
};

// Every variant: each rule at each element it applies to, rule by rule in the
// order of mutationRules() and each over the elements in the order of their
// octets. Deterministic.
std::vector<Mutation> mutations(std::span<const std::uint8_t> octets, const MutationOptions& options = {});

// One variant chosen by `seed`: the same octets and seed give the same
// variant on every machine. Nothing when no rule applies (no elements).
std::optional<Mutation> mutate(std::span<const std::uint8_t> octets, std::uint64_t seed,
                               const MutationOptions& options = {});

// A mutator with the signature of libFuzzer's LLVMFuzzerCustomMutator: breaks
// one element of data[0, size) chosen by `seed` and writes the variant over
// it. Gives the variant's size, or 0 when there is none that fits `maxSize`
// (the data is then left as it was). For a fuzz target:
//
//   extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);
//   extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
//     if (seed % 2 == 0) {
//       if (size_t n = tagsmith::fuzzerMutate(data, size, maxSize, seed / 2)) return n;
//     }
//     return LLVMFuzzerMutate(data, size, maxSize);  // libFuzzer's own, for the rest
//   }
//   extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize,
//                                               uint8_t* out, size_t maxOutSize, unsigned int seed) {
//     return tagsmith::fuzzerCrossOver(a, aSize, b, bSize, out, maxOutSize, seed);
//   }
//
// examples/fuzz_target.cc is a whole target. Unlike mutate(), it does not
// check where a break of a rule of DER departs: a fuzzer needs no such
// promise, and checking each variant would cost executions. Keeps no state.
std::size_t fuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned int seed);

// A cross-over with the signature of libFuzzer's LLVMFuzzerCustomCrossOver:
// writes to `out` the first input with one of its elements replaced by an
// element of the second with the same class and tag number (the rule
// "spliced", chosen by `seed`). Gives the size written, or 0 when no element
// of the second matches one of the first or the result does not fit.
std::size_t fuzzerCrossOver(const std::uint8_t* data1, std::size_t size1, const std::uint8_t* data2,
                            std::size_t size2, std::uint8_t* out, std::size_t maxOutSize, unsigned int seed);

}  // namespace tagsmith
