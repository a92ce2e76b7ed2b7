// tagsmith-mutate -resign against libcrypto: keys, certificates, a CRL, a
// request and an OCSP response made by the openssl command at test time;
// every variant re-signed is checked with libcrypto's verification, and
// each variant against the same run without -resign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "child_process.h"
#include "resign/digest.h"
#include "resign/resign.h"

#if !defined(TAGSMITH_MUTATE_COMMAND)
#error "TAGSMITH_MUTATE_COMMAND must name the built tagsmith-mutate"
#endif

namespace tagsmith {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::slurp;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// The signature put back: lengths written again, the rest kept.

Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    if (c == ' ') continue;
    const int v = c <= '9' ? c - '0' : c - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

TEST(ReplaceSignature, LengthsInTheirFormOrTheFewestOctets) {
  // SEQUENCE { tbs INTEGER 5, AlgorithmIdentifier { Ed25519 }, BIT STRING },
  // with the frame's length in each form; the signature grows from 2 octets
  // to 200 or shrinks to 1.
  struct Case {
    const char* name;
    std::string_view frame;
    size_t signature;
    std::string_view head;  // the new octets up to the BIT STRING's contents
  };
  const Case cases[] = {
      {"short to long", "30 0f 02 01 05 30 05 06 03 2b 65 70 03 03 00 aa bb", 200,
       "30 81 d6 02 01 05 30 05 06 03 2b 65 70 03 81 c9 00"},
      {"short stays short", "30 0f 02 01 05 30 05 06 03 2b 65 70 03 03 00 aa bb", 1,
       "30 0e 02 01 05 30 05 06 03 2b 65 70 03 02 00"},
      {"a longer form kept", "30 83 00 00 11 02 01 05 30 05 06 03 2b 65 70 03 82 00 03 00 aa bb", 1,
       "30 83 00 00 10 02 01 05 30 05 06 03 2b 65 70 03 82 00 02 00"},
      {"indefinite kept", "30 80 02 01 05 30 05 06 03 2b 65 70 03 03 00 aa bb 00 00", 200,
       "30 80 02 01 05 30 05 06 03 2b 65 70 03 81 c9 00"},
  };
  for (const Case& c : cases) {
    const Bytes in = hex(c.frame);
    Result<SignedFrame> frame = readSignedFrame(in, FrameShape::plain);
    ASSERT_TRUE(frame.ok()) << c.name << ": " << frame.err->message();
    const Bytes signature(c.signature, 0x5a);
    size_t offset = frame.value.tbsOffset;  // moves where the frame's length grows
    size_t trailing = in.size();
    const Bytes out = replaceSignature(in, frame.value, signature, trailing);
    (void)replaceSignature(in, frame.value, signature, offset);
    Bytes expected = hex(c.head);
    expected.insert(expected.end(), signature.begin(), signature.end());
    if (c.frame.ends_with("00 00")) expected.insert(expected.end(), {0, 0});
    EXPECT_EQ(out, expected) << c.name;
    EXPECT_EQ(trailing, out.size()) << c.name << ": an offset past the signature moves with it";
    EXPECT_EQ(offset, static_cast<size_t>(std::find(expected.begin(), expected.end(), 0x02) - expected.begin()))
        << c.name;
  }
}

TEST(ReadSignedFrame, BrokenFramesSayWhere) {
  const struct {
    std::string_view octets;
    std::string_view why;
  } cases[] = {
      {"30 0f 02 20 05 30 05 06 03 2b 65 70 03 03 00 aa bb", "the to-be-signed element cannot be delimited"},
      {"30 0f 02 01 05 31 05 06 03 2b 65 70 03 03 00 aa bb", "no AlgorithmIdentifier SEQUENCE"},
      {"30 0f 02 01 05 30 05 06 03 2b 65 70 23 03 00 aa bb", "no primitive BIT STRING"},
      {"30 0f 02 01 05 30 05 06 03 2b 65 70 03 03 01 aa bb", "0 unused bits"},
      {"30 11 02 01 05 30 05 06 03 2b 65 70 03 03 00 aa bb 05 00", "octets follow"},
      {"30 10 02 01 05 30 05 06 03 2b 65 70 03 03 00 aa bb", "no SEQUENCE that ends"},
  };
  for (const auto& c : cases) {
    Result<SignedFrame> frame = readSignedFrame(hex(c.octets), FrameShape::plain);
    ASSERT_FALSE(frame.ok()) << c.octets;
    EXPECT_NE(frame.err->message().find(c.why), std::string::npos) << frame.err->message();
  }
}

// ---------------------------------------------------------------------------
// Objects made by the openssl command, mutated and re-signed.

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Whether the signature of the frame verifies over its to-be-signed octets
// with `key`, by libcrypto.
bool frameVerifies(const Bytes& octets, FrameShape shape, EVP_PKEY* key, std::string& algorithmName) {
  Result<SignedFrame> frame = readSignedFrame(octets, shape);
  if (!frame.ok()) return false;
  const SignedFrame& f = frame.value;
  const std::span<const uint8_t> all = octets;
  Result<SignatureAlgorithm> algorithm =
      readSignatureAlgorithm(all.subspan(f.algorithmOffset, f.algorithmEnd - f.algorithmOffset));
  if (!algorithm.ok()) return false;
  algorithmName = algorithm.value.name;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, digestOf(algorithm.value.digest), nullptr, key) != 1) return false;
  if (algorithm.value.scheme == SignatureScheme::rsaPss &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, digestOf(algorithm.value.mgf1Digest)) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(algorithm.value.saltLength)) != 1)) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), all.data() + f.signatureOffset, f.signatureEnd - f.signatureOffset,
                          all.data() + f.tbsOffset, f.tbsEnd - f.tbsOffset) == 1;
}

// One line of manifest.jsonl, its fields as text.
struct Row {
  std::string line;
  std::string field(const std::string& name) const {
    const size_t at = line.find("\"" + name + "\":");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    if (line[from] == '"') return line.substr(from + 1, line.find('"', from + 1) - from - 1);
    if (line[from] == '[') return line.substr(from, line.find(']', from) - from + 1);
    return line.substr(from, line.find_first_of(",}", from) - from);
  }
  bool resigned() const { return field("resigned") == "true"; }
};

std::vector<Row> rowsOf(const fs::path& manifest) {
  std::vector<Row> rows;
  std::istringstream lines(slurp(manifest));
  for (std::string line; std::getline(lines, line);) rows.push_back({line});
  return rows;
}

class Resign : public ::testing::Test {
 protected:
  // The keys and objects every test uses, made once.
  static void SetUpTestSuite() {
    scratch_ = new ScratchDir("tagsmith-resign");
    dir_ = scratch_->path();
    made_ = sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key"
               " && openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:1024 -out pss.key"
               " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key"
               " && openssl genpkey -algorithm ED25519 -out ed25519.key"
               " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out leaf.key"
               " && openssl req -new -key leaf.key -subj /CN=leaf -out leaf.csr"
               " && for k in rsa pss ec ed25519; do openssl req -x509 -key $k.key -subj /CN=ca-$k -days 30"
               " -out $k.pem || exit 1; done") == 0;
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(made_) << "the openssl command could not make the keys: " << slurp(dir_ / "log"); }

  // Runs a shell command in the directory; its status. Output goes to "log".
  static int sh(const std::string& command) {
    const std::string line = "cd '" + dir_.string() + "' && (" + command + ") >log 2>&1";
    return std::system(line.c_str());
  }

  // tagsmith-mutate on `input` into `out`, with `extra` options; its status.
  static int mutate(const std::string& input, const std::string& out, const std::string& extra = "") {
    return sh(std::string(TAGSMITH_MUTATE_COMMAND) + " -i " + input + " -o " + out + " " + extra);
  }

  static Key publicKeyOf(const std::string& keyFile) {
    const std::string pem = slurp(dir_ / keyFile);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  }

  struct Counts {
    size_t resigned = 0, unsigned_ = 0, parsed = 0;
  };

  // Mutates `input` with and without -resign KEY and checks each variant
  // against its unsigned twin: the same manifest row but for the fields of
  // -resign; re-signed, the same octets through the to-be-signed element
  // (length octets of the frame aside) and a signature `key` verifies; not
  // re-signed, the same octets and a reason. `parses` says whether
  // libcrypto reads a variant and whether its own verification passes.
  Counts check(const std::string& input, FrameShape shape, const std::string& keyFile,
               const std::function<bool(const Bytes&, EVP_PKEY*, const std::string&, bool&)>& parses = {}) {
    Counts n;
    const std::string name = fs::path(input).stem().string() + "-" + fs::path(keyFile).stem().string();
    EXPECT_EQ(mutate(input, name + "-plain"), 0) << slurp(dir_ / "log");
    EXPECT_EQ(mutate(input, name, "-resign " + keyFile), 0) << slurp(dir_ / "log");
    const Key key = publicKeyOf(keyFile);
    const std::vector<Row> plain = rowsOf(dir_ / (name + "-plain") / "manifest.jsonl");
    const std::vector<Row> rows = rowsOf(dir_ / name / "manifest.jsonl");
    EXPECT_EQ(rows.size(), plain.size());
    EXPECT_GT(rows.size(), 100u);
    for (size_t k = 0; k < rows.size() && k < plain.size(); ++k) {
      const Row& r = rows[k];
      const std::string file = r.field("file");
      const Bytes octets = bytesOf(slurp(dir_ / name / file));
      const Bytes before = bytesOf(slurp(dir_ / (name + "-plain") / file));
      std::string fields = ",\"resigned\":" + r.field("resigned");
      if (!r.resigned()) fields += ",\"resign_error\":\"" + r.field("resign_error") + "\"";
      // The same row but for the fields of -resign, and the offset, which
      // moves with the octets (checked below).
      std::string expected = plain[k].line;
      expected.insert(expected.size() - 1, fields);
      const std::string offset = "\"offset\":" + r.field("offset") + ",";
      const std::string offsetBefore = "\"offset\":" + plain[k].field("offset") + ",";
      expected.replace(expected.find(offsetBefore), offsetBefore.size(), offset);
      EXPECT_EQ(r.line, expected);
      // A break of the frame itself ([0], [0,1...], [0,2...]) is never
      // re-signed, one inside the to-be-signed element is unless the frame
      // or the algorithm does not read.
      const std::string path = r.field("path");
      const bool inFrame = path == "[0]" || path.starts_with("[0,1") || path.starts_with("[0,2");
      if (!r.resigned()) {
        ++n.unsigned_;
        EXPECT_FALSE(r.field("resign_error").empty()) << r.line;
        EXPECT_EQ(octets, before) << r.line;
        if (shape == FrameShape::plain && !inFrame) {
          EXPECT_FALSE(r.field("resign_error").starts_with("the break is in")) << r.line;
        }
        continue;
      }
      ++n.resigned;
      if (shape == FrameShape::plain) {
        EXPECT_FALSE(inFrame) << r.line;
      }
      std::string algorithm;
      EXPECT_TRUE(frameVerifies(octets, shape, key.get(), algorithm)) << r.line;
      Result<SignedFrame> now = readSignedFrame(octets, shape), then = readSignedFrame(before, shape);
      if (!now.ok() || !then.ok()) {
        ADD_FAILURE() << "frame does not read: " << r.line;
        continue;
      }
      const size_t at = std::stoul(r.field("offset")), atBefore = std::stoul(plain[k].field("offset"));
      if (atBefore >= then.value.tbsOffset && atBefore <= then.value.tbsEnd) {
        EXPECT_EQ(at - now.value.tbsOffset, atBefore - then.value.tbsOffset) << r.line;
      } else if (atBefore >= then.value.frameEnd) {
        EXPECT_EQ(at - now.value.frameEnd, atBefore - then.value.frameEnd) << r.line;
      } else if (shape == FrameShape::plain) {
        EXPECT_EQ(at, atBefore) << r.line;
      }
      const auto range = [](const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); };
      EXPECT_EQ(range(octets, now.value.tbsOffset, now.value.algorithmEnd),
                range(before, then.value.tbsOffset, then.value.algorithmEnd)) << r.line;
      bool verified = false;
      if (parses && parses(octets, key.get(), path, verified)) {
        ++n.parsed;
        EXPECT_TRUE(verified) << r.line;
      }
    }
    return n;
  }

  static ScratchDir* scratch_;
  static fs::path dir_;
  static bool made_;
};

ScratchDir* Resign::scratch_ = nullptr;
fs::path Resign::dir_;
bool Resign::made_ = false;

// A certificate libcrypto reads verifies with X509_verify, unless its two
// AlgorithmIdentifiers differ, which X509_verify takes for a bad signature.
bool certificateVerifies(const Bytes& der, EVP_PKEY* key, const std::string&, bool& verified) {
  const unsigned char* p = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  if (!cert) return false;
  const X509_ALGOR* outer = nullptr;
  X509_get0_signature(nullptr, &outer, cert.get());
  if (X509_ALGOR_cmp(outer, X509_get0_tbs_sigalg(cert.get())) != 0) return false;
  verified = X509_verify(cert.get(), key) == 1;
  return true;
}

TEST_F(Resign, CertificatesByEveryAlgorithm) {
  // A leaf issued by a CA of each kind, signed with each digest, mutated and
  // re-signed with the CA's key.
  const struct {
    const char* ca;
    const char* options;
    const char* algorithm;
  } cases[] = {
      {"rsa", "-sha1", "sha1WithRSAEncryption"},
      {"rsa", "-sha224", "sha224WithRSAEncryption"},
      {"rsa", "-sha256", "sha256WithRSAEncryption"},
      {"rsa", "-sha384", "sha384WithRSAEncryption"},
      {"rsa", "-sha512", "sha512WithRSAEncryption"},
      {"rsa", "-sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:20",
       "RSASSA-PSS (SHA-384, MGF1 SHA-384, salt 20)"},
      {"pss", "-sha256", "RSASSA-PSS (SHA-256, MGF1 SHA-256, salt 94)"},
      {"ec", "-sha256", "ecdsa-with-SHA256"},
      {"ec", "-sha384", "ecdsa-with-SHA384"},
      {"ec", "-sha512", "ecdsa-with-SHA512"},
      {"ed25519", "", "Ed25519"},
  };
  int serial = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ca) + " " + c.options);
    const std::string leaf = "leaf" + std::to_string(serial) + ".pem";
    ASSERT_EQ(sh(std::string("openssl x509 -req -in leaf.csr -CA ") + c.ca + ".pem -CAkey " + c.ca +
                 ".key -days 30 -set_serial " + std::to_string(serial++) + " " + c.options + " -out " + leaf),
              0)
        << slurp(dir_ / "log");
    std::string algorithm;
    const Key key = publicKeyOf(std::string(c.ca) + ".key");
    const std::string pem = slurp(dir_ / leaf);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> seed(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(seed);
    unsigned char* der = nullptr;
    const int size = i2d_X509(seed.get(), &der);
    const Bytes seedOctets(der, der + size);
    OPENSSL_free(der);
    ASSERT_TRUE(frameVerifies(seedOctets, FrameShape::plain, key.get(), algorithm));
    EXPECT_EQ(algorithm, c.algorithm);

    const Counts n = check(leaf, FrameShape::plain, std::string(c.ca) + ".key", certificateVerifies);
    EXPECT_GT(n.resigned, 100u);
    EXPECT_GT(n.parsed, 50u);

    // openssl verify gets past the signature of variants broken inside the
    // to-be-signed element: whatever it finds, it is no signature failure.
    // One run for the six (an openssl start-up is most of the time here); it
    // says "FILE: OK" of each that passes, and each failure under its name.
    const std::string dir = fs::path(leaf).stem().string() + "-" + c.ca;
    std::vector<std::string> tried;
    for (const Row& r : rowsOf(dir_ / dir / "manifest.jsonl")) {
      if (!r.resigned() || !r.field("path").starts_with("[0,0,") || r.field("clause") == "null" || tried.size() == 6) {
        continue;
      }
      bool verified = false;
      if (!certificateVerifies(bytesOf(slurp(dir_ / dir / r.field("file"))), key.get(), "", verified)) continue;
      tried.push_back(dir + "/" + r.field("file"));
    }
    ASSERT_EQ(tried.size(), 6u);
    std::string files;
    for (const std::string& f : tried) files += " " + f;
    sh("openssl verify -CAfile " + std::string(c.ca) + ".pem" + files);
    const std::string log = slurp(dir_ / "log");
    EXPECT_EQ(log.find("signature failure"), std::string::npos) << log;
    size_t passed = 0;
    for (const std::string& f : tried) passed += log.find(f + ": OK\n") != std::string::npos;
    std::printf("%s %s: openssl verify passes %zu of %zu\n", c.ca, c.options, passed, tried.size());
  }
}

TEST_F(Resign, CrlRequestAndOcspResponse) {
  // A CRL revoking a leaf, and an OCSP response about it, by the RSA CA; a
  // request re-signed with its own key.
  ASSERT_EQ(sh("openssl x509 -req -in leaf.csr -CA rsa.pem -CAkey rsa.key -days 30 -set_serial 2 -out revoked.pem"
               " && printf '[ca]\\ndefault_ca = d\\n[d]\\ndatabase = index.txt\\ncrlnumber = crlnumber\\n"
               "default_md = sha256\\ndefault_crl_days = 30\\n' >ca.cnf && : >index.txt && echo 01 >crlnumber"
               " && openssl ca -config ca.cnf -keyfile rsa.key -cert rsa.pem -revoke revoked.pem"
               " && openssl ca -gencrl -config ca.cnf -keyfile rsa.key -cert rsa.pem -out crl.pem"
               " && openssl ocsp -issuer rsa.pem -cert revoked.pem -no_nonce -reqout request.der"
               " && openssl ocsp -index index.txt -rsigner rsa.pem -rkey rsa.key -CA rsa.pem -reqin request.der"
               " -respout response.der -ndays 1"),
            0)
      << slurp(dir_ / "log");

  Counts n = check("crl.pem", FrameShape::plain, "rsa.key", [](const Bytes& der, EVP_PKEY* key, const std::string& path, bool& verified) {
    const unsigned char* p = der.data();
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())),
                                                            X509_CRL_free);
    // X509_CRL_verify also takes AlgorithmIdentifiers that differ for a bad
    // signature: the list's own is its second element.
    if (!crl || path.starts_with("[0,0,1")) return false;
    verified = X509_CRL_verify(crl.get(), key) == 1;
    return true;
  });
  EXPECT_GT(n.resigned, 3 * n.unsigned_);
  EXPECT_GT(n.parsed, 50u);

  n = check("leaf.csr", FrameShape::plain, "leaf.key", [](const Bytes& der, EVP_PKEY* key, const std::string&, bool& verified) {
    const unsigned char* p = der.data();
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())),
                                                            X509_REQ_free);
    if (!req) return false;
    verified = X509_REQ_verify(req.get(), key) == 1;
    return true;
  });
  EXPECT_GT(n.resigned, n.unsigned_);
  EXPECT_GT(n.parsed, 50u);

  // libcrypto checks a response's signature over the to-be-signed element as
  // it writes it again, so only variants that keep DER there verify.
  n = check("response.der", FrameShape::ocspResponse, "rsa.key", [](const Bytes& der, EVP_PKEY* key, const std::string&, bool& verified) {
    const unsigned char* p = der.data();
    std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> response(
        d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())), OCSP_RESPONSE_free);
    std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(
        response ? OCSP_response_get1_basic(response.get()) : nullptr, OCSP_BASICRESP_free);
    if (!basic) return false;
    Result<SignedFrame> frame = readSignedFrame(der, FrameShape::ocspResponse);
    unsigned char* again = nullptr;
    const int size = i2d_OCSP_BASICRESP(basic.get(), &again);
    const bool same = frame.ok() && size > 0 &&
                      Bytes(again, again + size) == Bytes(der.begin() + frame.value.frameOffset,
                                                          der.begin() + frame.value.frameEnd);
    OPENSSL_free(again);
    if (!same) return false;
    verified = ASN1_item_verify(ASN1_ITEM_rptr(OCSP_RESPDATA), OCSP_resp_get0_tbs_sigalg(basic.get()),
                                OCSP_resp_get0_signature(basic.get()),
                                const_cast<OCSP_RESPDATA*>(OCSP_resp_get0_respdata(basic.get())), key) == 1;
    return true;
  });
  EXPECT_GT(n.resigned, 3 * n.unsigned_);
  EXPECT_GT(n.parsed, 20u);
}

TEST_F(Resign, LongerSignatureAndKeysThatDoNotFit) {
  // A leaf signed with P-256 re-signed with a P-521 key: the signature
  // grows from about 71 octets to about 139, and the BIT STRING's length
  // from the short form to the long.
  ASSERT_EQ(sh("openssl x509 -req -in leaf.csr -CA ec.pem -CAkey ec.key -days 30 -set_serial 3 -sha256 -out small.pem"
               " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out p521.key"),
            0)
      << slurp(dir_ / "log");
  const Counts n = check("small.pem", FrameShape::plain, "p521.key");
  EXPECT_GT(n.resigned, 100u);
  for (const Row& r : rowsOf(dir_ / "small-p521" / "manifest.jsonl")) {
    if (!r.resigned()) continue;
    const Bytes octets = bytesOf(slurp(dir_ / "small-p521" / r.field("file")));
    Result<SignedFrame> frame = readSignedFrame(octets, FrameShape::plain);
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(octets[frame.value.bitStringOffset + 1], 0x81) << r.line;
  }
  // A key that does not fit: every variant stays unsigned, and the run says
  // why once.
  EXPECT_EQ(mutate("small.pem", "mismatch", "-resign pss.key"), 0);
  EXPECT_NE(slurp(dir_ / "log").find("Warning: -resign: the input itself cannot be re-signed: the key (an RSA-PSS "
                                     "key) does not match the algorithm ecdsa-with-SHA256"),
            std::string::npos)
      << slurp(dir_ / "log");
  for (const Row& r : rowsOf(dir_ / "mismatch" / "manifest.jsonl")) {
    EXPECT_FALSE(r.resigned()) << r.line;
  }
}

TEST_F(Resign, RefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(sh("printf '\\060\\003\\002\\001\\005' >sequence.der && echo not a key >text.key"), 0);
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"-i ec.pem -o refused -resign missing.key", "Error opening missing.key: open missing.key: "},
      {"-i ec.pem -o refused -resign text.key",
       "Error: -resign text.key: no private key in it (PEM or DER, not encrypted)\n"},
      {"-i sequence.der -o refused -resign ec.key",
       "Error: -resign ec.key: the input is not a signed object (SEQUENCE { to-be-signed, AlgorithmIdentifier, "
       "BIT STRING }): outer frame broken: no AlgorithmIdentifier SEQUENCE after the to-be-signed element\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sh(std::string(TAGSMITH_MUTATE_COMMAND) + " " + c.args) >> 8, 1) << c.args;
    EXPECT_EQ(slurp(dir_ / "log").rfind(c.message, 0), 0u) << slurp(dir_ / "log");
    EXPECT_FALSE(fs::exists(dir_ / "refused")) << c.args;
  }
}

}  // namespace
}  // namespace tagsmith
