// Holds the fast paths of the compiler to the general paths they stand in
// for (fast_paths.h): every input is compiled both ways, and the first
// difference stops the run: in the octets, in whether it fails, or in the
// message, the line or the offset of the error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "compile/group_compiler.h"

namespace {

std::string describe(const tagsmith::Result<tagsmith::Bytes>& r) {
  if (r.ok()) return "ok, " + std::to_string(r.value.size()) + " octets";
  std::string s = "error \"" + r.err->message() + "\"";
  if (r.err->offset) s += " at offset " + std::to_string(*r.err->offset);
  return s;
}

// Whether the text asks for a long form of a million octets or more: such a
// text is written exactly, octet by octet, and compiling it twice under the
// sanitizers takes longer than a run may. No fast path reads long forms.
bool asksForHugeLongForm(std::string_view text) {
  constexpr std::string_view kPrefix = "long-form:";
  for (size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
    size_t i = at + kPrefix.size();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;  // the count may carry a sign
    while (i < text.size() && text[i] == '0') ++i;
    size_t digits = 0;
    while (i + digits < text.size() && text[i + digits] >= '0' && text[i + digits] <= '9') ++digits;
    if (digits > 6) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (asksForHugeLongForm(text)) return 0;
  const tagsmith::Result<tagsmith::Bytes> fast = tagsmith::compileText(text, tagsmith::FastPaths::on);
  const tagsmith::Result<tagsmith::Bytes> general = tagsmith::compileText(text, tagsmith::FastPaths::off);
  const bool same = fast.ok() == general.ok() &&
                    (fast.ok() ? fast.value == general.value
                               : fast.err->message() == general.err->message() &&
                                     fast.err->line == general.err->line && fast.err->offset == general.err->offset);
  if (!same) {
    std::fprintf(stderr, "\nfuzz_fast_paths: the fast and the general paths differ\nfast:    %s\ngeneral: %s\n",
                 describe(fast).c_str(), describe(general).c_str());
    std::fprintf(stderr, "text (%zu bytes):\n%.4000s\n", size, std::string(text).c_str());
    std::abort();
  }
  return 0;
}
