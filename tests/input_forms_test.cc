// The input forms of the way back, through decompileInput(): PEM blocks, hexadecimal
// digits and bare Base64. Every success must compile back to the octets it
// reports.
#include <tagsmith/tagsmith.h>

#include <gtest/gtest.h>

#include "decompile/input_forms.h"

#include <algorithm>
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
      {"indented four spaces, as in mail", "    -----BEGIN TEST-----\n    MAMCAQU=\n    -----END TEST-----\n", kFive},
      {"CR line ends alone", "intro\r-----BEGIN TEST-----\rMAMCAQU=\r-----END TEST-----\r", kFive},
      {"a UTF-8 byte-order mark", "\xef\xbb\xbf" + std::string(kFivePEM), kFive},
      {"a trailing NUL and Ctrl-Z", std::string(kFivePEM) + std::string("\0\x1a\0", 3), kFive},
      {"the largest line-long block",
       "-----BEGIN X-----\n" + std::string(64, 'A') + "\n" + std::string(64, '/') + "\n-----END X-----\n",
       [] {
         Octets o(96, 0xFF);
         std::fill_n(o.begin(), 48, 0);
         return o;
       }()},
  };
  for (const Decodes& c : cases) EXPECT_EQ(decoded(c.input, InputForm::detect), c.want) << c.what;
}

// UTF-16 with a byte-order mark: `text` (ASCII) in either order.
std::string utf16(const std::string& text, bool little) {
  std::string out = little ? "\xff\xfe" : "\xfe\xff";
  for (char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

TEST(InputForms, Utf16TextIsReadOrRefused) {
  for (bool little : {true, false}) {
    EXPECT_EQ(decoded(utf16(kFivePEM, little), InputForm::detect), kFive) << little;
    EXPECT_EQ(decoded(utf16(kFivePEM, little), InputForm::pem), kFive) << little;
    EXPECT_EQ(decoded(utf16("30 03\n02 01 05", little), InputForm::hex), kFive) << little;
  }
  expectFailures({{"odd length", utf16(kFivePEM, true) + "x",
                   "line 4: invalid UTF-16LE text: an odd number of octets", 4},
                  {"unpaired surrogate", utf16("-----BEGIN A-----\n", false) + std::string("\xd8\x00", 2),
                   "line 2: invalid UTF-16BE text: an unpaired surrogate", 2}},
                 InputForm::pem);
  // Detection never fails on octets: broken UTF-16 is octets.
  const std::string broken = utf16(kFivePEM, true) + "x";
  EXPECT_EQ(decoded(broken, InputForm::detect), octetsOf(broken));
}

// What decompileInput() says the input was read as, and why.
TEST(InputForms, ReadAsLabelsAndWarnings) {
  // A well-formed DER SEQUENCE { UTF8String { PEM text } }: every octet is
  // printable or white space, and it holds armour.
  const std::string inner = "\n-----BEGIN A-----\nAQ==\n-----END A-----\n";
  const std::string der = std::string("\x30") + char(inner.size() + 2) + "\x0c" + char(inner.size()) + inner;
  const std::string binary = std::string("\x04\x01x\n") + kFivePEM;
  struct Case {
    const char* what;
    std::string input;
    InputForm form;
    std::string readAs;
    std::vector<std::string> labels;
    std::vector<std::string> warnings;
    Octets octets;
  };
  const std::vector<Case> cases = {
      {"PEM", std::string(kFivePEM) + "-----BEGIN B-----\nAQ==\n-----END B-----\n", InputForm::detect, "pem",
       {"TEST", "B"}, {}, {0x30, 0x03, 0x02, 0x01, 0x05, 0x01}},
      {"whole BER holding armour", der, InputForm::detect, "der", {},
       {"the input holds PEM armour (a BEGIN line at line 2) but is read as octets, as it is whole BER elements; "
        "-form pem reads the PEM"},
       octetsOf(der)},
      {"the same as PEM", der, InputForm::pem, "pem", {"A"}, {}, {0x01}},
      {"binary holding armour", binary, InputForm::detect, "der", {},
       {"the input holds PEM armour (a BEGIN line at line 2) but is read as octets: line 1 holds the control "
        "character \"\\x04\"; -form pem reads the PEM"},
       octetsOf(binary)},
      {"PEM as octets", kFivePEM, InputForm::der, "der", {}, {}, octetsOf(kFivePEM)},
      {"hexadecimal", "3003020105", InputForm::hex, "hex", {}, {}, kFive},
      {"Base64", "MAMCAQU", InputForm::base64, "base64", {}, {}, kFive},
  };
  for (const Case& c : cases) {
    const tagsmith::DecompileResult r = tagsmith::decompileInput(c.input, c.form);
    ASSERT_TRUE(r.ok()) << c.what << r.error->message;
    EXPECT_EQ(r.readAs, c.readAs) << c.what;
    EXPECT_EQ(r.labels, c.labels) << c.what;
    EXPECT_EQ(r.warnings, c.warnings) << c.what;
    EXPECT_EQ(r.octets, c.octets) << c.what;
    EXPECT_EQ(decoded(c.input, c.form), c.octets) << c.what;
  }
  expectFailures({{"no block", "\x30\x00", "no PEM block: no line \"-----BEGIN LABEL-----\"", 0}}, InputForm::pem);
  const tagsmith::DecompileResult unknown = tagsmith::decompileInput("\x05\x00", static_cast<InputForm>(99));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error->message, "unknown input form 99");
  EXPECT_TRUE(unknown.text.empty() && unknown.octets.empty());
}

// PEM text can read, by chance, as whole BER: "-----" is the header of a
// constructed element of 45 octets, and so on along the text (two
// certificates of a common trust store do). A text that opens with its armour
// is PEM all the same.
TEST(InputForms, PemThatReadsAsWholeBerIsStillPem) {
  std::uint32_t state = 1;
  for (int tries = 0; tries < 100000; ++tries) {
    Octets octets(48);
    for (auto& o : octets) o = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const std::string pem = tagsmith::toPEM("CERTIFICATE", octets);
    if (!tagsmith::isWholeBER(octetsOf(pem))) continue;
    for (const std::string& input : {pem, "\xEF\xBB\xBF" + pem, "\n  " + pem}) {
      const tagsmith::DecompileResult r = tagsmith::decompileInput(input, InputForm::detect);
      ASSERT_TRUE(r.ok()) << r.error->message;
      EXPECT_EQ(r.readAs, "pem");
      EXPECT_EQ(r.octets, octets);
      EXPECT_TRUE(r.warnings.empty());
    }
    // Armour after other text is no opening: whole BER is read as octets.
    EXPECT_EQ(tagsmith::decompileInput("x" + pem, InputForm::detect).readAs, "der");
    return;
  }
  FAIL() << "no PEM text found that reads as whole BER";
}

TEST(InputForms, PemCommentsNameEachBlockSafely) {
  const tagsmith::DecompileResult r = tagsmith::decompileInput(
      "-----BEGIN A-----\nAQ==\n-----END A-----\n-----BEGIN \t\xff \xc2\x85\"-----\nAgM=\n-----END \t\xff "
      "\xc2\x85\"-----\n",
      InputForm::detect);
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
      InputForm::detect);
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
      "-----BEGIN X----\nAQ==\n-----END X-----\n",
      "-----BEGINX-----\n",
      "\xff\xfe binary \x80 noise\r\n",
  };
  for (const std::string& input : cases)
    EXPECT_EQ(decoded(input, InputForm::detect), octetsOf(input)) << input;
}

TEST(InputForms, Hexadecimal) {
  const std::vector<Decodes> cases = {
      {"plain", "3003020105", kFive},
      {"pairs, colons, mixed case, CRLF, tabs", "30:03\t02 01\r\n05\n", kFive},
      {"wrapped in the middle of a pair", "30030\n20105", kFive},
      {"upper and lower case", "aBcDeF", {0xAB, 0xCD, 0xEF}},
      {"nothing but separators", " :\n\t\r\n", {}},
      {"a long run ending in a colon, no xxd offset", "0102030405:\n", {1, 2, 3, 4, 5}},
  };
  for (const Decodes& c : cases) EXPECT_EQ(decoded(c.input, InputForm::hex), c.want) << c.what;

  // The dumps people paste, made by the tools from the same 20 octets, whose
  // character column holds hexadecimal letters; and a run of equal lines
  // left out as "*".
  const Octets d = octetsOf(std::string("\x30\x12\x04\x10") + "deadbeefcafe0123");
  Octets zeros(64, 0);
  zeros.push_back('a');
  zeros.push_back('b');
  const std::vector<Decodes> dumps = {
      {"xxd", "00000000: 3012 0410 6465 6164 6265 6566 6361 6665  0...deadbeefcafe\n"
              "00000010: 3031 3233                                0123\n", d},
      {"xxd -g1 -c8", "00000000: 30 12 04 10 64 65 61 64  0...dead\n00000008: 62 65 65 66 63 61 66 65  beefcafe\n"
                      "00000010: 30 31 32 33              0123\n", d},
      {"xxd, a space last in the character column", "00000000: 0420 2020 2020  .     \n", {4, 32, 32, 32, 32, 32}},
      {"xxd -a", "00000000: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n*\n"
                 "00000040: 6162                                     ab\n", zeros},
      {"hexdump -C", "00000000  30 12 04 10 64 65 61 64  62 65 65 66 63 61 66 65  |0...deadbeefcafe|\n"
                     "00000010  30 31 32 33                                       |0123|\n00000014\n", d},
      {"hexdump -C with *", "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|\n*\n"
                            "00000040  61 62                                             |ab|\n00000042\n", zeros},
      {"od -tx1", "0000000 30 12 04 10 64 65 61 64 62 65 65 66 63 61 66 65\n0000020 30 31 32 33\n0000024\n", d},
      {"od -tx1 with *", "0000000 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n*\n0000100 61 62\n0000102\n",
       zeros},
      {"od -Ax -tx1", "000000 30 12 04 10 64 65 61 64 62 65 65 66 63 61 66 65\n000010 30 31 32 33\n000014\n", d},
      {"od -An -tx1", " 30 12 04 10 64 65 61 64 62 65 65 66 63 61 66 65\n 30 31 32 33\n", d},
      {"xxd -i", "unsigned char d_bin[] = {\n  0x30, 0x12, 0x04, 0x10, 0x64, 0x65, 0x61, 0x64, 0x62, 0x65, 0x65, 0x66,\n"
                 "  0x63, 0x61, 0x66, 0x65, 0x30, 0x31, 0x32, 0x33\n};\nunsigned int d_bin_len = 20;\n", d},
      {"a list", "0x30, 0x3, 0X02,0x01 0x05,", kFive},
  };
  for (const Decodes& c : dumps) EXPECT_EQ(decoded(c.input, InputForm::hex), c.want) << c.what;

  expectFailures(
      {
          {"xxd, a character column that does not match",
           "00000000: 3012 0410 6465 6164 6265 6566 6361 6665  0...deadbeefcafX\n", 
           "line 1: the character column does not match the octets", 1},
          {"xxd -b", "00000000: 00110000 00010010  0.\n", "line 1: the character column does not match the octets", 1},
          {"od -tx1, an offset that is no count", "0000000 30 03 02 01\n0000005 05\n0000005\n",
           "line 2: the offset \"0000005\" is not the count of octets before it (4)", 2},
          {"text after the last offset", "0000000 30 03\n0000002\n0000002 01\n",
           "line 3: text after the dump's last offset", 3},
          {"hexdump without -C, octets swapped in words", "0000000 1230 1004 6564\n0000006\n",
           "line 1: a dump with an offset column that is not read (xxd, hexdump -C, od -tx1 or bare digits are)", 1},
          {"od -An with *", " 00 00\n*\n 00 01\n",
           "line 2: a \"*\" line stands for repeated lines that are not shown; dump with -v", 2},
          {"a list with a word", "0x30, 0x03, 2", "line 1: expected an octet such as 0x3f, not \"2\"", 1},
          {"a list of wider values", "{ 0x3003 }", "line 1: expected an octet such as 0x3f, not \"0x3003\"", 1},
          {"odd count", "30 03\n02 01 0\n\n", "line 2: odd number of hexadecimal digits", 2},
          {"a letter", "30 03\n0g", "line 2: unexpected character \"g\" in hexadecimal input", 2},
          {"a UTF-8 character", "30\n\n\xc3\xa9", "line 3: unexpected character \"\xc3\xa9\" in hexadecimal input", 3},
          {"a byte that is no UTF-8", "\xff", "line 1: unexpected character \"\\xff\" in hexadecimal input", 1},
      },
      InputForm::hex);
}

TEST(InputForms, Base64) {
  const std::vector<Decodes> cases = {
      {"padded", "MAMCAQU=", kFive},
      {"unpadded", "MAMCAQU", kFive},
      {"base64url", "-_-_", {0xFB, 0xFF, 0xBF}},
      {"line breaks and white space", " MAM\r\n\tCAQU=\n\n", kFive},
      {"whole groups", "AQID", {0x01, 0x02, 0x03}},
      {"unused bits set", "AR==", {0x01}},
      {"empty", "", {}},
  };
  for (const Decodes& c : cases) EXPECT_EQ(decoded(c.input, InputForm::base64), c.want) << c.what;

  expectFailures(
      {
          {"bad character", "MAMC\nAQ.U", "line 2: invalid Base64: unexpected character \".\"", 2},
          {"both alphabets", "AQ_+", "line 1: invalid Base64: the Base64 and base64url alphabets mixed", 1},
          {"one \"=\" where two are due", "MA=", "line 1: invalid Base64: \"==\" due, \"=\" written", 1},
          {"padding too early", "A===", "line 1: invalid Base64: misplaced \"=\"", 1},
          {"too much padding", "AQ===", "line 1: invalid Base64: misplaced \"=\"", 1},
          {"data after padding", "AQ==\nAQ==", "line 2: invalid Base64: data after \"=\" padding", 2},
          {"a single last character", "MAMCA\n\n", "line 1: invalid Base64: a single character in the last group", 1},
          {"PEM armour", std::string("\n") + kFivePEM,
           "line 2: a PEM BEGIN line in bare Base64 (PEM is read without -form, or with -form pem)", 2},
      },
      InputForm::base64);
}

// Pasted text, as the playground reads it: PEM settles it where there is a
// BEGIN line, else hexadecimal before Base64 ("30 03" reads both ways), and
// text that is none of them is refused, never taken as octets.
TEST(InputForms, PastedTextIsPemElseHexElseBase64) {
  struct Case {
    const char* what;
    std::string input;
    std::string readAs;
    Octets octets;
  };
  const std::vector<Case> cases = {
      {"PEM after other text", "see below\n" + std::string(kFivePEM), "pem", kFive},
      {"a block of one octet", "\n-----BEGIN A-----\nAQ==\n-----END A-----\n", "pem", {0x01}},
      {"hexadecimal that is Base64 too", "3003 0201 05", "hex", kFive},
      {"colons", "30:03:02:01:05", "hex", kFive},
      {"Base64", "MAMCAQU=", "base64", kFive},
      {"UTF-16 hexadecimal", utf16("30 03 02 01 05", true), "hex", kFive},
  };
  for (const Case& c : cases) {
    const tagsmith::DecompileResult r = tagsmith::decompileInput(c.input, InputForm::pasted);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error->message;
    EXPECT_EQ(r.readAs, c.readAs) << c.what;
    EXPECT_EQ(decoded(c.input, InputForm::pasted), c.octets) << c.what;
  }
  expectFailures(
      {
          {"prose", "hello, world",
           "line 1: neither PEM, nor hexadecimal, nor Base64: invalid Base64: unexpected character \",\"", 1},
          {"a broken PEM block is not read as anything else", "-----BEGIN X-----\nMAMCAQU=\n",
           "line 1: no END line for PEM block \"X\"", 1},
          {"octets", std::string("\x30\x03\x02\x01\x05", 5),
           "line 1: neither PEM, nor hexadecimal, nor Base64: invalid Base64: unexpected character \"\\x03\"", 1},
      },
      InputForm::pasted);
}

// One table names the forms: every name reads back to its form, and the
// command's list of choices comes from it.
TEST(InputForms, OneTableNamesTheForms) {
  for (const tagsmith::InputFormEntry& e : tagsmith::inputForms()) {
    EXPECT_EQ(tagsmith::inputFormName(e.form), e.name);
    EXPECT_EQ(tagsmith::inputFormNamed(e.name), e.form) << e.name;
    EXPECT_FALSE(e.title.empty()) << e.name;
  }
  EXPECT_EQ(tagsmith::inputFormNamed("HEX"), std::nullopt);
  EXPECT_EQ(tagsmith::inputFormChoices(), "der, pem, hex, base64 or pasted");
}

}  // namespace
