// The definitions table and the field matcher: every element of real
// documents named, CHOICE alternatives and open types named inside, and
// octets that stop matching left unnamed from there on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compile/group_compiler.h"
#include "schema/matcher.h"
#include "schema/schema.h"
#include "tagsmith/tagsmith.h"
#include "test_util.h"
#include "ber/walk.h"

namespace tagsmith {
namespace {

struct Named {
  int depth;
  std::string tag;
  std::string field;
  std::string path;
};

// The walk over `octets` with a matcher beside it: one line for each
// element.
std::vector<Named> nameAll(const Bytes& octets, uint32_t root = FieldMatcher::kFindRoot,
                           const Schema& schema = builtinSchema()) {
  struct Sink {
    FieldMatcher m;
    std::vector<Named> out;
    void add(const ElementHeader& h, int depth) {
      out.push_back({depth, std::to_string(h.tag.tagClass >> 6) + ":" + std::to_string(h.tag.number),
                     std::string(m.field()), m.path()});
    }
    void open(const ElementHeader& h, ContentsForm form, int depth) {
      m.open(h, form);
      add(h, depth);
    }
    void primitive(const ElementHeader& h, std::span<const uint8_t> contents, int depth) {
      m.primitive(h, contents);
      add(h, depth);
    }
    void close(ContentsForm, size_t, bool, int) { m.close(); }
    void noise(size_t, std::span<const uint8_t>, const NoiseReason&, int) { m.noise(); }
  } sink{FieldMatcher(schema, octets, root), {}};
  walkElements(octets, sink);
  return sink.out;
}

Bytes compileFile(const std::string& name) {
  std::ifstream f(std::string(TAGSMITH_EXAMPLES) + "/" + name);
  std::stringstream text;
  text << f.rdbuf();
  Result<Bytes> octets = compileText(text.str());
  EXPECT_TRUE(octets.ok()) << name;
  return octets.ok() ? octets.value : Bytes{};
}

Bytes compile(std::string_view text) {
  Result<Bytes> octets = compileText(text);
  EXPECT_TRUE(octets.ok()) << text;
  return octets.ok() ? octets.value : Bytes{};
}

const Named* findPath(const std::vector<Named>& all, std::string_view path) {
  for (const Named& n : all)
    if (n.path == path) return &n;
  return nullptr;
}

TEST(Schema, BuiltinTableReads) {
  Result<Schema> parsed = parseSchema(schemaTableText());
  ASSERT_TRUE(parsed.ok()) << parsed.err->message();
  const Schema& s = builtinSchema();
  EXPECT_GT(s.nodes.size(), 200u);
  EXPECT_NE(s.rootNamed("certificate"), kNone);
  EXPECT_EQ(s.rootNamed("Certificate"), s.rootNamed("CERTIFICATE"));
  EXPECT_EQ(s.rootNamed("no-such-kind"), kNone);
  EXPECT_EQ(s.rootForLabel("X509 CRL"), s.rootNamed("crl"));
  EXPECT_EQ(s.rootForLabel("PRIVATE KEY"), s.rootNamed("private-key"));
}

TEST(Schema, ParseErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"type A SEQUENCE\n  b NoSuchType\n", "line 2: no type NoSuchType"},
      {"type A SEQUENCE\ntype A INTEGER\n", "line 2: type A defined twice"},
      {"type A SEQUENCE\n  b INTEGER\n  c ANY open=d:m\n", "line 3: no earlier component d"},
      {"type A BIT-STRING x(y)\n", "line 1: invalid named bit x(y)"},
      {"  b INTEGER\n", "line 1: an indented line outside a type or map"},
      {"root r Missing\n", "line 1: no type Missing"},
      {"map m\n  1.2.3.4 Missing\n", "line 2: no type Missing"},
      {"map m\n  1.99.3 INTEGER\n", "line 2: invalid identifier"},
      {"bogus\n", "line 1: unknown line"},
  };
  for (const Case& c : cases) {
    Result<Schema> parsed = parseSchema(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.err->message(), c.message) << c.text;
  }
}

TEST(Schema, ExampleCertificateIsNamedThroughout) {
  const auto all = nameAll(compileFile("certificate.txt"));
  ASSERT_GT(all.size(), 40u);
  for (const Named& n : all) EXPECT_FALSE(n.field.empty()) << "depth " << n.depth << " tag " << n.tag << " after " << n.path;
  EXPECT_EQ(all[0].field, "Certificate");
  EXPECT_EQ(all[0].path, "");
  const Named* serial = findPath(all, "tbsCertificate.serialNumber");
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->field, "serialNumber");
  EXPECT_NE(findPath(all, "tbsCertificate.version"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.issuer.rdnSequence[0][0].type"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.issuer.rdnSequence[0][0].value"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.validity.notBefore.utcTime"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.extensions[0].extnID"), nullptr);
  // The public key's algorithm parameters (the named curve) and the
  // signature value (an ECDSA-Sig-Value in the BIT STRING).
  EXPECT_NE(findPath(all, "tbsCertificate.subjectPublicKeyInfo.algorithm.parameters.namedCurve"), nullptr);
  EXPECT_NE(findPath(all, "signature.r"), nullptr);
  EXPECT_NE(findPath(all, "signature.s"), nullptr);
}

TEST(Schema, ElementsCarryFieldAndPath) {
  const Bytes octets = compileFile("certificate.txt");
  const std::vector<Element> all = elements(octets);
  ASSERT_GT(all.size(), 40u);
  EXPECT_EQ(all[0].field, "Certificate");
  EXPECT_EQ(all[0].path, "");
  bool serial = false;
  for (const Element& e : all) {
    EXPECT_FALSE(e.field.empty()) << e.offset;
    if (e.path == "tbsCertificate.serialNumber") serial = e.field == "serialNumber" && e.tag == "INTEGER";
  }
  EXPECT_TRUE(serial);
  // Octets no definition knows: nothing named.
  for (const Element& e : elements(compile("[APPLICATION 3] { BOOLEAN { TRUE } }"))) {
    EXPECT_EQ(e.field, "");
    EXPECT_EQ(e.path, "");
  }
}

TEST(Schema, OtherExamplesAreFound) {
  struct Case {
    const char* file;
    const char* rootField;
  } cases[] = {{"certificate-request.txt", "CertificationRequest"},
               {"private-key.txt", "OneAsymmetricKey"},
               {"signed-data-ber.txt", "ContentInfo"}};
  for (const Case& c : cases) {
    const auto all = nameAll(compileFile(c.file));
    ASSERT_FALSE(all.empty()) << c.file;
    EXPECT_EQ(all[0].field, c.rootField) << c.file;
    size_t named = 0;
    for (const Named& n : all) named += !n.field.empty();
    EXPECT_EQ(named, all.size()) << c.file;
  }
}

// A certificate's extensions: a subjectAltName of GeneralNames (a CHOICE),
// a basicConstraints, and one whose value is junk after its first element.
constexpr std::string_view kExtensions = R"(
SEQUENCE {
  SEQUENCE {
    [0] { INTEGER { 2 } }
    INTEGER { 5 }
    SEQUENCE { OBJECT_IDENTIFIER { 1.2.840.113549.1.1.11 } NULL {} }
    SEQUENCE { SET { SEQUENCE { OBJECT_IDENTIFIER { 2.5.4.3 } UTF8String { "a" } } } }
    SEQUENCE { UTCTime { "250101000000Z" } GeneralizedTime { "20500101000000Z" } }
    SEQUENCE { }
    SEQUENCE {
      SEQUENCE { OBJECT_IDENTIFIER { 1.2.840.113549.1.1.1 } NULL {} }
      BIT_STRING { `00` SEQUENCE { INTEGER { 7 } INTEGER { 3 } } }
    }
    [3] {
      SEQUENCE {
        SEQUENCE {
          OBJECT_IDENTIFIER { 2.5.29.17 }
          OCTET_STRING { SEQUENCE { [2 PRIMITIVE] { "example.com" } [4] { SEQUENCE { SET { SEQUENCE {
            OBJECT_IDENTIFIER { 2.5.4.3 } PrintableString { "x" } } } } } } }
        }
        SEQUENCE {
          OBJECT_IDENTIFIER { 2.5.29.19 }
          BOOLEAN { TRUE }
          OCTET_STRING { SEQUENCE { BOOLEAN { TRUE } INTEGER { 0 } } }
        }
        SEQUENCE {
          OBJECT_IDENTIFIER { 2.5.29.19 }
          OCTET_STRING { SEQUENCE { BOOLEAN { TRUE } OCTET_STRING { "junk" } INTEGER { 1 } } }
        }
      }
    }
  }
  SEQUENCE { OBJECT_IDENTIFIER { 1.2.840.113549.1.1.11 } NULL {} }
  BIT_STRING { `0001` }
}
)";

TEST(Schema, ChoicesOpenTypesAndJunk) {
  const auto all = nameAll(compile(kExtensions));
  const Named* dns = findPath(all, "tbsCertificate.extensions[0].extnValue[0].dNSName");
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(dns->field, "dNSName");
  const Named* directory = findPath(all, "tbsCertificate.extensions[0].extnValue[1].directoryName");
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->field, "directoryName");
  EXPECT_NE(findPath(all, "tbsCertificate.extensions[0].extnValue[1].directoryName.rdnSequence[0][0].value.printableString"),
            nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.extensions[1].critical"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.extensions[1].extnValue.cA"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.extensions[1].extnValue.pathLenConstraint"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.signature.parameters"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.subjectPublicKeyInfo.subjectPublicKey.modulus"), nullptr);
  EXPECT_NE(findPath(all, "tbsCertificate.subjectPublicKeyInfo.subjectPublicKey.publicExponent"), nullptr);

  // The third extension: named up to the junk, which and what follows it
  // in its SEQUENCE are not; then the certificate goes on named.
  std::vector<std::string> third;
  bool in = false;
  for (const Named& n : all) {
    if (n.path == "tbsCertificate.extensions[2]") in = true;
    else if (in && n.depth <= 3) in = false;
    if (in) third.push_back(n.path);
  }
  EXPECT_EQ(third, (std::vector<std::string>{"tbsCertificate.extensions[2]", "tbsCertificate.extensions[2].extnID",
                                             "tbsCertificate.extensions[2].extnValue",
                                             "tbsCertificate.extensions[2].extnValue",
                                             "tbsCertificate.extensions[2].extnValue.cA", "", ""}));
  EXPECT_EQ(all.back().path, "signature");
}

TEST(Schema, RecursiveTypesAndDepth) {
  // A nest of SEQUENCEs is the start of an OCSP request (tbsRequest,
  // requestList, Request, reqCert, hashAlgorithm), deeper than that no
  // definition's: the rest is unnamed, at any depth.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "SEQUENCE { ";
  for (int i = 0; i < 5000; ++i) deep += "} ";
  const auto all = nameAll(compile(deep));
  ASSERT_EQ(all.size(), 5000u);
  EXPECT_EQ(all[5].path, "tbsRequest.requestList[0].reqCert.hashAlgorithm");
  for (size_t i = 6; i < all.size(); ++i) ASSERT_EQ(all[i].field, "") << i;
}

TEST(Schema, ForcedRootAndUnknownDocuments) {
  const Schema& s = builtinSchema();
  // An RSAPublicKey is no certificate: forced, its first element is named
  // and the rest not; found, it is an RSA public key.
  const Bytes key = compile("SEQUENCE { INTEGER { 7 } INTEGER { 3 } }");
  const auto forced = nameAll(key, s.rootNamed("certificate"));
  EXPECT_EQ(forced[0].field, "Certificate");
  EXPECT_EQ(forced[1].field, "");
  const auto found = nameAll(key);
  EXPECT_EQ(found[1].path, "modulus");
  // Octets no root names.
  const auto none = nameAll(compile("[APPLICATION 5] { INTEGER { 1 } }"));
  for (const Named& n : none) EXPECT_EQ(n.field, "");
}

}  // namespace
}  // namespace tagsmith
