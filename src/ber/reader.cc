#include "ber/reader.h"

#include <algorithm>
#include <charconv>

#include "ber/writer.h"

namespace tagsmith {

namespace {

// The fewest base-128 octets that hold `v` (one for 0), as appendBase128
// writes it.
size_t base128Count(uint64_t v) {
  size_t n = 1;
  while (v >>= 7) ++n;
  return n;
}

// The fewest octets that hold `v` (none for 0), as appendLength counts them.
size_t octetCount(uint64_t v) {
  size_t n = 0;
  for (; v != 0; v >>= 8) ++n;
  return n;
}

}  // namespace

std::optional<ReadTagResult> readLongTag(std::span<const uint8_t> in, HeaderFault& fault) {
  fault = HeaderFault::none;
  if (in.empty()) {
    fault = HeaderFault::truncated;
    return std::nullopt;
  }
  ReadTagResult r;
  r.tag.tagClass = static_cast<Class>(in[0] & 0xC0);
  r.tag.constructed = (in[0] & 0x20) != 0;
  // The long form: base-128, bit 0x80 on every octet but the last.
  uint64_t number = 0;
  bool beyond = false;
  size_t i = 1;
  for (;; ++i) {
    if (i == in.size()) {
      fault = HeaderFault::truncated;
      return std::nullopt;
    }
    if (!beyond) {
      number = number << 7 | (in[i] & 0x7F);
      beyond = number > UINT32_MAX;
    }
    if ((in[i] & 0x80) == 0) break;
  }
  const size_t groups = i;  // the octets after the first
  r.octets = groups + 1;
  if (beyond) {
    r.tag.number = UINT32_MAX;
    r.tag.longForm = -static_cast<int64_t>(groups);  // numberBeyond32()
    return r;
  }
  r.tag.number = static_cast<uint32_t>(number);
  // appendTag writes the long form by itself only for numbers from 31 up, in
  // the fewest octets; anything else needs the count given.
  if (number < 31 || groups != base128Count(number)) r.tag.longForm = static_cast<int64_t>(groups);
  return r;
}

std::optional<ReadLengthResult> readLongLength(std::span<const uint8_t> in, HeaderFault& fault) {
  fault = HeaderFault::none;
  if (in.empty()) {
    fault = HeaderFault::truncated;
    return std::nullopt;
  }
  ReadLengthResult r;
  const uint8_t first = in[0];
  const size_t count = first & 0x7F;
  if (in.size() - 1 < count) {
    fault = HeaderFault::truncated;
    return std::nullopt;
  }
  uint64_t length = 0;
  for (size_t i = 1; i <= count; ++i) {
    if (length > (UINT64_MAX >> 8)) {
      length = UINT64_MAX;  // far beyond any input
      break;
    }
    length = length << 8 | in[i];
  }
  r.length = length;
  r.octets = count + 1;
  if (length < 128 || count != octetCount(length)) r.longForm = static_cast<int64_t>(count);
  return r;
}

std::optional<int64_t> readInteger(std::span<const uint8_t> contents) {
  if (contents.empty() || contents.size() > 8) return std::nullopt;
  if (contents.size() >= 2) {
    // appendInteger never writes a leading octet that only repeats the sign.
    if ((contents[0] == 0x00 && contents[1] < 0x80) || (contents[0] == 0xFF && contents[1] >= 0x80))
      return std::nullopt;
  }
  uint64_t v = contents[0] >= 0x80 ? ~uint64_t{0} : 0;
  for (const uint8_t c : contents) v = v << 8 | c;
  return static_cast<int64_t>(v);
}

namespace {

// The arcs of an OBJECT IDENTIFIER's contents, each handed to `arc` in
// order; false (after some arcs perhaps) when the contents break the rules
// readObjectIdentifier states.
template <class Arc>
bool forEachArc(std::span<const uint8_t> contents, Arc&& arc) {
  if (contents.empty()) return false;
  uint64_t value = 0;
  bool start = true, first = true;
  for (const uint8_t c : contents) {
    if (start && c == 0x80) return false;  // a sub-identifier not in the fewest octets
    value = value << 7 | (c & 0x7F);
    if (value > UINT32_MAX) return false;
    start = (c & 0x80) == 0;
    if (!start) continue;
    if (first) {  // X.690 8.19.4: the first two arcs in one
      const auto top = static_cast<uint32_t>(value < 40 ? 0 : value < 80 ? 1 : 2);
      arc(top);
      arc(static_cast<uint32_t>(value - 40 * top));
      first = false;
    } else {
      arc(static_cast<uint32_t>(value));
    }
    value = 0;
  }
  return start;  // else the last sub-identifier is cut short
}

void appendArc(std::string& out, uint32_t arc) {
  char digits[10];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, arc).ptr);
}

}  // namespace

std::optional<std::vector<uint32_t>> readObjectIdentifier(std::span<const uint8_t> contents) {
  std::vector<uint32_t> arcs;
  if (!forEachArc(contents, [&arcs](uint32_t a) { arcs.push_back(a); })) return std::nullopt;
  // The rules above are those appendObjectIdentifier follows; checked once
  // more by writing the arcs again.
  Bytes again;
  if (!appendObjectIdentifier(again, arcs) || !std::equal(again.begin(), again.end(), contents.begin(), contents.end()))
    return std::nullopt;
  return arcs;
}

char* writeObjectIdentifierText(char* out, std::span<const uint8_t> contents) {
  char* p = out;
  bool dot = false;
  const bool read = forEachArc(contents, [&](uint32_t a) {
    if (dot) *p++ = '.';
    dot = true;
    p = std::to_chars(p, p + 10, a).ptr;
  });
  return read ? p : nullptr;
}

bool appendObjectIdentifierText(std::string& out, std::span<const uint8_t> contents) {
  const size_t mark = out.size();
  out.resize(mark + kMaxObjectIdentifierText * (contents.size() + 1));
  char* const end = writeObjectIdentifierText(out.data() + mark, contents);
  out.resize(end ? static_cast<size_t>(end - out.data()) : mark);
  return end != nullptr;
}

void appendDottedText(std::string& out, std::span<const uint32_t> arcs) {
  for (size_t i = 0; i < arcs.size(); ++i) {
    if (i) out += '.';
    appendArc(out, arcs[i]);
  }
}

}  // namespace tagsmith
