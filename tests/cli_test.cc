// The built command, run as a child process in a fresh directory per test:
// exit statuses, exact messages, and what happens to the files involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <linux/capability.h>

#include "child_process.h"

#if !defined(TAGSMITH_COMMAND) || !defined(TAGSMITH_DECOMPILE_COMMAND) || !defined(TAGSMITH_MUTATE_COMMAND) || \
    !defined(TAGSMITH_EXAMPLES)
#error "TAGSMITH_COMMAND, TAGSMITH_DECOMPILE_COMMAND and TAGSMITH_MUTATE_COMMAND must name the built commands, TAGSMITH_EXAMPLES the examples"
#endif

namespace {

namespace fs = std::filesystem;

const std::string kListing =
    "  -i string\n"
    "    \tinput file to use (defaults to stdin)\n"
    "  -o string\n"
    "    \toutput file to use (defaults to stdout)\n"
    "  -pem string\n"
    "    \tif provided, format the output as a PEM block with this type\n";
// The command is started with argv[0] = "tagsmith".
const std::string kHelp = "Usage of tagsmith:\n" + kListing;
const std::string kUsage = "Usage: tagsmith [OPTION...]\n" + kListing;

const std::string kSequence = "SEQUENCE { INTEGER { 5 } }";
const std::string kSequenceOctets = "\x30\x03\x02\x01\x05";

std::string errText(int err) { return std::strerror(err); }

using tagsmith::testing::ScratchDir;
using tagsmith::testing::slurp;
using tagsmith::testing::kTimedOut;
using tagsmith::testing::waitStatus;
using tagsmith::testing::waitStatusWithin;

struct Outcome {
  int status = -1;  // the exit status, or minus the signal that ended it
  std::string out, err;
};

struct RunOptions {
  std::string stdinText;  // written to a file that becomes standard input
  int stdinFd = -1;       // used instead, when set
  int stdoutFd = -1;      // used instead of a capture file, when set
  mode_t umask = 022;
  // Root passes over permission bits; with this set, a run as root drops
  // that privilege (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) before the command
  // starts, or ends with kCannotDrop if it may not.
  bool obeyPermissions = false;
};

// The status of a run whose privilege could not be dropped.
constexpr int kCannotDrop = 125;

std::string describe(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s.append(" [").append(a).append("]");
  return s;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty()) << errText(errno);
    root_ = scratch_.path();
    work_ = root_ / "work";
    fs::create_directory(work_);
  }

  fs::path at(const std::string& name) const { return work_ / name; }

  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(at(name), std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) const { return slurp(at(name)); }

  // The names in the working directory.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(work_)) names.insert(e.path().filename());
    return names;
  }

  // Runs the command with `args` after argv[0], in the working directory.
  Outcome run(std::vector<std::string> args, const RunOptions& opt = {}) {
    return runCommand(command_, name_, std::move(args), opt);
  }

  Outcome run(std::vector<std::string> args, std::string stdinText) {
    RunOptions opt;
    opt.stdinText = std::move(stdinText);
    return run(std::move(args), opt);
  }

  // Runs the command at `path` as `name` (its argv[0]).
  Outcome runCommand(const char* path, const std::string& name, std::vector<std::string> args,
                     const RunOptions& opt = {}) {
    const std::string inPath = root_ / "stdin", outPath = root_ / "stdout",
                      errPath = root_ / "stderr";
    std::ofstream(inPath, std::ios::binary) << opt.stdinText;
    args.insert(args.begin(), name);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = work_;

    pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << errText(errno);
      return {};
    }
    if (pid == 0) {  // only async-signal-safe calls from here on
      int in = opt.stdinFd >= 0 ? opt.stdinFd : ::open(inPath.c_str(), O_RDONLY);
      int out = opt.stdoutFd >= 0 ? opt.stdoutFd
                                  : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0 || ::chdir(dir.c_str()) < 0)
        ::_exit(127);
      ::umask(opt.umask);
      if (opt.obeyPermissions && ::geteuid() == 0 &&
          (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) < 0 ||
           ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) < 0))
        ::_exit(kCannotDrop);
      ::execv(path, argv.data());
      ::_exit(127);
    }
    Outcome o;
    o.status = waitStatusWithin(pid, 120);
    if (opt.stdoutFd < 0) o.out = slurp(outPath);
    o.err = slurp(errPath);
    return o;
  }

  // A run that is rejected or fails: its status and its one message.
  struct Failure {
    std::vector<std::string> args;
    int status;
    std::string err;
  };

  // Runs each case with kSequence on standard input: its status, its
  // message, nothing on standard output and no file created or changed.
  template <size_t N>
  void expectFailures(const Failure (&cases)[N]) {
    const std::set<std::string> before = listing();
    for (const Failure& c : cases) {
      Outcome o = run(c.args, kSequence);
      EXPECT_EQ(o.status, c.status) << describe(c.args);
      EXPECT_EQ(o.err, c.err) << describe(c.args);
      EXPECT_EQ(o.out, "") << describe(c.args);
      EXPECT_EQ(listing(), before) << describe(c.args);
    }
  }

  // The command run() runs.
  const char* command_ = TAGSMITH_COMMAND;
  std::string name_ = "tagsmith";
  ScratchDir scratch_{"tagsmith-cli"};
  fs::path root_, work_;
};

TEST_F(Cli, StandardInputToStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string input, want;
  };
  const Case cases[] = {
      {{}, kSequence, kSequenceOctets},
      {{"-i", "", "-o", "", "-pem", ""}, kSequence, kSequenceOctets},  // empty means absent
      {{"-pem=TEST"}, "`0102`", "-----BEGIN TEST-----\nAQI=\n-----END TEST-----\n"},
      {{"-pem", "A", "--pem=B"}, "`0102`", "-----BEGIN B-----\nAQI=\n-----END B-----\n"},
      {{"--pem", "A", "-pem="}, "`0102`", "\x01\x02"},
      {{}, "", ""},
      {{}, "  # nothing but a comment\n", ""},
      {{"-pem", "X"}, "", "-----BEGIN X-----\n-----END X-----\n"},
      {{"--"}, "`00`", std::string(1, '\0')},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args, c.input);
    EXPECT_EQ(o.status, 0) << describe(c.args);
    EXPECT_EQ(o.out, c.want) << describe(c.args);
    EXPECT_EQ(o.err, "") << describe(c.args);
  }
  EXPECT_TRUE(listing().empty());
}

// Every rejected or failed run: its status, its one message, nothing on
// standard output and no file created or changed.
TEST_F(Cli, FailuresReportAndTouchNothing) {
  writeFile("in.txt", kSequence);
  writeFile("bad.txt", "}");
  fs::create_directory(at("dir"));
  using Case = Failure;
  const Case cases[] = {
      {{"-h"}, 0, kHelp},
      {{"--help"}, 0, kHelp},
      {{"-i", "in.txt", "-o", "out", "-help=1"}, 0, kHelp},
      {{"extra"}, 1, kUsage},
      {{"-i", "missing.txt", "-o", "out", "extra"}, 1, kUsage},  // nothing opened
      {{"--", "-x"}, 1, kUsage},
      {{"-"}, 1, kUsage},
      {{"-o"}, 2, "option needs an argument: -o\n" + kHelp},
      {{"-x"}, 2, "unknown option: -x\n" + kHelp},
      {{"--out=a"}, 2, "unknown option: -out\n" + kHelp},
      {{"---x"}, 2, "bad option syntax: ---x\n" + kHelp},
      {{"-=x"}, 2, "bad option syntax: -=x\n" + kHelp},
      {{"-i", "missing.txt", "-o", "out"}, 1,
       "Error opening missing.txt: open missing.txt: " + errText(ENOENT) + "\n"},
      {{"-i", "dir", "-o", "out"}, 1, "Error reading input: read dir: " + errText(EISDIR) + "\n"},
      {{"-i", "bad.txt", "-o", "out"}, 1, "Syntax error: line 1: unmatched '}'\n"},
      {{"-i", "in.txt", "-o", "dir"}, 1, "Error opening dir: open dir: " + errText(EISDIR) + "\n"},
      {{"-i", "in.txt", "-o", "no/such/out"}, 1,
       "Error opening no/such/out: open no/such/out: " + errText(ENOENT) + "\n"},
  };
  expectFailures(cases);
  EXPECT_EQ(readFile("in.txt"), kSequence);
  EXPECT_EQ(readFile("bad.txt"), "}");
}

TEST_F(Cli, SyntaxErrorOnStandardInput) {
  Outcome o = run({"-o", "out.der"}, "SEQUENCE {\n}\n}");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Syntax error: line 3: unmatched '}'\n");
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(at("out.der")));
}

TEST_F(Cli, FilesInAndOut) {
  writeFile("in.txt", kSequence);
  Outcome o = run({"-i", "in.txt", "-o", "out.der"}, "`FF`");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(readFile("out.der"), kSequenceOctets);

  // An existing, longer output file keeps nothing of its old content.
  writeFile("out.pem", std::string(1000, 'x'));
  o = run({"--i=in.txt", "--o=out.pem", "-pem", "SEQ"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(readFile("out.pem"), "-----BEGIN SEQ-----\nMAMCAQU=\n-----END SEQ-----\n");

  // Empty input still creates (or empties) the output file.
  writeFile("empty.txt", "");
  o = run({"-i", "empty.txt", "-o", "out.der"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(fs::exists(at("out.der")));
  EXPECT_EQ(readFile("out.der"), "");
  o = run({"-o", "new.pem", "-pem", "EMPTY"}, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(readFile("new.pem"), "-----BEGIN EMPTY-----\n-----END EMPTY-----\n");
}

TEST_F(Cli, SameFileInAndOut) {
  writeFile("f", "# a comment\n" + kSequence + "\n");
  Outcome o = run({"-i", "f", "-o", "f"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(readFile("f"), kSequenceOctets);

  const std::string bad = "SEQUENCE { INTEGER { 5 }";
  writeFile("g", bad);
  o = run({"-i", "g", "-o", "g"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Syntax error: line 1: unmatched '{'\n");
  EXPECT_EQ(readFile("g"), bad);
}

TEST_F(Cli, OutputModeFollowsUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    const std::string name = "out" + std::to_string(mask);
    RunOptions opt;
    opt.stdinText = kSequence;
    opt.umask = mask;
    ASSERT_EQ(run({"-o", name}, opt).status, 0);
    struct stat st;
    ASSERT_EQ(::stat(at(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST_F(Cli, StandardInputThatCannotBeRead) {
  RunOptions opt;
  opt.stdinFd = ::open(work_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(opt.stdinFd, 0);
  Outcome o = run({"-o", "out"}, opt);
  ::close(opt.stdinFd);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error reading input: read /dev/stdin: " + errText(EISDIR) + "\n");
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::exists(at("out")));
}

TEST_F(Cli, WriteFailures) {
  // Standard output is a pipe nobody reads any more.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  RunOptions opt;
  opt.stdinText = kSequence;
  opt.stdoutFd = fds[1];
  Outcome o = run({}, opt);
  ::close(fds[1]);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error writing output: write /dev/stdout: " + errText(EPIPE) + "\n");

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  o = run({"-o", "/dev/full"}, kSequence);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error writing output: write /dev/full: " + errText(ENOSPC) + "\n");
}

// -o naming a pipe whose reader stops early: the command ends with a write
// error, as it does when the pipe is its standard output, instead of blocking
// for ever on the full pipe (it would, were the path opened for reading too:
// the command would be a reader of its own pipe). The output is larger than a
// pipe's buffer. A FIFO's reader must be there when the command opens it, so
// it reads a little before it goes.
TEST_F(Cli, OutputToAPipeWhoseReaderGoes) {
  if (!fs::exists("/dev/stdout")) GTEST_SKIP() << "no /dev/stdout";
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0) << errText(errno);
  std::string text = "`", octets(300000, '\x5a');
  for (size_t k = 0; k < octets.size(); ++k) text += "5a";
  text += "`";
  struct Command {
    const char* path;
    std::string name, input;
  };
  const Command commands[] = {{TAGSMITH_COMMAND, "tagsmith", text},
                              {TAGSMITH_DECOMPILE_COMMAND, "tagsmith-decompile", octets}};
  struct Sink {
    const char* path;  // given to -o
    size_t readFirst;  // octets the reader takes before it closes its end
  };
  const Sink sinks[] = {{"/dev/stdout", 0}, {"/dev/stdout", 4096}, {"fifo", 4096}};
  for (const Command& c : commands) {
    for (const Sink& sink : sinks) {
      const std::string what = c.name + " -o " + sink.path + ", reader gone after " +
                               std::to_string(sink.readFirst) + " octets";
      int fds[2];  // close-on-exec: the command must hold no read end
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      RunOptions opt;
      opt.stdinText = c.input;
      opt.stdoutFd = fds[1];
      if (sink.path == std::string("fifo")) {
        ::close(fds[0]);  // the FIFO's own read end replaces the pipe's
        fds[0] = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fds[0], 0) << errText(errno);
        ASSERT_EQ(::fcntl(fds[0], F_SETFL, 0), 0);
      }
      // A FIFO reads as ended until a writer opens it: until the command has
      // ended, the reader waits for the octets.
      std::atomic<bool> ended = false;
      std::thread reader([&] {
        char buf[4096];
        for (size_t got = 0; got < sink.readFirst;) {
          const ssize_t r = ::read(fds[0], buf, std::min(sizeof buf, sink.readFirst - got));
          if (r > 0) {
            got += static_cast<size_t>(r);
          } else if (r == 0 && !ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          } else if (!(r < 0 && errno == EINTR)) {
            break;
          }
        }
        ::close(fds[0]);
      });
      if (sink.readFirst == 0) reader.join();
      const Outcome o = runCommand(c.path, c.name, {"-o", sink.path}, opt);
      ended = true;
      if (reader.joinable()) reader.join();
      ::close(fds[1]);
      EXPECT_NE(o.status, kTimedOut) << what << ": still running after two minutes";
      EXPECT_EQ(o.status, 1) << what;
      EXPECT_EQ(o.err, "Error writing output: write " + std::string(sink.path) + ": " + errText(EPIPE) + "\n")
          << what;
    }
  }
}

// An output file of mode 0200, which may be written but not read, is written
// and keeps its mode, by both commands. As root the runs go without the
// privilege to pass over permission bits; the first run of each command, which
// must not be able to read the file, shows that the bits count.
TEST_F(Cli, WriteOnlyOutputFile) {
  struct Command {
    const char* path;
    std::string name, input;
  };
  const Command commands[] = {{TAGSMITH_COMMAND, "tagsmith", kSequence},
                              {TAGSMITH_DECOMPILE_COMMAND, "tagsmith-decompile", kSequenceOctets}};
  for (const Command& c : commands) {
    writeFile("in", c.input);
    const Outcome want = runCommand(c.path, c.name, {"-i", "in"});
    ASSERT_EQ(want.status, 0) << c.name << want.err;
    writeFile("out", "earlier contents, longer than the result");
    ASSERT_EQ(::chmod(at("out").c_str(), 0200), 0);
    RunOptions opt;
    opt.obeyPermissions = true;

    Outcome o = runCommand(c.path, c.name, {"-i", "out"}, opt);
    if (o.status == kCannotDrop) GTEST_SKIP() << "run as root, and CAP_DAC_OVERRIDE cannot be dropped";
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, "Error opening out: open out: " + errText(EACCES) + "\n") << c.name;

    o = runCommand(c.path, c.name, {"-i", "in", "-o", "out"}, opt);
    EXPECT_EQ(o.status, 0) << c.name << o.err;
    struct stat st;
    ASSERT_EQ(::stat(at("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0200u) << c.name;
    ASSERT_EQ(::chmod(at("out").c_str(), 0600), 0);
    EXPECT_TRUE(readFile("out") == want.out) << c.name << ": " << readFile("out");
  }
}

TEST_F(Cli, LargeInputFromFileAndPipe) {
  // Far beyond any first read buffer, so reading must grow or size up front.
  std::string text, want;
  for (int k = 0; k < 150000; ++k) {
    text += "`01ff` ";
    want += "\x01\xff";
  }
  writeFile("big.txt", text);
  Outcome o = run({"-i", "big.txt"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == want) << "from a file: " << o.out.size() << " octets";

  // Through a pipe, whose size is not known in advance. The writer is a child
  // of its own, so neither side can wait on the other.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(fds[0]);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t w = ::write(fds[1], p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ::_exit(1);
      p += w;
      left -= static_cast<size_t>(w);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  RunOptions opt;
  opt.stdinFd = fds[0];
  o = run({}, opt);
  ::close(fds[0]);
  int ws = 0;
  ::waitpid(writer, &ws, 0);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == want) << "from a pipe: " << o.out.size() << " octets";
}

// tagsmith-decompile: the same conventions, and a text that tagsmith turns
// back into the input's octets.
class Decompile : public Cli {
 protected:
  Decompile() {
    command_ = TAGSMITH_DECOMPILE_COMMAND;
    name_ = "tagsmith-decompile";
  }

  // What tagsmith makes of `text`.
  Outcome compile(const std::string& text) {
    RunOptions opt;
    opt.stdinText = text;
    return runCommand(TAGSMITH_COMMAND, "tagsmith", {}, opt);
  }
};

const std::string kDecompileListing =
    "  -check\n"
    "    \tprint only the departures from DER, one a line (OFFSET: CLAUSE (RULE) PATH: MESSAGE); status 3 if any\n"
    "  -form string\n"
    "    \tinput form: der (octets as they are), pem, hex, base64 or pasted (PEM when armoured, else hex, else "
    "base64); by default PEM text when armoured, else octets\n"
    "  -i string\n"
    "    \tinput file to use (defaults to stdin)\n"
    "  -o string\n"
    "    \toutput file to use (defaults to stdout)\n"
    "  -schema string\n"
    "    \tthe definition that names the fields: certificate, crl, request, private-key, cms, pkcs12, "
    "ocsp-response, ... or none; by default each top-level element's kind is found from its structure or PEM "
    "label\n";
const std::string kDecompileHelp = "Usage of tagsmith-decompile:\n" + kDecompileListing;

TEST_F(Decompile, EveryFormCompilesBackToItsOctets) {
  const std::string pem = "intro\r\n-----BEGIN A-----\r\nMAMCAQU=\r\n-----END A-----\r\n"
                          "-----BEGIN B-----\nAQ==\n-----END B-----\n";
  // Binary octets with noise: armour text, a NUL, bytes that are no UTF-8.
  const std::string noise = kSequenceOctets + std::string("\n-----BEGIN X-----\nAQ==\n-----END X-----\n\0\xff\x80`#", 44);
  struct Case {
    std::vector<std::string> args;
    std::string input, octets;
    std::string err = "";
  };
  const Case cases[] = {
      {{}, kSequenceOctets, kSequenceOctets},
      {{}, noise, noise,
       "Warning: the input holds PEM armour (a BEGIN line at line 2) but is read as octets: line 1 holds the "
       "control character \"\\x03\"; -form pem reads the PEM\n"},
      {{"-form", "pem"}, noise, "\x01"},
      {{}, "", ""},
      {{"-form", "der"}, pem, pem},
      {{"-form="}, pem, kSequenceOctets + "\x01"},
      {{"-form", "pem"}, "\xef\xbb\xbf" + pem, kSequenceOctets + "\x01"},
      {{"--form=hex"}, "30:03:02:01:05\n", kSequenceOctets},
      {{"-form", "base64"}, "MAMC\nAQU\n", kSequenceOctets},
      // Pasted text, read as the playground reads it.
      {{"-form", "pasted"}, "30 03 02 01 05\n", kSequenceOctets},
      {{"-form", "pasted"}, "MAMCAQU=", kSequenceOctets},
      {{"-form", "pasted"}, pem, kSequenceOctets + "\x01"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args, c.input);
    EXPECT_EQ(o.status, 0) << describe(c.args) << o.err;
    EXPECT_EQ(o.err, c.err) << describe(c.args);
    Outcome back = compile(o.out);
    EXPECT_EQ(back.status, 0) << describe(c.args) << back.err << o.out;
    EXPECT_TRUE(back.out == c.octets) << describe(c.args) << "\n" << o.out;
  }
  EXPECT_TRUE(listing().empty());
}

TEST_F(Decompile, FailuresReportAndTouchNothing) {
  writeFile("in.der", kSequenceOctets);
  writeFile("bad.pem", "-----BEGIN X-----\nMAMC\nAQ!U\n-----END X-----\n");
  using Case = Failure;
  const Case cases[] = {
      {{"-h"}, 0, kDecompileHelp},
      {{"--help", "-form", "x"}, 0, kDecompileHelp},
      {{"in.der"}, 1, "Usage: tagsmith-decompile [OPTION...]\n" + kDecompileListing},
      {{"-x"}, 2, "unknown option: -x\n" + kDecompileHelp},
      {{"-pem", "X"}, 2, "unknown option: -pem\n" + kDecompileHelp},
      {{"-form"}, 2, "option needs an argument: -form\n" + kDecompileHelp},
      {{"-form", "x", "-o", "out"}, 2, "invalid value \"x\" for -form: der, pem, hex, base64 or pasted\n" + kDecompileHelp},
      {{"-form", "detect"}, 2, "invalid value \"detect\" for -form: der, pem, hex, base64 or pasted\n" + kDecompileHelp},
      {{"-form=HEX", "extra"}, 2, "invalid value \"HEX\" for -form: der, pem, hex, base64 or pasted\n" + kDecompileHelp},
      {{"-i", "bad.pem", "-o", "out"}, 1,
       "Error decoding input: line 3: invalid Base64 in PEM block \"X\": unexpected character \"!\"\n"},
      {{"-form", "hex", "-o", "out"}, 1,
       "Error decoding input: line 1: unexpected character \"S\" in hexadecimal input\n"},
      {{"-form", "pem", "-i", "in.der", "-o", "out"}, 1,
       "Error decoding input: no PEM block: no line \"-----BEGIN LABEL-----\"\n"},
      {{"-i", "missing", "-o", "out"}, 1, "Error opening missing: open missing: " + errText(ENOENT) + "\n"},
      {{"-i", "in.der", "-o", "no/such/out"}, 1,
       "Error opening no/such/out: open no/such/out: " + errText(ENOENT) + "\n"},
  };
  expectFailures(cases);
}

TEST_F(Decompile, CheckPrintsEveryDepartureAndSaysSoInItsStatus) {
  // Two blocks with departures and one without: each named before its lines.
  const std::string pem = "-----BEGIN A-----\nMIEDAgEF\n-----END A-----\n"  // 30 81 03 02 01 05
                          "-----BEGIN B-----\nMAMCAQU=\n-----END B-----\n"  // DER
                          "-----BEGIN C-----\nAQEB\n-----END C-----\n";     // 01 01 01
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"-check"}, kSequenceOctets, 0, ""},
      {{"-check"}, "", 3, "0: X.690 8.1.1 (input-empty): no octets at all\n"},  // no element: not DER
      {{"--check", "-form", "hex"}, "30 04 02 02 00 05 05 00", 3,
       "2: X.690 8.3.2 (integer-minimal): a superfluous leading octet 00\n"
       "6: X.690 8.1.1 (trailing-octets): 2 octets after the first element\n"},
      {{"-check", "-form=base64"}, "MIEDAgEF", 3, "0: X.690 10.1 (length-minimal): a length of 3 in 2 octets\n"},
      {{"-check"}, pem, 3,
       "# PEM block 1 \"A\" (6 octets)\n0: X.690 10.1 (length-minimal): a length of 3 in 2 octets\n"
       "# PEM block 3 \"C\" (3 octets)\n0: X.690 11.1 (boolean-value): TRUE as 01\n"},
      {{"-check"}, "-----BEGIN C-----\nAQEB\n-----END C-----\n", 3, "0: X.690 11.1 (boolean-value): TRUE as 01\n"},
      // The path of the element after the rule, where a definition names
      // it: picked by -schema or by the PEM label; -schema none names nothing.
      {{"-check", "-form", "hex", "-schema", "rsa-public-key"}, "30 04 02 02 00 05", 3,
       "2: X.690 8.3.2 (integer-minimal) modulus: a superfluous leading octet 00\n"},
      {{"-check", "-form", "hex", "-schema", "RSAPublicKey"}, "30 04 02 02 00 05", 3,
       "2: X.690 8.3.2 (integer-minimal) modulus: a superfluous leading octet 00\n"},
      {{"-check"}, "-----BEGIN RSA PUBLIC KEY-----\nMAQCAgAF\n-----END RSA PUBLIC KEY-----\n", 3,
       "2: X.690 8.3.2 (integer-minimal) modulus: a superfluous leading octet 00\n"},
      {{"-check", "-schema", "none"}, "-----BEGIN RSA PUBLIC KEY-----\nMAQCAgAF\n-----END RSA PUBLIC KEY-----\n", 3,
       "2: X.690 8.3.2 (integer-minimal): a superfluous leading octet 00\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args, c.input);
    EXPECT_EQ(o.status, c.status) << describe(c.args) << o.err;
    EXPECT_EQ(o.out, c.out) << describe(c.args);
    EXPECT_EQ(o.err, "") << describe(c.args);
  }
  // Errors keep their statuses, and -check takes no value.
  const Failure failures[] = {
      {{"-check", "-form", "hex", "-o", "out"}, 1,
       "Error decoding input: line 1: unexpected character \"S\" in hexadecimal input\n"},
      {{"-check=yes"}, 2, "option takes no value: -check\n" + kDecompileHelp},
      {{"-schema", "x509"}, 2,
       "invalid value \"x509\" for -schema: none, certificate, crl, request, public-key, private-key, "
       "encrypted-private-key, cms, pkcs12, ocsp-request, ocsp-response, timestamp-request, timestamp-response, "
       "rsa-private-key, rsa-public-key, ec-private-key, certificate-set, tbs-certificate\n" + kDecompileHelp},
  };
  expectFailures(failures);
}

TEST_F(Decompile, CertificateThroughBothCommands) {
  const std::string examples = TAGSMITH_EXAMPLES;
  Outcome o = runCommand(TAGSMITH_COMMAND, "tagsmith",
                         {"-i", examples + "/certificate.txt", "-pem", "CERTIFICATE", "-o", "cert.pem"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = run({"-i", "cert.pem", "-o", "cert.txt"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string text = readFile("cert.txt");
  EXPECT_EQ(text.rfind("# PEM block 1 \"CERTIFICATE\" (", 0), 0u) << text;
  o = runCommand(TAGSMITH_COMMAND, "tagsmith", {"-i", "cert.txt", "-pem", "CERTIFICATE"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.out == readFile("cert.pem")) << o.out;
}

// A text of many chunks comes out whole and in order, and a failure to
// write it is reported once, however many chunks follow.
TEST_F(Decompile, LongTextInOrderOrOneWriteError) {
  // A SEQUENCE of 400,000 numbered OCTET STRINGs: about 13 MB of text, the
  // first 2 MiB written as they come and the rest in chunks. (Each begins
  // 01 7f, which no element of 6 octets does: none holds elements.)
  std::string contents;
  for (uint32_t k = 0; k < 400000; ++k) {
    contents += std::string("\x04\x06\x01\x7f", 4);
    for (int shift = 24; shift >= 0; shift -= 8) contents += static_cast<char>(k >> shift);
  }
  const std::string octets = std::string("\x30\x83", 2) + static_cast<char>(contents.size() >> 16) +
                             static_cast<char>(contents.size() >> 8) + static_cast<char>(contents.size()) + contents;
  writeFile("long.der", octets);
  // To a pipe read only after a pause: the chunks queue up behind the first.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string text;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buf[65536];
    for (;;) {
      const ssize_t r = ::read(fds[0], buf, sizeof buf);
      if (r > 0) {
        text.append(buf, static_cast<size_t>(r));
      } else if (!(r < 0 && errno == EINTR)) {
        break;
      }
    }
  });
  RunOptions opt;
  opt.stdoutFd = fds[1];
  Outcome o = run({"-i", "long.der"}, opt);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_GT(text.size(), size_t{10} << 20);
  Outcome back = compile(text);
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out == octets) << back.out.size() << " octets back";

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  o = run({"-i", "long.der", "-o", "/dev/full"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error writing output: write /dev/full: " + errText(ENOSPC) + "\n");
}

TEST_F(Decompile, ClosedPipeIsAWriteError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  RunOptions opt;
  opt.stdinText = kSequenceOctets;
  opt.stdoutFd = fds[1];
  Outcome o = run({}, opt);
  ::close(fds[1]);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error writing output: write /dev/stdout: " + errText(EPIPE) + "\n");
}

// tagsmith-mutate: the same conventions, a directory of variants with their
// manifest, and seeded runs that replay.
class Mutate : public Decompile {
 protected:
  Mutate() {
    command_ = TAGSMITH_MUTATE_COMMAND;
    name_ = "tagsmith-mutate";
  }

  // The files of directory `name` of the working directory, by name.
  std::map<std::string, std::string> files(const std::string& name) const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::directory_iterator(at(name))) all[e.path().filename()] = slurp(e.path());
    return all;
  }
};

const std::string kMutateListing =
    "  -form string\n"
    "    \tinput form: der (octets as they are), pem, hex, base64 or pasted (PEM when armoured, else hex, else "
    "base64); by default PEM text when armoured, else octets\n"
    "  -i string\n"
    "    \tinput file to use (defaults to stdin)\n"
    "  -list\n"
    "    \tprint the rules, one a line: name, clause, what the break does\n"
    "  -n string\n"
    "    \twrite COUNT variants chosen by -seed instead of every one\n"
    "  -o string\n"
    "    \tdirectory the variants and manifest.jsonl are written to (made if it does not exist)\n"
    "  -resign string\n"
    "    \tre-sign each variant of a certificate, CRL, CSR or OCSP response with the private key in this file "
    "(PEM or DER; needs libcrypto)\n"
    "  -rule string\n"
    "    \tthe rules to break, NAME,NAME,... (defaults to all; -list names them)\n"
    "  -schema string\n"
    "    \tthe definition that names the fields in the manifest and texts: certificate, crl, request, ... or "
    "none; by default each top-level element's kind is found from its structure\n"
    "  -seed string\n"
    "    \tthe seed that chooses the variants of -n (defaults to 0)\n"
    "  -splice string\n"
    "    \ta second input, in the same form, whose elements the spliced rule puts into the first\n"
    "  -text\n"
    "    \talso write each variant's text, NNNNN.txt\n";
const std::string kMutateHelp = "Usage of tagsmith-mutate:\n" + kMutateListing;

TEST_F(Mutate, FailuresReportAndTouchNothing) {
  writeFile("in.der", kSequenceOctets);
  writeFile("file", "");
  using Case = Failure;
  const Case cases[] = {
      {{"-h"}, 0, kMutateHelp},
      {{"-o", "out", "in.der"}, 1, "Usage: tagsmith-mutate [OPTION...]\n" + kMutateListing},
      {{}, 2, "-o DIR is required\n" + kMutateHelp},
      {{"-o", "out", "-x"}, 2, "unknown option: -x\n" + kMutateHelp},
      {{"-o", "out", "-text=yes"}, 2, "option takes no value: -text\n" + kMutateHelp},
      {{"-o", "out", "-form", "pem2"}, 2, "invalid value \"pem2\" for -form: der, pem, hex, base64 or pasted\n" + kMutateHelp},
      {{"-o", "out", "-rule", "removed,nothing"}, 2, "unknown rule \"nothing\" for -rule (-list names them)\n" + kMutateHelp},
      {{"-o", "out", "-n", "-1"}, 2, "invalid value \"-1\" for -n: a count of variants\n" + kMutateHelp},
      {{"-o", "out", "-n", "3", "-seed", "18446744073709551616"}, 2,
       "invalid value \"18446744073709551616\" for -seed: a number below 2^64\n" + kMutateHelp},
      {{"-o", "out", "-seed", "3"}, 2, "-seed chooses the variants of -n, and -n is not given\n" + kMutateHelp},
      {{"-o", "out", "-form", "hex"}, 1, "Error decoding input: line 1: unexpected character \"S\" in hexadecimal input\n"},
      {{"-i", "missing", "-o", "out"}, 1, "Error opening missing: open missing: " + errText(ENOENT) + "\n"},
      {{"-i", "in.der", "-splice", "missing", "-o", "out"}, 1, "Error opening missing: open missing: " + errText(ENOENT) + "\n"},
      {{"-i", "in.der", "-o", "no/such"}, 1,
       "Error creating directory no/such: mkdir no/such: " + errText(ENOENT) + "\n"},
      {{"-i", "in.der", "-o", "file"}, 1, "Error creating directory file: mkdir file: " + errText(ENOTDIR) + "\n"},
  };
  expectFailures(cases);
}

// A build without libcrypto refuses -resign as a command line it cannot
// carry out; with it, tests/resign_test.cc tries the option.
TEST_F(Mutate, ResignRefusedWithoutLibcrypto) {
#ifdef TAGSMITH_RESIGN
  GTEST_SKIP() << "built with -resign";
#else
  writeFile("in.der", kSequenceOctets);
  writeFile("key.pem", "");
  const Failure cases[] = {
      {{"-i", "in.der", "-o", "out", "-resign", "key.pem"}, 2,
       "-resign needs libcrypto, and this tagsmith-mutate was built without it\n"},
  };
  expectFailures(cases);
#endif
}

TEST_F(Mutate, ListNamesEveryRule) {
  Outcome o = run({"-list"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // One line a rule: its name, its clause (or -) and what it does, in columns.
  std::istringstream lines(o.out);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    ++count;
    std::istringstream words(line);
    std::string name, clause, summary;
    words >> name >> clause;
    std::getline(words >> std::ws, summary);
    EXPECT_FALSE(summary.empty()) << line;
    EXPECT_TRUE(clause == "-" || clause == "X.690" || clause == "X.680") << line;
  }
  EXPECT_GE(count, 13u);
  EXPECT_NE(o.out.find("\ncut-short "), std::string::npos) << o.out;
}

TEST_F(Mutate, EveryVariantWithItsManifestAndText) {
  // SEQUENCE { INTEGER 5 } as hexadecimal, every rule at every element.
  writeFile("in.hex", "30 03 02 01 05\n");
  Outcome o = run({"-i", "in.hex", "-form", "hex", "-o", "out", "-text"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err + o.out, "");
  const std::map<std::string, std::string> out = files("out");
  const std::string manifest = out.at("manifest.jsonl");
  EXPECT_EQ(manifest.substr(0, manifest.find('\n') + 1),
            "{\"file\":\"00001.der\",\"rule\":\"tag-short-form\",\"clause\":\"X.690 8.1.2.2\",\"offset\":0,"
            "\"path\":[0],\"description\":\"SEQUENCE: tag number 16 in 2 octets\",\"field\":null}\n");
  std::istringstream lines(manifest);
  std::string line;
  size_t count = 0;
  while (std::getline(lines, line)) {
    char name[16];
    std::snprintf(name, sizeof name, "%05zu", ++count);
    ASSERT_NE(line.find(std::string("{\"file\":\"") + name + ".der\""), std::string::npos) << line;
    // The text beside each variant compiles back to it.
    Outcome back = compile(out.at(std::string(name) + ".txt"));
    EXPECT_EQ(back.status, 0) << name << back.err;
    EXPECT_TRUE(back.out == out.at(std::string(name) + ".der")) << name;
  }
  EXPECT_GT(count, 10u);
  EXPECT_EQ(out.size(), 2 * count + 1);

  // The directory may exist already; -rule keeps to the rules named.
  o = run({"-i", "in.hex", "-form=hex", "-o", "out", "-rule", "removed,wrapped"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string few = readFile("out/manifest.jsonl");
  EXPECT_EQ(std::count(few.begin(), few.end(), '\n'), 4);  // each at both elements
  EXPECT_EQ(few.find("\"rule\":\"length"), std::string::npos) << few;
  EXPECT_NE(few.find("\"clause\":null"), std::string::npos) << few;
}

TEST_F(Mutate, ManifestListsTheFirstFurtherDeparturesAndCountsTheRest) {
  // An OCTET STRING of 20 times 02 01 FF 00 made constructed departs 21
  // times: 16 listed in "also", 5 more in "also_more".
  std::string hex = "04 50";
  for (int k = 0; k < 20; ++k) hex += " 02 01 FF 00";
  writeFile("in.hex", hex + "\n");
  Outcome o = run({"-i", "in.hex", "-form", "hex", "-o", "out", "-rule", "constructed-flipped"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string manifest = readFile("out/manifest.jsonl");
  const std::string first = manifest.substr(0, manifest.find('\n'));
  size_t listed = 0;
  for (size_t at = first.find("\"also\":"); (at = first.find("{\"rule\"", at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(listed, 16u) << first;
  EXPECT_EQ(first.substr(first.size() - 15), ",\"also_more\":5}") << first;
}

TEST_F(Mutate, SeededRunsReplay) {
  const std::string examples = TAGSMITH_EXAMPLES;
  Outcome o = runCommand(TAGSMITH_COMMAND, "tagsmith",
                         {"-i", examples + "/certificate.txt", "-pem", "CERTIFICATE", "-o", "cert.pem"});
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char* dir : {"a", "b", "c"}) {
    o = run({"-i", "cert.pem", "-o", dir, "-n", "40", "-seed", std::string(dir) == "c" ? "8" : "7"});
    ASSERT_EQ(o.status, 0) << o.err;
  }
  const auto a = files("a");
  EXPECT_EQ(a.size(), 41u);
  EXPECT_TRUE(a == files("b"));
  EXPECT_FALSE(a == files("c"));
  // Each variant departs where the manifest says, and nowhere else: the
  // lines of tagsmith-decompile -check are its rule at its offset (for a
  // rule with a clause) and each departure its "also" lists (the
  // certificate itself is DER).
  std::istringstream lines(readFile("a/manifest.jsonl"));
  std::string line;
  size_t checked = 0, further = 0;
  while (std::getline(lines, line)) {
    auto field = [&line](const std::string& name, size_t from = 0) {
      const size_t at = line.find("\"" + name + "\":", from) + name.size() + 3;
      return line.substr(at, line.find_first_of(",}", at) - at);
    };
    auto unquoted = [](const std::string& s) { return s.substr(1, s.size() - 2); };
    std::multiset<std::string> said;
    if (field("clause") != "null") said.insert(field("offset") + " " + unquoted(field("rule")));
    for (size_t at = line.find("\"also\":"); at != std::string::npos && (at = line.find("{\"rule\"", at)) != std::string::npos;
         ++at) {
      said.insert(field("offset", at) + " " + unquoted(field("rule", at)));
      ++further;
    }
    const size_t more = line.find("\"also_more\":") == std::string::npos ? 0 : std::stoul(field("also_more"));
    const std::string file = unquoted(field("file"));
    Outcome check = runCommand(TAGSMITH_DECOMPILE_COMMAND, "tagsmith-decompile", {"-check", "-i", "a/" + file});
    EXPECT_EQ(check.status, said.empty() ? 0 : 3) << line;
    std::multiset<std::string> found;  // "offset rule" of each line "offset: clause (rule) path: message"
    std::istringstream report(check.out);
    for (std::string l; std::getline(report, l);) {
      const size_t open = l.find(" ("), close = l.find(")", open);
      if (open != std::string::npos && close != std::string::npos)
        found.insert(l.substr(0, l.find(':')) + " " + l.substr(open + 2, close - open - 2));
    }
    if (more == 0) {
      EXPECT_EQ(found, said) << line << "\n" << check.out;
    } else {  // the first ones listed, and the count of the rest
      EXPECT_TRUE(std::includes(found.begin(), found.end(), said.begin(), said.end())) << line << "\n" << check.out;
      EXPECT_EQ(found.size(), said.size() + more) << line << "\n" << check.out;
    }
    ++checked;
  }
  EXPECT_GT(further, 0u);
  EXPECT_GT(checked, 10u);
  // Every element of the certificate has a name: each line says its field
  // path in the input, but for the copies that "duplicated" adds (their
  // path is no element of the input); none with -schema none.
  const std::string manifest = readFile("a/manifest.jsonl");
  std::istringstream named(manifest);
  while (std::getline(named, line))
    EXPECT_TRUE(line.find("\"field\":null") == std::string::npos || line.find("\"rule\":\"duplicated\"") != std::string::npos)
        << line;
  EXPECT_NE(manifest.find("\"field\":\"tbsCertificate."), std::string::npos) << manifest;
  o = run({"-i", "cert.pem", "-o", "d", "-n", "5", "-schema", "none"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string unnamed = readFile("d/manifest.jsonl");
  EXPECT_EQ(std::count(unnamed.begin(), unnamed.end(), '\n'), 5);
  EXPECT_EQ(unnamed.find("\"field\":\""), std::string::npos) << unnamed;
  o = run({"-i", "cert.pem", "-o", "none", "-n", "0"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(readFile("none/manifest.jsonl"), "");
}

}  // namespace
