// What a parser said about one input, and the run the reports are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verdicts/kind.h"
#include "verdicts/manifest.h"

namespace tagsmith {

enum class VerdictKind : uint8_t {
  none,     // no verdict: the parser has no call for the input's kind
  accept,
  reject,
  crash,    // the parser died (a signal, or an adapter that exited or broke the protocol)
  timeout,  // the parser ran past -timeout and was killed
};

// "accept", "reject", "crash", "timeout"; "none" for no verdict.
std::string_view verdictName(VerdictKind kind);

struct Verdict {
  VerdictKind kind = VerdictKind::none;
  std::string detail;  // the parser's error or note; for a crash the signal
  // With -trust, for an accepted certificate whose parser validates:
  // whether it is valid, and the parser's detail.
  std::optional<bool> valid;
  std::string validationDetail;
};

// A parser as the reports name it.
struct ParserInfo {
  std::string name;
  std::string version;  // the library's, from --about; empty for a -parser command
  std::string call;     // the calls made, from --about; the command for -parser
  bool command = false; // given by -parser
  std::string path;     // the adapter's executable, or the shell command
};

// One input: where it lies and what the manifest says of it.
struct InputEntry {
  std::string file;     // as the reports name it
  std::string path;     // the file to read
  std::optional<ManifestRow> row;
};

// What one input got.
struct InputResult {
  InputKind kind = InputKind::any;
  size_t octets = 0;              // of the DER fed to the parsers
  std::vector<Verdict> verdicts;  // one per parser, in the order of the parsers
};

// A whole run, for the reports.
struct RunReport {
  std::string source;  // the -i path
  std::vector<ParserInfo> parsers;
  std::vector<InputEntry> inputs;
  std::vector<InputResult> results;  // one per input, in the same order
};

// Makes `text` fit for a report: each control character a space, each
// octet that is not part of well-formed UTF-8 U+FFFD, and at most `limit`
// octets (cut at a character boundary).
std::string cleanDetail(std::string_view text, size_t limit = 500);

}  // namespace tagsmith
