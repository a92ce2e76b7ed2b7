#include "compile/values.h"

#include <vector>

#include "base/text.h"

namespace tagsmith {

namespace {

constexpr std::string_view kLongFormPrefix = "long-form:";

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

bool isLongForm(std::string_view s) { return s.starts_with(kLongFormPrefix); }

Result<int64_t> decodeLongForm(std::string_view s) {
  if (!isLongForm(s)) return bareError("not a long-form override");
  Result<int64_t> n = parseInt64(s.substr(kLongFormPrefix.size()));
  if (!n.ok()) return n;
  if (n.value <= 0) return bareError("invalid long-form override");
  return n;
}

Result<Tag> decodeTagString(std::string_view s, size_t* fault) {
  const std::vector<std::string_view> parts = splitAtSpaces(s);
  size_t next = 0;
  auto left = [&] { return parts.size() - next; };
  // The error `err`, found at the component `next` (or the end, past the last).
  auto at = [&](Error err) {
    if (fault) *fault = next < parts.size() ? static_cast<size_t>(parts[next].data() - s.data()) : s.size();
    return err;
  };
  if (fault) *fault = 0;

  Tag tag;
  if (isLongForm(parts[next])) {
    Result<int64_t> n = decodeLongForm(parts[next]);
    if (!n.ok()) return at(*n.err);
    tag.longForm = n.value;
    ++next;
  }
  if (left() == 0) return at(bareError("expected tag component"));

  if (std::optional<Tag> named = tagByName(parts[next])) {
    tag.tagClass = named->tagClass;
    tag.number = named->number;
    tag.constructed = named->constructed;
    ++next;
  } else {
    tag.tagClass = kClassContextSpecific;
    const std::string_view word = parts[next];
    if (word == "APPLICATION") {
      tag.tagClass = kClassApplication;
      ++next;
    } else if (word == "UNIVERSAL") {
      tag.tagClass = kClassUniversal;
      ++next;
    } else if (word == "PRIVATE") {
      tag.tagClass = kClassPrivate;
      ++next;
    }
    if (left() == 0) return at(bareError("expected tag number"));
    Result<uint32_t> number = parseUint32(parts[next]);
    if (!number.ok()) return at(*number.err);
    tag.number = number.value;
    tag.constructed = true;
    ++next;
  }

  if (left() > 0) {
    const std::string_view modifier = parts[next];
    if (modifier == "PRIMITIVE") {
      tag.constructed = false;
    } else if (modifier == "CONSTRUCTED") {
      tag.constructed = true;
    } else {
      return at(bareError("unexpected tag component " + quote(modifier)));
    }
    ++next;
  }
  if (left() > 0) return at(bareError("excess tag component " + quote(parts[next])));
  return tag;
}

bool isIntegerText(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s)
    if (!isDecimalDigit(c)) return false;
  return true;
}

bool isOIDText(std::string_view s) {
  // Digit runs separated by single full stops, at least two runs.
  size_t runs = 0;
  size_t runLength = 0;
  for (char c : s) {
    if (isDecimalDigit(c)) {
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
