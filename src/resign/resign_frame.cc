// The frame of a signed object and its signature algorithm, read with the
// BER reader; the signature put back in. No libcrypto here.
#include <algorithm>
#include <optional>

#include "ber/reader.h"
#include "ber/writer.h"
#include "resign/resign.h"

namespace tagsmith {

namespace {

// An element read at a place: its header and where its contents end.
struct Element {
  size_t offset = 0;
  Tag tag;
  ReadLengthResult length;
  size_t lengthOffset = 0;
  size_t contents = 0;
  size_t contentsEnd = 0;  // for an indefinite length, its end-of-contents octets
  size_t end = 0;

  LengthAt lengthAt() const {
    return {lengthOffset, length.length, length.longForm, length.octets, length.indefinite};
  }
};

bool isEndOfContents(std::span<const uint8_t> in, size_t at, size_t limit) {
  return limit - at >= 2 && in[at] == 0 && in[at + 1] == 0;
}

// The identifier and length octets at `at`, and for a definite length the
// contents, all before `limit`.
std::optional<Element> readHeader(std::span<const uint8_t> in, size_t at, size_t limit) {
  const std::span<const uint8_t> window = in.subspan(at, limit - at);
  HeaderFault fault;
  const std::optional<ReadTagResult> tag = readTag(window, fault);
  if (!tag) return std::nullopt;
  const std::optional<ReadLengthResult> length = readLength(window.subspan(tag->octets), fault);
  if (!length) return std::nullopt;
  Element e;
  e.offset = at;
  e.tag = tag->tag;
  e.length = *length;
  e.lengthOffset = at + tag->octets;
  e.contents = e.lengthOffset + length->octets;
  if (!length->indefinite) {
    if (length->length > limit - e.contents) return std::nullopt;
    e.contentsEnd = e.end = e.contents + static_cast<size_t>(length->length);
  }
  return e;
}

// The element at `at`, which must end by `limit`. An indefinite length ends
// at the end-of-contents octets that match it, found with a count of the
// indefinite lengths open, so any depth reads in linear time.
std::optional<Element> readElement(std::span<const uint8_t> in, size_t at, size_t limit) {
  std::optional<Element> e = readHeader(in, at, limit);
  if (!e || !e->length.indefinite) return e;
  if (!e->tag.constructed) return std::nullopt;
  size_t open = 1, pos = e->contents;
  while (open > 0) {
    if (isEndOfContents(in, pos, limit)) {
      pos += 2;
      --open;
      continue;
    }
    const std::optional<Element> inner = readHeader(in, pos, limit);
    if (!inner) return std::nullopt;
    if (inner->length.indefinite) {
      if (!inner->tag.constructed) return std::nullopt;
      ++open;
      pos = inner->contents;
    } else {
      pos = inner->end;
    }
  }
  e->contentsEnd = pos - 2;
  e->end = pos;
  return e;
}

constexpr Tag kSequence{kClassUniversal, universal::kSequence, true};
constexpr Tag kBitString{kClassUniversal, universal::kBitString, false};
constexpr Tag kOctetString{kClassUniversal, universal::kOctetString, false};
constexpr Tag kEnumerated{kClassUniversal, universal::kEnumerated, false};
constexpr Tag kObjectIdentifier{kClassUniversal, universal::kObjectIdentifier, false};
constexpr Tag kInteger{kClassUniversal, universal::kInteger, false};
constexpr Tag kExplicit0{kClassContextSpecific, 0, true};

// The element at `at` before `limit` when it has tag `tag`.
std::optional<Element> readTagged(std::span<const uint8_t> in, size_t at, size_t limit, const Tag& tag) {
  std::optional<Element> e = readElement(in, at, limit);
  if (e && e->tag != tag) return std::nullopt;
  return e;
}

Error broken(std::string what) { return bareError("outer frame broken: " + std::move(what)); }

}  // namespace

Result<SignedFrame> readSignedFrame(std::span<const uint8_t> octets, FrameShape shape) {
  SignedFrame f;
  std::vector<LengthAt> around;  // outermost first
  size_t at = 0, limit = octets.size();
  if (shape == FrameShape::ocspResponse) {
    // OCSPResponse, its status, [0], ResponseBytes, its type, the OCTET STRING.
    const std::optional<Element> response = readTagged(octets, 0, limit, kSequence);
    const std::optional<Element> status =
        response ? readElement(octets, response->contents, response->contentsEnd) : std::nullopt;
    const std::optional<Element> tagged =
        status ? readTagged(octets, status->end, response->contentsEnd, kExplicit0) : std::nullopt;
    const std::optional<Element> bytes =
        tagged ? readTagged(octets, tagged->contents, tagged->contentsEnd, kSequence) : std::nullopt;
    const std::optional<Element> type =
        bytes ? readElement(octets, bytes->contents, bytes->contentsEnd) : std::nullopt;
    const std::optional<Element> string =
        type ? readTagged(octets, type->end, bytes->contentsEnd, kOctetString) : std::nullopt;
    if (!string) return broken("the OCSP response's responseBytes do not read");
    for (const Element* e : {&*response, &*tagged, &*bytes, &*string}) around.push_back(e->lengthAt());
    at = string->contents;
    limit = string->contentsEnd;
  }
  const std::optional<Element> frame = readTagged(octets, at, limit, kSequence);
  if (!frame) return broken("no SEQUENCE that ends within the input");
  const std::optional<Element> tbs = readElement(octets, frame->contents, frame->contentsEnd);
  if (!tbs) return broken("the to-be-signed element cannot be delimited");
  const std::optional<Element> algorithm = readTagged(octets, tbs->end, frame->contentsEnd, kSequence);
  if (!algorithm) return broken("no AlgorithmIdentifier SEQUENCE after the to-be-signed element");
  const std::optional<Element> bits = readTagged(octets, algorithm->end, frame->contentsEnd, kBitString);
  if (!bits) return broken("no primitive BIT STRING after the AlgorithmIdentifier");
  if (bits->contents == bits->contentsEnd || octets[bits->contents] != 0) {
    return broken("the signature BIT STRING does not begin with 0 unused bits");
  }
  size_t next = bits->end;
  if (shape == FrameShape::ocspResponse && next < frame->contentsEnd) {
    const std::optional<Element> certs = readTagged(octets, next, frame->contentsEnd, kExplicit0);
    if (certs) next = certs->end;
  }
  if (next != frame->contentsEnd) return broken("octets follow the signature BIT STRING");

  f.frameOffset = frame->offset;
  f.frameEnd = frame->end;
  f.tbsOffset = tbs->offset;
  f.tbsEnd = tbs->end;
  f.algorithmOffset = algorithm->offset;
  f.algorithmEnd = algorithm->end;
  f.bitStringOffset = bits->offset;
  f.signatureOffset = bits->contents + 1;
  f.signatureEnd = bits->contentsEnd;
  f.lengths.push_back(bits->lengthAt());
  f.lengths.push_back(frame->lengthAt());
  f.lengths.insert(f.lengths.end(), around.rbegin(), around.rend());
  return f;
}

Result<FrameShape> frameShapeOf(std::span<const uint8_t> input) {
  const std::optional<Element> outer = readTagged(input, 0, input.size(), kSequence);
  const std::optional<Element> first = outer ? readElement(input, outer->contents, outer->contentsEnd) : std::nullopt;
  const FrameShape shape = first && first->tag == kEnumerated ? FrameShape::ocspResponse : FrameShape::plain;
  Result<SignedFrame> frame = readSignedFrame(input, shape);
  if (!frame.ok()) {
    return bareError(std::string(shape == FrameShape::ocspResponse ? "the input, an OCSP response, has no readable "
                                                                     "BasicOCSPResponse"
                                                                   : "the input is not a signed object (SEQUENCE { "
                                                                     "to-be-signed, AlgorithmIdentifier, BIT STRING })") +
                     ": " + frame.err->message());
  }
  return shape;
}

Bytes replaceSignature(std::span<const uint8_t> octets, const SignedFrame& frame, std::span<const uint8_t> signature,
                       size_t& offset) {
  // The ranges replaced, in the order of their octets: the length octets
  // (outermost first) and then the signature.
  struct Replacement {
    size_t at = 0, size = 0;
    Bytes octets;
  };
  std::vector<Replacement> replaced;
  int64_t delta = static_cast<int64_t>(signature.size()) -
                  static_cast<int64_t>(frame.signatureEnd - frame.signatureOffset);
  for (const LengthAt& l : frame.lengths) {
    if (l.indefinite) continue;
    const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(l.length) + delta);
    Bytes written;
    // The input's long form while the new length fits it, else the fewest octets.
    Bytes minimal;
    (void)appendLength(minimal, static_cast<int64_t>(length), 0);
    const int64_t longForm = l.longForm > 0 && minimal.size() - 1 <= static_cast<size_t>(l.longForm) ? l.longForm : 0;
    (void)appendLength(written, static_cast<int64_t>(length), longForm);
    delta += static_cast<int64_t>(written.size()) - static_cast<int64_t>(l.octets);
    replaced.push_back({l.offset, l.octets, std::move(written)});
  }
  std::reverse(replaced.begin(), replaced.end());
  replaced.push_back({frame.signatureOffset, frame.signatureEnd - frame.signatureOffset,
                      Bytes(signature.begin(), signature.end())});

  Bytes out;
  out.reserve(static_cast<size_t>(static_cast<int64_t>(octets.size()) + delta));
  size_t pos = 0, moved = offset;
  for (const Replacement& r : replaced) {
    out.insert(out.end(), octets.begin() + static_cast<std::ptrdiff_t>(pos), octets.begin() + static_cast<std::ptrdiff_t>(r.at));
    out.insert(out.end(), r.octets.begin(), r.octets.end());
    pos = r.at + r.size;
    if (offset >= pos) moved = moved + r.octets.size() - r.size;
  }
  out.insert(out.end(), octets.begin() + static_cast<std::ptrdiff_t>(pos), octets.end());
  offset = moved;
  return out;
}

// ---------------------------------------------------------------------------
// The algorithm.

namespace {

struct NamedAlgorithm {
  std::string_view dotted;
  SignatureScheme scheme;
  DigestName digest;
  std::string_view name;
};

constexpr NamedAlgorithm kAlgorithms[] = {
    {"1.2.840.113549.1.1.5", SignatureScheme::rsaPkcs1, DigestName::sha1, "sha1WithRSAEncryption"},
    {"1.2.840.113549.1.1.14", SignatureScheme::rsaPkcs1, DigestName::sha224, "sha224WithRSAEncryption"},
    {"1.2.840.113549.1.1.11", SignatureScheme::rsaPkcs1, DigestName::sha256, "sha256WithRSAEncryption"},
    {"1.2.840.113549.1.1.12", SignatureScheme::rsaPkcs1, DigestName::sha384, "sha384WithRSAEncryption"},
    {"1.2.840.113549.1.1.13", SignatureScheme::rsaPkcs1, DigestName::sha512, "sha512WithRSAEncryption"},
    {"1.2.840.113549.1.1.10", SignatureScheme::rsaPss, DigestName::none, "RSASSA-PSS"},
    {"1.2.840.10045.4.1", SignatureScheme::ecdsa, DigestName::sha1, "ecdsa-with-SHA1"},
    {"1.2.840.10045.4.3.1", SignatureScheme::ecdsa, DigestName::sha224, "ecdsa-with-SHA224"},
    {"1.2.840.10045.4.3.2", SignatureScheme::ecdsa, DigestName::sha256, "ecdsa-with-SHA256"},
    {"1.2.840.10045.4.3.3", SignatureScheme::ecdsa, DigestName::sha384, "ecdsa-with-SHA384"},
    {"1.2.840.10045.4.3.4", SignatureScheme::ecdsa, DigestName::sha512, "ecdsa-with-SHA512"},
    {"1.3.101.112", SignatureScheme::ed25519, DigestName::none, "Ed25519"},
    {"1.3.101.113", SignatureScheme::ed448, DigestName::none, "Ed448"},
};

struct NamedDigest {
  std::string_view dotted;
  DigestName digest;
  std::string_view name;
};

constexpr NamedDigest kDigests[] = {
    {"1.3.14.3.2.26", DigestName::sha1, "SHA-1"},
    {"2.16.840.1.101.3.4.2.4", DigestName::sha224, "SHA-224"},
    {"2.16.840.1.101.3.4.2.1", DigestName::sha256, "SHA-256"},
    {"2.16.840.1.101.3.4.2.2", DigestName::sha384, "SHA-384"},
    {"2.16.840.1.101.3.4.2.3", DigestName::sha512, "SHA-512"},
};

constexpr std::string_view kMgf1 = "1.2.840.113549.1.1.8";

std::string_view digestText(DigestName d) {
  for (const NamedDigest& n : kDigests) {
    if (n.digest == d) return n.name;
  }
  return "none";
}

// The dotted text of the OBJECT IDENTIFIER element at `at`, or nothing.
std::optional<std::string> dottedAt(std::span<const uint8_t> in, size_t at, size_t limit, size_t& end) {
  const std::optional<Element> oid = readTagged(in, at, limit, kObjectIdentifier);
  if (!oid) return std::nullopt;
  std::string dotted;
  if (!appendObjectIdentifierText(dotted, in.subspan(oid->contents, oid->contentsEnd - oid->contents))) {
    return std::nullopt;
  }
  end = oid->end;
  return dotted;
}

// The digest of the AlgorithmIdentifier at `at` (parameters ignored).
std::optional<DigestName> digestAt(std::span<const uint8_t> in, size_t at, size_t limit) {
  const std::optional<Element> id = readTagged(in, at, limit, kSequence);
  size_t end = 0;
  const std::optional<std::string> dotted = id ? dottedAt(in, id->contents, id->contentsEnd, end) : std::nullopt;
  if (!dotted) return std::nullopt;
  for (const NamedDigest& n : kDigests) {
    if (n.dotted == *dotted) return n.digest;
  }
  return std::nullopt;
}

// RSASSA-PSS-params (RFC 4055 3.1): [0] hashAlgorithm DEFAULT sha1,
// [1] maskGenAlgorithm DEFAULT mgf1SHA1, [2] saltLength DEFAULT 20,
// [3] trailerField DEFAULT 1. Absent parameters are all the defaults.
MaybeError readPssParameters(std::span<const uint8_t> in, size_t at, size_t limit, SignatureAlgorithm& a) {
  a.digest = a.mgf1Digest = DigestName::sha1;
  a.saltLength = 20;
  if (at == limit) return std::nullopt;
  const std::optional<Element> params = readTagged(in, at, limit, kSequence);
  if (!params) return bareError("RSASSA-PSS parameters that are no SEQUENCE");
  size_t pos = params->contents;
  uint32_t last = 0;
  bool any = false;
  while (pos < params->contentsEnd) {
    const std::optional<Element> field = readElement(in, pos, params->contentsEnd);
    if (!field || field->tag.tagClass != kClassContextSpecific || !field->tag.constructed || field->tag.number > 3 ||
        (any && field->tag.number <= last)) {
      return bareError("RSASSA-PSS parameters that do not read");
    }
    any = true;
    last = field->tag.number;
    pos = field->end;
    const size_t from = field->contents, to = field->contentsEnd;
    if (last == 0) {
      const std::optional<DigestName> d = digestAt(in, from, to);
      if (!d) return bareError("an unknown RSASSA-PSS hash algorithm");
      a.digest = *d;
    } else if (last == 1) {
      const std::optional<Element> mgf = readTagged(in, from, to, kSequence);
      size_t end = 0;
      const std::optional<std::string> dotted = mgf ? dottedAt(in, mgf->contents, mgf->contentsEnd, end) : std::nullopt;
      if (!dotted || *dotted != kMgf1) return bareError("an RSASSA-PSS mask generation function other than MGF1");
      const std::optional<DigestName> d = digestAt(in, end, mgf->contentsEnd);
      if (!d) return bareError("an unknown MGF1 hash algorithm");
      a.mgf1Digest = *d;
    } else {
      const std::optional<Element> number = readTagged(in, from, to, kInteger);
      const std::optional<int64_t> value =
          number ? readInteger(in.subspan(number->contents, number->contentsEnd - number->contents)) : std::nullopt;
      if (!value || *value < 0) return bareError("an RSASSA-PSS salt length or trailer field that does not read");
      if (last == 2) a.saltLength = *value;
      if (last == 3 && *value != 1) return bareError("an RSASSA-PSS trailer field other than 1");
    }
  }
  return std::nullopt;
}

}  // namespace

Result<SignatureAlgorithm> readSignatureAlgorithm(std::span<const uint8_t> element) {
  const std::optional<Element> id = readTagged(element, 0, element.size(), kSequence);
  size_t end = 0;
  const std::optional<std::string> dotted = id ? dottedAt(element, id->contents, id->contentsEnd, end) : std::nullopt;
  if (!dotted) return bareError("unknown algorithm: the AlgorithmIdentifier has no OBJECT IDENTIFIER that reads");
  for (const NamedAlgorithm& n : kAlgorithms) {
    if (n.dotted != *dotted) continue;
    SignatureAlgorithm a;
    a.scheme = n.scheme;
    a.digest = n.digest;
    a.name = n.name;
    if (n.scheme == SignatureScheme::rsaPss) {
      if (MaybeError err = readPssParameters(element, end, id->contentsEnd, a)) {
        return bareError("RSASSA-PSS with " + err->message());
      }
      a.name += " (" + std::string(digestText(a.digest)) + ", MGF1 " + std::string(digestText(a.mgf1Digest)) +
                ", salt " + std::to_string(a.saltLength) + ")";
    }
    return a;
  }
  return bareError("unknown algorithm " + *dotted);
}

}  // namespace tagsmith
