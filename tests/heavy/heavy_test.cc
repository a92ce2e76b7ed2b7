// Extreme inputs, generated at test time: ten million nested groups, a
// 256 MiB hexadecimal literal, errors after a million lines, and counts that
// ask for more octets than memory holds. Labelled "heavy": CI runs them once
// (ctest --preset heavy); the default test run leaves them out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "compile/group_compiler.h"
#include "tagsmith/tagsmith.h"

#ifndef TAGSMITH_COMMAND
#error "TAGSMITH_COMMAND must name the built command"
#endif

namespace tagsmith {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::slurp;
using testing::waitStatus;

std::string messageOf(const Result<Bytes>& r) { return r.ok() ? "(no error)" : r.err->message(); }

TEST(Heavy, TenMillionNestedGroups) {
  const size_t depth = 10'000'000;
  std::string text(depth, '{');
  text.append(depth, '}');
  const Result<Bytes> r = compileText(text);
  ASSERT_TRUE(r.ok()) << messageOf(r);
  // Each level's length octets must cover exactly what follows them.
  const Bytes& out = r.value;
  size_t at = 0;
  for (size_t level = 0; level < depth; ++level) {
    ASSERT_LT(at, out.size()) << "level " << level;
    uint64_t len = out[at++];
    if (len & 0x80) {
      size_t n = len & 0x7F;
      ASSERT_LE(n, 8u) << "level " << level;
      ASSERT_LE(at + n, out.size()) << "level " << level;
      len = 0;
      while (n--) len = len << 8 | out[at++];
    }
    ASSERT_EQ(len, out.size() - at) << "level " << level;
  }
  EXPECT_EQ(at, out.size());

  // Without the last closing brace the error names the outermost brace.
  text.pop_back();
  EXPECT_EQ(messageOf(compileText(text)), "line 1: unmatched '{'");
}

// The way back over ten million nested elements, in each length form:
// linear time and memory, and the text compiles to the same octets.
TEST(Heavy, TenMillionNestedElementsDecompile) {
  const size_t depth = 10'000'000;
  auto roundTrip = [](const Bytes& in) {
    const std::string text = tagsmith::decompile(in);
    const tagsmith::CompileResult r = tagsmith::compile(text);
    ASSERT_TRUE(r.ok()) << r.error->message;
    EXPECT_TRUE(r.octets == in);
  };
  {
    Bytes in;  // SEQUENCE indefinite { ... NULL {} ... }
    in.reserve(4 * depth + 2);
    for (size_t i = 0; i < depth; ++i) in.insert(in.end(), {0x30, 0x80});
    in.insert(in.end(), {0x05, 0x00});
    in.resize(in.size() + 2 * depth / 2, 0x00);  // half the levels end, half stay open
    roundTrip(in);
  }
  {
    Bytes in;  // SEQUENCE { ... NULL {} ... }, lengths in four octets
    in.reserve(6 * depth + 2);
    for (size_t i = 0; i < depth; ++i) {
      const size_t inner = 6 * (depth - 1 - i) + 2;
      in.insert(in.end(), {0x30, 0x84, static_cast<uint8_t>(inner >> 24), static_cast<uint8_t>(inner >> 16),
                           static_cast<uint8_t>(inner >> 8), static_cast<uint8_t>(inner)});
    }
    in.insert(in.end(), {0x05, 0x00});
    roundTrip(in);
  }
}

TEST(Heavy, HexLiteralOf256MiB) {
  const size_t octets = size_t{256} << 20;
  static const char digits[] = "0123456789abcdefABCDEF";
  std::string text(2 * octets + 2, '`');
  // Octet k is k mod 251, in digits of either case.
  for (size_t k = 0; k < octets; ++k) {
    const unsigned v = static_cast<unsigned>(k % 251);
    const bool upper = (k / 7) % 2;
    text[1 + 2 * k] = digits[(v >> 4) + ((v >> 4) >= 10 && upper ? 6 : 0)];
    text[2 + 2 * k] = digits[(v & 0xF) + ((v & 0xF) >= 10 && upper ? 6 : 0)];
  }
  Result<Bytes> r = compileText(text);
  ASSERT_TRUE(r.ok()) << messageOf(r);
  ASSERT_EQ(r.value.size(), octets);
  for (size_t k = 0; k < octets; ++k)
    if (r.value[k] != k % 251) FAIL() << "octet " << k << " is " << int{r.value[k]};

  // One digit that is not one, far in: named, on the line of the closing
  // backtick.
  text[octets + 1] = 'g';
  text[octets + 3] = '\n';
  EXPECT_EQ(messageOf(compileText(text)), "line 2: invalid hexadecimal digit U+0067 'g'");
}

// A million lines, then an error on the last: the line counts through every
// construct that can hold a line feed.
TEST(Heavy, ErrorOnTheMillionthLine) {
  const std::string_view lineKinds[] = {
      "`00`\n", "# a comment { ` \"\n", "\"x\" \r\n", "{ }\n", "u\"\xC3\xA9\" U\"a\"\n",
      "\"a\nb\"\n",   // two lines
      "u\"\n\" [1]\n",  // two lines
      "`0102`\t\n",
  };
  std::string prefix;
  int64_t feeds = 0;
  for (size_t k = 0; feeds < 999'999; ++k) {
    const std::string_view kind = lineKinds[k % std::size(lineKinds)];
    prefix += kind;
    feeds += std::count(kind.begin(), kind.end(), '\n');
  }
  ASSERT_TRUE(compileText(prefix).ok()) << messageOf(compileText(prefix));
  const int64_t lines = feeds + 1;
  const std::string last = "line " + std::to_string(lines) + ": ";
  struct Case {
    std::string tail, want;
  };
  const Case cases[] = {
      {"}", last + "unmatched '}'"},
      {"`0g`", last + "invalid hexadecimal digit U+0067 'g'"},
      {"`001`", last + "odd number of hexadecimal digits"},
      {"long-form:0 {}", last + "invalid long-form override"},
      {"indefinite", last + "length modifier was not followed by '{'"},
      {"[APPLICATION]", last + "expected tag number"},
      {"\"\\q\"", last + "unknown escape sequence \\q"},
      {"u\"\xFF\"", last + "invalid UTF-8"},
      {"99999999999999999999", last + "parsing \"99999999999999999999\": value out of range"},
      {"`00", last + "unmatched `"},
  };
  for (const Case& c : cases) EXPECT_EQ(messageOf(compileText(prefix + c.tail)), c.want) << c.tail;

  // Errors that name an earlier place, found a million lines later.
  EXPECT_EQ(messageOf(compileText("{\n" + prefix)), "line 1: unmatched '{'");
  EXPECT_EQ(messageOf(compileText(prefix + "long-form:1 {\n`" + std::string(600, 'f') + "`\n}")),
            last + "length override of 1 too small, need at least 2 bytes");
}

// ---------------------------------------------------------------------------
// Counts beyond what memory can meet, through the built command.

class HeavyCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty()) << std::strerror(errno);
    root_ = scratch_.path();
  }

  struct Outcome {
    int status = -1;  // the exit status, or minus the signal that ended it
    std::string err;
  };

  // Runs the command on `text` (standard input) with `args`, standard output
  // to `out` in the scratch directory, and an address-space limit when
  // `limit` is not 0.
  Outcome run(const std::string& text, std::vector<std::string> args, rlim_t limit = 0) {
    const std::string in = root_ / "in.txt", out = root_ / "out", err = root_ / "err";
    std::ofstream(in, std::ios::binary) << text;
    args.insert(args.begin(), "tagsmith");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
      const int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (i < 0 || o < 0 || e < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      if (limit != 0) {
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(127);
      }
      if (!groupProcs_.empty()) {  // join the control group before the command starts
        std::ofstream(groupProcs_) << ::getpid() << '\n';
      }
      ::execv(TAGSMITH_COMMAND, argv.data());
      ::_exit(127);
    }
    Outcome o;
    o.status = waitStatus(pid);
    o.err = slurp(err);
    return o;
  }

  uintmax_t outputSize() const { return fs::file_size(root_ / "out"); }

  ScratchDir scratch_{"tagsmith-heavy"};
  fs::path root_;
  std::string groupProcs_;  // when set, the command runs in this control group
};

TEST_F(HeavyCommand, CountsTooLargeEndInAnError) {
  const std::string tooMuch = "needs more memory than there is\n";
  struct Case {
    std::string text, wantErr;
  };
  const Case cases[] = {
      {"[long-form:9223372036854775807 0]",
       "Syntax error: line 1: length override of 9223372036854775807 " + tooMuch},
      {"[long-form:100000000000 PRIVATE 5]", "Syntax error: line 1: length override of 100000000000 " + tooMuch},
      {"long-form:128 {}", "Syntax error: line 1: length override too large\n"},
      {"long-form:9223372036854775807 { 1 }", "Syntax error: line 1: length override too large\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.text, {});
    EXPECT_EQ(o.status, 1) << c.text;
    EXPECT_EQ(o.err, c.wantErr) << c.text;
    EXPECT_EQ(outputSize(), 0u) << c.text;
  }
}

TEST_F(HeavyCommand, BillionOctetTagIsWritten) {
  const int64_t n = 1'000'000'000;
  const Outcome o = run("[long-form:" + std::to_string(n) + " 0]", {"-o", (root_ / "tag.der").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // BF, then n-1 octets 80 and a last 00: the number 0 in n base-128 groups.
  std::ifstream f(root_ / "tag.der", std::ios::binary);
  std::vector<char> buf(size_t{1} << 24);
  uint64_t total = 0;
  bool ok = true;
  while (f.read(buf.data(), static_cast<std::streamsize>(buf.size())) || f.gcount() > 0) {
    const auto got = static_cast<size_t>(f.gcount());
    for (size_t k = 0; k < got && ok; ++k) {
      const uint64_t at = total + k;
      const auto want = static_cast<unsigned char>(at == 0 ? 0xBF : at == static_cast<uint64_t>(n) ? 0x00 : 0x80);
      if (static_cast<unsigned char>(buf[k]) != want) {
        ok = false;
        ADD_FAILURE() << "octet " << at << " is " << int{static_cast<unsigned char>(buf[k])};
      }
    }
    total += got;
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(total, static_cast<uint64_t>(n) + 1);
}

// Past 1 GiB, more than one read or write call moves the data: the input is
// read to its very end, and the whole of a 1.3 GiB PEM block is written.
TEST_F(HeavyCommand, InputAndOutputPastOneGiB) {
  const fs::path big = root_ / "big.txt";
  {
    std::ofstream f(big, std::ios::binary);
    const std::string spaces(size_t{1} << 24, ' ');
    for (int k = 0; k < 65; ++k) f.write(spaces.data(), static_cast<std::streamsize>(spaces.size()));
    f << "\n`2a`";
  }
  Outcome o = run("", {"-i", big.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(outputSize(), 1u);
  fs::remove(big);

  const int64_t n = 1'000'000'000;
  o = run("[long-form:" + std::to_string(n) + " 0]", {"-pem", "TAG"});
  ASSERT_EQ(o.status, 0) << o.err;
  const uint64_t octets = static_cast<uint64_t>(n) + 1;
  auto octet = [&](uint64_t at) -> uint8_t { return at == 0 ? 0xBF : at == octets - 1 ? 0x00 : 0x80; };
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::ifstream f(root_ / "out", std::ios::binary);
  std::string line, want;
  const std::string middle = [] {  // 48 octets 80, as every line but the first and the last holds
    std::string m;
    for (int k = 0; k < 16; ++k) m += "gICA";
    return m;
  }();
  ASSERT_TRUE(std::getline(f, line));
  EXPECT_EQ(line, "-----BEGIN TAG-----");
  for (uint64_t at = 0; at < octets; at += 48) {
    if (at > 0 && at + 48 < octets) {
      ASSERT_TRUE(std::getline(f, line)) << "octet " << at;
      if (line != middle) FAIL() << "octet " << at << ": " << line;
      continue;
    }
    want.clear();
    for (uint64_t g = at; g < std::min(at + 48, octets); g += 3) {
      const uint64_t left = octets - g;
      const uint32_t v = uint32_t{octet(g)} << 16 | (left > 1 ? uint32_t{octet(g + 1)} << 8 : 0) |
                         (left > 2 ? octet(g + 2) : 0);
      want += alphabet[v >> 18];
      want += alphabet[v >> 12 & 63];
      want += left > 1 ? alphabet[v >> 6 & 63] : '=';
      want += left > 2 ? alphabet[v & 63] : '=';
    }
    ASSERT_TRUE(std::getline(f, line)) << "octet " << at;
    ASSERT_EQ(line, want) << "octet " << at;
  }
  ASSERT_TRUE(std::getline(f, line));
  EXPECT_EQ(line, "-----END TAG-----");
  EXPECT_FALSE(std::getline(f, line));
  EXPECT_TRUE(f.eof());
}

// With the address space limited, running out of memory part-way, wherever
// it happens, is an error with status 1, never a signal.
TEST_F(HeavyCommand, RunningOutOfMemoryIsAnError) {
  const rlim_t limit = rlim_t{2} << 30;
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string wantErr;
  };
  const Case cases[] = {
      {"[long-form:3000000000 0]", {},
       "Syntax error: line 1: length override of 3000000000 needs more memory than there is\n"},
      {"[long-form:800000000 0] [long-form:800000000 0] [long-form:800000000 0]", {}, ""},
      {"{ [long-form:1200000000 0] }", {}, ""},
      {"indefinite { [long-form:1200000000 0] }", {}, ""},
      {"[long-form:1000000000 0]", {"-pem", "TAG"}, ""},
      {"", {"-i", "/dev/zero"}, "Error reading input: out of memory\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.text, c.args, limit);
    EXPECT_EQ(o.status, 1) << c.text;
    if (!c.wantErr.empty()) {
      EXPECT_EQ(o.err, c.wantErr) << c.text;
    } else {
      EXPECT_NE(o.err.find("out of memory\n"), std::string::npos) << c.text << ": " << o.err;
    }
    EXPECT_EQ(outputSize(), 0u) << c.text;
  }
}

// Under a control group's memory limit far below the physical memory, a
// count the machine could meet but the group cannot is refused up front: the
// allocation itself would succeed and the process be killed when it writes.
TEST_F(HeavyCommand, ControlGroupLimitIsRespected) {
  const std::string name = "tagsmith-heavy-" + std::to_string(::getpid());
  struct Hierarchy {
    fs::path dir;
    const char *limit, *procs;
  };
  const Hierarchy hierarchies[] = {
      {fs::path("/sys/fs/cgroup/memory") / name, "memory.limit_in_bytes", "tasks"},
      {fs::path("/sys/fs/cgroup") / name, "memory.max", "cgroup.procs"},
  };
  fs::path made;
  for (const Hierarchy& h : hierarchies) {
    std::error_code ec;
    if (!fs::create_directory(h.dir, ec)) continue;
    if (std::ofstream(h.dir / h.limit) << (512 << 20) << std::flush) {
      made = h.dir;
      groupProcs_ = (h.dir / h.procs).string();
      break;
    }
    fs::remove(h.dir, ec);
  }
  if (made.empty()) GTEST_SKIP() << "no control group with a memory limit can be made here";
  const Outcome o = run("[long-form:1000000000 0]", {});
  groupProcs_.clear();
  std::error_code ec;
  fs::remove(made, ec);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Syntax error: line 1: length override of 1000000000 needs more memory than there is\n");
  EXPECT_EQ(outputSize(), 0u);
}

}  // namespace
}  // namespace tagsmith
