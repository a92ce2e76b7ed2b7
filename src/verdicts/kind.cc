#include "verdicts/kind.h"

#include <array>
#include <cstddef>

#include "ber/reader.h"

namespace tagsmith {

namespace {

// An element with a definite length, as far as the kind needs it.
struct PeekedElement {
  Tag tag;
  std::span<const uint8_t> contents;

  bool is(Class c, uint32_t number, bool constructed) const {
    return tag.tagClass == c && tag.number == number && tag.constructed == constructed;
  }
  bool isUniversal(uint32_t number, bool constructed) const { return is(kClassUniversal, number, constructed); }
};

constexpr uint32_t kInteger = 2, kBitString = 3, kOctetString = 4, kSequence = 16, kUtcTime = 23,
                   kGeneralizedTime = 24;

// The elements at the start of `in`, at most N: fewer where the octets end
// or an element does not read.
template <size_t N>
size_t readElements(std::span<const uint8_t> in, std::array<PeekedElement, N>& out) {
  size_t count = 0;
  while (count < N && !in.empty()) {
    HeaderFault fault;
    const auto tag = readTag(in, fault);
    if (!tag) break;
    const auto length = readLength(in.subspan(tag->octets), fault);
    if (!length || length->indefinite) break;
    const size_t header = tag->octets + length->octets;
    if (header > in.size() || length->length > in.size() - header) break;
    out[count++] = {tag->tag, in.subspan(header, static_cast<size_t>(length->length))};
    in = in.subspan(header + static_cast<size_t>(length->length));
  }
  return count;
}

bool isSmallInteger(const PeekedElement& e, uint8_t value) {
  return e.isUniversal(kInteger, false) && e.contents.size() == 1 && e.contents[0] == value;
}

InputKind signedKind(std::span<const uint8_t> tbsContents) {
  std::array<PeekedElement, 4> tbs;
  const size_t n = readElements(tbsContents, tbs);
  if (n >= 1 && tbs[0].is(kClassContextSpecific, 0, true)) return InputKind::cert;
  if (n < 2) return InputKind::any;
  const bool seq1 = tbs[1].isUniversal(kSequence, true);
  if (tbs[0].isUniversal(kSequence, true) && seq1) return InputKind::crl;  // signature, issuer
  if (!tbs[0].isUniversal(kInteger, false) || !seq1) return InputKind::any;
  if (n == 4 && tbs[2].isUniversal(kSequence, true)) {
    if (tbs[3].is(kClassContextSpecific, 0, true)) return InputKind::csr;
    if (tbs[3].isUniversal(kSequence, true)) return InputKind::cert;
  }
  const bool time3 = n == 4 && (tbs[3].isUniversal(kUtcTime, false) || tbs[3].isUniversal(kGeneralizedTime, false));
  if (isSmallInteger(tbs[0], 1) || time3) return InputKind::crl;
  return InputKind::any;
}

}  // namespace

std::string_view kindName(InputKind kind) {
  switch (kind) {
    case InputKind::cert: return "cert";
    case InputKind::crl: return "crl";
    case InputKind::csr: return "csr";
    case InputKind::key: return "key";
    case InputKind::any: break;
  }
  return "any";
}

std::optional<InputKind> kindNamed(std::string_view name) {
  for (InputKind k : {InputKind::cert, InputKind::crl, InputKind::csr, InputKind::key, InputKind::any}) {
    if (kindName(k) == name) return k;
  }
  return std::nullopt;
}

InputKind detectKind(std::span<const uint8_t> octets) {
  std::array<PeekedElement, 1> top;
  if (readElements(octets, top) != 1 || !top[0].isUniversal(kSequence, true)) return InputKind::any;
  std::array<PeekedElement, 3> parts;
  if (readElements(top[0].contents, parts) != 3) return InputKind::any;
  if ((isSmallInteger(parts[0], 0) || isSmallInteger(parts[0], 1)) && parts[1].isUniversal(kSequence, true) &&
      parts[2].isUniversal(kOctetString, false)) {
    return InputKind::key;
  }
  if (parts[0].isUniversal(kSequence, true) && parts[1].isUniversal(kSequence, true) &&
      parts[2].isUniversal(kBitString, false)) {
    return signedKind(parts[0].contents);
  }
  return InputKind::any;
}

}  // namespace tagsmith
