#include "ber/tag.h"

#include <charconv>
#include <cstring>
#include <string>

#include "base/text.h"

namespace tagsmith {

namespace {

uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Whether the `n` bytes at `a` and at `b` are equal, for the short texts of
// names: a few overlapping word compares instead of a library call.
bool equalShort(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (load64(a + i) != load64(b + i)) return false;
    return load64(a + n - 8) == load64(b + n - 8);
  }
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The universal type names in an open-addressing hash table, so that a bare
// symbol is looked up with one or two comparisons instead of a scan of the
// whole table.
constexpr size_t kNameSlots = 128;
constexpr uint8_t kNoName = 0xFF;

constexpr size_t nameHash(std::string_view s) {
  const auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(s[i])); };
  return (s.size() * 7 + at(0) * 3 + at(s.size() / 2) * 5 + at(s.size() - 1)) % kNameSlots;
}

constexpr std::array<uint8_t, kNameSlots> kNameTable = [] {
  std::array<uint8_t, kNameSlots> t{};
  for (uint8_t& slot : t) slot = kNoName;
  for (size_t row = 0; row < kUniversalTags.size(); ++row) {
    size_t h = nameHash(kUniversalTags[row].name);
    while (t[h] != kNoName) h = (h + 1) % kNameSlots;
    t[h] = static_cast<uint8_t>(row);
  }
  return t;
}();

// Every name begins with a capital letter, so nothing else is looked up; in
// particular no number can be a name.
static_assert([] {
  for (const UniversalTag& row : kUniversalTags)
    if (row.name.empty() || row.name[0] < 'A' || row.name[0] > 'Z') return false;
  return kUniversalTags.size() < kNameSlots / 2;
}());

// The row of kUniversalTags for each universal number that has a name.
constexpr std::array<int8_t, universal::kRelativeOidIri + 1> kRowByNumber = [] {
  std::array<int8_t, universal::kRelativeOidIri + 1> rows{};
  rows.fill(-1);
  for (size_t i = 0; i < kUniversalTags.size(); ++i) rows[kUniversalTags[i].number] = static_cast<int8_t>(i);
  return rows;
}();

}  // namespace

const UniversalTag* universalTagByNumber(uint32_t number) {
  if (number >= kRowByNumber.size() || kRowByNumber[number] < 0) return nullptr;
  return &kUniversalTags[static_cast<size_t>(kRowByNumber[number])];
}

int universalTagRow(std::string_view name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return -1;
  for (size_t h = nameHash(name);; h = (h + 1) % kNameSlots) {
    if (kNameTable[h] == kNoName) return -1;
    const std::string_view candidate = kUniversalTags[kNameTable[h]].name;
    if (candidate.size() == name.size() && equalShort(candidate.data(), name.data(), name.size()))
      return kNameTable[h];
  }
}

std::optional<Tag> tagByName(std::string_view name) {
  const int row = universalTagRow(name);
  if (row < 0) return std::nullopt;
  const UniversalTag& u = kUniversalTags[static_cast<size_t>(row)];
  return Tag{kClassUniversal, u.number, u.constructed, 0};
}

void appendTagText(std::string& s, const Tag& tag) {
  const UniversalTag* row = tag.tagClass == kClassUniversal ? universalTagByNumber(tag.number) : nullptr;
  if (row && tag.longForm == 0 && tag.constructed == row->constructed) {
    s += row->name;
    return;
  }
  s += '[';
  if (tag.longForm != 0 && !tag.numberBeyond32()) {
    s += "long-form:";
    {
      char digits[21];
      s.append(digits, std::to_chars(digits, digits + sizeof digits, tag.longForm).ptr);
    }
    s += ' ';
  }
  if (row) {
    s += row->name;
    if (tag.constructed != row->constructed) s += tag.constructed ? " CONSTRUCTED" : " PRIMITIVE";
  } else {
    switch (tag.tagClass) {
      case kClassUniversal: s += "UNIVERSAL "; break;
      case kClassApplication: s += "APPLICATION "; break;
      case kClassPrivate: s += "PRIVATE "; break;
      default: break;
    }
    if (tag.numberBeyond32()) {
      s += "2^32 or more";  // for descriptions: no tag expression writes it
    } else {
      char digits[20];
      s.append(digits, std::to_chars(digits, digits + sizeof digits, tag.number).ptr);
    }
    if (!tag.constructed) s += " PRIMITIVE";
  }
  s += ']';
}

std::string tagText(const Tag& tag) {
  std::string s;
  appendTagText(s, tag);
  return s;
}

}  // namespace tagsmith
