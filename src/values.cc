#include "values.h"

#include <vector>

#include "text.h"

namespace tagsmith {

namespace {

constexpr std::string_view kLongFormPrefix = "long-form:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits `s` at every space, keeping empty pieces: "" gives one empty piece.
std::vector<std::string_view> splitAtSpaces(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t sp = s.find(' ', start);
    if (sp == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, sp - start));
    start = sp + 1;
  }
}

}  // namespace

bool isLongFormOverride(std::string_view s) { return s.starts_with(kLongFormPrefix); }

result<int64_t> decodeLongFormOverride(std::string_view s) {
  if (!isLongFormOverride(s)) return bareError("not a long-form override");
  result<int64_t> n = parseInt64(s.substr(kLongFormPrefix.size()));
  if (!n.ok()) return n;
  if (n.value <= 0) return bareError("invalid long-form override");
  return n;
}

result<Tag> decodeTagString(std::string_view s) {
  const std::vector<std::string_view> parts = splitAtSpaces(s);
  size_t next = 0;
  auto left = [&] { return parts.size() - next; };

  Tag tag;
  if (isLongFormOverride(parts[next])) {
    result<int64_t> n = decodeLongFormOverride(parts[next]);
    if (!n.ok()) return *n.err;
    tag.LongFormOverride = n.value;
    ++next;
  }
  if (left() == 0) return bareError("expected tag component");

  if (std::optional<Tag> named = TagByName(parts[next])) {
    tag.Class = named->Class;
    tag.Number = named->Number;
    tag.Constructed = named->Constructed;
    ++next;
  } else {
    tag.Class = ClassContextSpecific;
    const std::string_view word = parts[next];
    if (word == "APPLICATION") {
      tag.Class = ClassApplication;
      ++next;
    } else if (word == "UNIVERSAL") {
      tag.Class = ClassUniversal;
      ++next;
    } else if (word == "PRIVATE") {
      tag.Class = ClassPrivate;
      ++next;
    }
    if (left() == 0) return bareError("expected tag number");
    result<uint32_t> number = parseUint32(parts[next]);
    if (!number.ok()) return *number.err;
    tag.Number = number.value;
    tag.Constructed = true;
    ++next;
  }

  if (left() > 0) {
    const std::string_view modifier = parts[next];
    if (modifier == "PRIMITIVE") {
      tag.Constructed = false;
    } else if (modifier == "CONSTRUCTED") {
      tag.Constructed = true;
    } else {
      return bareError("unexpected tag component " + quote(modifier));
    }
    ++next;
  }
  if (left() > 0) return bareError("excess tag component " + quote(parts[next]));
  return tag;
}

bool isIntegerText(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

bool isOIDText(std::string_view s) {
  // Digit runs separated by single full stops, at least two runs.
  size_t runs = 0;
  size_t runLength = 0;
  for (char c : s) {
    if (isDigit(c)) {
      ++runLength;
    } else if (c == '.' && runLength > 0) {
      ++runs;
      runLength = 0;
    } else {
      return false;
    }
  }
  return runLength > 0 && runs >= 1;
}

}  // namespace tagsmith
