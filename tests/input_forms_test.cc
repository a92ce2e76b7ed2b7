// The input forms of the way back, through decompileInput(): PEM blocks, hexadecimal
// digits and bare Base64. Every success must compile back to the octets it
// reports.
#include <tagsmith/tagsmith.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using tagsmith::InputForm;
using Octets = std::vector<std::uint8_t>;

const Octets kFive = {0x30, 0x03, 0x02, 0x01, 0x05};  // SEQUENCE { INTEGER { 5 } }
const char* const kFivePEM = "-----BEGIN TEST-----\nMAMCAQU=\n-----END TEST-----\n";

Octets octetsOf(const std::string& s) { return Octets(s.begin(), s.end()); }

// Decodes `input`, expects success, and checks that the text compiles back to
// the octets reported.
Octets decoded(const std::string& input, InputForm form) {
  const tagsmith::DecompileResult r = tagsmith::decompileInput(input, form);
  EXPECT_TRUE(r.ok()) << input << "\n" << r.error->message;
  if (!r.ok()) return {};
  const tagsmith::CompileResult back = tagsmith::compile(r.text);
  EXPECT_TRUE(back.ok()) << r.text << "\n" << back.error->message;
  EXPECT_EQ(back.octets, r.octets) << r.text;
  return r.octets;
}

struct Decodes {
  const char* what;
  std::string input;
  Octets want;
};

struct Fails {
  const char* what;
  std::string input;
  std::string message;  // as the command prints it after "Error decoding input: "
  std::int64_t line;
};

void expectFailures(const std::vector<Fails>& cases, InputForm form) {
  for (const Fails& c : cases) {
    const tagsmith::DecompileResult r = tagsmith::decompileInput(c.input, form);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error->message, c.message) << c.what;
    EXPECT_EQ(r.error->line, c.line) << c.what;
    EXPECT_TRUE(r.text.empty() && r.octets.empty()) << c.what;
  }
}

TEST(InputForms, PemBlocks) {
  const std::vector<Decodes> cases = {
      {"one block", kFivePEM, kFive},
      {"CRLF, trailing white space, blank and indented lines",
       "-----BEGIN TEST-----  \r\n\r\n  MAMC\r\n\tAQU=\r\n-----END TEST----- \r\n", kFive},
      {"explanatory text around and between",
       "Subject: test\n-----BEGIN A-----\nAQ==\n-----END A-----\nbetween\n"
       "-----BEGIN B-----\nAgM\n-----END B-----\ntrailing text, no line feed",
       {0x01, 0x02, 0x03}},
      {"an empty block", "-----BEGIN EMPTY-----\n-----END EMPTY-----\n", {}},
      {"no line feed after END", "-----BEGIN TEST-----\nMAMCAQU=\n-----END TEST-----", kFive},
      {"a stray END outside any block is text", "-----END X-----\n" + std::string(kFivePEM), kFive},
      {"the largest line-long block",
       "-----BEGIN X-----\n" + std::string(64, 'A') + "\n" + std::string(64, '/') + "\n-----END X-----\n",
       [] {
         Octets o(48, 0);
         o.insert(o.end(), 48, 0xFF);
         return o;
       }()},
  };
  for (const Decodes& c : cases) EXPECT_EQ(decoded(c.input, InputForm::binary), c.want) << c.what;
}

TEST(InputForms, PemCommentsNameEachBlockSafely) {
  const tagsmith::DecompileResult r = tagsmith::decompileInput(
      "-----BEGIN A-----\nAQ==\n-----END A-----\n-----BEGIN \t\xff \xc2\x85\"-----\nAgM=\n-----END \t\xff "
      "\xc2\x85\"-----\n",
      InputForm::binary);
  ASSERT_TRUE(r.ok()) << r.error->message;
  EXPECT_EQ(r.text.find("# PEM block 1 \"A\" (1 octet)\n"), 0u) << r.text;
  EXPECT_NE(r.text.find("\n# PEM block 2 \"\\t\\xff \\u0085\\\"\" (2 octets)\n"), std::string::npos) << r.text;
  EXPECT_EQ(tagsmith::compile(r.text).octets, (Octets{0x01, 0x02, 0x03}));
}

TEST(InputForms, PemErrorsNameTheLine) {
  expectFailures(
      {
          {"bad character", "intro\n-----BEGIN CERTIFICATE-----\nMAMC\nAQ!U\n-----END CERTIFICATE-----\n",
           "line 4: invalid Base64 in PEM block \"CERTIFICATE\": unexpected character \"!\"", 4},
          {"no END", "-----BEGIN X-----\nMAMCAQU=\n", "line 1: no END line for PEM block \"X\"", 1},
          {"a BEGIN inside a block", "-----BEGIN X-----\nAQ==\n-----BEGIN Y-----\nAQ==\n-----END Y-----\n",
           "line 1: no END line for PEM block \"X\"", 1},
          {"END of another label", "a\n-----BEGIN X-----\nAQ==\n-----END Y-----\n",
           "line 4: PEM block \"X\" ends with the label \"Y\"", 4},
          {"a header line", "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\nAQ==\n-----END RSA PRIVATE KEY-----\n",
           "line 2: header line in PEM block \"RSA PRIVATE KEY\" (PEM headers are not read)", 2},
          {"data after padding", "-----BEGIN X-----\nAQ==\nAQ==\n-----END X-----\n",
           "line 3: invalid Base64 in PEM block \"X\": data after \"=\" padding", 3},
          {"a lone last character", "-----BEGIN X-----\nMAMCA\n\n-----END X-----\n",
           "line 2: invalid Base64 in PEM block \"X\": a single character in the last group", 2},
          {"the second block is broken", std::string(kFivePEM) + "-----BEGIN B-----\n====\n-----END B-----\n",
           "line 5: invalid Base64 in PEM block \"B\": misplaced \"=\"", 5},
      },
      InputForm::binary);
}

TEST(InputForms, BinaryIsTakenAsItIs) {
  const std::vector<std::string> cases = {
      "",
      "\x30\x03\x02\x01\x05",
      // Armour text inside binary octets: not a whole line, or control
      // characters elsewhere in the input.
      "\x04\x21-----BEGIN X-----\nAQ==\n-----END X-----\n",
      std::string("\x30\x2a\x04\x28\n-----BEGIN X-----\nAQ==\n-----END X-----\n\x00", 43),
      // Armour-like lines that are not BEGIN lines.
      " -----BEGIN X-----\nAQ==\n-----END X-----\n",
      "-----BEGIN X----\nAQ==\n-----END X-----\n",
      "-----BEGINX-----\n",
      "\xff\xfe binary \x80 noise\r\n",
  };
  for (const std::string& input : cases)
    EXPECT_EQ(decoded(input, InputForm::binary), octetsOf(input)) << input;
}

TEST(InputForms, Hexadecimal) {
  const std::vector<Decodes> cases = {
      {"plain", "3003020105", kFive},
      {"pairs, colons, mixed case, CRLF, tabs", "30:03\t02 01\r\n05\n", kFive},
      {"wrapped in the middle of a pair", "30030\n20105", kFive},
      {"upper and lower case", "aBcDeF", {0xAB, 0xCD, 0xEF}},
      {"nothing but separators", " :\n\t\r\n", {}},
  };
  for (const Decodes& c : cases) EXPECT_EQ(decoded(c.input, InputForm::hex), c.want) << c.what;

  expectFailures(
      {
          {"odd count", "30 03\n02 01 0\n\n", "line 2: odd number of hexadecimal digits", 2},
          {"a letter", "30 03\n0g", "line 2: unexpected character \"g\" in hexadecimal input", 2},
          {"a 0x prefix", "0x30", "line 1: unexpected character \"x\" in hexadecimal input", 1},
          {"a UTF-8 character", "30\n\n\xc3\xa9", "line 3: unexpected character \"\xc3\xa9\" in hexadecimal input", 3},
          {"a byte that is no UTF-8", "\xff", "line 1: unexpected character \"\\xff\" in hexadecimal input", 1},
      },
      InputForm::hex);
}

TEST(InputForms, Base64) {
  const std::vector<Decodes> cases = {
      {"padded", "MAMCAQU=", kFive},
      {"unpadded", "MAMCAQU", kFive},
      {"padding cut short", "AQ=", {0x01}},
      {"line breaks and white space", " MAM\r\n\tCAQU=\n\n", kFive},
      {"whole groups", "AQID", {0x01, 0x02, 0x03}},
      {"unused bits set", "AR==", {0x01}},
      {"empty", "", {}},
  };
  for (const Decodes& c : cases) EXPECT_EQ(decoded(c.input, InputForm::base64), c.want) << c.what;

  expectFailures(
      {
          {"bad character", "MAMC\nAQ-U", "line 2: invalid Base64: unexpected character \"-\"", 2},
          {"URL-safe alphabet", "AQ_U", "line 1: invalid Base64: unexpected character \"_\"", 1},
          {"padding too early", "A===", "line 1: invalid Base64: misplaced \"=\"", 1},
          {"too much padding", "AQ===", "line 1: invalid Base64: misplaced \"=\"", 1},
          {"data after padding", "AQ==\nAQ==", "line 2: invalid Base64: data after \"=\" padding", 2},
          {"a single last character", "MAMCA\n\n", "line 1: invalid Base64: a single character in the last group", 1},
          {"PEM armour", kFivePEM, "line 1: invalid Base64: unexpected character \"-\"", 1},
      },
      InputForm::base64);
}

}  // namespace
