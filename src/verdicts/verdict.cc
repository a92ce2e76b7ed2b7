#include "verdicts/verdict.h"

#include "base/text.h"

namespace tagsmith {

std::string_view verdictName(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::accept: return "accept";
    case VerdictKind::reject: return "reject";
    case VerdictKind::crash: return "crash";
    case VerdictKind::timeout: return "timeout";
    case VerdictKind::none: break;
  }
  return "none";
}

std::string cleanDetail(std::string_view text, size_t limit) {
  std::string out;
  while (!text.empty()) {
    uint32_t cp = 0;
    int n = decodeUTF8(text, cp);
    std::string piece;
    if (n == 0) {
      piece = "\xEF\xBF\xBD";  // U+FFFD for an octet that is no UTF-8
      n = 1;
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      piece = " ";
    } else {
      piece = text.substr(0, static_cast<size_t>(n));
    }
    if (out.size() + piece.size() > limit) break;
    out += piece;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return out;
}

}  // namespace tagsmith
