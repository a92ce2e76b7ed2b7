// Re-signing the variants of a signed object: tagsmith-mutate -resign.
//
// A certificate, CRL or certification request is a SEQUENCE of three: the
// to-be-signed element, the AlgorithmIdentifier of the signature and the
// signature in a BIT STRING with no unused bits (RFC 5280 4.1 and 5.1,
// RFC 2986 4.2). An OCSP response holds the same frame, with an optional
// fourth element [0] (the certificates), in the OCTET STRING of its
// responseBytes (RFC 6960 4.2.1). A variant whose break leaves that frame
// readable gets a new signature over its to-be-signed element exactly as it
// stands, octet for octet; the other octets of the frame are kept, save the
// length octets the new signature's size changes.
//
// The frame and the algorithm are read here without any library
// (resign_frame.cc); the signing (resign.cc) needs libcrypto and is built
// only where it is found. This header needs neither: the command takes the
// maker of a Resigner as a hook, null where the build has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tagsmith {

// Re-signs one variant in place and moves `offset`, a place in it (where
// its break is), with the octets: gives true. Or leaves both as they were
// and gives false with `why` set: the frame does not read, or departs from
// the input's (the break is in the frame itself, which a new signature
// would undo), the algorithm is unknown, the key does not fit it.
using VariantResigner = std::function<bool(Bytes& variant, size_t& offset, std::string& why)>;

struct Resigner {
  VariantResigner resign;
  std::string warning;  // said once before the variants when not empty
};

// Makes the Resigner for an input from the contents of a private key file
// (PEM or DER, not encrypted), or gives why it cannot: the key does not
// read, or the input is no signed object.
using ResignerMaker = Result<Resigner> (*)(std::span<const uint8_t> keyFile, std::span<const uint8_t> input);

// The maker over libcrypto (resign.cc): only in builds that have it.
Result<Resigner> makeResigner(std::span<const uint8_t> keyFile, std::span<const uint8_t> input);

// ---------------------------------------------------------------------------
// The frame (resign_frame.cc).

// Where the frame lies: directly at the start of the octets, or inside an
// OCSPResponse (SEQUENCE { responseStatus, [0] { SEQUENCE { responseType,
// OCTET STRING { BasicOCSPResponse } } } }).
enum class FrameShape { plain, ocspResponse };

// Length octets the signature's size changes.
struct LengthAt {
  size_t offset = 0;  // of the first length octet
  uint64_t length = 0;
  int64_t longForm = 0;  // as ReadLengthResult has it
  size_t octets = 0;
  bool indefinite = false;
};

struct SignedFrame {
  size_t frameOffset = 0, frameEnd = 0;
  size_t tbsOffset = 0, tbsEnd = 0;
  size_t algorithmOffset = 0, algorithmEnd = 0;
  size_t bitStringOffset = 0;   // the BIT STRING's identifier octet
  size_t signatureOffset = 0;   // its contents after the unused-bits octet
  size_t signatureEnd = 0;
  // The BIT STRING's length octets, the frame's and those of the elements
  // around the frame, innermost first.
  std::vector<LengthAt> lengths;
};

// Reads the frame of `octets` of the given shape, with the BER reader:
// definite and indefinite lengths, any length form. Gives why it does not
// read (the to-be-signed element not delimitable, no AlgorithmIdentifier
// SEQUENCE after it, no BIT STRING with 0 unused bits, octets after it).
Result<SignedFrame> readSignedFrame(std::span<const uint8_t> octets, FrameShape shape);

// The shape of an input: an OCSPResponse when its SEQUENCE begins with an
// ENUMERATED, else the plain frame. Gives why the input has no frame.
Result<FrameShape> frameShapeOf(std::span<const uint8_t> input);

// `octets` with the frame's signature replaced by `signature`, and the
// lengths around it written again: in the fewest octets, or in the input's
// long form where it wrote more and the new length fits it; an indefinite
// length stays. `offset` moves with the octets.
Bytes replaceSignature(std::span<const uint8_t> octets, const SignedFrame& frame,
                       std::span<const uint8_t> signature, size_t& offset);

enum class SignatureScheme { rsaPkcs1, rsaPss, ecdsa, ed25519, ed448 };
enum class DigestName { none, sha1, sha224, sha256, sha384, sha512 };

// A signature algorithm as an AlgorithmIdentifier names it.
struct SignatureAlgorithm {
  SignatureScheme scheme = SignatureScheme::rsaPkcs1;
  DigestName digest = DigestName::none;  // none for Ed25519 and Ed448
  // RSASSA-PSS only (RFC 4055 3.1): the digest of MGF1, the salt length.
  DigestName mgf1Digest = DigestName::none;
  int64_t saltLength = 0;
  std::string name;  // "sha256WithRSAEncryption", "RSASSA-PSS (SHA-256, MGF1 SHA-256, salt 32)"
};

// Reads the AlgorithmIdentifier element `element` (its whole octets): the
// algorithm, or why it is unknown or its parameters do not read.
Result<SignatureAlgorithm> readSignatureAlgorithm(std::span<const uint8_t> element);

}  // namespace tagsmith
