#include "ber/writer.h"

#include <bit>
#include <string>

#include "base/capacity.h"

namespace tagsmith {

MaybeError appendBase128WithLength(Bytes& dst, uint32_t value, int64_t length) {
  int64_t n = 1;
  for (uint32_t v = value >> 7; v != 0; v >>= 7) ++n;
  if (length != 0) {
    if (length < n) {
      return bareError("length override of " + std::to_string(length) +
                       " is too small, need at least " + std::to_string(n) + " bytes");
    }
    n = length;
  }
  if (!reserveOutput(dst, n)) {
    return bareError("length override of " + std::to_string(n) + " needs more memory than there is");
  }
  // Groups that lie wholly above bit 31 (the sixth from the end and before)
  // are zero: a shift of 32 bits or more gives 0, never a shift modulo 32.
  const int64_t high = n > 5 ? n - 5 : 0;
  dst.insert(dst.end(), static_cast<size_t>(high), uint8_t{0x80});
  for (int64_t i = n - high; i >= 1; --i) {
    const uint32_t group = (value >> (7 * (i - 1))) & 0x7F;
    dst.push_back(static_cast<uint8_t>(group | (i == 1 ? 0 : 0x80)));
  }
  return std::nullopt;
}

void appendBase128(Bytes& dst, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (n > 1) dst.push_back(groups[--n] | 0x80);
  dst.push_back(groups[0]);
}

MaybeError appendTag(Bytes& dst, const Tag& tag) {
  if (tag.numberBeyond32()) return bareError("a tag number of 2^32 or more cannot be written from its value");
  uint8_t first = tag.tagClass;
  if (tag.constructed) first |= 0x20;
  if (tag.number <= 30 && tag.longForm == 0) {
    dst.push_back(static_cast<uint8_t>(first | tag.number));
    return std::nullopt;
  }
  dst.push_back(first | 0x1F);
  return appendBase128WithLength(dst, tag.number, tag.longForm);
}

MaybeError appendLength(Bytes& dst, int64_t length, int64_t longForm) {
  if (length <= 127 && longForm == 0) {
    dst.push_back(static_cast<uint8_t>(length));
    return std::nullopt;
  }
  int64_t n = 0;
  for (uint64_t v = static_cast<uint64_t>(length); v != 0; v >>= 8) ++n;
  if (longForm != 0) {
    if (longForm > 127) return bareError("length override too large");
    if (longForm < n) {
      return bareError("length override of " + std::to_string(longForm) +
                       " too small, need at least " + std::to_string(n) + " bytes");
    }
    n = longForm;
  }
  dst.push_back(static_cast<uint8_t>(0x80 | n));
  for (int64_t k = n - 1; k >= 0; --k) {
    const int64_t shift = 8 * k;
    dst.push_back(shift >= 64 ? 0 : static_cast<uint8_t>(static_cast<uint64_t>(length) >> shift));
  }
  return std::nullopt;
}

void appendInteger(Bytes& dst, int64_t value) {
  // The fewest octets whose first bit repeats the sign: the bits that differ
  // from the sign, plus the sign bit, rounded up to whole octets.
  const auto v = static_cast<uint64_t>(value);
  const uint64_t significant = v ^ static_cast<uint64_t>(value >> 63);  // >> keeps the sign
  const int l = (64 - std::countl_zero(significant)) / 8 + 1;
  uint8_t octets[8];
  for (int i = 0; i < 8; ++i) octets[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  dst.insert(dst.end(), octets + 8 - l, octets + 8);
}

bool appendObjectIdentifier(Bytes& dst, std::span<const uint32_t> arcs) {
  if (arcs.size() < 2) return false;
  if (arcs[0] > 2) return false;
  if (arcs[0] < 2 && arcs[1] > 39) return false;
  const uint32_t first = 40 * arcs[0] + arcs[1];  // wraps around on overflow
  if (first < arcs[1]) return false;
  appendBase128(dst, first);
  for (uint32_t arc : arcs.subspan(2)) appendBase128(dst, arc);
  return true;
}

void appendUTF16(Bytes& dst, uint32_t r) {
  auto unit = [&dst](uint32_t u) {
    dst.push_back(static_cast<uint8_t>(u >> 8));
    dst.push_back(static_cast<uint8_t>(u));
  };
  if (r <= 0xFFFF) {
    unit(r);
  } else if (r <= 0x10FFFF) {
    const uint32_t s = r - 0x10000;
    unit(0xD800 + (s >> 10));
    unit(0xDC00 + (s & 0x3FF));
  } else {
    unit(0xFFFD);
    unit(0xFFFD);
  }
}

void appendUTF32(Bytes& dst, uint32_t r) {
  for (int shift = 24; shift >= 0; shift -= 8) dst.push_back(static_cast<uint8_t>(r >> shift));
}

}  // namespace tagsmith
