// What the bound on the way back's text counts (docs/tagsmith-decompile.1,
// Size), measured on a text: for the tests and fuzz_decompile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "decompile/oid_names.h"

namespace tagsmith {

struct TextMeasure {
  size_t counted = 0;      // the characters the bound counts
  size_t lines = 0;
  size_t names = 0;        // object identifiers' names, with their "  # "
  size_t longestName = 0;  // with its "  # "
  size_t indentation = 0;  // all of it
  size_t deepestIndent = 0;
};

// The characters but the indentation and the names of object identifiers
// ("OBJECT_IDENTIFIER { 2.5.4.3 }  # id-at-commonName", maybe followed by
// "; " and departures, which are counted).
inline TextMeasure measureText(std::string_view text) {
  TextMeasure m;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(at, end - at);
    at = end;
    ++m.lines;
    const size_t indent = std::min(line.find_first_not_of(' '), line.size());
    m.indentation += indent;
    m.deepestIndent = std::max(m.deepestIndent, indent);
    const size_t open = line.find(" { ");
    const size_t close = line.find(" }  # ");
    if (line.substr(indent).starts_with("OBJECT_IDENTIFIER") && open != std::string_view::npos &&
        close != std::string_view::npos && open < close) {
      const std::string_view name = oidName(line.substr(open + 3, close - open - 3));
      const std::string_view note = line.substr(close + 6);
      if (!name.empty() && note.starts_with(name) &&
          (note.size() == name.size() + 1 || note.substr(name.size()).starts_with("; ")))
      {
        m.names += 4 + name.size();
        m.longestName = std::max(m.longestName, 4 + name.size());
      }
    }
  }
  m.counted = text.size() - m.indentation - m.names;
  return m;
}

}  // namespace tagsmith
