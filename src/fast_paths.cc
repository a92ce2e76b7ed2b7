#include "fast_paths.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "der_writer.h"
#include "scanner.h"
#include "text.h"

namespace tagsmith {

namespace {

uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

size_t readSimpleInteger(const char* text, size_t size, size_t from, int64_t& value,
                         size_t& digitsEnd) {
  const bool negative = text[from] == '-';
  const size_t first = negative ? from + 1 : from;
  const size_t limit = std::min(size, first + 19);  // 19 digits cannot overflow 64 bits
  uint64_t magnitude = 0;
  size_t i = first;
  if constexpr (std::endian::native == std::endian::little) {
    // While eight bytes are left in the text, the digits among the next
    // eight are found and converted at once, in one 64-bit word.
    static constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    while (i + 8 <= size && i < limit) {
      const uint64_t x = load64(text + i);  // the first byte lowest
      const uint64_t low = x & 0x7F7F7F7F7F7F7F7F;  // no carries between bytes below
      const uint64_t digits = (low + 0x5050505050505050) & ~(low + 0x4646464646464646) & ~x &
                              0x8080808080808080;  // the top bit of each byte 0x30 to 0x39
      const uint64_t others = ~digits & 0x8080808080808080;
      const size_t run = std::min<size_t>(others ? static_cast<size_t>(std::countr_zero(others)) / 8 : 8, limit - i);
      if (run == 0) break;
      // The run's digit values at the top, zeros (leading zero digits) below;
      // the bytes after the run, shifted out, cannot borrow from it.
      uint64_t v = (x - 0x3030303030303030) << (8 * (8 - run));
      v = v * 10 + (v >> 8);  // pairs of digits
      v = ((v & 0x000000FF000000FF) * (100 + (uint64_t{1000000} << 32)) +
           ((v >> 16) & 0x000000FF000000FF) * (1 + (uint64_t{10000} << 32))) >> 32;
      magnitude = magnitude * kPowersOfTen[run] + v;
      i += run;
      if (run < 8) break;
    }
  }
  for (; i < limit && isDecimalDigit(text[i]); ++i) magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  digitsEnd = i;
  if (i == first || (i < size && !kDelimiters[static_cast<unsigned char>(text[i])])) return 0;
  constexpr uint64_t kMax = uint64_t{INT64_MAX};
  if (magnitude > kMax + (negative ? 1 : 0)) return 0;  // out of range: the full rules report it
  value = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return i;
}


bool closeShortGroup(bytes& out, std::vector<lengthSlot>& slots, std::vector<openGroup>& open) {
  const openGroup& group = open.back();
  const size_t offset = slots[group.slot].offset;
  const size_t inBuffer = out.size() - offset;
  if (group.modifier != 0 || inBuffer > 127 || slots.size() != group.slot + 1) return false;
  out.insert(out.begin() + static_cast<ptrdiff_t>(offset), static_cast<uint8_t>(inBuffer));
  slots.pop_back();
  open.pop_back();
  return true;
}


size_t compileCommonRun(std::string_view source, size_t from, bytes& out, const bytes& side,
                        std::vector<lengthSlot>& slots, std::vector<openGroup>& open) {
  const char* const text = source.data();
  const size_t size = source.size();
  size_t i = from, done = from;
  for (;; done = i) {
    while (i < size && kBlanks[static_cast<unsigned char>(text[i])]) ++i;
    if (i == size) break;
    const char c = text[i];
    if (c == '{') {
      ++i;  // a brace's position is just after it
      // A group of one such integer, as in INTEGER { 5 }, is the commonest of
      // all: it is closed at once, its contents being at most 8 octets.
      size_t j = i;
      while (j < size && kBlanks[static_cast<unsigned char>(text[j])]) ++j;
      if (j < size && (isDecimalDigit(text[j]) || text[j] == '-')) {
        int64_t value = 0;
        size_t digitsEnd = 0;
        if (size_t k = readSimpleInteger(text, size, j, value, digitsEnd)) {
          while (k < size && kBlanks[static_cast<unsigned char>(text[k])]) ++k;
          if (k < size && text[k] == '}') {
            const size_t lengthAt = out.size();
            out.push_back(0);
            appendInteger(out, value);
            out[lengthAt] = static_cast<uint8_t>(out.size() - lengthAt - 1);
            i = k + 1;
            continue;
          }
        }
      }
      openGroupAt(open, slots, out, side, static_cast<int64_t>(i), 0, 0);
    } else if (c == '}') {
      if (open.empty() || !closeShortGroup(out, slots, open)) break;
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      if (c == 'U' && i + 1 < size && text[i + 1] == '"') break;  // a UTF-32 string
      size_t to = i + 1;
      while (to < size && !kDelimiters[static_cast<unsigned char>(text[to])]) ++to;
      const int row = universalTagRow(std::string_view(text + i, to - i));
      if (row < 0) break;
      const nameOctets& id = kNameOctets[static_cast<size_t>(row)];
      out.insert(out.end(), id.octets, id.octets + id.count);
      i = to;
    } else if (isDecimalDigit(c) || c == '-') {
      int64_t value = 0;
      size_t digitsEnd = 0;
      const size_t end = readSimpleInteger(text, size, i, value, digitsEnd);
      if (end == 0) break;
      appendInteger(out, value);
      i = end;
    } else if (c == '`') {
      // A hexadecimal literal that decodes; for one that does not, or is not
      // closed, the octets are taken back and the scanner reports it.
      const void* close = std::memchr(text + i + 1, '`', size - i - 1);
      if (!close) break;
      const size_t end = static_cast<size_t>(static_cast<const char*>(close) - text);
      const size_t before = out.size();
      if (appendHex(out, std::string_view(text + i + 1, end - i - 1))) {
        out.resize(before);
        break;
      }
      i = end + 1;
    } else {
      break;
    }
  }
  return done - from;
}

}  // namespace tagsmith
