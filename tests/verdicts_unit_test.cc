// The parts of tagsmith-verdicts' runner that need no process: the kinds of
// inputs, the manifest, the quoting of paths for the shell, the verdict of a
// command's end, the cleaning of details and the order of verdict vectors.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compile/group_compiler.h"
#include "verdicts/kind.h"
#include "verdicts/manifest.h"
#include "verdicts/process.h"
#include "verdicts/report.h"
#include "verdicts/verdict.h"

namespace tagsmith {
namespace {

Bytes compiled(const std::string& text) {
  Result<Bytes> r = compileText(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.err->message());
  return r.value;
}

std::string example(const std::string& name) {
  std::ifstream f(std::string(TAGSMITH_EXAMPLES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(VerdictsKind, ShapesOfTheKinds) {
  const std::string sig = "SEQUENCE { OBJECT_IDENTIFIER { 1.2.840.10045.4.3.2 } } BIT_STRING { `00` }";
  const std::string time = "UTCTime { \"260101000000Z\" }";
  struct Case {
    std::string text;
    InputKind want;
  };
  const Case cases[] = {
      {example("certificate.txt"), InputKind::cert},
      {example("certificate-request.txt"), InputKind::csr},
      {example("private-key.txt"), InputKind::key},
      // Version 1: serial, signature, issuer, validity; a serial of 1 too.
      {"SEQUENCE { SEQUENCE { INTEGER { 1 } SEQUENCE {} SEQUENCE {} SEQUENCE {} SEQUENCE {} SEQUENCE {} } " + sig + " }",
       InputKind::cert},
      // A CRL of version 2 (INTEGER 1) and of version 1 (no version).
      {"SEQUENCE { SEQUENCE { INTEGER { 1 } SEQUENCE {} SEQUENCE {} " + time + " } " + sig + " }", InputKind::crl},
      {"SEQUENCE { SEQUENCE { SEQUENCE {} SEQUENCE {} " + time + " } " + sig + " }", InputKind::crl},
      {"SEQUENCE { SEQUENCE { INTEGER { 1 } SEQUENCE {} } " + sig + " }", InputKind::crl},
      {"SEQUENCE { SEQUENCE { INTEGER { 0 } SEQUENCE {} SEQUENCE {} [0] {} } " + sig + " }", InputKind::csr},
      {"SEQUENCE { INTEGER { 1 } SEQUENCE {} OCTET_STRING { `00` } }", InputKind::key},
      // Broken shapes say nothing.
      {"", InputKind::any},
      {"SEQUENCE { INTEGER { 2 } SEQUENCE {} OCTET_STRING { `00` } }", InputKind::any},
      {"SET { SEQUENCE { [0] {} } " + sig + " }", InputKind::any},
      {"SEQUENCE { SEQUENCE { [0] {} } " + sig + " `` }", InputKind::cert},
      {"SEQUENCE { SEQUENCE { [0] {} } SEQUENCE {} }", InputKind::any},
      {"SEQUENCE { SEQUENCE { INTEGER { 5 } SEQUENCE {} } " + sig + " }", InputKind::any},
      {"SEQUENCE { SEQUENCE {} " + sig + " }", InputKind::any},
      {"SEQUENCE `80` SEQUENCE { [0] {} } " + sig + " `0000`", InputKind::any},  // indefinite
      {"SEQUENCE `05` SEQUENCE { [0] {} } " + sig, InputKind::any},               // cut short
      {"`30`", InputKind::any},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindName(detectKind(compiled(c.text))), kindName(c.want)) << c.text;
  }
  // Whatever follows the structure does not count.
  Bytes withTrailer = compiled(example("certificate.txt"));
  withTrailer.push_back(0);
  EXPECT_EQ(detectKind(withTrailer), InputKind::cert);
}

TEST(VerdictsKind, Names) {
  for (InputKind k : {InputKind::cert, InputKind::crl, InputKind::csr, InputKind::key, InputKind::any}) {
    EXPECT_EQ(kindNamed(kindName(k)), k);
  }
  EXPECT_FALSE(kindNamed("certificate"));
  EXPECT_FALSE(kindNamed(""));
}

TEST(VerdictsManifest, RowsAsMutateWritesThem) {
  const std::string text =
      "{\"file\":\"00001.der\",\"rule\":\"integer-minimal\",\"clause\":\"X.690 8.3.2\",\"offset\":13,"
      "\"path\":[0,0,1],\"description\":\"INTEGER: a \\\"leading\\\" octet \\u00e9\\ud83d\\ude00\","
      "\"also\":[{\"rule\":\"length-minimal\",\"offset\":0}],\"also_more\":20}\n"
      "\n"
      "  { \"path\" : [ ] , \"file\" : \"b\", \"clause\": null, \"extra\": {\"x\": [1, {\"y\": \"}\"}], \"z\": true},"
      " \"seed\": \"../seed.der\" }\r\n";
  Result<std::vector<ManifestRow>> rows = readManifest(text);
  ASSERT_TRUE(rows.ok()) << rows.err->message();
  ASSERT_EQ(rows.value.size(), 2u);
  const ManifestRow& a = rows.value[0];
  EXPECT_EQ(a.file, "00001.der");
  EXPECT_EQ(a.rule, "integer-minimal");
  EXPECT_EQ(a.clause, "X.690 8.3.2");
  EXPECT_EQ(a.offset, 13u);
  EXPECT_EQ(a.path, (std::vector<uint64_t>{0, 0, 1}));
  EXPECT_EQ(a.description, "INTEGER: a \"leading\" octet \xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_FALSE(a.seed);
  // The further departures, listed and counted, handed on as they stand.
  EXPECT_EQ(a.carried, (std::vector<std::pair<std::string, std::string>>{
                           {"also", "[{\"rule\":\"length-minimal\",\"offset\":0}]"}, {"also_more", "20"}}));
  const ManifestRow& b = rows.value[1];
  EXPECT_EQ(b.file, "b");
  EXPECT_FALSE(b.rule);
  EXPECT_FALSE(b.clause);
  EXPECT_FALSE(b.offset);
  EXPECT_EQ(b.path, std::vector<uint64_t>{});
  EXPECT_EQ(b.seed, "../seed.der");
}

TEST(VerdictsManifest, MalformedLinesNameTheirLine) {
  const std::string bad[] = {
      "[1]",
      "{\"rule\":\"x\"}",
      "{\"file\":1}",
      "{\"file\":\"a\"",
      "{\"file\":\"a\"} x",
      "{\"file\":\"a\",\"offset\":-1}",
      "{\"file\":\"a\",\"path\":[1,]}",
      "{\"file\":\"a\\q\"}",
      "{\"file\":\"\\ud800\"}",
      "{\"file\":\"a\",\"x\":]}",
  };
  for (const std::string& line : bad) {
    Result<std::vector<ManifestRow>> rows = readManifest("{\"file\":\"ok\"}\n" + line + "\n");
    ASSERT_FALSE(rows.ok()) << line;
    EXPECT_EQ(rows.err->message().substr(0, 8), "line 2: ") << line << ": " << rows.err->message();
  }
}

TEST(VerdictsProcess, PathsAreOneShellWord) {
  struct Case {
    std::string command, path, want;
  };
  const Case cases[] = {
      {"p {}", "a.der", "p 'a.der'"},
      {"p {} {}", "it's", "p 'it'\\''s' 'it'\\''s'"},
      {"p <{}", "$(touch x)`y` \"z\"", "p <'$(touch x)`y` \"z\"'"},
      {"p {}", "-n", "p './-n'"},
      {"p", "a", "p"},
      {"p {x} {", "a", "p {x} {"},
  };
  for (const Case& c : cases) EXPECT_EQ(substitutePath(c.command, c.path), c.want) << c.path;
}

TEST(VerdictsProcess, HowACommandEnded) {
  struct Case {
    RunOutcome outcome;
    bool viaShell;
    VerdictKind kind;
    std::string detail;
  };
  const Case cases[] = {
      {{false, false, 0, "", ""}, true, VerdictKind::accept, ""},
      {{false, false, 0, "", "\n  \nnote\nmore"}, true, VerdictKind::accept, "note"},
      {{false, false, 3, "", "bad\tthing\r\nmore"}, true, VerdictKind::reject, "exit 3: bad thing"},
      {{false, true, SIGSEGV, "", ""}, false, VerdictKind::crash, "SIGSEGV"},
      {{false, false, 128 + SIGABRT, "", "Aborted\n"}, true, VerdictKind::crash, "SIGABRT: Aborted"},
      {{false, false, 128 + SIGABRT, "", ""}, false, VerdictKind::reject, "exit 134"},
      {{false, false, 128 + SIGPIPE, "", ""}, true, VerdictKind::reject, "exit 141"},
      {{true, false, 0, "", "x"}, true, VerdictKind::timeout, ""},
  };
  for (const Case& c : cases) {
    const Verdict v = commandVerdict(c.outcome, c.viaShell);
    EXPECT_EQ(verdictName(v.kind), verdictName(c.kind)) << c.detail;
    EXPECT_EQ(v.detail, c.detail);
  }
  EXPECT_EQ(signalName(SIGKILL), "SIGKILL");
  EXPECT_EQ(signalName(SIGRTMIN + 1), "signal " + std::to_string(SIGRTMIN + 1));
}

TEST(VerdictsReport, DetailsAreCleaned) {
  EXPECT_EQ(cleanDetail("a\tb\x01" "c\x7f" "d"), "a b c d");
  EXPECT_EQ(cleanDetail("\xC3\xA9\xFF\xC3"), "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(cleanDetail("\xC2\x85x"), " x");  // a C1 control
  EXPECT_EQ(cleanDetail("ab\xC3\xA9", 3), "ab");  // never half a character
  EXPECT_EQ(cleanDetail(std::string(600, 'x')).size(), 500u);
}

TEST(VerdictsReport, VectorsWhereParsersDisagreeComeFirst) {
  using K = VerdictKind;
  RunReport run;
  run.parsers = {{"a", "", "", false, ""}, {"b", "", "", false, ""}, {"c", "", "", false, ""}};
  const std::vector<std::vector<K>> rows = {
      {K::accept, K::accept, K::accept},  // 0: unanimous
      {K::accept, K::reject, K::reject},  // 1: one against two
      {K::accept, K::accept, K::accept},  // 2
      {K::accept, K::crash, K::accept},   // 3: a crash
      {K::reject, K::reject, K::none},    // 4: unanimous among those that answered
      {K::accept, K::reject, K::reject},  // 5
      {K::accept, K::reject, K::none},    // 6: one against one
  };
  const size_t octets[] = {9, 9, 3, 9, 9, 4, 9};
  for (size_t i = 0; i < rows.size(); ++i) {
    InputResult r;
    r.octets = octets[i];
    for (K k : rows[i]) r.verdicts.push_back({k, "", std::nullopt, ""});
    run.results.push_back(r);
    InputEntry entry;
    entry.file = "f";
    entry.file += std::to_string(i);
    run.inputs.push_back(entry);
  }
  const std::vector<VerdictVector> v = vectorOrder(run);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0].inputs, (std::vector<size_t>{3}));
  EXPECT_EQ(v[1].inputs, (std::vector<size_t>{1, 5}));
  EXPECT_EQ(v[1].smallest, 5u);
  EXPECT_EQ(v[2].inputs, (std::vector<size_t>{6}));
  EXPECT_EQ(v[3].inputs, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(v[3].smallest, 2u);
  EXPECT_EQ(v[4].inputs, (std::vector<size_t>{4}));
}

// Every cell of the matrix stands apart from the next, the widest (the row of
// all inputs) too: 10,000 inputs give cells of nine characters.
TEST(VerdictsReport, MatrixColumnsHoldTheirWidestCell) {
  RunReport run;
  run.parsers = {{"a", "", "", false, ""}, {"b", "", "", false, ""}};
  for (size_t i = 0; i < 10000; ++i) {
    InputResult r;
    r.verdicts = {{VerdictKind::accept, "", std::nullopt, ""}, {VerdictKind::accept, "", std::nullopt, ""}};
    run.results.push_back(r);
    InputEntry entry;
    entry.file = "f";
    entry.row = ManifestRow{};
    entry.row->rule = i % 2 ? "length-minimal" : "tag-minimal";
    run.inputs.push_back(entry);
  }
  const std::string text = textReport(run);
  EXPECT_NE(text.find("10000/10000  10000/10000\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tagsmith
