// Re-signing over libcrypto: the key, the signature, and the Resigner the
// command takes. Built only where libcrypto is found.
#include <climits>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "resign/digest.h"
#include "resign/resign.h"

namespace tagsmith {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The reason of libcrypto's latest error, and its queue emptied.
std::string cryptoError() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  ERR_clear_error();
  return reason ? reason : "no reason given";
}

// Declines to ask for a passphrase: an encrypted key does not read.
int noPassphrase(char*, int, int, void*) { return -1; }

Result<Key> readKey(std::span<const uint8_t> file) {
  if (file.size() > INT_MAX) return bareError("the key file is too large");
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())));
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
  if (!key) {
    ERR_clear_error();
    const unsigned char* p = file.data();
    key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(file.size())));
  }
  if (!key) {
    ERR_clear_error();
    return bareError("no private key in it (PEM or DER, not encrypted)");
  }
  return key;
}

// Whether the key is of the kind the scheme signs with, and its kind's name.
bool keyFits(SignatureScheme scheme, EVP_PKEY* key, std::string& kind) {
  const int id = EVP_PKEY_base_id(key);
  switch (id) {
    case EVP_PKEY_RSA: kind = "an RSA key"; break;
    case EVP_PKEY_RSA_PSS: kind = "an RSA-PSS key"; break;
    case EVP_PKEY_EC: kind = "an EC key"; break;
    case EVP_PKEY_ED25519: kind = "an Ed25519 key"; break;
    case EVP_PKEY_ED448: kind = "an Ed448 key"; break;
    default: {
      const char* name = OBJ_nid2sn(id);
      kind = std::string("a key of type ") + (name ? name : "unknown");
    }
  }
  switch (scheme) {
    case SignatureScheme::rsaPkcs1: return id == EVP_PKEY_RSA;
    case SignatureScheme::rsaPss: return id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS;
    case SignatureScheme::ecdsa: return id == EVP_PKEY_EC;
    case SignatureScheme::ed25519: return id == EVP_PKEY_ED25519;
    case SignatureScheme::ed448: return id == EVP_PKEY_ED448;
  }
  return false;
}

// The signature of `tbs` with `key` by `algorithm`: for RSA the octets of
// the modulus' size, for ECDSA the DER Ecdsa-Sig-Value, for EdDSA the raw
// signature, as the BIT STRING holds them.
Result<Bytes> sign(std::span<const uint8_t> tbs, const SignatureAlgorithm& algorithm, EVP_PKEY* key) {
  std::string kind;
  if (!keyFits(algorithm.scheme, key, kind)) {
    return bareError("the key (" + kind + ") does not match the algorithm " + algorithm.name);
  }
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, digestOf(algorithm.digest), nullptr, key) != 1) {
    return bareError("signing with " + algorithm.name + " failed: " + cryptoError());
  }
  if (algorithm.scheme == SignatureScheme::rsaPss) {
    if (algorithm.saltLength > INT_MAX || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, digestOf(algorithm.mgf1Digest)) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(algorithm.saltLength)) != 1) {
      return bareError("the key does not allow " + algorithm.name + ": " + cryptoError());
    }
  }
  size_t size = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &size, tbs.data(), tbs.size()) != 1) {
    return bareError("signing with " + algorithm.name + " failed: " + cryptoError());
  }
  Bytes signature(size);
  if (EVP_DigestSign(ctx.get(), signature.data(), &size, tbs.data(), tbs.size()) != 1) {
    return bareError("signing with " + algorithm.name + " failed: " + cryptoError());
  }
  signature.resize(size);
  return signature;
}

// The parts of the input's frame a variant's must keep for a new signature
// to mean anything: the frame SEQUENCE's identifier and the form of its
// length, the AlgorithmIdentifier and the BIT STRING.
struct InputFrame {
  FrameShape shape = FrameShape::plain;
  Bytes identifier;
  bool indefinite = false, minimal = false;
  Bytes algorithm, bitString;
};

InputFrame partsOf(std::span<const uint8_t> octets, const SignedFrame& f, FrameShape shape) {
  const LengthAt& length = f.lengths[1];
  const auto range = [&](size_t from, size_t to) { return Bytes(octets.begin() + from, octets.begin() + to); };
  return {shape,        range(f.frameOffset, length.offset), length.indefinite, length.longForm == 0,
          range(f.algorithmOffset, f.algorithmEnd), range(f.bitStringOffset, f.signatureEnd)};
}

// Where the variant's frame departs from the input's, or null.
const char* frameBreak(const InputFrame& input, const InputFrame& variant) {
  if (variant.identifier != input.identifier || variant.indefinite != input.indefinite ||
      (input.minimal && !variant.minimal)) {
    return "the break is in the outer frame's SEQUENCE";
  }
  if (variant.algorithm != input.algorithm) return "the break is in the signature AlgorithmIdentifier";
  if (variant.bitString != input.bitString) return "the break is in the signature BIT STRING";
  return nullptr;
}

bool resignVariant(Bytes& variant, size_t& offset, const InputFrame& input, EVP_PKEY* key, std::string& why) {
  Result<SignedFrame> frame = readSignedFrame(variant, input.shape);
  if (!frame.ok()) {
    why = frame.err->message();
    return false;
  }
  const SignedFrame& f = frame.value;
  const std::span<const uint8_t> octets = variant;
  // A break of the frame itself, which a new signature would undo.
  if (const char* where = frameBreak(input, partsOf(octets, f, input.shape))) {
    why = where;
    return false;
  }
  Result<SignatureAlgorithm> algorithm =
      readSignatureAlgorithm(octets.subspan(f.algorithmOffset, f.algorithmEnd - f.algorithmOffset));
  if (!algorithm.ok()) {
    why = algorithm.err->message();
    return false;
  }
  Result<Bytes> signature = sign(octets.subspan(f.tbsOffset, f.tbsEnd - f.tbsOffset), algorithm.value, key);
  if (!signature.ok()) {
    why = signature.err->message();
    return false;
  }
  variant = replaceSignature(octets, f, signature.value, offset);
  return true;
}

}  // namespace

Result<Resigner> makeResigner(std::span<const uint8_t> keyFile, std::span<const uint8_t> input) {
  Result<Key> key = readKey(keyFile);
  if (!key.ok()) return *key.err;
  Result<FrameShape> shape = frameShapeOf(input);
  if (!shape.ok()) return *shape.err;
  const SignedFrame frame = readSignedFrame(input, shape.value).value;
  Resigner r;
  // The input itself, re-signed: what stops it stops its variants.
  auto parts = std::make_shared<const InputFrame>(partsOf(input, frame, shape.value));
  Bytes copy(input.begin(), input.end());
  size_t offset = 0;
  std::string why;
  if (!resignVariant(copy, offset, *parts, key.value.get(), why)) {
    r.warning = "the input itself cannot be re-signed: " + why;
  }
  std::shared_ptr<EVP_PKEY> shared(key.value.release(), KeyFree());
  r.resign = [shared, parts](Bytes& variant, size_t& at, std::string& reason) {
    return resignVariant(variant, at, *parts, shared.get(), reason);
  };
  return r;
}

const EVP_MD* digestOf(DigestName d) {
  switch (d) {
    case DigestName::sha1: return EVP_sha1();
    case DigestName::sha224: return EVP_sha224();
    case DigestName::sha256: return EVP_sha256();
    case DigestName::sha384: return EVP_sha384();
    case DigestName::sha512: return EVP_sha512();
    case DigestName::none: break;
  }
  return nullptr;
}

}  // namespace tagsmith
