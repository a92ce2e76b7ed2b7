// tagsmith-verdicts run as a child process: parsers that crash, hang or
// allocate without end cost only their own verdict; the reports; paths that
// must not reach the shell as code; the command line. The command is copied
// into a scratch layout, with fake adapters (tests/verdicts) in its adapters/
// folder beside it, as a build or an installation puts the real ones. A hang
// costs a whole time-out, so the tests that hang give a short one: 3 s, far
// more than a warm adapter or a shell script takes to answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

#if !defined(TAGSMITH_VERDICTS_COMMAND) || !defined(TAGSMITH_COMMAND) || !defined(TAGSMITH_MUTATE_COMMAND) || \
    !defined(TAGSMITH_EXAMPLES) || !defined(TAGSMITH_VERDICTS_FIXTURES) || !defined(TAGSMITH_FAKE_ADAPTER)
#error "the built commands, the examples, tests/verdicts and the fake adapter must be named"
#endif

namespace {

namespace fs = std::filesystem;
using tagsmith::testing::ScratchDir;
using tagsmith::testing::slurp;
using tagsmith::testing::waitStatusWithin;

const std::string kFixtures = TAGSMITH_VERDICTS_FIXTURES;
const std::string kIsolate = "sh " + kFixtures + "/isolate.sh {} " + TAGSMITH_ALLOC_FOREVER;
const std::string kFakeAdapter = TAGSMITH_FAKE_ADAPTER;  // verdicts/fake_adapter.cc

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class Verdicts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    root_ = scratch_.path();
    fs::create_directories(root_ / "bin" / "adapters");
    fs::create_directories(root_ / "work");
    command_ = root_ / "bin" / "tagsmith-verdicts";
    fs::copy_file(TAGSMITH_VERDICTS_COMMAND, command_);
  }

  // Puts a fixture (kFakeAdapter, or a script of tests/verdicts) into the
  // adapters' folder as adapter NAME.
  void addAdapter(const std::string& name, const std::string& fixture) const {
    const fs::path to = root_ / "bin" / "adapters" / ("tagsmith-adapter-" + name);
    fs::copy_file(fixture, to);
    fs::permissions(to, fs::perms::owner_all);
  }

  fs::path at(const std::string& name) const { return root_ / "work" / name; }

  void writeFile(const std::string& name, const std::string& content) const {
    fs::create_directories(at(name).parent_path());
    std::ofstream(at(name), std::ios::binary) << content;
  }

  // Runs `command` (tagsmith-verdicts by default) with `args` in the work
  // directory.
  Outcome run(std::vector<std::string> args, std::string command = "") const {
    if (command.empty()) command = command_;
    const std::string outPath = root_ / "stdout", errPath = root_ / "stderr", dir = root_ / "work";
    args.insert(args.begin(), fs::path(command).filename());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
          ::chdir(dir.c_str()) < 0)
        ::_exit(127);
      ::execv(command.c_str(), argv.data());
      ::_exit(127);
    }
    Outcome o;
    o.status = waitStatusWithin(pid, 300);
    o.out = slurp(outPath);
    o.err = slurp(errPath);
    return o;
  }

  // The JSON lines of a run, by the file each names.
  static std::map<std::string, std::string> byFile(const std::string& out) {
    std::map<std::string, std::string> m;
    for (const std::string& l : lines(out)) {
      const size_t start = l.find("{\"file\":\"") + 9;
      m[l.substr(start, l.find('"', start) - start)] = l;
    }
    return m;
  }

  ScratchDir scratch_{"tagsmith-verdicts"};
  fs::path root_;
  std::string command_;
};

// The inputs the fixtures react to: a SEQUENCE, something else, and the
// markers that make them crash, hang or allocate.
const std::string kSequence = "\x30\x03\x02\x01\x05";
const std::string kOther("\x04\x01\x00", 3);

TEST_F(Verdicts, CommandsThatCrashHangOrAllocateCostOnlyTheirOwnVerdict) {
  writeFile("in/1", kSequence);
  writeFile("in/2", "CRASH");
  writeFile("in/3", "HANG");
  writeFile("in/4", "ALLOC");
  writeFile("in/5", kOther);
  const Outcome o = run({"-i", "in", "-parsers", "none", "-parser", "iso=" + kIsolate, "-format", "json",
                         "-timeout", "3000", "-memory", "64", "-j", "5"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> want = {
      R"("iso":{"verdict":"accept","detail":""})",
      R"("iso":{"verdict":"crash","detail":"SIGSEGV)",
      R"("iso":{"verdict":"timeout","detail":""})",
      R"("iso":{"verdict":"crash","detail":"SIGSEGV)",
      R"("iso":{"verdict":"reject","detail":"exit 1: not a SEQUENCE: in/5"})",
  };
  const std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), want.size()) << o.out;
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_NE(got[k].find(want[k]), std::string::npos) << got[k];
    EXPECT_EQ(got[k].find("{\"file\":\"" + std::to_string(k + 1) + "\""), 0u) << got[k];  // input order
  }
}

TEST_F(Verdicts, AnAdapterThatDiesOrHangsIsStartedAgainForTheNextInput) {
  addAdapter("fake", kFakeAdapter);
  const std::pair<std::string, std::string> cases[] = {
      {kSequence, R"({"fake":{"verdict":"accept","detail":"any 5"}})"},
      {"CRASH", R"({"fake":{"verdict":"crash","detail":"SIGSEGV"}})"},
      {kSequence, R"({"fake":{"verdict":"accept","detail":"any 5"}})"},
      {"HANG", R"({"fake":{"verdict":"timeout","detail":""}})"},
      {kOther, R"({"fake":{"verdict":"reject","detail":"not a SEQUENCE:"}})"},  // its chatter on stderr left out
      {"ALLOC", R"({"fake":{"verdict":"crash","detail":"exit 1: out of memory"}})"},
      {"WRONG", R"({"fake":{"verdict":"crash","detail":"bad reply maybe "}})"},
      {"UNSUP", R"({})"},
      {kSequence, R"({"fake":{"verdict":"accept","detail":"any 5"}})"},
  };
  for (size_t k = 0; k < std::size(cases); ++k) writeFile("in/" + std::to_string(k), cases[k].first);
  const Outcome o = run({"-i", "in", "-format", "json", "-timeout", "3000", "-memory", "64", "-j", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), std::size(cases)) << o.out;
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].substr(got[k].find("\"verdicts\":") + 11), cases[k].second + "}") << k;
  }
}

// A worker asks its adapters all at once: one that dies or hangs costs the
// others nothing, and each waits for its own reply only.
TEST_F(Verdicts, AdaptersOfOneWorkerAnswerEachForItself) {
  addAdapter("a", kFakeAdapter);
  addAdapter("b", kFakeAdapter);
  const std::string accept = R"({"verdict":"accept","detail":"any 5"})";
  const std::string reject = R"({"verdict":"reject","detail":"not a SEQUENCE:"})";
  const std::string timeout = R"({"verdict":"timeout","detail":""})";
  const std::string crash = R"({"verdict":"crash","detail":"SIGSEGV"})";
  struct Case {
    std::string input, a, b;
  };
  // Enough inputs that the worker takes more than one at a time, so that an
  // adapter runs ahead of one that hangs; the hangs where both are warm.
  std::vector<Case> cases(17, {kSequence, accept, accept});
  cases[2] = {"HANG:a", timeout, reject};
  cases[5] = {"CRASH:b", reject, crash};
  cases[8] = {"HANG:b", reject, timeout};
  cases[12] = {"HANG", timeout, timeout};
  for (size_t k = 0; k < cases.size(); ++k) writeFile("in/" + std::to_string(100 + k), cases[k].input);
  const Outcome o = run({"-i", "in", "-format", "json", "-timeout", "1500", "-j", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), cases.size()) << o.out;
  for (size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].substr(got[k].find("\"verdicts\":") + 11),
              R"({"a":)" + cases[k].a + R"(,"b":)" + cases[k].b + "}}")
        << k;
  }
}

TEST_F(Verdicts, ManifestFieldsKindsAndWorkersGiveTheSameLines) {
  const fs::path cert = at("cert.der");
  ASSERT_EQ(run({"-i", std::string(TAGSMITH_EXAMPLES) + "/certificate.txt", "-o", cert}, TAGSMITH_COMMAND).status, 0);
  ASSERT_EQ(run({"-i", cert, "-o", "v", "-n", "40", "-seed", "3"}, TAGSMITH_MUTATE_COMMAND).status, 0);
  const std::vector<std::string> manifest = lines(slurp(at("v/manifest.jsonl")));
  ASSERT_EQ(manifest.size(), 40u);

  // The fake adapter as the parser: one process per worker, where a command
  // would start a shell per input.
  addAdapter("fake", kFakeAdapter);
  const Outcome one = run({"-i", "v", "-format", "json", "-j", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  const std::vector<std::string> got = lines(one.out);
  ASSERT_EQ(got.size(), manifest.size());
  for (size_t k = 0; k < got.size(); ++k) {
    // The manifest's fields, in its order, then the kind: every variant is
    // the certificate's, also those whose shape no longer says so.
    const std::string fields = manifest[k].substr(0, manifest[k].size() - 1);
    EXPECT_EQ(got[k].substr(0, fields.size()), fields);
    EXPECT_EQ(got[k].substr(fields.size(), 15), ",\"kind\":\"cert\",") << got[k];
    EXPECT_NE(got[k].find(R"("verdicts":{"fake":{"verdict":")"), std::string::npos) << got[k];
  }
  const Outcome many = run({"-i", "v", "-format", "json", "-j", "7"});
  EXPECT_EQ(many.out, one.out);
  // -kind overrides the shape.
  const Outcome key = run({"-i", "v", "-format", "json", "-kind", "key", "-parsers", "none"});
  for (const std::string& l : lines(key.out)) EXPECT_NE(l.find(",\"kind\":\"key\",\"octets\":"), std::string::npos);
}

TEST_F(Verdicts, ShapelessInputsTakeTheSeedsKindElseTheMostCommon) {
  fs::create_directories(at("v"));
  ASSERT_EQ(run({"-i", std::string(TAGSMITH_EXAMPLES) + "/certificate-request.txt", "-o", at("csr.der")},
                TAGSMITH_COMMAND)
                .status,
            0);
  ASSERT_EQ(run({"-i", std::string(TAGSMITH_EXAMPLES) + "/private-key.txt", "-o", at("v/key.der")}, TAGSMITH_COMMAND)
                .status,
            0);
  fs::copy_file(at("v/key.der"), at("v/key2.der"));
  writeFile("v/broken.der", kOther);
  struct Case {
    std::string manifest;
    std::string want;  // the kinds, in input order
  };
  const Case cases[] = {
      {"", "key key key"},  // no manifest: the files by name, broken.der first
      {R"({"file":"broken.der","seed":"../csr.der"})" "\n" R"({"file":"key.der"})" "\n", "csr key"},
      {R"({"file":"broken.der","seed":"nothing-there"})" "\n" R"({"file":"key.der"})" "\n", "key key"},
      {R"({"file":"broken.der"})" "\n", "any"},
  };
  for (const Case& c : cases) {
    if (!c.manifest.empty()) writeFile("v/manifest.jsonl", c.manifest);
    const Outcome o = run({"-i", "v", "-format", "json", "-parsers", "none"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string kinds;
    for (const std::string& l : lines(o.out)) {
      const size_t k = l.find("\"kind\":\"") + 8;
      if (!kinds.empty()) kinds += ' ';
      kinds += l.substr(k, l.find('"', k) - k);
    }
    EXPECT_EQ(kinds, c.want) << c.manifest;
  }
}

// A small manifest of two rules and two parsers: the matrix, the vectors,
// and the validation the adapter adds with -trust.
class VerdictsReport : public Verdicts {
 protected:
  void SetUp() override {
    Verdicts::SetUp();
    addAdapter("fake", kFakeAdapter);
    writeFile("v/a.der", kSequence);
    writeFile("v/b.der", kOther);
    writeFile("v/c.der", std::string("\x30\x80\x00\x00", 4));
    writeFile("v/d.der", std::string("\x30\x00", 2));
    writeFile("v/manifest.jsonl",
              "{\"file\":\"a.der\",\"rule\":\"length-minimal\",\"clause\":\"X.690 10.1\",\"offset\":0,\"path\":[0]}\n"
              "{\"file\":\"b.der\",\"rule\":\"length-minimal\",\"clause\":\"X.690 10.1\",\"offset\":0,\"path\":[0]}\n"
              "{\"file\":\"c.der\",\"rule\":\"cut-short\",\"clause\":null,\"offset\":0,\"path\":[0]}\n"
              "{\"file\":\"d.der\",\"rule\":\"cut-short\",\"clause\":null,\"offset\":0,\"path\":[0]}\n");
    // Accepts what has no 80 in its second octet, as a strict DER parser
    // would not: so the two disagree on c.der alone.
    lax_ = "lax=test \"$(od -An -tx1 -j1 -N1 {} | tr -d ' ')\" != 80";
  }
  std::string lax_;
};

TEST_F(VerdictsReport, TextMatrixAndVectors) {
  const Outcome o = run({"-i", "v", "-parser", lax_, "-kind", "cert"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "4 inputs (cert 4), 2 parsers\n"
            "\n"
            "rule            clause      fake     lax\n"
            "length-minimal  X.690 10.1  1/2      2/2\n"
            "cut-short       -           2/2      1/2\n"
            "all                         3/4      3/4\n"
            "\n"
            "verdict vectors, where the parsers disagree first:\n"
            "inputs  fake     lax      smallest\n"
            "1       reject   accept   \"b.der\" (3 octets)\n"
            "1       accept   reject   \"c.der\" (4 octets)\n"
            "2       accept   accept   \"d.der\" (2 octets)\n");
}

TEST_F(VerdictsReport, JsonWithValidation) {
  writeFile("ca.pem", "VALID");
  const Outcome o = run({"-i", "v", "-format", "json", "-trust", "ca.pem", "-kind", "cert", "-parser", lax_});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> got = lines(o.out);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0],
            R"({"file":"a.der","rule":"length-minimal","clause":"X.690 10.1","offset":0,"path":[0],"description":null,)"
            R"("kind":"cert","octets":5,"verdicts":{"fake":{"verdict":"accept","detail":"cert 5",)"
            R"("validation":{"verdict":"valid","detail":"anchored"}},"lax":{"verdict":"accept","detail":""}}})");
  EXPECT_EQ(got[1],
            R"({"file":"b.der","rule":"length-minimal","clause":"X.690 10.1","offset":0,"path":[0],"description":null,)"
            R"("kind":"cert","octets":3,"verdicts":{"fake":{"verdict":"reject","detail":"not a SEQUENCE:"},)"
            R"("lax":{"verdict":"accept","detail":""}}})");
}

TEST_F(VerdictsReport, HtmlIsOnePageWithEveryTextEscaped) {
  const std::string evil = "</script><script>alert(1)</script>&amp;";
  writeFile("v/manifest.jsonl", "{\"file\":\"a.der\",\"rule\":\"" + evil + "\",\"description\":\"<b>\"}\n");
  const Outcome o = run({"-i", "v", "-format", "html", "-o", "page.html", "-parser", "x=echo '" + evil + "' >&2; exit 1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  const std::string page = slurp(at("page.html"));
  EXPECT_EQ(page.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find(R"(\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e\u0026amp;)"), std::string::npos);
  // Nothing is fetched from anywhere.
  for (const char* fetch : {"src=", "href=", "http:", "https:", "@import", "url("}) {
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
  // Two script elements (the data, the code), each closed once.
  size_t scripts = 0;
  for (size_t at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1)) ++scripts;
  EXPECT_EQ(scripts, 2u);
}

TEST_F(Verdicts, FileNamesNeverReachTheShellAsCode) {
  // A PEM certificate under a name full of shell syntax: the command gets
  // the file's DER under a quoted path.
  const std::string evil = "it's $(touch injected) `touch injected2`; touch injected3 \"x\".pem";
  fs::create_directories(at("in"));
  ASSERT_EQ(run({"-i", std::string(TAGSMITH_EXAMPLES) + "/certificate.txt", "-o", at("in/" + evil), "-pem",
                 "CERTIFICATE"},
                TAGSMITH_COMMAND)
                .status,
            0);
  writeFile("in/-n", kSequence);
  const Outcome o = run({"-i", "in", "-format", "json", "-parser", "iso=" + kIsolate, "-parser",
                         "name=test -f {} && echo {} >&2 && exit 3"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::map<std::string, std::string> got = byFile(o.out);
  ASSERT_EQ(got.size(), 2u) << o.out;
  EXPECT_NE(got.at("-n").find(R"("iso":{"verdict":"accept","detail":""},"name":{"verdict":"reject","detail":"exit 3: in/-n"})"),
            std::string::npos);
  const std::string& pem = got.rbegin()->second;
  EXPECT_NE(pem.find(R"("kind":"cert","octets":)"), std::string::npos) << pem;
  EXPECT_NE(pem.find(R"("iso":{"verdict":"accept","detail":""})"), std::string::npos) << pem;
  EXPECT_NE(pem.find(R"("name":{"verdict":"reject","detail":"exit 3: )"), std::string::npos) << pem;
  for (const char* f : {"injected", "injected2", "injected3"}) EXPECT_FALSE(fs::exists(at(f))) << f;
  for (const char* f : {"injected", "injected2", "injected3"}) EXPECT_FALSE(fs::exists(at("in") / f)) << f;
}

TEST_F(Verdicts, ListAndAvailability) {
  addAdapter("fake", kFakeAdapter);
  addAdapter("gone", kFixtures + "/unavailable_adapter.sh");
  const Outcome list = run({"-list", "-parser", "mine=true {}"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "fake  fake 1.0   first octets\n"
            "mine  (command)  true {}\n");
  EXPECT_EQ(list.err, "Warning: parser gone is not available: --about: exit 1: no such library\n");

  writeFile("a.der", kSequence);
  // By default the adapters that are not available are left out.
  const Outcome all = run({"-i", "a.der", "-format", "json"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find(R"("verdicts":{"fake":{"verdict":"accept","detail":"any 5"}}})"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-i", "a.der", "-parsers", "fake,nosuch"}, "Error: no such parser \"nosuch\" (-list names the available ones)\n"},
      {{"-i", "a.der", "-parsers", "gone"}, "Error: parser \"gone\" is not available: --about: exit 1: no such library\n"},
      {{"-i", "nothing-here"}, "Error opening nothing-here: stat nothing-here: No such file or directory\n"},
      {{"-i", "a.der", "-trust", "nothing-here"}, "Error opening nothing-here: open nothing-here: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[1];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  writeFile("bad/manifest.jsonl", "{\"file\":\"a\"}\n{\"file\":3}\n");
  const Outcome bad = run({"-i", "bad"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.substr(0, bad.err.find(" at column")),
            "Error opening bad: reading manifest bad/manifest.jsonl: line 2: expected '\"'");
  const Outcome missing = run({"-i", "bad", "-kind", "cert"});  // a.der is not there
  EXPECT_EQ(missing.status, 1);
}

TEST_F(Verdicts, AdaptersBesideTheCommandThenWhereTheyAreInstalled) {
  addAdapter("fake", kFakeAdapter);
  const fs::path libexec = root_ / "libexec" / "tagsmith";
  fs::create_directories(libexec);
  for (const char* name : {"tagsmith-adapter-fake", "tagsmith-adapter-other", "tagsmith-adapte-typo"}) {
    fs::copy_file(kFixtures + "/unavailable_adapter.sh", libexec / name);
    fs::permissions(libexec / name, fs::perms::owner_all);
  }
  fs::copy_file(kFakeAdapter, libexec / "tagsmith-adapter-other", fs::copy_options::overwrite_existing);
  const Outcome o = run({"-list"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "fake   fake 1.0  first octets\n"
            "other  fake 1.0  first octets\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(Verdicts, RejectedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "-i PATH is required"},
      {{"-i", "x", "-kind", "certificate"}, "invalid value \"certificate\" for -kind: cert, crl, csr, key or any"},
      {{"-i", "x", "-format", "xml"}, "invalid value \"xml\" for -format: text, json or html"},
      {{"-i", "x", "-j", "0"}, "invalid value \"0\" for -j: a number of workers from 1 to 4096"},
      {{"-i", "x", "-timeout", "1s"}, "invalid value \"1s\" for -timeout: milliseconds, from 1 to 86400000"},
      {{"-i", "x", "-memory", "-1"}, "invalid value \"-1\" for -memory: MiB, from 1 to 2^30"},
      {{"-i", "x", "-parser", "true"},
       "invalid value \"true\" for -parser: NAME=COMMAND, NAME of letters, digits, '-', '_' and '.'"},
      {{"-i", "x", "-parser", "a b=true"},
       "invalid value \"a b=true\" for -parser: NAME=COMMAND, NAME of letters, digits, '-', '_' and '.'"},
      {{"-i", "x", "-parser", "a="}, "invalid value \"a=\" for -parser: NAME=COMMAND, NAME of letters, digits, '-', '_' and '.'"},
      {{"-i", "x", "-parser", "a=true", "-parser", "a=false"}, "-parser \"a\" is given twice"},
      {{"-i", "x", "-list=yes"}, "option takes no value: -list"},
      {{"-x"}, "unknown option: -x"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.message;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.message);
    EXPECT_NE(o.err.find("\nUsage of tagsmith-verdicts:\n"), std::string::npos);
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
