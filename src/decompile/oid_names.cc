#include "decompile/oid_names.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/text.h"

namespace tagsmith {

namespace {

// The order of the table: by length, then by text (repeats side by side).
bool keyLess(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// Two or more arcs of decimal digits, separated by single dots, none with a
// leading zero: the only form a look-up can match.
bool isCanonicalDotted(std::string_view s) {
  size_t arcs = 0;
  size_t i = 0;
  while (true) {
    const size_t start = i;
    while (i < s.size() && isDecimalDigit(s[i])) ++i;
    if (i == start || (s[start] == '0' && i - start > 1)) return false;
    ++arcs;
    if (i == s.size()) return arcs >= 2;
    if (s[i] != '.') return false;
    ++i;
  }
}

bool isNameToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c <= ' ' || c > '~') return false;
  return true;
}

}  // namespace

Result<std::vector<OidEntry>> parseOidTable(std::string_view text) {
  std::vector<OidEntry> entries;
  int64_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;

    const size_t space = line.find(' ');
    const std::string_view dotted = line.substr(0, space);
    if (!isCanonicalDotted(dotted))
      return lineError(lineNumber, "invalid object identifier \"" + std::string(dotted) + "\"");
    if (space == std::string_view::npos)
      return lineError(lineNumber, "missing name after " + std::string(dotted));
    const std::string_view name = line.substr(space + 1);
    if (!isNameToken(name))
      return lineError(lineNumber, "invalid name \"" + std::string(name) + "\" for " + std::string(dotted));
    entries.push_back({dotted, name, lineNumber});
  }

  // Stable, so that of two equal identifiers the earlier line comes first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const OidEntry& a, const OidEntry& b) { return keyLess(a.dotted, b.dotted); });
  const OidEntry* repeat = nullptr;
  const OidEntry* original = nullptr;
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].dotted != entries[i - 1].dotted) continue;
    if (!repeat || entries[i].line < repeat->line) {
      repeat = &entries[i];
      original = &entries[i - 1];
    }
  }
  if (repeat)
    return lineError(repeat->line, std::string(repeat->dotted) + " repeats line " + std::to_string(original->line));
  return entries;
}

namespace {

// The hash of a dotted text, eight characters at a time.
uint64_t hashDotted(std::string_view s) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15;
  uint64_t h = s.size() * kMultiplier;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) h = (h ^ load64(s.data() + i)) * kMultiplier;
  uint64_t tail = 0;
  std::memcpy(&tail, s.data() + i, s.size() - i);
  h = (h ^ tail) * kMultiplier;
  return h ^ h >> 32;
}

// The table with an index by hash: open addressing, at most half the slots
// taken, each slot one more than an entry's index (0 for none).
struct OidIndex {
  std::vector<OidEntry> entries;
  std::vector<uint32_t> slots;
  size_t mask = 0;

  explicit OidIndex(std::vector<OidEntry> table) : entries(std::move(table)) {
    size_t size = 16;
    while (size < 2 * entries.size()) size *= 2;
    slots.assign(size, 0);
    mask = size - 1;
    for (size_t k = 0; k < entries.size(); ++k) {
      size_t at = hashDotted(entries[k].dotted) & mask;
      while (slots[at] != 0) at = (at + 1) & mask;
      slots[at] = static_cast<uint32_t>(k + 1);
    }
  }

  std::string_view find(std::string_view dotted) const {
    for (size_t at = hashDotted(dotted) & mask; slots[at] != 0; at = (at + 1) & mask) {
      const OidEntry& e = entries[slots[at] - 1];
      if (e.dotted == dotted) return e.name;
    }
    return {};
  }
};

}  // namespace

std::string_view oidName(std::string_view dotted) {
  // Built once; a table that fails to read leaves every look-up empty, which
  // the unit tests catch.
  static const OidIndex index = [] {
    Result<std::vector<OidEntry>> parsed = parseOidTable(oidTableText());
    return OidIndex(parsed.ok() ? std::move(parsed.value) : std::vector<OidEntry>{});
  }();
  return index.find(dotted);
}

}  // namespace tagsmith
