// What the bound on the way back's text counts (docs/tagsmith-decompile.1,
// Size), measured on a text: for the tests and fuzz_decompile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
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

// A field's name as the text adds it: not empty, with no space and none of
// the characters that end it.
inline bool looksLikeFieldName(std::string_view name) {
  return !name.empty() && name.find_first_of(" :;#\n") == std::string_view::npos;
}

// `line` without the departures that only a definition finds (X.690 11.5,
// an encoded DEFAULT, and 11.2.2, trailing zero bits of a named bit list):
// their rules come last in the table, so each stands at the end of a note,
// after "not DER: " or another departure's "; ".
inline std::string withoutDefinitionDepartures(std::string_view line) {
  std::string s(line);
  for (const std::string_view clause : {"X.690 11.5, ", "X.690 11.2.2, "}) {
    for (size_t at = s.find(clause); at != std::string::npos; at = s.find(clause)) {
      const size_t next = s.find("; X.690 ", at);
      const size_t end = next == std::string::npos ? s.size() : next;
      size_t from = at;
      if (at >= 9 && s.compare(at - 9, 9, "not DER: ") == 0) {
        if (next != std::string::npos) {
          s.erase(at, end + 2 - at);  // the next departure takes its place
          continue;
        }
        from = at - 9;  // the note's only departure: the note goes with it
        if (from >= 2 && s.compare(from - 2, 2, "; ") == 0)
          from -= 2;
        else if (from >= 4 && s.compare(from - 4, 4, "  # ") == 0)
          from -= 4;
      } else if (at >= 2 && s.compare(at - 2, 2, "; ") == 0) {
        from = at - 2;
      } else {
        break;
      }
      s.erase(from, end - from);
    }
  }
  return s;
}

// Whether `named` is `unnamed` with fields' names added, at most one a line
// ("  # name" where the line had no comment, else "name: " or "name; " at
// the start of its comment), and the departures only a definition finds:
// the names change no form the text takes. The characters the names add
// (those departures aside), or none where it is not.
inline std::optional<size_t> fieldNamesAdded(std::string_view named, std::string_view unnamed) {
  size_t added = 0;
  while (!named.empty() || !unnamed.empty()) {
    const size_t ne = named.find('\n'), ue = unnamed.find('\n');
    // (With the departures only a definition finds left out.)
    const std::string namedLine = withoutDefinitionDepartures(named.substr(0, ne));
    const std::string_view n = namedLine, u = unnamed.substr(0, ue);
    named = ne == std::string_view::npos ? std::string_view() : named.substr(ne + 1);
    unnamed = ue == std::string_view::npos ? std::string_view() : unnamed.substr(ue + 1);
    if (n == u) continue;
    if (n.size() <= u.size()) return std::nullopt;
    const size_t delta = n.size() - u.size();
    size_t prefix = 0, suffix = 0;
    while (prefix < u.size() && n[prefix] == u[prefix]) ++prefix;
    while (suffix < u.size() && n[n.size() - 1 - suffix] == u[u.size() - 1 - suffix]) ++suffix;
    bool found = false;
    for (size_t k = u.size() - std::min(suffix, u.size()); k <= prefix && !found; ++k) {
      const std::string_view inserted = n.substr(k, delta);
      if (k == u.size() && inserted.starts_with("  # ")) {
        found = looksLikeFieldName(inserted.substr(4));
      } else if (u.substr(0, k).ends_with("  # ") && (inserted.ends_with(": ") || inserted.ends_with("; "))) {
        found = looksLikeFieldName(inserted.substr(0, inserted.size() - 2));
      }
    }
    if (!found) return std::nullopt;
    added += delta;
  }
  return added;
}

}  // namespace tagsmith
