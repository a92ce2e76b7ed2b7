#include "compile/source_map.h"

#include <new>

#include "ber/writer.h"
#include "compile/group_compiler.h"
#include "compile/scanner.h"
#include "compile/symbols.h"
#include "ber/tag.h"

namespace tagsmith {

namespace {

// Whether the octets token at `start` can stand for identifier octets.
bool isTag(std::string_view text, size_t start) {
  const char c = text[start];
  if (c == '[' || c == '`') return true;
  const size_t end = symbolEnd(text.data(), text.size(), start);
  int row = -1;
  return classifySymbol(text.substr(start, end - start), row) == SymbolKind::typeName;
}

struct OpenEntry {
  size_t group;         // index into the groups
  int64_t longForm;     // as in OpenGroup: 0, kIndefinite or N
  int64_t contentRaw;   // raw offset of the first content octet
  int64_t innerLength;  // length octets of the groups closed inside it so far
};

Result<std::vector<SourceGroup>> mapGroups(std::string_view text) {
  // First every output offset is "raw": counted without the length octets,
  // which are known only at each closing brace. The length octets of a group
  // sit at its opening brace, so an offset's final value is its raw value
  // plus the length octets of all the groups opened before it.
  std::vector<SourceGroup> groups;
  std::vector<int64_t> lengthOctets;  // per group, in the same order
  std::vector<size_t> openedBeforeEnd;  // per group: groups opened before its }
  std::vector<OpenEntry> open;
  Bytes scratch;
  Scanner s(text);
  Token tok;
  int64_t raw = 0;
  int64_t leadSource = -1, leadRaw = -1;  // the tag or modifier before a {
  int64_t longForm = 0;  // of a length modifier waiting for its {

  for (;;) {
    s.skipSpace();  // so that the token begins here
    const auto start = static_cast<size_t>(s.offset());
    if (s.next(tok)) return bareError("");  // the caller reports compileText's error
    if (longForm != 0 && tok.kind != TokenKind::leftCurly) return bareError("");  // a modifier without its {
    switch (tok.kind) {
      case TokenKind::octets:
        if (isTag(text, start)) {
          leadSource = static_cast<int64_t>(start);
          leadRaw = raw;
        } else {
          leadSource = leadRaw = -1;
        }
        raw += static_cast<int64_t>(tok.value.size());
        break;
      case TokenKind::indefinite:
      case TokenKind::longForm:
        if (leadSource < 0) {
          leadSource = static_cast<int64_t>(start);
          leadRaw = raw;
        }
        longForm = tok.kind == TokenKind::indefinite ? kIndefinite : tok.longForm;
        break;
      case TokenKind::leftCurly: {
        SourceGroup g;
        g.sourceStart = leadSource >= 0 ? leadSource : static_cast<int64_t>(start);
        g.headerStart = leadRaw >= 0 ? leadRaw : raw;
        g.contentStart = raw;
        g.depth = static_cast<int>(open.size());
        open.push_back(OpenEntry{groups.size(), longForm, raw, 0});
        groups.push_back(g);
        lengthOctets.push_back(0);
        openedBeforeEnd.push_back(0);
        leadSource = leadRaw = -1;
        longForm = 0;
        break;
      }
      case TokenKind::rightCurly: {
        if (open.empty()) return bareError("");
        const OpenEntry e = open.back();
        open.pop_back();
        SourceGroup& g = groups[e.group];
        g.sourceEnd = s.offset();
        g.contentEnd = raw;
        openedBeforeEnd[e.group] = groups.size();
        int64_t count = 1;
        if (e.longForm == kIndefinite) {
          raw += 2;  // end-of-contents
        } else {
          scratch.clear();
          const int64_t length = raw - e.contentRaw + e.innerLength;
          if (appendLength(scratch, length, e.longForm > 0 ? e.longForm : 0)) return bareError("");
          count = static_cast<int64_t>(scratch.size());
        }
        lengthOctets[e.group] = count;
        if (!open.empty()) open.back().innerLength += e.innerLength + count;
        leadSource = leadRaw = -1;
        break;
      }
      case TokenKind::end: {
        if (!open.empty()) return bareError("");
        // before[k]: the length octets of the first k groups.
        std::vector<int64_t> before(groups.size() + 1, 0);
        for (size_t k = 0; k < groups.size(); ++k) before[k + 1] = before[k] + lengthOctets[k];
        for (size_t k = 0; k < groups.size(); ++k) {
          SourceGroup& g = groups[k];
          g.headerStart += before[k];
          g.contentStart += before[k + 1];
          g.contentEnd += before[openedBeforeEnd[k]];
        }
        return groups;
      }
    }
  }
}

}  // namespace

Result<std::vector<SourceGroup>> mapSourceGroups(std::string_view text) {
  Result<std::vector<SourceGroup>> r;
  try {
    r = mapGroups(text);
  } catch (const std::bad_alloc&) {
    return bareError("out of memory");
  }
  // Every way the pass above stops early is an error compileText finds too,
  // and reports with its message and place.
  if (!r.ok()) {
    Result<Bytes> compiled = compileText(text);
    return compiled.ok() ? bareError("the text compiles but could not be mapped") : *compiled.err;
  }
  return r;
}

}  // namespace tagsmith
