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

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tagsmith {

// The first error found in a source text.
struct SyntaxError {
  // The message exactly as the command prints it after "Syntax error: ", for
  // example `line 3: unmatched '{'` or `unrecognized symbol "x"`.
  std::string message;
  // The line of the source text the error was found at, counted from 1; 0 for
  // the errors that carry no place (an unrecognized symbol, an invalid OID).
  std::int64_t line = 0;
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

}  // namespace tagsmith
